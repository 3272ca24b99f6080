// Text for JSON output.
#pragma once

#include <string>
#include <string_view>

namespace quarlix::qlx {

// Appends text as a JSON string, quotes included. Stored names are bytes: a
// byte that is not part of valid UTF-8 is written as the character of that
// number (\u00XX, as Latin-1 reads it), so that the output is always valid.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace quarlix::qlx
