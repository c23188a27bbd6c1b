// The Windows side of the tool's text: arguments taken as wide strings and
// carried as UTF-8, as the component carries paths, and the C++ streams
// written as the console shows them (see posix_compat.h for the C ones).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace viz::cli {

// The program's arguments, program name first, in UTF-8.
std::vector<std::string> utf8_arguments();

// While it lives, std::cout and std::cerr go the way printf does.
class ConsoleStreams {
 public:
  ConsoleStreams();
  ~ConsoleStreams();
  ConsoleStreams(const ConsoleStreams&) = delete;
  ConsoleStreams& operator=(const ConsoleStreams&) = delete;

 private:
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace viz::cli
