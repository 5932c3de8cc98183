/*
 * Builds the bytes of registry export files in three encodings and points OMBREX_REGISTRY_FILE at
 * such files while a test runs. useExport goes the whole way: encodeExport turns the body into
 * file bytes, write puts them in the scratch directory, and use sets the variable to the path that
 * comes back. The constructor keeps the variable's earlier state for the destructor, so what use
 * sets lasts no longer than the object.
 */
#include "tests/support/RegistryExport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/base/Utf.h"
#include "tests/support/Environment.h"

namespace ombrex {
namespace test {
namespace {

constexpr char kVariable[] = "OMBREX_REGISTRY_FILE";

// Each LF of the body becomes `lineEnd`, and one more is added at the end whether or not the body
// has one: "a\nb" ends in a single line end, "a\nb\n" in two. The header is followed by an empty
// line.
std::string joinLines(const std::string& header, const std::string& body,
                      const std::string& lineEnd) {
    std::string text = header + lineEnd + lineEnd;
    for (char c : body) {
        if (c == '\n') {
            text += lineEnd;
        } else {
            text.push_back(c);
        }
    }
    return text + lineEnd;
}

}  // namespace

const char* encodingName(RegEncoding encoding) {
    switch (encoding) {
        case RegEncoding::Utf16Le:
            return "UTF-16LE";
        case RegEncoding::Utf8Regedit4:
            return "UTF-8 REGEDIT4";
        case RegEncoding::Utf8BomV5:
            return "UTF-8 BOM 5.00";
    }
    return "?";
}

std::string encodeExport(const std::string& body, RegEncoding encoding) {
    const std::string v5 = "Windows Registry Editor Version 5.00";
    switch (encoding) {
        case RegEncoding::Utf16Le: {
            std::string bytes = "\xFF\xFE";
            // Each unit is written low byte first, as the FF FE mark announces: U+20AC becomes AC
            // 20.
            for (char16_t c : Base::UTF8ToWide(joinLines(v5, body, "\r\n"))) {
                bytes.push_back(static_cast<char>(c & 0xFF));
                bytes.push_back(static_cast<char>(c >> 8));
            }
            return bytes;
        }
        case RegEncoding::Utf8Regedit4:
            return joinLines("REGEDIT4", body, "\n");
        case RegEncoding::Utf8BomV5:
            return "\xEF\xBB\xBF" + joinLines(v5, body, "\r\n");
    }
    return std::string();
}

ScopedRegistryFile::ScopedRegistryFile() {
    // hadPrevious_ tells a variable set to an empty text from one that was not set, which
    // previous_ alone could not.
    if (const char* previous = std::getenv(kVariable)) {
        hadPrevious_ = true;
        previous_ = previous;
    }
    unsetEnvironment(kVariable);
}

ScopedRegistryFile::~ScopedRegistryFile() {
    if (hadPrevious_) {
        setEnvironment(kVariable, previous_);
    } else {
        unsetEnvironment(kVariable);
    }
}

std::string ScopedRegistryFile::write(const std::string& name, const std::string& bytes) {
    return directory_.write(name, bytes);
}

void ScopedRegistryFile::use(const std::string& path) {
    setEnvironment(kVariable, path);
}

void ScopedRegistryFile::useExport(const std::string& body, RegEncoding encoding) {
    // The file name is fixed, so a second export in the same object replaces the first.
    use(write("export.reg", encodeExport(body, encoding)));
}

}  // namespace test
}  // namespace ombrex
