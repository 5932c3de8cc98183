#include "tests/reliability/RegExport.h"

#include <cstdlib>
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

}  // namespace ombrex::reliability
