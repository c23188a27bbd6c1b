// A small argument reader for the subcommands: positional words and
// "--name [value]" options.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace viz::cli {

class Args {
 public:
  // flags: options without a value; valued: options that take one.
  Args(int argc, char** argv, std::vector<std::string> flags, std::vector<std::string> valued);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::vector<std::string>& positional() const { return positional_; }
  bool flag(const std::string& name) const;
  std::optional<std::string> value(const std::string& name) const;
  // A valued option read as a whole number; sets an error when malformed.
  std::optional<long> number(const std::string& name, long fallback);

 private:
  std::vector<std::string> positional_;
  std::vector<std::string> flags_set_;
  std::vector<std::pair<std::string, std::string>> values_;
  std::string error_;
};

}  // namespace viz::cli
