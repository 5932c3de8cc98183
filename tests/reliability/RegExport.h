#pragma once

#include <string>

// Registry exports (.reg files) holding the installed client's uninstall entry, and a private
// temporary directory to keep them in.
namespace ombrex::reliability {

// A REGEDIT4 export whose uninstall entry (under both the native and the 32-bit view) has the
// REG_SZ value "DisplayVersion" with exactly the UTF-16 code units of `version` (written as a
// hex(1) byte list, so that any unit, NUL and lone surrogates included, can be stored).
std::string versionExport(const std::u16string& version);

// A directory made on construction under $TMPDIR (or /tmp) and removed with its files on
// destruction. Not thread-safe.
class TempDirectory {
  public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    // Writes `bytes` to the file `name` in the directory; its path, or empty on failure.
    std::string write(const std::string& name, const std::string& bytes);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace ombrex::reliability
