/*
 * Sorts the command line's words in one pass into positional words, set flags and name/value
 * pairs. The lookups search those lists afterwards. Parsing stops at the first bad option with a
 * message in error_, so ok() comes before any lookup. number() may set that message later, so its
 * empty result needs checking too.
 */
#include "args.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace viz::cli {

Args::Args(int argc, char** argv, std::vector<std::string> flags, std::vector<std::string> valued) {
  bool options_done = false;
  // Starts at 0, so argv must already be past the program's own name.
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (options_done || a.size() < 2 || a[0] != '-' || a == "-") {
      positional_.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    std::string name = a;
    std::optional<std::string> inline_value;
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      inline_value = a.substr(eq + 1);
    }
    // A flag written as --name=x fails this test and ends as an unknown option.
    if (std::find(flags.begin(), flags.end(), name) != flags.end() && !inline_value) {
      flags_set_.push_back(name);
    } else if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
      if (inline_value) {
        values_.emplace_back(name, *inline_value);
      } else if (i + 1 < argc) {
        values_.emplace_back(name, argv[++i]);
      } else {
        error_ = "option " + name + " needs a value";
        return;
      }
    } else {
      error_ = "unknown option " + a;
      return;
    }
  }
}

bool Args::flag(const std::string& name) const {
  return std::find(flags_set_.begin(), flags_set_.end(), name) != flags_set_.end();
}

std::optional<std::string> Args::value(const std::string& name) const {
  std::optional<std::string> v;
  for (const auto& [n, val] : values_) {
    if (n == name) v = val;  // the last one given wins
  }
  return v;
}

std::optional<long> Args::number(const std::string& name, long fallback) {
  const std::optional<std::string> v = value(name);
  if (!v) return fallback;
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(v->c_str(), &end, 10);
  // strtol accepts an empty string as 0 and reports overflow only through errno, hence all three
  // tests; "16x" stops at the x.
  if (v->empty() || *end != '\0' || errno != 0) {
    error_ = "option " + name + " needs a whole number, not '" + *v + "'";
    return std::nullopt;
  }
  return n;
}

}  // namespace viz::cli
