// A fresh directory for a test's files, removed with everything in it at the end of its scope.
#ifndef PATHCLEAR_TESTS_TEMP_DIR_H_
#define PATHCLEAR_TESTS_TEMP_DIR_H_

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cassert>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "run_program.h"

namespace pathclear::test {

// A directory of its own under $TMPDIR (/tmp when that is unset or empty).
class TempDir {
 public:
  // Makes the directory pathclear-PURPOSE-XXXXXX, the X's unique; throws std::system_error
  // when it cannot.
  explicit TempDir(std::string_view purpose) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/pathclear-" + std::string(purpose) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw_errno("mkdtemp");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Removes the directory and all in it; a failure is ignored, as a destructor cannot throw.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }  // where the directory is

  // Makes the file `name` in the directory hold `content`, followed by zero bytes up to
  // `size` bytes in all when `size` is larger, which a file system keeps as a hole rather
  // than on disk. Requires `name` to be one plain file name and `size` >= 0. Returns the
  // file's path; throws std::system_error when the file cannot be written.
  std::string write(const std::string& name, std::string_view content, off_t size = 0) const {
    assert(!name.empty() && name.find('/') == std::string::npos && size >= 0);
    const std::string file = (path_ / name).string();
    const OwnedFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    write_fully(fd.get(), content);
    if (size > static_cast<off_t>(content.size()) && ::ftruncate(fd.get(), size) != 0) {
      throw_errno("ftruncate");
    }
    return file;
  }

 private:
  std::filesystem::path path_;  // the directory
};

}  // namespace pathclear::test

#endif  // PATHCLEAR_TESTS_TEMP_DIR_H_
