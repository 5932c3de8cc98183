/*
 * Checks the registry calls against export files that OMBREX_REGISTRY_FILE points to, so the
 * expected keys and values are known down to the byte. The fixture installs kBody before each
 * test; a test then opens a key, queries it and closes it, and some switch to another file or
 * unset the variable midway. Values are compared as raw bytes, which utf16Data builds for text and
 * readValue fetches. Several tests fill outputs with marker values beforehand, so that a call that
 * writes nothing can be told from one that writes null.
 */
#include "platform/win32/Registry.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/Utf.h"
#include "tests/support/RegistryExport.h"

namespace ombrex {
namespace test {
namespace {

using Bytes = std::vector<BYTE>;

// Access masks by value. kKeyRead lacks bit 0x0002 and must be granted, while kKeyAllAccess
// contains that bit, as kKeySetValue does, and must be refused.
constexpr DWORD kKeySetValue = 0x0002;
constexpr DWORD kKeyRead = 0x20019;
constexpr DWORD kKeyAllAccess = 0xF003F;

// The tests depend on this layout: Vendor has no section of its own and exists just as an ancestor
// of App, Leaf belongs to Sub alone, and Empty has a type but no bytes. Changing a name or text
// here means changing the expected tables below.
const char kBody[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\n"
    "@=\"default text\"\n"
    "\"Name\"=\"Ombrex\"\n"
    "\"Count\"=dword:00000007\n"
    "\"Empty\"=hex:\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App\\Sub]\n"
    "\"Leaf\"=\"leaf\"\n";

// Gives the stored form of a string value: each UTF-16 unit low byte first, then a two-byte
// terminator that counts towards the size. "Ombrex" has 6 units, so it becomes 6 * 2 + 2 = 14
// bytes.
Bytes utf16Data(const std::u16string& text) {
    Bytes bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Reads a whole value the way callers do: size first, then the data.
bool readValue(HKEY key, LPCWSTR name, DWORD& type, Bytes& data) {
    DWORD size = 0;
    // The first call passes no buffer and learns the size. A missing value ends here, before
    // `type` or `data` has been changed, which ValuesByNameTypeAndDefault relies on.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    // The 0xAA filler makes bytes that the second call failed to write show up in a comparison.
    // For a value without data the vector is empty and its data() may be null, yet the read still
    // has to succeed.
    data.assign(size, 0xAA);
    DWORD readSize = size;
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &readSize) != ERROR_SUCCESS) {
        return false;
    }
    // Both calls must agree on the size, otherwise the value counts as unreadable even though each
    // call succeeded.
    return readSize == size;
}

class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override { files_.useExport(kBody, RegEncoding::Utf16Le); }

    // Opens a key below HKEY_LOCAL_MACHINE, failing the test when it cannot.
    HKEY openKey(LPCWSTR path) {
        // The checks are EXPECT because googletest's ASSERT macros return without a value and so
        // cannot be used in a function that returns a handle. After a failure the caller carries
        // on with whatever the open left in `key`. The caller closes the handle.
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
        EXPECT_NE(key, nullptr);
        return key;
    }

    ScopedRegistryFile files_;
};

TEST_F(RegistryTest, OpenFindsListedKeysAndTheirAncestorsIgnoringCase) {
    // Vendor opens although the export lists just its descendants, and a null path opens the root
    // itself. "SOFTWARE\\Vend" must fail: matching goes by whole path components, not by leading
    // characters.
    const struct {
        const char16_t* path;
        LONG expected;
    } cases[] = {
        {u"SOFTWARE\\Vendor\\App", ERROR_SUCCESS},
        {u"software\\VENDOR\\aPP", ERROR_SUCCESS},
        {u"SOFTWARE\\Vendor", ERROR_SUCCESS},
        {u"SOFTWARE\\Vendor\\App\\Sub", ERROR_SUCCESS},
        {u"", ERROR_SUCCESS},
        {nullptr, ERROR_SUCCESS},
        {u"SOFTWARE\\Vendor\\Missing", ERROR_FILE_NOT_FOUND},
        {u"SOFTWARE\\Vendor\\App\\Sub\\Deeper", ERROR_FILE_NOT_FOUND},
        {u"SOFTWARE\\Vend", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path == nullptr ? std::string("(null)") : Base::WideToUTF8(c.path));
        // Starts from a non-null marker, so the null check in the failure branch proves that the
        // call cleared the handle.
        HKEY key = reinterpret_cast<HKEY>(uintptr_t{1});
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, c.path, 0, KEY_QUERY_VALUE, &key), c.expected);
        if (c.expected == ERROR_SUCCESS) {
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        } else {
            EXPECT_EQ(key, nullptr);
        }
    }
}

TEST_F(RegistryTest, SizeQueryThenReadWithTooSmallExactAndLargerBuffers) {
    HKEY key = openKey(u"SOFTWARE\\Vendor\\App");
    const Bytes expected = utf16Data(u"Ombrex");

    DWORD type = REG_NONE;
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, expected.size());
    // With every output null the call is a plain existence test and still succeeds.
    EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

    // Capacities 0, 1 and 13 all fall short of the 14 bytes needed. Each must report the full size
    // and the type, so that a caller can allocate and try again.
    for (DWORD capacity : {DWORD{0}, DWORD{1}, static_cast<DWORD>(expected.size() - 1)}) {
        SCOPED_TRACE(capacity);
        // The real buffer is 18 bytes, larger than any capacity passed, so a call that ignored the
        // capacity would still write inside the vector.
        Bytes buffer(expected.size() + 4, 0xAA);
        DWORD dataSize = capacity;
        type = REG_NONE;
        EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, buffer.data(), &dataSize),
                  ERROR_MORE_DATA);
        EXPECT_EQ(dataSize, expected.size());
        EXPECT_EQ(type, REG_SZ);
    }

    // Buffers of 14 and 20 bytes: the returned size is 14 both times, the data length and not the
    // capacity.
    for (size_t extra : {size_t{0}, size_t{6}}) {
        SCOPED_TRACE(extra);
        Bytes buffer(expected.size() + extra, 0xAA);
        DWORD dataSize = static_cast<DWORD>(buffer.size());
        ASSERT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, buffer.data(), &dataSize),
                  ERROR_SUCCESS);
        EXPECT_EQ(dataSize, expected.size());
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + expected.size()), expected);
        // The bytes after the value must keep their filler. With `extra` 0 both sides are empty
        // vectors.
        EXPECT_EQ(Bytes(buffer.begin() + expected.size(), buffer.end()), Bytes(extra, 0xAA));
    }
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ValuesByNameTypeAndDefault) {
    HKEY key = openKey(u"SOFTWARE\\Vendor\\App");
    // The default value is reached through a null name. In the export "@" is just the notation for
    // it, so asking for a value named "@" finds nothing. Leaf shows that a query does not look
    // into subkeys.
    const struct {
        const char* label;
        const char16_t* name;
        bool found;
        DWORD type;
        Bytes data;
    } cases[] = {
        {"exact name", u"Name", true, REG_SZ, utf16Data(u"Ombrex")},
        {"upper case", u"NAME", true, REG_SZ, utf16Data(u"Ombrex")},
        {"lower case", u"name", true, REG_SZ, utf16Data(u"Ombrex")},
        {"dword", u"Count", true, REG_DWORD, {7, 0, 0, 0}},
        {"empty binary", u"Empty", true, REG_BINARY, {}},
        {"default by null", nullptr, true, REG_SZ, utf16Data(u"default text")},
        {"default by empty name", u"", true, REG_SZ, utf16Data(u"default text")},
        {"a value named @", u"@", false, REG_NONE, {}},
        {"missing", u"Version", false, REG_NONE, {}},
        {"a subkey's value", u"Leaf", false, REG_NONE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A marker type that survives both the failed readValue and the direct query below when
        // the value is missing.
        DWORD type = 0x5A5A;
        Bytes data;
        EXPECT_EQ(readValue(key, c.name, type, data), c.found);
        if (c.found) {
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(data, c.data);
        } else {
            // A missing value leaves the caller's type and size alone.
            DWORD size = 77;
            EXPECT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, nullptr, &size),
                      ERROR_FILE_NOT_FOUND);
            EXPECT_EQ(type, 0x5A5Au);
            EXPECT_EQ(size, 77u);
        }
    }
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, OpenRelativeToAnOpenKey) {
    HKEY vendor = openKey(u"SOFTWARE\\Vendor");
    HKEY sub = nullptr;
    ASSERT_EQ(RegOpenKeyExW(vendor, u"app\\SUB", 0, KEY_QUERY_VALUE, &sub), ERROR_SUCCESS);
    DWORD type = REG_NONE;
    Bytes data;
    ASSERT_TRUE(readValue(sub, u"Leaf", type, data));
    EXPECT_EQ(data, utf16Data(u"leaf"));

    // A null path on an open key yields a further handle to that same key, which needs its own
    // close.
    HKEY same = nullptr;
    ASSERT_EQ(RegOpenKeyExW(sub, nullptr, 0, KEY_QUERY_VALUE, &same), ERROR_SUCCESS);
    ASSERT_TRUE(readValue(same, u"Leaf", type, data));
    EXPECT_EQ(data, utf16Data(u"leaf"));

    HKEY missing = nullptr;
    // Sub lies under App, so looking it up directly under Vendor must fail: a relative path is
    // resolved from the given key and is not searched for deeper down.
    EXPECT_EQ(RegOpenKeyExW(vendor, u"Sub", 0, KEY_QUERY_VALUE, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);
    for (HKEY key : {vendor, sub, same}) {
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
}

TEST_F(RegistryTest, AccessRightsAndBadArguments) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App", 0, kKeyRead, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The masks are 0x2, 0xF003F and 0x3. The last one shows that adding a permitted right does
    // not make a write right acceptable.
    for (DWORD rights : {kKeySetValue, kKeyAllAccess, KEY_QUERY_VALUE | kKeySetValue}) {
        SCOPED_TRACE(rights);
        key = reinterpret_cast<HKEY>(uintptr_t{1});
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App", 0, rights, &key),
                  ERROR_ACCESS_DENIED);
        EXPECT_EQ(key, nullptr);
        // A missing key is reported as missing even when the rights would be refused, so existence
        // is decided before access.
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nowhere", 0, rights, &key),
                  ERROR_FILE_NOT_FOUND);
    }

    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_QUERY_VALUE, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExW(nullptr, u"SOFTWARE", 0, KEY_QUERY_VALUE, &key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExW(nullptr, u"Name", nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    // Closing the predefined root succeeds, unlike closing null, so callers may close whichever of
    // the two kinds of handle they hold.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

    key = openKey(u"SOFTWARE\\Vendor\\App");
    BYTE buffer[64];
    DWORD reserved = 0;
    DWORD size = sizeof(buffer);
    // A buffer without a size pointer is refused, since the call could not know the capacity. The
    // next call shows that the reserved argument must be null.
    EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, nullptr, buffer, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, u"Name", &reserved, nullptr, buffer, &size),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Only a regular file of at most 16 MiB is read; any other named file cannot be read, and opening
// never blocks on it (a FIFO with no writer) nor reads it without end (a device).
TEST_F(RegistryTest, NoReadableFileMeansEveryKeyIsMissingOrUnreadable) {
    const std::string garbage = files_.write("garbage.reg", "\x01\x02 not an export");
    const std::string fifo = files_.directory() + "/fifo.reg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // An export padded with comment lines to exactly the limit, and one byte past it.
    const size_t limit = size_t{16} << 20;
    std::string padded = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\n";
    // The two header lines take 50 bytes, so 16777165 semicolons and a final newline bring the
    // text to exactly 16777216 bytes. The next file adds one more newline to pass the limit.
    padded += std::string(limit - padded.size() - 1, ';') + "\n";
    const std::string atLimit = files_.write("at-limit.reg", padded);
    const std::string overLimit = files_.write("over-limit.reg", padded + "\n");
    // ERROR_CANTREAD means that a file is named but cannot be read. A readable file without any
    // keys, such as the garbage one, gives ERROR_FILE_NOT_FOUND, the same as an unset variable.
    const struct {
        const char* label;
        const char* file;  // null: variable unset
        LONG opened;       // of the listed key
    } cases[] = {
        {"unset", nullptr, ERROR_FILE_NOT_FOUND},
        {"empty", "", ERROR_FILE_NOT_FOUND},
        {"not an export", garbage.c_str(), ERROR_FILE_NOT_FOUND},
        {"missing file", "/nonexistent/ombrex/none.reg", ERROR_CANTREAD},
        {"a directory", files_.directory().c_str(), ERROR_CANTREAD},
        {"a FIFO", fifo.c_str(), ERROR_CANTREAD},
        {"a device", "/dev/zero", ERROR_CANTREAD},
        {"one byte over 16 MiB", overLimit.c_str(), ERROR_CANTREAD},
        {"exactly 16 MiB", atLimit.c_str(), ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.file == nullptr) {
            unsetenv("OMBREX_REGISTRY_FILE");
        } else {
            files_.use(c.file);
        }
        HKEY key = nullptr;
        EXPECT_EQ(
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App", 0, KEY_QUERY_VALUE, &key),
            c.opened);
        EXPECT_EQ(key != nullptr, c.opened == ERROR_SUCCESS);
        if (key != nullptr)
            RegCloseKey(key);
        // An unreadable file hides whether a key exists, so even an unlisted key gives
        // ERROR_CANTREAD. In the 16 MiB case `key` still holds the closed handle, so the null
        // check after this call shows that it was overwritten.
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", 0, KEY_QUERY_VALUE, &key),
                  c.opened == ERROR_CANTREAD ? ERROR_CANTREAD : ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(key, nullptr);
    }
}

TEST_F(RegistryTest, AnOpenKeyKeepsTheFileItWasOpenedFrom) {
    HKEY first = openKey(u"SOFTWARE\\Vendor\\App");
    // Switching files affects the next open without any reset, while `first` stays on the old
    // data.
    files_.use(
        files_.write("second.reg", encodeExport("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\n"
                                                "\"Name\"=\"Second\"\n",
                                                RegEncoding::Utf8Regedit4)));
    HKEY second = openKey(u"SOFTWARE\\Vendor\\App");
    unsetenv("OMBREX_REGISTRY_FILE");

    DWORD type = REG_NONE;
    Bytes data;
    ASSERT_TRUE(readValue(first, u"Name", type, data));
    EXPECT_EQ(data, utf16Data(u"Ombrex"));
    ASSERT_TRUE(readValue(second, u"Name", type, data));
    EXPECT_EQ(data, utf16Data(u"Second"));
    // Count exists only in the first file. Finding it through `second` would mean that the two
    // exports had been merged.
    EXPECT_FALSE(readValue(second, u"Count", type, data));
    for (HKEY key : {first, second}) {
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
}

TEST_F(RegistryTest, ConcurrentOpensQueriesAndClosesSeeTheSameData) {
    HKEY shared = openKey(u"SOFTWARE\\Vendor\\App");
    // The workers only count failures; the assertion runs once, after the join. Each of the 800
    // rounds adds at most one, because the condition stops at its first failing step.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&failures, shared] {
            for (int i = 0; i < 100; ++i) {
                HKEY own = nullptr;
                DWORD type = REG_NONE;
                Bytes data;
                // Each round opens and closes its own handle while reading through `shared`, so
                // closing one handle must not disturb the data behind another in use.
                if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App\\Sub", 0,
                                  KEY_QUERY_VALUE, &own) != ERROR_SUCCESS ||
                    !readValue(own, u"Leaf", type, data) || data != utf16Data(u"leaf") ||
                    RegCloseKey(own) != ERROR_SUCCESS || !readValue(shared, u"Name", type, data) ||
                    data != utf16Data(u"Ombrex")) {
                    ++failures;
                }
            }
        });
    }
    // The join has to come before `shared` is closed and before `failures`, which the threads hold
    // by reference, goes out of scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(RegCloseKey(shared), ERROR_SUCCESS);
}

}  // namespace
}  // namespace test
}  // namespace ombrex
