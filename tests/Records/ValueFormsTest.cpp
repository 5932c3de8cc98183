#include "Records/ValueForms.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using protocol::decimalToInt64;
using protocol::int64ToDecimal;
using protocol::intToDecimal;
using protocol::detail::addToCounterText;
using protocol::detail::ticksToMilliseconds;

constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// An empty text counts as a failure, so the caller cannot pass by having nothing to check.
bool allDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

TEST(TicksToMilliseconds, TruncatesTowardZero) {
    struct Case {
        // A tick is 100 nanoseconds, so 10000 ticks make one millisecond.
        int64_t ticks;
        int64_t milliseconds;
        const char* text;
    };
    // 15689682151234567 / 10000 drops the last four digits and gives 1568968215123. For negative
    // ticks the result moves toward zero: -15000 gives -1, where rounding down would give -2. Both
    // 64-bit limits are included because any step that adds before dividing could overflow there.
    const Case cases[] = {
        {15689682151234567, 1568968215123, "1568968215123"},  // 2019-09-20 08:30:15.1234567
        {15689682151239999, 1568968215123, "1568968215123"},  // .1239999: no rounding up
        {15689682151240000, 1568968215124, "1568968215124"},
        {0, 0, "0"},
        {9999, 0, "0"},
        {10000, 1, "1"},
        {-9999, 0, "0"},
        {-10000, -1, "-1"},
        {-15000, -1, "-1"},  // 1.5 ms before the epoch
        {-19999, -1, "-1"},
        {-20000, -2, "-2"},
        {kInt64Max, 922337203685477, "922337203685477"},
        {kInt64Min, -922337203685477, "-922337203685477"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(ticksToMilliseconds(c.ticks), c.milliseconds);
        EXPECT_EQ(int64ToDecimal(ticksToMilliseconds(c.ticks)), c.text);
    }
}

TEST(Clock, ReadingsLieBetweenSystemClockReadings) {
    using namespace std::chrono;
    const auto before = system_clock::now().time_since_epoch();
    const int64_t ticks = protocol::detail::clockTicksNow();
    const int64_t milliseconds = protocol::nowMilliseconds();
    const std::string stamp = protocol::timeStampNow();
    const auto after = system_clock::now().time_since_epoch();

    const int64_t beforeNs = duration_cast<nanoseconds>(before).count();
    const int64_t afterNs = duration_cast<nanoseconds>(after).count();
    EXPECT_GE(ticks, beforeNs / 100);
    EXPECT_LE(ticks, afterNs / 100);
    EXPECT_GE(milliseconds, beforeNs / 1000000);
    EXPECT_LE(milliseconds, afterNs / 1000000);

    // A present-day stamp: 13 plain digits, the same instant in milliseconds.
    ASSERT_EQ(stamp.size(), 13u) << stamp;
    EXPECT_TRUE(allDigits(stamp)) << stamp;
    const int64_t stamped = std::stoll(stamp);
    EXPECT_GE(stamped, beforeNs / 1000000);
    EXPECT_LE(stamped, afterNs / 1000000);
}

// The smallest value needs care: negating -2147483648 does not fit in 32 bits, so its digits
// cannot be produced by simply flipping the sign. Its neighbour, one higher, can be negated and
// serves as the contrast.
TEST(IntToDecimal, RendersPlainDigitsWithSignForNegativesOnly) {
    struct Case {
        int32_t value;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {1, "1"},
        {-1, "-1"},
        {9, "9"},
        {10, "10"},
        {-10, "-10"},
        {82, "82"},
        {1000000, "1000000"},
        {kInt32Max, "2147483647"},
        {kInt32Min, "-2147483648"},
        {kInt32Min + 1, "-2147483647"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(intToDecimal(c.value), c.text) << c.value;
    }
}

TEST(Int64ToDecimal, RendersPlainDigitsWithSignForNegativesOnly) {
    struct Case {
        int64_t value;
        const char* text;
    };
    // Covers values just outside the 32-bit range, where a narrowing step would wrap, powers of
    // ten with long runs of zeros, and the smallest value, whose negation does not fit in 64 bits.
    const Case cases[] = {
        {0, "0"},
        {-1, "-1"},
        {5000000000, "5000000000"},
        {-5000000000, "-5000000000"},
        {int64_t{kInt32Min} - 1, "-2147483649"},
        {int64_t{kInt32Max} + 1, "2147483648"},
        {1000000000000000000, "1000000000000000000"},
        {-1000000000000000000, "-1000000000000000000"},
        {kInt64Max, "9223372036854775807"},
        {kInt64Min, "-9223372036854775808"},
        {kInt64Min + 1, "-9223372036854775807"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(int64ToDecimal(c.value), c.text) << c.value;
    }
}

TEST(Int64ToDecimal, AgreesWithToStringAndReadsBack) {
    // The fixed seed makes each run draw from the same random sequence.
    std::mt19937_64 random(20190920);
    std::vector<int64_t> values = {kInt64Min, kInt64Max, 0};
    // Stopping at a tenth of the maximum keeps the multiplication in range: the last pass handles
    // 10^17, after which power becomes 10^18, still fits, and ends the loop.
    for (int64_t power = 1; power <= kInt64Max / 10; power *= 10) {
        // The text changes length around a power of ten, as from 999 to 1000, so both neighbours
        // are tested, each with both signs.
        for (int64_t v : {power - 1, power, power + 1}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    // Unshifted random words would nearly all have 18 or 19 digits; the shift brings in short ones
    // too. The cast to a signed type comes first, so negative words stay negative.
    for (int i = 0; i < 2000; ++i) {
        // Spread the magnitudes: shift a random word right by a random amount.
        values.push_back(static_cast<int64_t>(random()) >> (random() % 64));
    }
    for (int64_t value : values) {
        const std::string text = int64ToDecimal(value);
        ASSERT_EQ(text, std::to_string(value));
        ASSERT_EQ(decimalToInt64(text), value) << text;
        // The range check has to come before the cast, which would otherwise cut the value down to
        // a different number.
        if (value >= kInt32Min && value <= kInt32Max) {
            ASSERT_EQ(intToDecimal(static_cast<int32_t>(value)), text);
        }
    }
}

TEST(WriteDecimal, EndsAtTheGivenEndAndFitsTheLongestText) {
    struct Case {
        int64_t value;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {-7, "-7"},
        {kInt64Max, "9223372036854775807"},
        {kInt64Min, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        // Guard bytes on both sides catch a write outside the buffer of kMaxDecimalLength.
        char storage[protocol::detail::kMaxDecimalLength + 2];
        std::memset(storage, '?', sizeof storage);
        char* const buffer = storage + 1;
        char* const end = buffer + protocol::detail::kMaxDecimalLength;
        char* begin = protocol::detail::writeDecimal(c.value, end);
        ASSERT_GE(begin, buffer);
        EXPECT_EQ(std::string(begin, end), c.text);
        EXPECT_EQ(storage[0], '?');
        EXPECT_EQ(storage[sizeof storage - 1], '?');
    }
    EXPECT_EQ(std::strlen("-9223372036854775808"), protocol::detail::kMaxDecimalLength);
}

// Holds a std::string and not a C string, so that a text can contain a null byte.
struct DecimalCase {
    std::string text;
    int64_t value;
};

// What a formatted stream read of a 64-bit integer gives: the number, 0 when no number is there,
// or the nearest limit when it is out of range (the last two with the stream failed).
int64_t streamRead(const std::string& text, bool* succeeded) {
    // A new stream for every text, so an earlier failure cannot carry over. Callers look at the
    // value only after checking succeeded.
    std::istringstream in(text);
    int64_t value = -1;
    in >> value;
    *succeeded = !in.fail();
    return value;
}

TEST(DecimalToInt64, ReadsANumberFromTheStartOfTheText) {
    // Leading white space is skipped, one sign is accepted, and reading stops at the first byte
    // that is not a digit. So "12-3" gives 12, "1e5" gives 1, and "0x1F" gives 0 because the x
    // ends the number. The row with a null byte passes its length explicitly, since the literal
    // would otherwise end there.
    const DecimalCase cases[] = {
        {"5000000000", 5000000000},
        {"-12", -12},
        {" 42", 42},
        {"42abc", 42},
        {"+7", 7},
        {"\t\n 9", 9},
        {"\v\f\r 3", 3},
        {"0", 0},
        {"-0", 0},
        {"+0", 0},
        {"007", 7},
        {"-007", -7},
        {"12 34", 12},
        {"12-3", 12},
        {"1e5", 1},
        {"3.9", 3},
        {"0x1F", 0},
        {"1,234", 1},
        {"  -42 ", -42},
        {std::string("12\0 34", 6), 12},
        {"4882812", 4882812},
        {"4294967296", 4294967296},
        {"-2147483649", -2147483649},
        {"000000000000000000000000000123", 123},
        {"9223372036854775807", kInt64Max},
        {"-9223372036854775808", kInt64Min},
        {"-9223372036854775807", kInt64Min + 1},
        {"922337203685477580", 922337203685477580},
        {"9223372036854775806", kInt64Max - 1},
    };
    for (const DecimalCase& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(decimalToInt64(c.text), c.value);
        bool succeeded = false;
        // The second opinion guards the table itself: an expected value typed wrongly would
        // disagree with the stream.
        const int64_t reference = streamRead(c.text, &succeeded);
        ASSERT_TRUE(succeeded) << "the table holds only texts that a stream reads";
        EXPECT_EQ(decimalToInt64(c.text), reference);
    }
}

TEST(DecimalToInt64, TextWithoutANumberGivesZeroAndOverflowSaturates) {
    // These rows are checked against the table alone, because a stream read fails on them. A sign
    // must be followed directly by a digit, so "- 5" gives 0. Overflow stops at the nearest limit:
    // 9223372036854775808 is one too many and gives the maximum, and trailing text such as the
    // final x does not alter that.
    const DecimalCase cases[] = {
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"+", 0},
        {"   ", 0},
        {"- 5", 0},
        {"+-5", 0},
        {"--5", 0},
        {"x12", 0},
        {std::string("\0 12", 4), 0},
        {"\xA0"
         "5",
         0},  // not white space in the classic locale
        {"9223372036854775808", kInt64Max},
        {"99999999999999999999", kInt64Max},
        {"18446744073709551615", kInt64Max},
        {"18446744073709551616", kInt64Max},  // 2^64: would wrap to 0
        {"  +99999999999999999999x", kInt64Max},
        {"-9223372036854775809", kInt64Min},
        {"-18446744073709551616", kInt64Min},
        {"-99999999999999999999999", kInt64Min},
    };
    for (const DecimalCase& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(decimalToInt64(c.text), c.value);
    }
}

TEST(DecimalToInt64, AgreesWithAStreamReadOnGeneratedTexts) {
    // Short texts over an alphabet of blanks, signs, digits and a few stoppers; long digit runs
    // reach beyond the 64-bit range.
    const char alphabet[] = " \t\n+-0123456789012345678901234567890123456789x.";
    std::mt19937 random(1568968215);
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // Lengths run from 0 to 24, so a long unbroken run of digits can exceed the 19 that a
        // 64-bit value may have.
        const size_t length = random() % 25;
        // The size of the alphabet is reduced by one so that its terminating null is never picked.
        for (size_t j = 0; j < length; ++j)
            text += alphabet[random() % (sizeof alphabet - 1)];
        bool succeeded = false;
        const int64_t reference = streamRead(text, &succeeded);
        // Texts without a readable number or out of range are left to the table above; here only
        // successful reads serve as a reference.
        if (!succeeded)
            continue;
        ++compared;
        ASSERT_EQ(decimalToInt64(text), reference) << "text \"" << text << "\"";
    }
    // If nearly every generated text were skipped, the loop would pass without having tested
    // anything.
    EXPECT_GT(compared, 1000);
}

TEST(CounterText, FlowInUnitsOf1024) {
    // 5000000000 bytes, beyond 32 bits, become 4882812 units of 1024 bytes.
    const std::string bytes = int64ToDecimal(5000000000);
    EXPECT_EQ(bytes, "5000000000");
    // The exact quotient is 4882812.5, and integer division drops the half.
    EXPECT_EQ(int64ToDecimal(decimalToInt64(bytes) / 1024), "4882812");
}

// The counter's text after an addition is by definition that of decimalToInt64(text) + delta,
// saturated; the in-place digit addition must give exactly that on every kind of text.
TEST(AddToCounterText, GivesTheTextOfTheSumOnEveryKindOfText) {
    const int64_t max = std::numeric_limits<int64_t>::max();
    const int64_t min = std::numeric_limits<int64_t>::min();
    // Includes texts that are not in plain form. The sum is written afresh even for a delta of 0,
    // so "007" becomes "7", "12abc" becomes "12", and an empty text becomes "0".
    const std::string texts[] = {"",
                                 "0",
                                 "1",
                                 "9",
                                 "99",
                                 "1073741824",
                                 "999999999999999999",
                                 "100000000000000000",
                                 "9999999999999999999",
                                 "9223372036854775807",
                                 "9223372036854775806",
                                 "-9223372036854775808",
                                 "-1",
                                 "-5",
                                 "007",
                                 "0009",
                                 "+12",
                                 " 12",
                                 "\t3",
                                 "12abc",
                                 "abc",
                                 "-",
                                 "+",
                                 " ",
                                 "99999999999999999999999",
                                 std::string("12\0"
                                             "3",
                                             4)};
    // Both 64-bit limits are among the deltas, so that sums overflow in either direction, along
    // with values on both sides of the 32-bit limits.
    const int64_t deltas[] = {0,
                              1,
                              9,
                              10,
                              1316,
                              999999,
                              0x7FFFFFFF,
                              -1,
                              -1316,
                              min,
                              max,
                              int64_t{0x80000000},
                              -0x7FFFFFFF - 1};
    for (const std::string& text : texts) {
        for (const int64_t delta : deltas) {
            const int64_t current = text.empty() ? 0 : decimalToInt64(text);
            int64_t sum = 0;
            // The builtin reports overflow without undefined behaviour. Overflow needs both
            // operands to have the same sign, so the sign of delta tells which limit applies: the
            // maximum plus 1 stays at the maximum.
            if (__builtin_add_overflow(current, delta, &sum))
                sum = delta < 0 ? min : max;
            // Works on a copy because the same text is used again with the next delta.
            std::string counter = text;
            addToCounterText(counter, delta);
            EXPECT_EQ(counter, int64ToDecimal(sum)) << "'" << text << "' + " << delta;
        }
    }
}

// The sum's text as the counter defines it: decimalToInt64 of the text plus delta, saturated.
std::string expectedCounterSum(const std::string& text, int64_t delta) {
    const int64_t current = text.empty() ? 0 : decimalToInt64(text);
    int64_t sum = 0;
    // Computes the sum by way of the integer, independently of the digit addition under test. On
    // overflow the wrapped sum is discarded for the limit in the direction of delta.
    if (__builtin_add_overflow(current, delta, &sum))
        sum = delta < 0 ? kInt64Min : kInt64Max;
    return int64ToDecimal(sum);
}

// Texts of every length from 1 to 20 digits, added to with deltas on both sides of each limit
// the addition works with (2^31, 10^8 for the last eight digits): digits that carry out of the
// last eight, and every text with one byte out of place at each position (a non-digit, a
// leading zero), which must not be taken for digits however the text is read.
TEST(AddToCounterText, EveryLengthAndEveryByteOutOfPlaceGivesTheTextOfTheSum) {
    const int64_t deltas[] = {
        0, 1, 7, 1316, 99999999, 100000000, 123456789, 0x7FFFFFFF, int64_t{0x80000000}, -1};
    // '/' and ':' lie directly below '0' and above '9' in ASCII, so they catch a range check that
    // is off by one. '\xB0' is '0' with its top bit set, which catches a check that ignores that
    // bit.
    const char strays[] = {'/', ':', ' ', '\0', '\x06', 'I', '\xB0', '\xFA', '\xFF'};
    std::mt19937_64 random(20261224);
    for (size_t length = 1; length <= 20; ++length) {
        std::vector<std::string> texts;
        for (int i = 0; i < 4; ++i) {
            std::string digits(length, '0');
            for (char& c : digits)
                c = static_cast<char>('0' + random() % 10);
            // The first digit is drawn from 1 to 9, so these texts have no leading zero; that case
            // is added on its own further down.
            digits[0] = static_cast<char>('1' + random() % 9);
            texts.push_back(digits);
        }
        // Adding 1 carries through every digit and makes the text one longer, up to 18 nines. With
        // 19 or 20 nines the text is already beyond the 64-bit range, so the sum saturates.
        std::string nines(length, '9');
        texts.push_back(nines);
        // Ends just short of a carry out of the last eight digits. With nine digits, 199999990 + 7
        // stays at 199999997, while adding 1316 gives 200001306 and changes the digit in front.
        if (length > 8)
            texts.push_back(std::string(length - 8, '1') + "99999990");
        for (size_t at = 0; at < length; ++at) {
            for (const char stray : strays) {
                // Starts from the first random text each time, so exactly one byte is replaced. A
                // stray in the middle ends the number early; at the front, a blank is skipped,
                // while the other strays leave no number to read.
                std::string text = texts[0];
                text[at] = stray;
                texts.push_back(text);
            }
            // A single "0" is a plain number and not a leading zero, hence the condition on the
            // length. Once per length is enough, so this runs only for the first position.
            if (length > 1 && at == 0) {
                std::string text = texts[0];
                text[0] = '0';
                texts.push_back(text);
            }
        }
        for (const std::string& text : texts) {
            for (const int64_t delta : deltas) {
                std::string counter = text;
                addToCounterText(counter, delta);
                ASSERT_EQ(counter, expectedCounterSum(text, delta))
                    << "'" << text << "' (" << length << " bytes) + " << delta;
            }
        }
    }
}

// Carries that run through every digit lengthen the text; the flow of a long preview adds up.
TEST(AddToCounterText, CarriesLengthenTheTextAndRepeatedAdditionsAddUp) {
    std::string counter = "999";
    addToCounterText(counter, 1);
    EXPECT_EQ(counter, "1000");
    // Eighteen nines become nineteen digits, which still fits in 64 bits, so this is a true carry
    // and not saturation.
    counter = "999999999999999999";
    addToCounterText(counter, 1);
    EXPECT_EQ(counter, "1000000000000000000");
    // One digit grows to ten in a single step, and the sum passes the largest signed 32-bit value.
    counter = "5";
    addToCounterText(counter, 2147483647);
    EXPECT_EQ(counter, "2147483652");
    // Starts from an empty text, which counts as 0; the first delta is 0 as well and turns it into
    // "0".
    counter.clear();
    int64_t expected = 0;
    for (int i = 0; i < 100000; ++i) {
        // The product stays below 2^31, since 99999 * 7919 is 791892081, so it can be formed in
        // plain int. The remainder gives varied steps from 0 to 65535.
        const int64_t delta = (i * 7919) % 65536;
        addToCounterText(counter, delta);
        expected += delta;
    }
    EXPECT_EQ(counter, std::to_string(expected));
}

}  // namespace
