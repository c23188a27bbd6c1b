// Stand-in for MultiByteToWideChar and the ANSI code pages: the process
// locale's multibyte character set plays the ANSI code page (UTF-8 in
// practice, also when the locale is the plain "C" one).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/com.h"

namespace viz::text {

// The two halves of a UTF-16 surrogate pair: text is never cut between them.
constexpr bool is_high_surrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool is_low_surrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// ANSI text to UTF-16. Malformed bytes become U+FFFD, as the system does by
// default.
std::u16string ansi_to_utf16(std::string_view ansi);
// UTF-16 to ANSI text. What the code page cannot hold becomes the default
// character '?', one for each UTF-16 unit, as the system conversion does;
// unpaired surrogates too.
std::string utf16_to_ansi(std::u16string_view wide);

// A NUL-terminated wide string (a name handed to GetIDsOfNames, say).
std::string olestr_to_ansi(const OLECHAR* s);

// BSTR helpers built on the two conversions. A null BSTR converts to an
// empty string.
std::string bstr_to_ansi(BSTR b);
// A new BSTR; nullptr only when memory runs out.
BSTR ansi_to_bstr(std::string_view ansi);

// File names and paths as the component carries them inside: UTF-8 on
// Windows, whose wide-character calls take every name whatever the ANSI code
// page; on Linux the file system's bytes, read as the ANSI text above. Text
// the interface hands out (names, descriptions) stays ANSI.
std::u16string path_to_utf16(std::string_view path);
std::string utf16_to_path(std::u16string_view wide);
std::string bstr_to_path(BSTR b);
// A new BSTR; nullptr only when memory runs out.
BSTR path_to_bstr(std::string_view path);

// An environment variable in the paths' form (read wide on Windows, so a
// path in it names its file whatever the ANSI code page); nullopt when unset.
std::optional<std::string> environment_text(const char* name);

}  // namespace viz::text
