#include "tests/support/RegistryExport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/base/Utf.h"

namespace ombrex {
namespace test {
namespace {

constexpr char kVariable[] = "OMBREX_REGISTRY_FILE";

std::string JoinLines(const std::string& header, const std::string& body,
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

const char* EncodingName(RegEncoding encoding) {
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

std::string EncodeRegFile(const std::string& body, RegEncoding encoding) {
    const std::string v5 = "Windows Registry Editor Version 5.00";
    switch (encoding) {
        case RegEncoding::Utf16Le: {
            std::string bytes = "\xFF\xFE";
            for (char16_t c : Base::UTF8ToWide(JoinLines(v5, body, "\r\n"))) {
                bytes.push_back(static_cast<char>(c & 0xFF));
                bytes.push_back(static_cast<char>(c >> 8));
            }
            return bytes;
        }
        case RegEncoding::Utf8Regedit4:
            return JoinLines("REGEDIT4", body, "\n");
        case RegEncoding::Utf8BomV5:
            return "\xEF\xBB\xBF" + JoinLines(v5, body, "\r\n");
    }
    return std::string();
}

ScopedRegistryFile::ScopedRegistryFile() {
    if (const char* previous = std::getenv(kVariable)) {
        hadPrevious_ = true;
        previous_ = previous;
    }
    unsetenv(kVariable);
}

ScopedRegistryFile::~ScopedRegistryFile() {
    if (hadPrevious_) {
        setenv(kVariable, previous_.c_str(), 1);
    } else {
        unsetenv(kVariable);
    }
}

std::string ScopedRegistryFile::Write(const std::string& name, const std::string& bytes) {
    return directory_.write(name, bytes);
}

void ScopedRegistryFile::Use(const std::string& path) {
    setenv(kVariable, path.c_str(), 1);
}

void ScopedRegistryFile::UseExport(const std::string& body, RegEncoding encoding) {
    Use(Write("export.reg", EncodeRegFile(body, encoding)));
}

}  // namespace test
}  // namespace ombrex
