// How log lines show an address (password masked, length capped) and what is said about a base
// address that changes the requests built on it.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "ReportManager/AddressText.h"

namespace ombrex {
namespace {

struct MaskCase {
    const char* name;
    std::string address;
    std::string shown;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.name;
}

class AddressForLogTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(AddressForLogTest, PasswordIsMaskedAndTheRestKept) {
    EXPECT_EQ(addressForLog(GetParam().address), GetParam().shown);
}

const char kQuery[] = "/statistics.do?systemName=t&sn=a@b:c";

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressForLogTest,
    ::testing::Values(
        MaskCase{"NoUserInformation", std::string("http://127.0.0.1:8080") + kQuery,
                 std::string("http://127.0.0.1:8080") + kQuery},
        MaskCase{"Password", std::string("http://user:s3cret@127.0.0.1:8080") + kQuery,
                 std::string("http://user:***@127.0.0.1:8080") + kQuery},
        MaskCase{"HttpsUpperCaseScheme", "HTTPS://u:pw@stats.example/dc/statistics.do?x=1",
                 "HTTPS://u:***@stats.example/dc/statistics.do?x=1"},
        MaskCase{"EmptyPassword", "http://u:@h/statistics.do", "http://u:***@h/statistics.do"},
        MaskCase{"UserOnly", "http://token@h/statistics.do", "http://token@h/statistics.do"},
        MaskCase{"PercentEncodedPassword", "http://u:p%40ss%3A@h/x", "http://u:***@h/x"},
        // Raw '@', ':', '?' and '#' in a password: masked up to the last '@' before the path.
        MaskCase{"RawSeparatorsInPassword", "http://u:p@s:s?w#d@h:81/x?q=1",
                 "http://u:***@h:81/x?q=1"},
        MaskCase{"Ipv6Host", "http://u:pw@[::1]:8080/x", "http://u:***@[::1]:8080/x"},
        MaskCase{"NoScheme", "u:pw@h/statistics.do?a=1", "u:***@h/statistics.do?a=1"},
        MaskCase{"HostAndPortOnly", "http://h:8080/statistics.do?at=x@y",
                 "http://h:8080/statistics.do?at=x@y"},
        MaskCase{"AtAndColonOnlyInTheQuery", "http://h/statistics.do?u=a:b@c",
                 "http://h/statistics.do?u=a:b@c"},
        MaskCase{"NeverSetBase", "/statistics.do?systemName=t", "/statistics.do?systemName=t"},
        MaskCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

TEST(AddressForLogCap, AnAddressUpToTheLimitIsShownWhole) {
    const std::string base = "http://h/statistics.do?v=";
    const std::string address = base + std::string(kLoggedAddressLimit - base.size(), 'v');
    EXPECT_EQ(addressForLog(address), address);
}

TEST(AddressForLogCap, ALongerAddressShowsTheLimitThenItsLength) {
    const std::string address = "http://u:pw@h/statistics.do?v=" + std::string(10000000, '&');
    const std::string masked = "http://u:***@h/statistics.do?v=";
    const std::string shown = addressForLog(address);
    const std::string tail = "... (" + std::to_string(address.size()) + " bytes)";
    ASSERT_EQ(shown.size(), kLoggedAddressLimit + tail.size());
    EXPECT_EQ(shown.substr(0, masked.size()), masked);
    EXPECT_EQ(shown.find_first_not_of('&', masked.size()), kLoggedAddressLimit);
    EXPECT_EQ(shown.substr(kLoggedAddressLimit), tail);
}

TEST(AddressForLogCap, OneByteOverTheLimitIsCut) {
    const std::string address = "http://h/" + std::string(kLoggedAddressLimit - 8, 'x');
    EXPECT_EQ(addressForLog(address), address.substr(0, kLoggedAddressLimit) + "... (" +
                                          std::to_string(kLoggedAddressLimit + 1) + " bytes)");
}

// A cut never splits a UTF-8 character: the line shows the characters before it.
TEST(AddressForLogCap, CutFallsBetweenCharacters) {
    const std::string head = "http://h/";
    const std::string euro = "\xe2\x82\xac";
    for (size_t shift = 0; shift < 3; ++shift) {
        SCOPED_TRACE(shift);
        const std::string address =
            head + std::string(kLoggedAddressLimit - head.size() - shift, 'x') + euro + "tail";
        const std::string shown = addressForLog(address);
        const std::string kept = shown.substr(0, shown.find("... ("));
        EXPECT_EQ(kept, address.substr(0, kLoggedAddressLimit - shift)) << kept.size();
    }
}

// Characters of every length, starting at each byte around the cut: one that the cut would
// split is left out whole; one that ends at the cut or starts there is kept or left out whole.
TEST(AddressForLogCap, CutKeepsNoPartOfACharacterOfAnyLength) {
    const std::string head = "http://h/";
    const char* const characters[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    for (const std::string character : characters) {
        // `before`: how many of the character's bytes lie before the cut.
        for (size_t before = 0; before <= character.size(); ++before) {
            SCOPED_TRACE(std::to_string(character.size()) + "-byte character, " +
                         std::to_string(before) + " before the cut");
            const std::string address =
                head + std::string(kLoggedAddressLimit - head.size() - before, 'x') + character +
                "tail";
            const std::string shown = addressForLog(address);
            const std::string kept = shown.substr(0, shown.find("... ("));
            const bool split = before > 0 && before < character.size();
            EXPECT_EQ(kept.size(), kLoggedAddressLimit - (split ? before : 0));
            EXPECT_EQ(address.compare(0, kept.size(), kept), 0) << "not the address's start";
        }
    }
}

struct FaultCase {
    const char* name;
    std::string base;
    std::string faults;  // empty: the base is sound
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class BaseAddressFaultsTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BaseAddressFaultsTest, EachFaultIsNamedWithItsEffect) {
    EXPECT_EQ(baseAddressFaults(GetParam().base), GetParam().faults);
}

const std::string kHash = "holds '#': the service receives only what comes before it";
const std::string kQuestion = "holds '?': its query and each report's run into one";
const std::string kSlash = "ends in '/': report paths read \"//statistics.do\"";
const std::string kNoHost = "names no host: \"statistics.do\" or nothing is taken for the host";

INSTANTIATE_TEST_SUITE_P(
    Bases, BaseAddressFaultsTest,
    ::testing::Values(FaultCase{"HostAndPort", "http://127.0.0.1:8080", ""},
                      FaultCase{"HttpsWithPath", "https://stats.example/dc", ""},
                      FaultCase{"Ipv6", "http://[::1]:8080", ""},
                      FaultCase{"WithPassword", "http://u:pw@stats.example:81", ""},
                      FaultCase{"NeverSet", "", ""}, FaultCase{"Hash", "http://h/dc#frag", kHash},
                      FaultCase{"Question", "http://h/dc?tenant=1", kQuestion},
                      FaultCase{"TrailingSlash", "http://h/dc/", kSlash},
                      FaultCase{"SchemeOnly", "http://", kNoHost},
                      FaultCase{"PortOnly", "http://:8080", kNoHost},
                      FaultCase{"UserButNoHost", "http://u:pw@:8080", kNoHost},
                      FaultCase{"EmptyBrackets", "http://[]:8080", kNoHost},
                      FaultCase{"SchemeAndSlash", "http:///", kSlash + "; " + kNoHost},
                      FaultCase{"All", "http://?a#b/",
                                kHash + "; " + kQuestion + "; " + kSlash + "; " + kNoHost}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrex
