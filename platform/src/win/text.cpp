// Text conversion through the system's own calls and the calling thread's
// ANSI code page. A character the code page cannot hold becomes the code
// page's default character, so a converted path never names another file.
#include "platform/text.h"

namespace viz::text {

// Converts in two passes: the first call, given no buffer, returns the count of UTF-16 units, and
// the second fills a string of exactly that size. The length is passed explicitly, so no
// terminator is counted and zeros inside the text are kept.
std::u16string ansi_to_utf16(std::string_view ansi) {
  if (ansi.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_THREAD_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                                      nullptr, 0);
  // A failed conversion gives the same empty result as empty input; callers cannot tell them
  // apart.
  if (n <= 0) return {};
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  ::MultiByteToWideChar(CP_THREAD_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                        reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

std::string utf16_to_ansi(std::u16string_view wide) {
  if (wide.empty()) return {};
  // wchar_t is 16 bits wide on Windows, as char16_t is, so the units are passed on without a copy.
  const auto* w = reinterpret_cast<const wchar_t*>(wide.data());
  const int wn = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(CP_THREAD_ACP, 0, w, wn, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_THREAD_ACP, 0, w, wn, out.data(), n, nullptr, nullptr);
  return out;
}

// The length comes from the terminating zero, so the text ends at the first one.
std::string olestr_to_ansi(const OLECHAR* s) {
  if (!s) return {};
  return utf16_to_ansi(std::u16string_view(reinterpret_cast<const char16_t*>(s)));
}

// SysStringLen takes the length stored with the BSTR, so zeros inside it survive. A null BSTR
// counts as empty.
std::string bstr_to_ansi(BSTR b) {
  if (!b) return {};
  return utf16_to_ansi(std::u16string_view(reinterpret_cast<const char16_t*>(b), SysStringLen(b)));
}

// The caller owns the result and frees it with SysFreeString. Empty text gives an allocated BSTR
// of length zero, not null; null means the allocation failed.
BSTR ansi_to_bstr(std::string_view ansi) {
  const std::u16string w = ansi_to_utf16(ansi);
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(w.data()), static_cast<UINT>(w.size()));
}

// Same two passes as ansi_to_utf16, but from UTF-8 whatever the thread's code page: the two bytes
// C3 A9 give n = 1.
std::u16string path_to_utf16(std::string_view path) {
  if (path.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                        reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

// The reverse of path_to_utf16: the single unit 00E9 gives n = 2.
std::string utf16_to_path(std::u16string_view wide) {
  if (wide.empty()) return {};
  const auto* w = reinterpret_cast<const wchar_t*>(wide.data());
  const int wn = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, wn, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, wn, out.data(), n, nullptr, nullptr);
  return out;
}

std::string bstr_to_path(BSTR b) {
  if (!b) return {};
  return utf16_to_path(std::u16string_view(reinterpret_cast<const char16_t*>(b), SysStringLen(b)));
}

// Ownership is as for ansi_to_bstr.
BSTR path_to_bstr(std::string_view path) {
  const std::u16string w = path_to_utf16(path);
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(w.data()), static_cast<UINT>(w.size()));
}

// The name is read in the thread's ANSI code page, but the value comes back as UTF-8. A variable
// that is unset gives nullopt, while one set to nothing gives an empty string.
std::optional<std::string> environment_text(const char* name) {
  const std::u16string wide_name = ansi_to_utf16(name);
  const auto* n = reinterpret_cast<const wchar_t*>(wide_name.c_str());
  // This size includes the terminator: 4 for "abc", and 1 for an empty value.
  const DWORD size = ::GetEnvironmentVariableW(n, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::u16string value(size, u'\0');
  const DWORD got = ::GetEnvironmentVariableW(n, reinterpret_cast<wchar_t*>(value.data()), size);
  // On success the count leaves out the terminator, 3 for "abc". A value that grew between the two
  // calls returns the larger size it needs instead, and the buffer is not used.
  if (got >= size) return std::nullopt;
  value.resize(got);
  return utf16_to_path(value);
}

}  // namespace viz::text
