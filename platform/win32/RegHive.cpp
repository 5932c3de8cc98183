#include "platform/win32/RegHive.h"

#include <string_view>
#include <utility>

#include "platform/base/Utf.h"

namespace win32 {
namespace {

constexpr std::string_view kHeaderV5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeaderV4 = "REGEDIT4";
constexpr size_t kMaxHexDigits = 8;  // dword: values and hex(N) type numbers

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view stripComment(std::string_view text) {
    return text.substr(0, text.find(';'));
}

char foldChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` starts with `lowerPrefix`, ignoring ASCII case.
bool startsWithFolded(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size())
        return false;
    for (size_t i = 0; i < lowerPrefix.size(); ++i) {
        if (foldChar(text[i]) != lowerPrefix[i])
            return false;
    }
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A number of 1 to `maxDigits` hexadecimal digits and nothing else.
bool parseHexNumber(std::string_view text, size_t maxDigits, DWORD& number) {
    if (text.empty() || text.size() > maxDigits)
        return false;
    number = 0;
    for (char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return false;
        number = (number << 4) | static_cast<DWORD>(digit);
    }
    return true;
}

// Comma-separated bytes of one or two hex digits each; an empty list and a trailing comma (as
// a cut-off continuation leaves it) are accepted.
bool parseByteList(std::string_view list, std::vector<BYTE>& bytes) {
    list = trim(list);
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view token = trim(list.substr(0, comma));
        DWORD byte = 0;
        if (!parseHexNumber(token, 2, byte))
            return false;
        bytes.push_back(static_cast<BYTE>(byte));
        if (comma == std::string_view::npos)
            break;
        list = trim(list.substr(comma + 1));
    }
    return true;
}

// Reads a quoted string starting at text[pos] (a '"'); \\ and \" are escapes, any other
// backslash is kept as written. On success `pos` is just past the closing quote.
bool readQuoted(std::string_view text, size_t& pos, std::string& out) {
    if (pos >= text.size() || text[pos] != '"')
        return false;
    for (size_t i = pos + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            pos = i + 1;
            return true;
        }
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
            out.push_back(text[++i]);
        } else {
            out.push_back(c);
        }
    }
    return false;
}

// REG_SZ data: the text in UTF-16LE with its terminating NUL.
std::vector<BYTE> stringData(const std::string& utf8) {
    const Base::WideString wide = Base::UTF8ToWide(utf8);
    std::vector<BYTE> bytes;
    bytes.reserve((wide.size() + 1) * 2);
    for (char16_t c : wide) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

std::vector<BYTE> dwordData(DWORD number) {
    return {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8),
            static_cast<BYTE>(number >> 16), static_cast<BYTE>(number >> 24)};
}

// The export as UTF-8 text: UTF-16LE after its BOM (a trailing odd byte is dropped), else
// UTF-8 with an optional BOM.
std::string decodeText(const unsigned char* bytes, size_t size) {
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        Base::WideString wide;
        wide.reserve((size - 2) / 2);
        for (size_t i = 2; i + 1 < size; i += 2) {
            wide.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        }
        return Base::WideToUTF8(wide);
    }
    const size_t start =
        (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ? 3 : 0;
    return std::string(reinterpret_cast<const char*>(bytes) + start, size - start);
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A section's key path, or empty for a removal section or a malformed one (no closing
// bracket, empty path or an empty path component).
std::string sectionPath(std::string_view line) {
    if (line.size() < 3 || line.back() != ']')
        return {};
    const std::string_view path = line.substr(1, line.size() - 2);
    if (path.front() == '-' || path.front() == '\\' || path.back() == '\\' ||
        path.find("\\\\") != std::string_view::npos) {
        return {};
    }
    return std::string(path);
}

bool startsItem(std::string_view line) {
    return !line.empty() && (line[0] == '[' || line[0] == '"' || line[0] == '@');
}

// Parses the data after "=" into `value`. Hex lists may continue on the following lines (a
// trailing backslash); `next` is advanced past the lines taken.
bool parseData(std::string_view data, const std::vector<std::string_view>& lines, size_t& next,
               RegValue& value) {
    if (!data.empty() && data[0] == '"') {
        std::string text;
        size_t pos = 0;
        if (!readQuoted(data, pos, text))
            return false;
        const std::string_view rest = trim(data.substr(pos));
        if (!rest.empty() && rest[0] != ';')
            return false;
        value.type = REG_SZ;
        value.data = stringData(text);
        return true;
    }
    if (startsWithFolded(data, "dword:")) {
        DWORD number = 0;
        if (!parseHexNumber(trim(stripComment(data.substr(6))), kMaxHexDigits, number)) {
            return false;
        }
        value.type = REG_DWORD;
        value.data = dwordData(number);
        return true;
    }
    if (!startsWithFolded(data, "hex"))
        return false;
    data.remove_prefix(3);
    value.type = REG_BINARY;
    if (!data.empty() && data[0] == '(') {
        const size_t close = data.find(')');
        if (close == std::string_view::npos)
            return false;
        if (!parseHexNumber(data.substr(1, close - 1), kMaxHexDigits, value.type))
            return false;
        data.remove_prefix(close + 1);
    }
    if (data.empty() || data[0] != ':')
        return false;
    data.remove_prefix(1);

    std::string list;
    for (;;) {
        std::string_view piece = trim(stripComment(data));
        const bool continues = !piece.empty() && piece.back() == '\\';
        if (continues)
            piece.remove_suffix(1);
        list.append(piece.data(), piece.size());
        // A continuation never swallows the next section or value (a damaged file).
        if (!continues || next >= lines.size() || startsItem(trim(lines[next])))
            break;
        data = lines[next++];
    }
    return parseByteList(list, value.data);
}

}  // namespace

std::string foldRegistryName(const std::string& text) {
    std::string folded = text;
    for (char& c : folded)
        c = foldChar(c);
    return folded;
}

RegHive RegHive::parse(const void* bytes, size_t size) {
    RegHive hive;
    if (bytes != nullptr)
        hive.parseText(decodeText(static_cast<const unsigned char*>(bytes), size));
    return hive;
}

bool RegHive::hasKey(const std::string& keyPath) const {
    return keys_.count(foldRegistryName(keyPath)) != 0;
}

const RegValue* RegHive::findValue(const std::string& keyPath, const std::string& name) const {
    const auto key = keys_.find(foldRegistryName(keyPath));
    if (key == keys_.end())
        return nullptr;
    const auto value = key->second.find(foldRegistryName(name));
    return value == key->second.end() ? nullptr : &value->second;
}

RegHive::Values& RegHive::createKey(const std::string& keyPath) {
    const std::string folded = foldRegistryName(keyPath);
    for (size_t pos = folded.find('\\'); pos != std::string::npos;
         pos = folded.find('\\', pos + 1)) {
        keys_[folded.substr(0, pos)];
    }
    return keys_[folded];
}

void RegHive::parseText(const std::string& utf8) {
    const std::vector<std::string_view> lines = splitLines(utf8);
    if (lines.empty())
        return;
    const std::string_view header = trim(lines[0]);
    if (header != kHeaderV5 && header != kHeaderV4)
        return;

    Values* current = nullptr;  // the section being read; null inside a skipped one
    size_t next = 1;
    while (next < lines.size()) {
        const std::string_view line = trim(lines[next++]);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const std::string path = sectionPath(line);
            current = path.empty() ? nullptr : &createKey(path);
            continue;
        }
        if (current == nullptr || (line[0] != '"' && line[0] != '@'))
            continue;

        std::string name;
        size_t pos = 1;  // past "@", the default value's name
        if (line[0] == '"') {
            pos = 0;
            if (!readQuoted(line, pos, name))
                continue;
        }
        const std::string_view rest = trim(line.substr(pos));
        if (rest.empty() || rest[0] != '=')
            continue;
        const std::string_view data = trim(rest.substr(1));
        if (data == "-") {
            current->erase(foldRegistryName(name));
            continue;
        }
        RegValue value;
        if (parseData(data, lines, next, value))
            (*current)[foldRegistryName(name)] = std::move(value);
    }
}

}  // namespace win32
