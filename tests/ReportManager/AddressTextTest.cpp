// How log lines show an address (password masked, length capped) and what is said about a base
// address that changes the requests built on it.
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Records/QueryEncoding.h"
#include "ReportManager/AddressText.h"

namespace ombrex {
namespace {

using namespace ombrex::detail;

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
                 std::string("http://***@127.0.0.1:8080") + kQuery},
        MaskCase{"HttpsUpperCaseScheme", "HTTPS://u:pw@stats.example/dc/statistics.do?x=1",
                 "HTTPS://***@stats.example/dc/statistics.do?x=1"},
        MaskCase{"EmptyPassword", "http://u:@h/statistics.do", "http://***@h/statistics.do"},
        MaskCase{"UserOnly", "http://token@h/statistics.do", "http://***@h/statistics.do"},
        MaskCase{"PercentEncodedPassword", "http://u:p%40ss%3A@h/x", "http://***@h/x"},
        // Raw '@', ':', '?' and '#' in a password: masked up to the last '@' before the path.
        MaskCase{"RawSeparatorsInPassword", "http://u:p@s:s?w#d@h:81/x?q=1",
                 "http://***@h:81/x?q=1"},
        MaskCase{"Ipv6Host", "http://u:pw@[::1]:8080/x", "http://***@[::1]:8080/x"},
        MaskCase{"NoScheme", "u:pw@h/statistics.do?a=1", "***@h/statistics.do?a=1"},
        MaskCase{"HostAndPortOnly", "http://h:8080/statistics.do?at=x@y",
                 "http://h:8080/statistics.do?at=x@y"},
        MaskCase{"AtAndColonOnlyInTheQuery", "http://h/statistics.do?u=a:b@c",
                 "http://h/statistics.do?u=a:b@c"},
        MaskCase{"NeverSetBase", "/statistics.do?systemName=t", "/statistics.do?systemName=t"},
        MaskCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// The whole user information is shown as "***" wherever the address starts in the text, and
// its user's and password's texts (as written, percent-decoded, or query-encoded as a record's
// value would be) wherever else they appear in the address.
class AddressForLogCredentialsTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(AddressForLogCredentialsTest, UserInformationAndItsTextsElsewhereAreMasked) {
    EXPECT_EQ(addressForLog(GetParam().address), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressForLogCredentialsTest,
    ::testing::Values(
        MaskCase{"Token", "http://TOK3N-9f2c@127.0.0.1:8080/statistics.do?a=1",
                 "http://***@127.0.0.1:8080/statistics.do?a=1"},
        MaskCase{"TokenAgainInPathAndQuery",
                 "http://TOK3N-9f2c@h/TOK3N-9f2c/statistics.do?k=TOK3N-9f2c",
                 "http://***@h/***/statistics.do?k=***"},
        MaskCase{"LeadingBlank", " http://user:s3cret@h/statistics.do?a=1",
                 " http://***@h/statistics.do?a=1"},
        MaskCase{"LeadingBlanksAndControls", "\t \r\nhttps://user:s3cret@h/x",
                 "\t \r\nhttps://***@h/x"},
        MaskCase{"TextBeforeTheScheme", "<https://user:s3cret@h>/x", "<https://***@h>/x"},
        MaskCase{"PasswordAgainInPathAndQuery",
                 "http://user:s3cret@h/dc-s3cret/statistics.do?sn=s3cret&cn=1s3cret2",
                 "http://***@h/dc-***/statistics.do?sn=***&cn=1***2"},
        MaskCase{"UserAgainInQuery", "http://operator7:pw-81@h/statistics.do?sn=operator7",
                 "http://***@h/statistics.do?sn=***"},
        MaskCase{"OverlappingUserAndPassword", "http://s3c:s3cret@h/x?v=s3cret-s3c",
                 "http://***@h/x?v=***-***"},
        // Percent-encoded user information: its decoded texts are masked too.
        MaskCase{"PercentEncodedElsewhereDecoded",
                 "http://op%40site:p%3Aw%25rd@h/statistics.do?a=op@site&b=p:w%rd",
                 "http://***@h/statistics.do?a=***&b=***"},
        // As a record's value carries it: '=', '+', '&' ... are percent-encoded there.
        MaskCase{"WrittenPasswordQueryEncodedElsewhere",
                 "http://user:p%40ss@h/statistics.do?base=p%2540ss",
                 "http://***@h/statistics.do?base=***"},
        MaskCase{"PasswordQueryEncodedElsewhere", "http://user:p=q+r@h/statistics.do?pw=p%3Dq%2Br",
                 "http://***@h/statistics.do?pw=***"},
        MaskCase{"SeveralAts", "http://user:p@ss@w0rd@h:81/x?v=p@ss@w0rd",
                 "http://***@h:81/x?v=***"},
        MaskCase{"EmptyUserInformation", "http://@h/x", "http://***@h/x"},
        MaskCase{"TokenAndIpv6Host", "http://TOK3N-9f2c@[2001:db8::7]:8080/x",
                 "http://***@[2001:db8::7]:8080/x"},
        MaskCase{"Ipv6HostAndAtInTheQuery", "http://[2001:db8::7]:8080/x?u=a:b@c",
                 "http://[2001:db8::7]:8080/x?u=a:b@c"},
        MaskCase{"AtInThePath", "http://h/dc@site/statistics.do?a=b@c",
                 "http://h/dc@site/statistics.do?a=b@c"},
        MaskCase{"TokenWithoutScheme", "TOK3N-9f2c@h/statistics.do", "***@h/statistics.do"},
        MaskCase{"BlankAndNoScheme", " user:s3cret@h/x", " ***@h/x"},
        // libcurl reads "http:/u:p@h" and "http:///u:p@h" as user u, and "http:u:p@h" as user
        // "http" with the password "u:p".
        MaskCase{"OneSlash", "http:/user:s3cret@h/x", "http:/***@h/x"},
        MaskCase{"ThreeSlashes", "http:///user:s3cret@h/x", "http:///***@h/x"},
        MaskCase{"NoSlash", "http:user:s3cret@h/x", "***@h/x"},
        MaskCase{"BaseWithoutPath", "http://user:s3cret@h#s3cret", "http://***@h#***"},
        // libcurl ends the authority at '?': everything up to the last '@' before the path is
        // masked, so its user information is, whichever way it is read.
        MaskCase{"QueryRightAfterTheHost", "http://user:s3cret@h?tenant=t@x/statistics.do",
                 "http://***@x/statistics.do"},
        MaskCase{"PortSeparatorBeforeTheFirstSlash", "user:s3cret@h:/x?a=b@c", "***@h:/x?a=b@c"}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// An occurrence of the password that the 64 KiB cut would split is masked whole: the line never
// ends in the first part of it.
TEST(AddressForLogCredentialsCap, NoPartOfAPasswordStandsAtTheCut) {
    const std::string head = "http://user:s3cret-pass@h/statistics.do?v=";
    const std::string masked = "http://***@h/statistics.do?v=";
    for (size_t shift = 0; shift < 12; ++shift) {
        SCOPED_TRACE(shift);
        const std::string address = head +
                                    std::string(kLoggedAddressLimit - masked.size() - shift, 'x') +
                                    "s3cret-pass" + std::string(1000, 'y');
        const std::string shown = addressForLog(address);
        const std::string tail = "... (" + std::to_string(address.size()) + " bytes)";
        ASSERT_EQ(shown.size(), kLoggedAddressLimit + tail.size());
        EXPECT_EQ(shown.substr(kLoggedAddressLimit), tail);
        const std::string kept = shown.substr(0, kLoggedAddressLimit);
        EXPECT_EQ(kept.find("s3"), std::string::npos);
        EXPECT_EQ(kept.substr(0, masked.size()), masked);
        EXPECT_EQ(kept.find_first_not_of('x', masked.size()),
                  shift == 0 ? std::string::npos : kLoggedAddressLimit - shift);
        EXPECT_EQ(kept.substr(kLoggedAddressLimit - shift),
                  ("***" + std::string(shift, 'y')).substr(0, shift));
    }
}

// Many occurrences of the password: each is "***", and the address is cut as usual.
TEST(AddressForLogCredentialsCap, ManyOccurrencesAreEachMasked) {
    std::string address = "http://user:s3cret@h/statistics.do?v=";
    while (address.size() < 3 * kLoggedAddressLimit)
        address += "s3cret&";
    const std::string shown = addressForLog(address);
    EXPECT_EQ(shown.find("s3"), std::string::npos);
    EXPECT_EQ(shown.find("user"), std::string::npos);
    EXPECT_EQ(shown.rfind("http://***@h/statistics.do?v=***&***&", 0), 0u);
    EXPECT_EQ(shown.substr(shown.find("... (")),
              "... (" + std::to_string(address.size()) + " bytes)");
}

TEST(AddressForLogCap, AnAddressUpToTheLimitIsShownWhole) {
    const std::string base = "http://h/statistics.do?v=";
    const std::string address = base + std::string(kLoggedAddressLimit - base.size(), 'v');
    EXPECT_EQ(addressForLog(address), address);
}

TEST(AddressForLogCap, ALongerAddressShowsTheLimitThenItsLength) {
    const std::string address = "http://u:pw@h/statistics.do?v=" + std::string(10000000, '&');
    const std::string masked = "http://***@h/statistics.do?v=";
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

// Made-up credentials, each written with some of its bytes percent-encoded (and the bytes that
// would end it always), in bases of every form, repeated in the path and query as written,
// decoded and query-encoded: no form of either is ever shown. No '*' in them, so "***" itself
// cannot make one.
TEST(AddressForLogCredentialsCap, NoFormOfAGeneratedCredentialIsShown) {
    std::mt19937 random(20270104);
    const auto pick = [&random](size_t count) {
        return std::uniform_int_distribution<size_t>(0, count - 1)(random);
    };
    const std::string plain = "abcXYZ019-._~!$&'()+,;=";
    const std::string special = ":@/?# %";
    const char* const prefixes[] = {"",         " ",      "\t ",      "http://", "HTTPS://",
                                    " http://", "http:/", "http:///", "<http://"};
    const char* const hosts[] = {"127.0.0.1:8080", "[2001:db8::7]:81", "stats.example"};
    // A credential's decoded text and how the base writes it; `rawToo` bytes may stand raw.
    const auto credential = [&](const std::string& rawToo, std::string& written) {
        std::string decoded;
        written.clear();
        for (size_t n = pick(7); n > 0; --n) {
            const bool isSpecial = pick(4) == 0;
            const char c = isSpecial ? special[pick(special.size())] : plain[pick(plain.size())];
            decoded += c;
            if ((!isSpecial || rawToo.find(c) != std::string::npos) && pick(3) != 0) {
                written += c;
            } else {
                const char* const hex = pick(2) ? "0123456789ABCDEF" : "0123456789abcdef";
                written += '%';
                written += hex[static_cast<unsigned char>(c) >> 4];
                written += hex[c & 0xF];
            }
        }
        return decoded;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string userWritten;
        std::string passwordWritten;
        const std::string user = credential("?#", userWritten);
        const bool hasPassword = pick(4) != 0;
        const std::string password = hasPassword ? credential(":@?#", passwordWritten) : "";
        std::vector<std::string> forms;
        for (const std::string& text : {user, password, userWritten, passwordWritten}) {
            if (text.empty())
                continue;
            forms.push_back(text);
            std::string encoded;
            protocol::detail::appendQueryEncoded(encoded, text);
            forms.push_back(encoded);
        }
        std::string address = prefixes[pick(std::size(prefixes))] + userWritten +
                              (hasPassword ? ":" + passwordWritten : "") + "@" +
                              hosts[pick(std::size(hosts))] + "/statistics.do?";
        for (size_t n = pick(6); n > 0; --n) {
            address += pick(2) ? "&sn=" : "/";
            address += forms.empty() || pick(3) == 0 ? std::string("x") : forms[pick(forms.size())];
        }
        const std::string shown = addressForLog(address);
        SCOPED_TRACE(address);
        EXPECT_NE(shown.find("***"), std::string::npos) << shown;
        for (const std::string& form : forms)
            EXPECT_EQ(shown.find(form), std::string::npos) << form << " in " << shown;
        if (HasFailure())
            break;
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
