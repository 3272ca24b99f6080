# Writes OUTPUT as a Windows text file: INPUT's lines with \r\n line ends.
# With RENDER (a command whose arguments are joined by "|"), INPUT is first
# rendered by that command and its standard output is used instead.
#   cmake -DINPUT=in -DOUTPUT=out [-DRENDER=groff|-man|-Tascii] -P WindowsText.cmake
if(RENDER)
  string(REPLACE "|" ";" render "${RENDER}")
  execute_process(COMMAND ${render} ${INPUT}
                  OUTPUT_VARIABLE text
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Rendering ${INPUT} failed: ${status}")
  endif()
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT}.part "${text}")
file(RENAME ${OUTPUT}.part ${OUTPUT})
