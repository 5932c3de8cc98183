#include "tests/reliability/RegExport.h"

#include <stdlib.h>  // mkdtemp

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace ombrex::reliability {
namespace {

constexpr char kUninstall[] = "Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

void appendHexByte(std::string& out, unsigned value) {
    static const char kHex[] = "0123456789abcdef";
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

}  // namespace

std::string versionExport(const std::u16string& version) {
    // UTF-16LE with the terminating NUL, as the registry stores REG_SZ data.
    std::string data = "hex(1):";
    data.reserve(7 + 6 * (version.size() + 1));
    bool first = true;
    for (size_t i = 0; i <= version.size(); ++i) {
        const unsigned unit = i < version.size() ? version[i] : 0;
        for (const unsigned byte : {unit & 0xFFu, unit >> 8}) {
            if (!first) {
                data += ',';
            }
            first = false;
            appendHexByte(data, byte);
        }
    }
    std::string text = "REGEDIT4\n\n";
    for (const char* view : {"SOFTWARE\\", "SOFTWARE\\Wow6432Node\\"}) {
        text += std::string("[HKEY_LOCAL_MACHINE\\") + view + kUninstall +
                OMBREX_CLIENT_PRODUCT_CODE + "]\n";
        text += "\"DisplayName\"=\"Video client\"\n";
        text += "\"DisplayVersion\"=" + data + "\n\n";
    }
    return text;
}

TempDirectory::TempDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/ombrex-reliability-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) != nullptr) {
        path_ = buffer.data();
    }
}

TempDirectory::~TempDirectory() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

std::string TempDirectory::write(const std::string& name, const std::string& bytes) {
    if (path_.empty()) {
        return std::string();
    }
    const std::string file = path_ + "/" + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return out ? file : std::string();
}

}  // namespace ombrex::reliability
