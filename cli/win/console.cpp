// Arguments, file status and console output of vizburn.exe in UTF-8.
#include "console.h"

#include <windows.h>
// After windows.h, which the shell's declarations need.
#include <shellapi.h>

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string_view>

#include "platform/fs.h"
#include "platform/text.h"

namespace {

// Writes UTF-8 text to stdout or stderr: wide characters to a console,
// which shows them whatever its code page; the bytes themselves to a file
// or a pipe.
int write_text(FILE* stream, std::string_view text) {
  // GetConsoleMode fails for a handle that is no console, which is how a redirected stream is told
  // from a window.
  const DWORD which = stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
  const HANDLE console = ::GetStdHandle(which);
  DWORD mode = 0;
  if ((stream == stdout || stream == stderr) && console != INVALID_HANDLE_VALUE &&
      ::GetConsoleMode(console, &mode)) {
    // WriteConsoleW goes past the C stream's buffer, so text already waiting there must be written
    // first or it would appear out of order.
    std::fflush(stream);
    const std::u16string wide = viz::text::path_to_utf16(text);
    DWORD written = 0;
    ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    // The count is in bytes of the UTF-8 text, as printf would give it, not in the wide characters
    // written.
    return static_cast<int>(text.size());
  }
  return static_cast<int>(std::fwrite(text.data(), 1, text.size(), stream));
}

// Formats twice: the first pass measures, the second fills. The copy is needed because the first
// vsnprintf uses up args. For "%d" and 42 the length is 2, the string gets 3 bytes to hold the
// closing null, and is then cut back to 2.
int write_formatted(FILE* stream, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  if (n < 0) {
    va_end(again);
    return n;
  }
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<std::size_t>(n));
  return write_text(stream, text);
}

// A stream buffer that hands what it collects to write_text.
class TextBuffer final : public std::streambuf {
 public:
  // No put area is set, so characters arrive through overflow or xsputn and gather in text_ until
  // a newline or a flush. Writing byte by byte would split a multi-byte UTF-8 character before its
  // conversion to UTF-16.
  explicit TextBuffer(FILE* stream) : stream_(stream) {}
  ~TextBuffer() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) text_.push_back(traits_type::to_char_type(c));
    if (c == '\n') sync();
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // A newline anywhere sends all the collected text, including what follows it.
    text_.append(s, static_cast<std::size_t>(n));
    if (text_.find('\n') != std::string::npos) sync();
    return n;
  }
  int sync() override {
    if (!text_.empty()) write_text(stream_, text_);
    text_.clear();
    return 0;
  }

 private:
  FILE* stream_;
  std::string text_;
};

}  // namespace

int viz_cli_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = write_formatted(stdout, format, args);
  va_end(args);
  return n;
}

// A stream other than stdout and stderr gets the bytes as they are.
int viz_cli_fprintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = write_formatted(stream, format, args);
  va_end(args);
  return n;
}

// Keeps the convention of stat: 0, or -1 with the reason in errno. On failure st is left
// untouched.
int viz_cli_stat(const char* path, struct viz_cli_stat* st) {
  viz::fs::FileStatus status;
  if (const int e = viz::fs::stat64(path, status); e != 0) {
    errno = e;
    return -1;
  }
  *st = {};
  st->st_size = static_cast<decltype(st->st_size)>(status.size);
  st->st_mtime = static_cast<decltype(st->st_mtime)>(status.mtime);
  st->st_mode = static_cast<decltype(st->st_mode)>(status.mode);
  return 0;
}

namespace viz::cli {

std::vector<std::string> utf8_arguments() {
  int count = 0;
  // Splits the wide command line by the shell's rules, the program name included. The array is a
  // single block, so one LocalFree releases it with its strings; if the call fails, the result is
  // empty.
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!wide) return args;
  for (int i = 0; i < count; ++i) {
    args.push_back(viz::text::utf16_to_path(reinterpret_cast<const char16_t*>(wide[i])));
  }
  ::LocalFree(wide);
  return args;
}

struct ConsoleStreams::Buffers {
  TextBuffer out{stdout};
  TextBuffer err{stderr};
  std::streambuf* old_out = nullptr;
  std::streambuf* old_err = nullptr;
};

// The previous buffers are kept so that the destructor can put them back.
ConsoleStreams::ConsoleStreams() : buffers_(std::make_unique<Buffers>()) {
  buffers_->old_out = std::cout.rdbuf(&buffers_->out);
  buffers_->old_err = std::cerr.rdbuf(&buffers_->err);
}

// The order matters: flush while the own buffers are still installed, then restore the old ones.
// buffers_ is destroyed after this body, and std::cout and std::cerr live on and would otherwise
// point to freed memory.
ConsoleStreams::~ConsoleStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(buffers_->old_out);
  std::cerr.rdbuf(buffers_->old_err);
}

}  // namespace viz::cli
