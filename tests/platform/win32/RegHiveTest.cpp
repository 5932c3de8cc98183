#include "platform/win32/RegHive.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/Utf.h"
#include "tests/support/RegistryExport.h"

namespace ombrex {
namespace test {
namespace {

using win32::RegHive;
using win32::RegValue;
using Bytes = std::vector<BYTE>;

const RegEncoding kEncodings[] = {RegEncoding::Utf16Le, RegEncoding::Utf8Regedit4,
                                  RegEncoding::Utf8BomV5};
const char kKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Test";
const char kSection[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n";

// REG_SZ data of UTF-8 text: UTF-16LE with the terminating NUL.
Bytes szData(const std::string& utf8) {
    Bytes bytes;
    for (char16_t c : Base::UTF8ToWide(utf8)) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

RegHive parseExport(const std::string& body, RegEncoding encoding) {
    return RegHive::parse(encodeExport(body, encoding));
}

struct ValueCase {
    const char* label;
    const char* line;  // one value line (or a line and its continuations)
    const char* name;  // the value name it defines
    DWORD type;
    Bytes data;
};

TEST(RegFileValues, EachDataFormParsesInEveryEncoding) {
    const ValueCase cases[] = {
        {"plain text", R"("v"="1.2.3")", "v", REG_SZ, szData("1.2.3")},
        {"empty text", R"("v"="")", "v", REG_SZ, szData("")},
        {"escapes", R"("v"="a\\b\"c")", "v", REG_SZ, szData("a\\b\"c")},
        {"other backslash kept", R"("v"="C:\Program Files")", "v", REG_SZ,
         szData("C:\\Program Files")},
        {"= and ; inside text", R"("v"="x=;y")", "v", REG_SZ, szData("x=;y")},
        {"comment after text", R"("v"="1.0" ; note)", "v", REG_SZ, szData("1.0")},
        {"spaces around =", R"("v" = "spaced")", "v", REG_SZ, szData("spaced")},
        {"escaped name", R"("sp ace\"q"="x")", "sp ace\"q", REG_SZ, szData("x")},
        {"default value", R"(@="default")", "", REG_SZ, szData("default")},
        {"non-ASCII text", "\"v\"=\"\xC3\xBCn\xC3\xAF \xE2\x82\xAC \xF0\x9F\x98\x80\"", "v", REG_SZ,
         szData("\xC3\xBCn\xC3\xAF \xE2\x82\xAC \xF0\x9F\x98\x80")},
        {"non-ASCII name", "\"Versi\xC3\xB3n\"=\"1\"", "Versi\xC3\xB3n", REG_SZ, szData("1")},
        {"dword", R"("v"=dword:0000002a)", "v", REG_DWORD, {0x2a, 0, 0, 0}},
        {"dword upper case", R"("v"=DWORD:FFFFFFFE)", "v", REG_DWORD, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"dword short", R"("v"=dword:1)", "v", REG_DWORD, {1, 0, 0, 0}},
        {"binary", R"("v"=hex:de,AD,be,ef)", "v", REG_BINARY, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"binary empty", R"("v"=hex:)", "v", REG_BINARY, {}},
        {"binary spaced", R"("v"=hex: 01 , 2 ,03)", "v", REG_BINARY, {1, 2, 3}},
        {"expand string", R"("v"=hex(2):25,00,00,00)", "v", REG_EXPAND_SZ, {0x25, 0, 0, 0}},
        {"multi string",
         R"("v"=hex(7):61,00,00,00,00,00)",
         "v",
         REG_MULTI_SZ,
         {0x61, 0, 0, 0, 0, 0}},
        {"qword",
         R"("v"=hex(b):01,02,03,04,05,06,07,08)",
         "v",
         REG_QWORD,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"typed none", R"("v"=hex(0):)", "v", REG_NONE, {}},
        {"string without NUL", R"("v"=hex(1):31,00,32,00)", "v", REG_SZ, {0x31, 0, 0x32, 0}},
        {"continuation", "\"v\"=hex(1):31,00,\\\n  32,00", "v", REG_SZ, {0x31, 0, 0x32, 0}},
        {"two continuations", "\"v\"=hex:01,\\\n  02,\\\n  03", "v", REG_BINARY, {1, 2, 3}},
        {"comment after hex", R"("v"=hex:01,02 ; two bytes)", "v", REG_BINARY, {1, 2}},
    };
    for (const ValueCase& c : cases) {
        for (RegEncoding encoding : kEncodings) {
            SCOPED_TRACE(std::string(c.label) + " / " + encodingName(encoding));
            const RegHive hive = parseExport(
                std::string(kSection) + c.line + "\n\"after\"=dword:00000001", encoding);
            const RegValue* value = hive.findValue(kKey, c.name);
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value->type, c.type);
            EXPECT_EQ(value->data, c.data);
            // The line that follows is read as its own value, not swallowed.
            const RegValue* after = hive.findValue(kKey, "after");
            ASSERT_NE(after, nullptr);
            EXPECT_EQ(after->data, (Bytes{1, 0, 0, 0}));
        }
    }
}

TEST(RegFileValues, MalformedLinesAreSkippedAndTheNextLineStillCounts) {
    const char* lines[] = {
        R"("v")",
        R"("v"=)",
        R"("v"="unterminated)",
        R"("v"="x" trailing)",
        R"(v="unquoted name")",
        R"("v"=dword:123456789)",
        R"("v"=dword:xyz)",
        R"("v"=dword:)",
        R"("v"=hex:zz)",
        R"("v"=hex:123)",
        R"("v"=hex:01,,02)",
        R"("v"=hex:01 02)",
        R"("v"=hex(zz):01)",
        R"("v"=hex(1:01)",
        R"("v"=hex(123456789):00)",
        R"("v"=hex(1)01)",
        R"("v"=str:abc)",
        R"(@x="y")",
        R"(@)",
    };
    for (const char* line : lines) {
        for (RegEncoding encoding : kEncodings) {
            SCOPED_TRACE(std::string(line) + " / " + encodingName(encoding));
            const RegHive hive =
                parseExport(std::string(kSection) + line + "\n\"after\"=\"ok\"", encoding);
            EXPECT_EQ(hive.findValue(kKey, "v"), nullptr);
            EXPECT_EQ(hive.findValue(kKey, ""), nullptr);
            const RegValue* after = hive.findValue(kKey, "after");
            ASSERT_NE(after, nullptr);
            EXPECT_EQ(after->data, szData("ok"));
        }
    }
}

TEST(RegFileKeys, SectionsAncestorsAndCaseFolding) {
    const std::string body =
        "; exported for a test\n"
        "\"orphan\"=\"before any section\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\n"
        "\"Name\"=\"first\"\n"
        "\"Kept\"=\"kept\"\n"
        ";\"Commented\"=\"x\"\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone]\n"
        "\"InRemoval\"=\"x\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Broken\n"
        "\"InBroken\"=\"x\"\n"
        "[hkey_local_machine\\software\\VENDOR\\app]\n"
        "\"NAME\"=\"second\"\n"
        "\"Dropped\"=\"x\"\n"
        "\"dropped\"=-\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad\\\\Path]\n"
        "\"InBadPath\"=\"x\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Damaged]\n"
        "\"Cut\"=hex:01,\\\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\AfterDamage]\n"
        "\"Here\"=\"yes\"\n";
    for (RegEncoding encoding : kEncodings) {
        SCOPED_TRACE(encodingName(encoding));
        const RegHive hive = parseExport(body, encoding);
        for (const char* path :
             {"HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE\\SOFTWARE",
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor", "Hkey_Local_Machine\\Software\\vendor\\APP",
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Damaged",
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\AfterDamage"}) {
            EXPECT_TRUE(hive.hasKey(path)) << path;
        }
        for (const char* path :
             {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Broken",
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vend", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad",
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App\\Child", ""}) {
            EXPECT_FALSE(hive.hasKey(path)) << path;
        }
        EXPECT_EQ(hive.keyCount(), 6u);

        const std::string app = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App";
        // A repeated section merges into the key; the later value wins.
        ASSERT_NE(hive.findValue(app, "name"), nullptr);
        EXPECT_EQ(hive.findValue(app, "name")->data, szData("second"));
        ASSERT_NE(hive.findValue(app, "Kept"), nullptr);
        EXPECT_EQ(hive.findValue(app, "Kept")->data, szData("kept"));
        for (const char* name :
             {"Dropped", "Commented", "orphan", "InRemoval", "InBroken", "InBadPath", "Cut"}) {
            EXPECT_EQ(hive.findValue(app, name), nullptr) << name;
        }
        // A continuation cut short by the next section keeps its bytes and loses nothing.
        const RegValue* cut = hive.findValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Damaged", "Cut");
        ASSERT_NE(cut, nullptr);
        EXPECT_EQ(cut->data, Bytes{1});
        const RegValue* here = hive.findValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\AfterDamage", "Here");
        ASSERT_NE(here, nullptr);
        EXPECT_EQ(here->data, szData("yes"));
    }
}

// Each key path is kept once however deep it is, and its ancestors are found all the same.
TEST(RegFileKeys, DeepPathHasEveryAncestor) {
    std::string path = "HKEY_LOCAL_MACHINE";
    std::string middle;
    for (int i = 0; i < 50000; ++i) {
        path += "\\k";
        if (i == 24999)
            middle = path;
    }
    const RegHive hive = parseExport("[" + path + "]\n\"v\"=\"deep\"\n", RegEncoding::Utf8Regedit4);
    EXPECT_EQ(hive.keyCount(), 50001u);
    EXPECT_TRUE(hive.hasKey(middle));
    EXPECT_TRUE(hive.hasKey(path));
    EXPECT_FALSE(hive.hasKey(path + "\\k"));
    EXPECT_FALSE(hive.hasKey(middle + "\\x"));
    EXPECT_NE(hive.findValue(path, "v"), nullptr);
    EXPECT_EQ(hive.findValue(middle, "v"), nullptr);
}

TEST(RegFileKeys, OnlyNonAsciiLettersCompareExactly) {
    const RegHive hive =
        parseExport("[HKEY_LOCAL_MACHINE\\SOFTWARE\\\xC3\x89t\xC3\xA9]\n\"\xC3\x89\"=\"upper\"\n",
                    RegEncoding::Utf16Le);
    EXPECT_TRUE(hive.hasKey("HKEY_LOCAL_MACHINE\\software\\\xC3\x89T\xC3\xA9"));
    EXPECT_FALSE(hive.hasKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\\xC3\xA9t\xC3\xA9"));
    EXPECT_NE(hive.findValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\\xC3\x89t\xC3\xA9", "\xC3\x89"),
              nullptr);
    EXPECT_EQ(hive.findValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\\xC3\x89t\xC3\xA9", "\xC3\xA9"),
              nullptr);
}

TEST(RegFileHeader, OnlyExportsWithAKnownHeaderAreRead) {
    const std::string body = "\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"x\"\n";
    std::string utf16NoBom;
    for (char16_t c : Base::UTF8ToWide("Windows Registry Editor Version 5.00\r\n" + body)) {
        utf16NoBom.push_back(static_cast<char>(c & 0xFF));
        utf16NoBom.push_back(static_cast<char>(c >> 8));
    }
    struct Case {
        const char* label;
        std::string bytes;
        bool read;
    };
    const Case cases[] = {
        {"version 5.00", "Windows Registry Editor Version 5.00" + body, true},
        {"REGEDIT4", "REGEDIT4" + body, true},
        {"REGEDIT4 with CRLF and BOM",
         "\xEF\xBB\xBFREGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"v\"=\"x\"\r\n", true},
        {"trailing spaces after header", "REGEDIT4  " + body, true},
        {"no header", body.substr(1), false},
        {"blank line before header", "\nREGEDIT4" + body, false},
        {"unknown version", "Windows Registry Editor Version 4.00" + body, false},
        {"UTF-16LE without BOM", utf16NoBom, false},
        {"empty", "", false},
        {"BOM only", "\xFF\xFE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const RegHive hive = RegHive::parse(c.bytes);
        EXPECT_EQ(hive.findValue("HKEY_LOCAL_MACHINE\\K", "v") != nullptr, c.read);
        EXPECT_EQ(hive.keyCount(), c.read ? 2u : 0u);
    }
    EXPECT_EQ(RegHive::parse(nullptr, 10).keyCount(), 0u);
}

// An export built of entries, each a section or a value line, to cut at every byte.
struct Entry {
    std::string text;
    std::string name;  // the value defined; empty for a section
    DWORD type;
    Bytes data;
};

TEST(RegFileTruncation, EveryEntryBeforeTheCutIsReadAndNoneAfterIt) {
    const std::vector<Entry> entries = {
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]", "", REG_NONE, {}},
        {R"("Name"="Ombrex \"preview\"")", "Name", REG_SZ, szData("Ombrex \"preview\"")},
        {"\"Wide\"=\"\xE7\x89\x88\xE6\x9C\xAC\"", "Wide", REG_SZ,
         szData("\xE7\x89\x88\xE6\x9C\xAC")},
        {R"("Count"=dword:0000ff01)", "Count", REG_DWORD, {0x01, 0xFF, 0, 0}},
        {"\"Blob\"=hex:0a,0b,0c,\\\n  0d,0e", "Blob", REG_BINARY, {10, 11, 12, 13, 14}},
        {R"(@="default")", "", REG_SZ, szData("default")},
        {R"("Last"=hex(7):61,00,00,00,00,00)", "Last", REG_MULTI_SZ, {0x61, 0, 0, 0, 0, 0}},
    };
    for (RegEncoding encoding : kEncodings) {
        SCOPED_TRACE(encodingName(encoding));
        // ends[k]: length of the export holding the first k + 1 entries; a prefix of the whole.
        std::vector<size_t> ends;
        std::string body;
        for (const Entry& entry : entries) {
            body += (body.empty() ? "" : "\n") + entry.text;
            ends.push_back(encodeExport(body, encoding).size());
        }
        const std::string whole = encodeExport(body, encoding);
        ASSERT_EQ(ends.back(), whole.size());
        // The section counts once its closing bracket is in, line end or not.
        const size_t lineEnd = encoding == RegEncoding::Utf16Le        ? 4
                               : encoding == RegEncoding::Utf8Regedit4 ? 1
                                                                       : 2;
        const size_t sectionEnd = ends[0] - lineEnd;
        for (size_t cut = 0; cut <= whole.size(); ++cut) {
            const RegHive hive = RegHive::parse(whole.data(), cut);
            EXPECT_EQ(hive.hasKey(kKey), cut >= sectionEnd) << "cut " << cut;
            for (size_t k = 1; k < entries.size(); ++k) {
                const RegValue* value = hive.findValue(kKey, entries[k].name);
                if (cut >= ends[k]) {
                    ASSERT_NE(value, nullptr) << "cut " << cut << ", " << entries[k].text;
                    EXPECT_EQ(value->type, entries[k].type) << "cut " << cut;
                    EXPECT_EQ(value->data, entries[k].data) << "cut " << cut;
                } else if (cut <= ends[k - 1]) {
                    EXPECT_EQ(value, nullptr) << "cut " << cut << ", " << entries[k].text;
                }
            }
        }
    }
}

TEST(RegFileRobustness, ArbitraryBytesNeverBreakTheParser) {
    std::mt19937 random(20240611u);
    auto randomBytes = [&random](size_t size) {
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() & 0xFF);
        return bytes;
    };
    const std::string anchorBody =
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Anchor]\n\"Anchor\"=\"steady\"\n";
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(round);
        const std::string noise = randomBytes(random() % 700);
        // Without a header nothing is read, whatever follows.
        EXPECT_EQ(RegHive::parse(noise).keyCount(), 0u);

        // Noise after complete entries leaves them as they were, in either encoding.
        for (RegEncoding encoding : kEncodings) {
            std::string bytes = encodeExport(anchorBody, encoding) + noise;
            // Also flip some of the noise into line ends, quotes, brackets and backslashes.
            for (size_t i = bytes.size() - noise.size(); i < bytes.size(); i += 1 + random() % 7) {
                bytes[i] = "\n\r\"[]\\=@;,:("[random() % 12];
            }
            const RegHive hive = RegHive::parse(bytes);
            EXPECT_TRUE(hive.hasKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Anchor"));
            const RegValue* anchor =
                hive.findValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Anchor", "Anchor");
            ASSERT_NE(anchor, nullptr);
            EXPECT_EQ(anchor->data, szData("steady"));
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace ombrex
