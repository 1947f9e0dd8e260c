// A fresh directory below /tmp for one test, removed with all it holds
// when the value goes. Test code only.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace dovi {

class ScopedTempDir {
 public:
  /// Makes /tmp/<prefix>-XXXXXX (mode 0700).
  explicit ScopedTempDir(const std::string& prefix) {
    std::string name = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp " + name);
    path_ = name;
  }
  ~ScopedTempDir() {
    std::error_code ignored;
    open_up(path_);  // a test may have taken permissions away
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  // Gives the owner full access to `dir` and every directory below it.
  static void open_up(const std::filesystem::path& dir) {
    ::chmod(dir.c_str(), 0700);
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_directory(error) && !it->is_symlink(error)) open_up(it->path());
    }
  }

  std::string path_;
};

}  // namespace dovi
