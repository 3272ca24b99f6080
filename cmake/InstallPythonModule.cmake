# Run by `cmake --install` (and cpack): installs the package python/quarlix/
# (__init__.py, __main__.py and py.typed) where the python3 of the prefix
# finds it, and writes into __init__.py where the library lies, relative to
# the package's folder, so that it needs no environment variable and the
# installed tree may move.
#
# Set by the build: QUARLIX_PYTHON_SOURCE (the package's folder), QUARLIX_PYTHON_STAGING,
# QUARLIX_INSTALL_LIBDIR, QUARLIX_PYTHON_DIR (empty: chosen here),
# QUARLIX_PYTHON_VERSION ("3.11") and QUARLIX_PYTHON_DEBIAN (Debian's layout:
# dist-packages, and lib/python3/dist-packages below /usr).
if(QUARLIX_PYTHON_DIR)
  set(folder "${QUARLIX_PYTHON_DIR}")
elseif(QUARLIX_PYTHON_DEBIAN AND CMAKE_INSTALL_PREFIX MATCHES "/usr$")
  set(folder lib/python3/dist-packages)
elseif(QUARLIX_PYTHON_DEBIAN)
  set(folder lib/python${QUARLIX_PYTHON_VERSION}/dist-packages)
else()
  set(folder lib/python${QUARLIX_PYTHON_VERSION}/site-packages)
endif()
if(NOT IS_ABSOLUTE "${folder}")
  set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
endif()
file(RELATIVE_PATH to_library "${folder}/quarlix" "${CMAKE_INSTALL_PREFIX}/${QUARLIX_INSTALL_LIBDIR}")
if(to_library STREQUAL "")
  set(to_library .)
endif()
file(READ "${QUARLIX_PYTHON_SOURCE}/__init__.py" text)
string(REPLACE "@QUARLIX_PYTHON_TO_LIBRARY@" "${to_library}" text "${text}")
file(MAKE_DIRECTORY "${QUARLIX_PYTHON_STAGING}/quarlix")
file(WRITE "${QUARLIX_PYTHON_STAGING}/quarlix/__init__.py" "${text}")
file(INSTALL DESTINATION "${folder}/quarlix" TYPE FILE
     FILES "${QUARLIX_PYTHON_STAGING}/quarlix/__init__.py" "${QUARLIX_PYTHON_SOURCE}/__main__.py"
           "${QUARLIX_PYTHON_SOURCE}/py.typed")
