// A fresh folder under the system's temporary directory, removed with
// everything in it afterwards; also the builder of source trees on disk.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace viz::test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vizburn-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // A test may have taken the rights away.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of `rel` inside the folder.
  std::string sub(const std::string& rel) const { return path_ + "/" + rel; }
  std::string file(const std::string& rel) const { return sub(rel); }

  void dir(const std::string& rel) const { std::filesystem::create_directories(sub(rel)); }
  // A file of `size` zero bytes, its folders made as needed.
  void file(const std::string& rel, std::uint64_t size) const {
    std::filesystem::create_directories(std::filesystem::path(sub(rel)).parent_path());
    { std::ofstream(sub(rel), std::ios::binary); }
    std::filesystem::resize_file(sub(rel), size);
  }
  // A file holding `b`, its folders made as needed; returns its path.
  std::string bytes(const std::string& rel, const std::vector<std::uint8_t>& b) const {
    std::filesystem::create_directories(std::filesystem::path(sub(rel)).parent_path());
    std::ofstream out(sub(rel), std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return sub(rel);
  }
  std::string write(const std::string& rel, const std::vector<std::uint8_t>& b) const {
    return bytes(rel, b);
  }

 private:
  std::string path_;
};

// The whole contents of a file (empty when it cannot be read).
inline std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
inline std::string read_text(const std::string& path) {
  const std::vector<std::uint8_t> b = read_all(path);
  return std::string(b.begin(), b.end());
}

}  // namespace viz::test
