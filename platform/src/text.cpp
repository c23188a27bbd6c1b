/*
 * Converts text between the locale's 8-bit character set and UTF-16, using UTF-8 as the middle
 * step both ways. Going in, locale bytes are turned into UTF-8 by iconv, or taken as they are in a
 * UTF-8 locale, and then decoded to UTF-16; going out, the same two steps run in reverse. The
 * BSTR, OLECHAR and path functions are thin layers over that pair. Malformed text is replaced and
 * not reported, so callers get no error to check.
 */
#include "platform/text.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace viz::text {

namespace {

// The C locale's codeset is plain ASCII; treat it, like UTF-8 itself, as UTF-8.
bool locale_is_utf8() {
  // A program that has not called setlocale runs in the C locale, which glibc reports as
  // ANSI_X3.4-1968, so it takes the UTF-8 route as well.
  const char* cs = nl_langinfo(CODESET);
  return !cs || std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "ANSI_X3.4-1968") == 0 ||
         std::strcmp(cs, "ASCII") == 0;
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Twenty bits remain, split ten and ten: U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  // Enough for the whole result: no input byte yields more than one unit, and four-byte sequences
  // yield two.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int len;
    char32_t cp;
    // The smallest code point that needs this length; anything below it is an overlong form, such
    // as C0 80 for zero, and is refused further down.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      out.push_back(u'\xFFFD');
      ++i;
      continue;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the
    // input is not read past it.
    bool ok = i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (b & 0x3F);
      }
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\xFFFD');
      // Only the lead byte is skipped, so a valid character right after a broken sequence
      // survives: E2 82 41 gives two replacement characters and then 'A'.
      ++i;
      continue;
    }
    append_utf16(out, cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view w) {
  std::string out;
  // Only a starting size: a unit can take three bytes, and the string grows as needed.
  out.reserve(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    char32_t cp = w[i];
    if (is_high_surrogate(w[i]) && i + 1 < w.size() && is_low_surrogate(w[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      // The low half was used up with the high one; without this step it would come round again as
      // a lone surrogate.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form.
      out.push_back('?');
      continue;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// The length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
std::size_t utf8_sequence_length(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Conversion through iconv for a locale whose character set is not UTF-8.
// What the target cannot hold is replaced, never dropped, so that converted
// text keeps one character where the source had one: from UTF-8 the system's
// default character '?' for each UTF-16 unit of the lost character (as the
// system's own conversion substitutes), into UTF-8 the replacement character.
std::string iconv_convert(const char* to, const char* from, const char* in, std::size_t in_len) {
  iconv_t cd = iconv_open(to, from);
  // With no converter for this pair of character sets, the bytes are passed on unchanged.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in, in_len);
  const bool from_utf8 = std::strcmp(from, "UTF-8") == 0;
  std::string out(in_len * 4 + 16, '\0');
  char* src = const_cast<char*>(in);
  std::size_t src_left = in_len;
  char* dst = out.data();
  std::size_t dst_left = out.size();
  while (src_left > 0) {
    if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1)) break;
    // Past this check at least four bytes are free, enough for the longest replacement, which is
    // three. When room runs out, the result is what was converted so far.
    if (errno == E2BIG || dst_left < 4) break;
    std::size_t skip = 1;
    std::string_view replacement = "\xEF\xBF\xBD";
    if (from_utf8) {
      skip = std::min(utf8_sequence_length(static_cast<unsigned char>(*src)), src_left);
      replacement = skip == 4 ? "??" : "?";
    }
    src += skip;
    src_left -= skip;
    std::memcpy(dst, replacement.data(), replacement.size());
    dst += replacement.size();
    dst_left -= replacement.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
  }
  // Cuts off the unused tail, leaving just the bytes written.
  out.resize(out.size() - dst_left);
  iconv_close(cd);
  return out;
}

}  // namespace

std::u16string ansi_to_utf16(std::string_view ansi) {
  if (locale_is_utf8()) return utf8_to_utf16(ansi);
  std::string utf8 = iconv_convert("UTF-8", nl_langinfo(CODESET), ansi.data(), ansi.size());
  return utf8_to_utf16(utf8);
}

std::string utf16_to_ansi(std::u16string_view wide) {
  std::string utf8 = utf16_to_utf8(wide);
  if (locale_is_utf8()) return utf8;
  return iconv_convert(nl_langinfo(CODESET), "UTF-8", utf8.data(), utf8.size());
}

std::string olestr_to_ansi(const OLECHAR* s) {
  return s ? utf16_to_ansi(std::u16string_view(s)) : std::string();
}

std::string bstr_to_ansi(BSTR b) {
  if (!b) return {};
  // The length comes from the BSTR itself, so embedded zero characters are kept, whereas
  // olestr_to_ansi stops at the first one.
  return utf16_to_ansi(std::u16string_view(b, SysStringLen(b)));
}

BSTR ansi_to_bstr(std::string_view ansi) {
  std::u16string w = ansi_to_utf16(ansi);
  // The caller owns the new BSTR and releases it with SysFreeString.
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::u16string path_to_utf16(std::string_view path) {
  return ansi_to_utf16(path);
}
std::string utf16_to_path(std::u16string_view wide) {
  return utf16_to_ansi(wide);
}
std::string bstr_to_path(BSTR b) {
  return bstr_to_ansi(b);
}
BSTR path_to_bstr(std::string_view path) {
  return ansi_to_bstr(path);
}

// An unset variable gives nullopt, one set to nothing an empty string. The value is copied, so
// later changes to the environment do not affect it.
std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace viz::text
