// A private folder per test, removed with everything in it, and whole-file helpers.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bridge/reply.hpp"

namespace velmor::transfer_test {

// Owns one directory for the lifetime of the object. When mkdtemp fails, path_ stays empty and the
// destructor removes nothing.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the buffer it is given, so pattern names the real folder
    // only once the call has succeeded.
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  // With two owners, the first one destroyed would delete the folder under the other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // Failures land in ec, since an exception leaving a destructor would end the program.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened reads as empty.
inline Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  Bytes b = read_bytes(path);
  return std::string(b.begin(), b.end());
}

}  // namespace velmor::transfer_test
