#include "platform/win32/RegHive.h"

#include <algorithm>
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

// The export as UTF-8 text: UTF-16LE after its BOM (a trailing odd byte is dropped), converted
// into `storage`, else the UTF-8 bytes after an optional BOM, in place.
std::string_view decodeText(const unsigned char* bytes, size_t size, std::string& storage) {
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        Base::WideString wide;
        wide.reserve((size - 2) / 2);
        for (size_t i = 2; i + 1 < size; i += 2) {
            wide.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        }
        storage = Base::WideToUTF8(wide);
        return storage;
    }
    const size_t start =
        (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ? 3 : 0;
    return std::string_view(reinterpret_cast<const char*>(bytes) + start, size - start);
}

// How many leading path components two folded key paths share.
size_t commonComponents(const std::string& a, const std::string& b) {
    size_t common = 0;
    for (size_t i = 0; i < a.size() && i < b.size();) {
        const size_t endA = std::min(a.find('\\', i), a.size());
        const size_t endB = std::min(b.find('\\', i), b.size());
        if (endA != endB || a.compare(i, endA - i, b, i, endB - i) != 0)
            break;
        ++common;
        i = endA + 1;
    }
    return common;
}

// The lines of a text, one at a time, without their '\n'.
class LineCursor {
  public:
    explicit LineCursor(std::string_view text) : rest_(text), more_(!text.empty()) {}

    bool more() const { return more_; }
    // The next line, left to take.
    std::string_view peek() const { return rest_.substr(0, rest_.find('\n')); }
    std::string_view take() {
        const size_t end = rest_.find('\n');
        const std::string_view line = rest_.substr(0, end);
        more_ = end != std::string_view::npos && end + 1 < rest_.size();
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        return line;
    }

  private:
    std::string_view rest_;
    bool more_;
};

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
// trailing backslash), which are taken from `lines`.
bool parseData(std::string_view data, LineCursor& lines, RegValue& value) {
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
        if (!continues || !lines.more() || startsItem(trim(lines.peek())))
            break;
        data = lines.take();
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
    if (bytes != nullptr) {
        std::string storage;
        hive.parseText(decodeText(static_cast<const unsigned char*>(bytes), size, storage));
    }
    // Every key with its ancestors: in component order, each path adds the components it does
    // not share with the one before.
    const std::string* previous = nullptr;
    for (const auto& key : hive.keys_) {
        const size_t components =
            static_cast<size_t>(std::count(key.first.begin(), key.first.end(), '\\')) + 1;
        hive.keyCount_ += components - (previous ? commonComponents(*previous, key.first) : 0);
        previous = &key.first;
    }
    return hive;
}

bool RegHive::hasKey(const std::string& keyPath) const {
    // In component order a key comes right before the keys below it.
    const std::string folded = foldRegistryName(keyPath);
    const auto key = keys_.lower_bound(folded);
    if (key == keys_.end())
        return false;
    const std::string& found = key->first;
    return found.size() == folded.size()
               ? found == folded
               : found.size() > folded.size() && found[folded.size()] == '\\' &&
                     found.compare(0, folded.size(), folded) == 0;
}

const RegValue* RegHive::findValue(const std::string& keyPath, const std::string& name) const {
    const auto key = keys_.find(foldRegistryName(keyPath));
    if (key == keys_.end())
        return nullptr;
    const auto value = key->second.find(foldRegistryName(name));
    return value == key->second.end() ? nullptr : &value->second;
}

RegHive::Values& RegHive::createKey(const std::string& keyPath) {
    return keys_[foldRegistryName(keyPath)];
}

bool RegHive::ComponentOrder::operator()(const std::string& a, const std::string& b) const {
    const size_t length = std::min(a.size(), b.size());
    for (size_t i = 0; i < length; ++i) {
        if (a[i] == b[i])
            continue;
        // The separator ranks below every other byte.
        const int rankA = a[i] == '\\' ? -1 : static_cast<unsigned char>(a[i]);
        const int rankB = b[i] == '\\' ? -1 : static_cast<unsigned char>(b[i]);
        return rankA < rankB;
    }
    return a.size() < b.size();
}

void RegHive::parseText(std::string_view utf8) {
    LineCursor lines(utf8);
    if (!lines.more())
        return;
    const std::string_view header = trim(lines.take());
    if (header != kHeaderV5 && header != kHeaderV4)
        return;

    Values* current = nullptr;  // the section being read; null inside a skipped one
    while (lines.more()) {
        const std::string_view line = trim(lines.take());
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
        if (parseData(data, lines, value))
            (*current)[foldRegistryName(name)] = std::move(value);
    }
}

}  // namespace win32
