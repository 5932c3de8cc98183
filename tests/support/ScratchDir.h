#pragma once

#include <string>

namespace ombrex::test {

// A private directory made under $TMPDIR (or /tmp) at construction and removed with its files
// at destruction. Not thread-safe.
class ScratchDir {
  public:
    ScratchDir();  // throws std::runtime_error when no directory can be made
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of the file `name` in the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes `bytes` to the file `name` in the directory and gives its path; throws
    // std::runtime_error when the file cannot be written.
    std::string write(const std::string& name, const std::string& bytes) const;

  private:
    std::string path_;
};

// A whole file ("" when it cannot be read).
std::string readFile(const std::string& path);

}  // namespace ombrex::test
