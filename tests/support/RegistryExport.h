#pragma once

#include <string>

#include "tests/support/ScratchDir.h"

namespace ombrex {
namespace test {

// How a test export is written: as regedit writes it (UTF-16LE with BOM, version 5.00 header,
// CRLF), as REGEDIT4 text in UTF-8 with LF, or UTF-8 with BOM, version 5.00 header and CRLF.
enum class RegEncoding { Utf16Le, Utf8Regedit4, Utf8BomV5 };

const char* encodingName(RegEncoding encoding);

// The bytes of an export whose body (the lines after the header, "\n"-separated, UTF-8) is
// `body`.
std::string encodeExport(const std::string& body, RegEncoding encoding);

// A private temporary directory for export files and the OMBREX_REGISTRY_FILE variable: the
// variable is unset at construction, and the previous value comes back (and the directory
// goes) at destruction. Not thread-safe: use it from the test's main thread.
class ScopedRegistryFile {
  public:
    ScopedRegistryFile();
    ~ScopedRegistryFile();
    ScopedRegistryFile(const ScopedRegistryFile&) = delete;
    ScopedRegistryFile& operator=(const ScopedRegistryFile&) = delete;

    // Writes `bytes` to the file `name` in the directory and returns its path.
    std::string write(const std::string& name, const std::string& bytes);
    // Points the variable at `path`.
    void use(const std::string& path);
    // Writes an export of `body` and points the variable at it.
    void useExport(const std::string& body, RegEncoding encoding);
    const std::string& directory() const { return directory_.path(); }

  private:
    ScratchDir directory_;
    bool hadPrevious_ = false;
    std::string previous_;
};

}  // namespace test
}  // namespace ombrex
