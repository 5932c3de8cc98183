// The scenario language, the command line and the reading of the library's report lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/replay/Options.h"
#include "tools/replay/ReportLines.h"
#include "tools/replay/Scenario.h"

namespace ombrex::replay {
namespace {

// One input line and the exact words it must yield. An empty list is a successful result too: a
// blank line or a pure comment holds no command but is not an error.
struct SplitCase {
    const char* line;
    std::vector<std::string> words;
};

// The cases fix the lexer's rules. A backslash escapes only a quote or another backslash, so a
// Windows path keeps its own. Quotes may open in the middle of a word and join its parts, so ab"c
// d"e is the single word abc de. A # starts a comment only where a new word would begin, which is
// why cam#1 stays whole while "1 # trailing note" ends after the 1.
TEST(SplitLine, SeparatesQuotesAndEscapes) {
    const SplitCase cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"# a comment", {}},
        {"   # indented comment", {}},
        {"addMaster cam1 1", {"addMaster", "cam1", "1"}},
        {"  addMaster\tcam1   1  ", {"addMaster", "cam1", "1"}},
        {"addMaster \"front door\" 1", {"addMaster", "front door", "1"}},
        {"x \"\"", {"x", ""}},
        {"x \"\" \"\"", {"x", "", ""}},
        {"x \"a\\\"b\"", {"x", "a\"b"}},
        {"x \"a\\\\b\"", {"x", "a\\b"}},
        {"x \"a\\\\\"", {"x", "a\\"}},
        {"x \"C:\\dir\\n\"", {"x", "C:\\dir\\n"}},  // other backslashes stay
        {"x ab\"c d\"e", {"x", "abc de"}},
        {"x cam#1 2", {"x", "cam#1", "2"}},  // # inside an argument is text
        {"x \"#1\" 2", {"x", "#1", "2"}},
        {"x 1 # trailing note", {"x", "1"}},
        {"x \"a # b\"", {"x", "a # b"}},
        {"x \xC3\xA9t\xC3\xA9", {"x", "\xC3\xA9t\xC3\xA9"}},
    };
    for (const SplitCase& c : cases) {
        // The vector starts non-empty so that a splitLine that appends to its output, or leaves it
        // alone on a blank line, fails the comparison.
        std::vector<std::string> words{"stale"};
        std::string error;
        EXPECT_TRUE(splitLine(c.line, words, error)) << c.line << ": " << error;
        EXPECT_EQ(words, c.words) << c.line;
    }
}

// The second line ends in an escaped quote, which is text and so closes nothing. The fourth closes
// one quoted word and leaves the next open, and the last opens its quote inside a word.
TEST(SplitLine, RejectsUnterminatedQuotes) {
    for (const char* line : {"x \"abc", "x \"abc\\\"", "\"", "x \"a\" \"b", "x a\"b"}) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_FALSE(splitLine(line, words, error)) << line;
        EXPECT_NE(error.find("unterminated quote"), std::string::npos) << line << ": " << error;
    }
}

TEST(Numbers, WholeDecimalTextInRange) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Both ends of the 32-bit range are paired with the first value beyond them, and the
    // twenty-digit number does not fit 64 bits either. Leading zeros are read as decimal, so 007
    // is 7, while a plus sign, surrounding blanks and a hex prefix are refused.
    const Case signedCases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"42", true, 42},
        {"-1", true, -1},
        {"007", true, 7},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"", false, 0},
        {"+1", false, 0},
        {"1x", false, 0},
        {"x1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"0x10", false, 0},
        {"1.5", false, 0},
        {"-", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : signedCases) {
        // A value that no case expects, so the second check shows that a failed parse leaves the
        // caller's variable as it was.
        int32_t value = 12345;
        EXPECT_EQ(parseInt32(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
    }

    // Channels are unsigned: 4294967295 is accepted here although parseInt32 would refuse it, and
    // -1 must fail rather than wrap round to that same number.
    uint32_t channel = 7;
    EXPECT_TRUE(parseUint32("4294967295", channel));
    EXPECT_EQ(channel, UINT32_MAX);
    for (const char* bad : {"4294967296", "-1", "", "+3", "3a"}) {
        channel = 7;
        EXPECT_FALSE(parseUint32(bad, channel)) << bad;
        EXPECT_EQ(channel, 7u) << bad;
    }
}

// Parses `text` as file "s.scenario"; returns the errors' texts.
std::vector<std::string> parse(const std::string& text, Scenario& scenario) {
    // The error list is new on each call, but the scenario belongs to the caller and keeps
    // whatever commands it already had.
    std::vector<ScenarioError> errors;
    parseScenarioText(text, "s.scenario", scenario, errors);
    std::vector<std::string> texts;
    for (const ScenarioError& e : errors)
        texts.push_back(e.text());
    return texts;
}

// The text also covers what editors leave behind: a byte order mark before the first line, CRLF on
// the first two lines, LF on the others, and no newline after the last. None of these may end up
// in a word or cost a command.
TEST(ParseScenario, EveryCommandWithItsArguments) {
    const std::string text =
        "\xEF\xBB\xBF# demo\r\n"
        "addMaster \"cam 1\" 1\r\n"
        "updateBase \"cam 1\" CAM-A1-000123 3 -7\n"
        "\n"
        "addSub \"cam 1\" sdk-01 11 -5\n"
        "updateFlow \"cam 1\" 2097152\n"
        "updateData_t \"cam 1\"\n"
        "updateDisplay_t \"cam 1\"\n"
        "updateR \"cam 1\" 9\n"
        "addReprDevice CAM-A1-000123 4294967295\n"
        "reportMaster \"cam 1\"\n"
        "releaseManager\n"
        "callback 10 -20 30\n"
        "hold \"\"\n"
        "release k\n"
        "sleep 25";  // no final newline
    Scenario s;
    EXPECT_EQ(parse(text, s), std::vector<std::string>{});
    // Sixteen lines less the comment and the blank one give fourteen commands. This has to be an
    // ASSERT, because the checks below index up to c[13] through a raw pointer.
    ASSERT_EQ(s.commands.size(), 14u);

    const Command* c = s.commands.data();
    EXPECT_EQ(c[0].op, Op::AddMaster);
    EXPECT_EQ(c[0].key, "cam 1");
    EXPECT_EQ(c[0].numbers[0], 1);
    EXPECT_EQ(c[0].line, 2);
    EXPECT_EQ(c[0].file, "s.scenario");

    EXPECT_EQ(c[1].op, Op::UpdateBase);
    EXPECT_EQ(c[1].text, "CAM-A1-000123");
    EXPECT_EQ(c[1].numbers[0], 3);
    EXPECT_EQ(c[1].numbers[1], -7);

    EXPECT_EQ(c[2].op, Op::AddSub);
    EXPECT_EQ(c[2].line, 5);
    EXPECT_EQ(c[2].text, "sdk-01");
    EXPECT_EQ(c[2].numbers[0], 11);
    EXPECT_EQ(c[2].numbers[1], -5);

    EXPECT_EQ(c[3].op, Op::UpdateFlow);
    EXPECT_EQ(c[3].numbers[0], 2097152);
    EXPECT_EQ(c[4].op, Op::UpdateDataT);
    EXPECT_EQ(c[5].op, Op::UpdateDisplayT);
    EXPECT_EQ(c[6].op, Op::UpdateR);
    EXPECT_EQ(c[6].numbers[0], 9);

    // This command has no master key, so its first argument goes to text and key stays empty. The
    // channel has an unsigned field of its own, since UINT32_MAX would not fit the int32_t
    // numbers.
    EXPECT_EQ(c[7].op, Op::AddReprDevice);
    EXPECT_EQ(c[7].text, "CAM-A1-000123");
    EXPECT_EQ(c[7].channel, UINT32_MAX);
    EXPECT_TRUE(c[7].key.empty());

    EXPECT_EQ(c[8].op, Op::ReportMaster);
    EXPECT_EQ(c[9].op, Op::ReleaseManager);
    EXPECT_EQ(c[10].op, Op::Callback);
    EXPECT_EQ(c[10].numbers, (std::array<int32_t, 3>{10, -20, 30}));
    EXPECT_EQ(c[11].op, Op::Hold);
    EXPECT_EQ(c[11].key, "");
    EXPECT_EQ(c[12].op, Op::Release);
    EXPECT_EQ(c[13].op, Op::Sleep);
    EXPECT_EQ(c[13].numbers[0], 25);
    // The last command is still read, with its correct line number, although no newline ends it.
    EXPECT_EQ(c[13].line, 16);

    EXPECT_TRUE(s.uses(Op::ReleaseManager));
    EXPECT_TRUE(s.uses(Op::Callback));
}

// Each case puts one faulty line after good ones and expects exactly one error, so a line with a
// wrong argument count must not also be reported for its values.
TEST(ParseScenario, ReportsEachBadLineWithFileAndLine) {
    struct Case {
        const char* line;
        const char* message;
    };
    // Command names are case-sensitive, and a quoted name with a blank in it is one word, hence
    // one unknown command. Some messages are given only up to the part that matters, because they
    // are searched for as substrings.
    const Case cases[] = {
        {"addmaster k 1", "unknown command 'addmaster'"},
        {"\"addMaster k\" 1", "unknown command 'addMaster k'"},
        {"addMaster k", "addMaster takes 2 arguments, got 1 (usage: addMaster KEY PLAYTYPE)"},
        {"addMaster k 1 2", "addMaster takes 2 arguments, got 3"},
        {"updateBase k sn 1", "updateBase takes 4 arguments, got 3"},
        {"releaseManager now", "releaseManager takes 0 arguments, got 1"},
        {"reportMaster", "reportMaster takes 1 argument, got 0"},
        {"addMaster k one", "addMaster: PLAYTYPE 'one' is not a 32-bit signed decimal number"},
        {"updateBase k sn 1 2147483648", "updateBase: VALUE '2147483648' is not a 32-bit"},
        {"addSub k sdk 11 0x1", "addSub: ERR '0x1' is not a 32-bit"},
        {"updateFlow k 1.5", "updateFlow: BYTES '1.5' is not"},
        {"updateR k \"\"", "updateR: R '' is not"},
        {"callback 1 2 +3", "callback: CYCLE '+3' is not"},
        {"addReprDevice sn -1", "addReprDevice: CHANNEL '-1' is not a 32-bit unsigned"},
        {"sleep -5", "sleep: MS '-5' is not a number of milliseconds"},
        {"addMaster \"k 1", "unterminated quote"},
    };
    for (const Case& c : cases) {
        Scenario s;
        // The faulty line is the fourth: a good command, a blank line and a comment come before
        // it. This is where the 4 in the expected prefix comes from.
        const std::vector<std::string> errors =
            parse(std::string("addMaster ok 1\n\n# fine so far\n") + c.line + "\n", s);
        ASSERT_EQ(errors.size(), 1u) << c.line;
        // Calling rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(errors[0].rfind("s.scenario:4: ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << c.line << " gave: " << errors[0];
        ASSERT_EQ(s.commands.size(), 1u) << c.line;  // the good line is still there
    }
}

TEST(ParseScenario, ChecksEveryLineAndAppendsAcrossFiles) {
    Scenario s;
    std::vector<ScenarioError> errors;
    parseScenarioText("addMaster a 1\nbogus\nreportMaster a\nsleep x\n", "one", s, errors);
    parseScenarioText("addMaster b 2\nhold\n", "two", s, errors);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].text(), "one:2: unknown command 'bogus'");
    EXPECT_EQ(errors[1].text().rfind("one:4: sleep: MS 'x'", 0), 0u) << errors[1].text();
    EXPECT_EQ(errors[2].text().rfind("two:2: hold takes 1 argument, got 0", 0), 0u)
        << errors[2].text();
    ASSERT_EQ(s.commands.size(), 3u);
    // Index 2 is the first command of the second text, after the two good ones of the first, so
    // commands keep the order in which the texts were parsed.
    EXPECT_EQ(s.commands[2].key, "b");
    EXPECT_EQ(s.commands[2].file, "two");
    EXPECT_EQ(s.commands[2].line, 1);
}

TEST(ParseScenario, UnreadableFileIsOneError) {
    Scenario s;
    std::vector<ScenarioError> errors;
    loadScenarioFile("/nonexistent/dir/x.scenario", s, errors);
    // On Linux a directory can be opened for reading and fails only at the read, so this case
    // needs a check of its own to be reported as an error.
    loadScenarioFile("/", s, errors);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].text().rfind("/nonexistent/dir/x.scenario: cannot open", 0), 0u)
        << errors[0].text();
    EXPECT_EQ(errors[1].text(), "/: cannot open: is a directory");
    EXPECT_TRUE(s.commands.empty());
}

TEST(MasterKeys, OnlyCallsOnAMasterTakeTheRunSuffix) {
    // Together the two loops name all fourteen commands that the parsing test above covers. The
    // lists are kept by hand, so a new Op has to be added to one of them to be checked. Hold and
    // Release belong here because their argument is a key as well.
    for (Op op : {Op::AddMaster, Op::UpdateBase, Op::AddSub, Op::UpdateFlow, Op::UpdateDataT,
                  Op::UpdateDisplayT, Op::UpdateR, Op::ReportMaster, Op::Hold, Op::Release}) {
        EXPECT_TRUE(hasMasterKey(op)) << static_cast<int>(op);
    }
    for (Op op : {Op::AddReprDevice, Op::ReleaseManager, Op::Callback, Op::Sleep}) {
        EXPECT_FALSE(hasMasterKey(op)) << static_cast<int>(op);
    }
}

TEST(Options, ReadsEveryOption) {
    Options o;
    std::string error;
    // Both ways of giving a value are used, as a separate argument and after an equals sign.
    // Behind the bare "--" even a name that starts with dashes is a file.
    ASSERT_TRUE(parseOptions({"--service", "http://127.0.0.1:1", "--threads=8", "--repeat", "50",
                              "--verbose", "a.scenario", "--", "--b.scenario"},
                             o, error))
        << error;
    EXPECT_TRUE(o.hasService);
    EXPECT_EQ(o.service, "http://127.0.0.1:1");
    EXPECT_EQ(o.threads, 8);
    EXPECT_EQ(o.repeat, 50);
    EXPECT_TRUE(o.verbose);
    EXPECT_FALSE(o.check);
    EXPECT_EQ(o.files, (std::vector<std::string>{"a.scenario", "--b.scenario"}));

    Options defaults;
    // With --check no service address is needed; without it, the same command line is refused, as
    // RejectsBadCommandLines shows.
    ASSERT_TRUE(parseOptions({"--check", "x"}, defaults, error)) << error;
    EXPECT_TRUE(defaults.check);
    EXPECT_FALSE(defaults.hasService);
    EXPECT_EQ(defaults.threads, 1);
    EXPECT_EQ(defaults.repeat, 1);

    Options help;
    // Help succeeds with neither a file nor a service, so these requirements must not be enforced
    // once it is asked for.
    ASSERT_TRUE(parseOptions({"--help"}, help, error)) << error;
    EXPECT_TRUE(help.help);

    Options emptyService;
    ASSERT_TRUE(parseOptions({"--service=", "x"}, emptyService, error)) << error;
    // hasService records that the option was given, whatever its value, so a caller can tell this
    // from a missing option.
    EXPECT_TRUE(emptyService.hasService);
    EXPECT_EQ(emptyService.service, "");
}

// The command line as getopt_long reads it: operands anywhere, "--" ends the options, an
// unambiguous abbreviation names its option.
TEST(Options, ReadsTheCommandLineAsGetoptLongDoes) {
    std::string error;
    Options o;
    // "--verb" and "--serv" each fit just one option name. A new option sharing such a beginning
    // would make the abbreviation ambiguous and break this test.
    ASSERT_TRUE(parseOptions({"a.scenario", "--verb", "--threads=3", "--serv=http://127.0.0.1:9",
                              "b.scenario", "--", "--check"},
                             o, error))
        << error;
    EXPECT_EQ(o.files, (std::vector<std::string>{"a.scenario", "b.scenario", "--check"}));
    EXPECT_TRUE(o.verbose);
    EXPECT_FALSE(o.check);
    EXPECT_EQ(o.threads, 3);
    EXPECT_EQ(o.service, "http://127.0.0.1:9");

    Options h;
    ASSERT_TRUE(parseOptions({"-h"}, h, error)) << error;
    EXPECT_TRUE(h.help);
    Options stdinName;
    // A single dash is an operand, not an option, and is kept as a file name.
    ASSERT_TRUE(parseOptions({"--check", "-"}, stdinName, error)) << error;
    EXPECT_EQ(stdinName.files, std::vector<std::string>{"-"});
}

TEST(Options, RejectsBadCommandLines) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // Several lines have more than one fault, and the expected text fixes which is reported.
    // "--threads 8" lacks both file and service and must name the file; "--threads 0 x" also lacks
    // a service, but the bad value comes first.
    const Case cases[] = {
        {{}, "no scenario file given"},
        {{"--threads", "8"}, "no scenario file given"},
        {{"--threads", "0", "x"}, "--threads wants a whole number from 1 to 1024, got '0'"},
        {{"x"}, "--service is missing: the base address of the statistics service"},
        {{"--threads", "1025", "x"}, "--threads wants a whole number from 1 to 1024"},
        {{"--threads=two", "x"}, "--threads wants a whole number"},
        {{"--repeat", "-1", "x"}, "--repeat wants a whole number"},
        {{"x", "--repeat"}, "--repeat wants a value"},
        {{"x", "--service"}, "--service wants a value"},
        {{"--verbose=yes", "x"}, "--verbose takes no value"},
        {{"--threds", "2", "x"}, "unknown option --threds"},
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        EXPECT_FALSE(parseOptions(c.args, o, error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << "got: " << error;
    }
}

TEST(ReportLines, SentByTheVerdictLineFailedByTheWarning) {
    // The address deliberately contains ", url: ", the same separator that the log lines put
    // before an address, so a plain search for the separator would cut in the wrong place.
    const std::string address =
        "http://127.0.0.1:9/statistics.do?systemName=6917_video_preview_"
        "sub&cpuId=AA&sn=x, url: y";
    const std::string warning = "DCLog report not accepted: table 6917_video_preview_sub, ";
    std::string got;
    // The output string depends on the kind of line: it receives the address for an Address line
    // and the reason for a NotAccepted one.
    EXPECT_EQ(classifyReportLine("DCLog report info: " + address, "", &got), ReportLine::Address);
    EXPECT_EQ(got, address);

    struct Case {
        std::string message;
        std::string lastAddress;
        ReportLine expected;
        std::string why;
    };
    // The last address seen is what makes the split reliable. For the reason "a, url: b" followed
    // by this address, cutting at the last separator would leave most of the address in the
    // reason, while removing the known address from the end gives exactly "no answer, state 0: a,
    // url: b". When the message does not end in that address, as with "other" or "(not known)",
    // the last separator decides.
    const Case cases[] = {
        // Whatever the answer text: the verdict is the warning's, not the text's.
        {"dcLogInfo ret: 1, url: " + address + ", info: accepted", address, ReportLine::Verdict,
         ""},
        {"dcLogInfo ret: 1, url: " + address + ", info: ok", address, ReportLine::Verdict, ""},
        {"dcLogInfo ret: 0, url: u, info: ", "", ReportLine::Verdict, ""},
        {"dcLogInfo ret: 1, url: u", "", ReportLine::Verdict, ""},
        {"dcLogInfo ret: x, url: u, info: accepted", "", ReportLine::Other, ""},
        {warning + "HTTP 503, state 0: the HTTP status is not 200, url: " + address, address,
         ReportLine::NotAccepted, "HTTP 503, state 0: the HTTP status is not 200"},
        // The address holds ", url: " itself, and so may the reason.
        {warning + "no answer, state 0: a, url: b, url: " + address, address,
         ReportLine::NotAccepted, "no answer, state 0: a, url: b"},
        // Without the address line, the text before the last ", url: " is the reason.
        {warning + "HTTP 200, state 201: the reply state is not 200, url: u", "",
         ReportLine::NotAccepted, "HTTP 200, state 201: the reply state is not 200"},
        {warning + "HTTP 200, state 0: r, url: u", "other", ReportLine::NotAccepted,
         "HTTP 200, state 0: r"},
        // A report the library dropped (out of memory) names no address of its own.
        {warning + "no answer, state 0: dropped: std::bad_alloc, url: (not known)", address,
         ReportLine::NotAccepted, "no answer, state 0: dropped: std::bad_alloc"},
        {warning + "HTTP 200 without an address", "", ReportLine::Other, ""},
        {"DCLog report not accepted: table", "", ReportLine::Other, ""},
        {"ombrex started", "", ReportLine::Other, ""},
        {"", "", ReportLine::Other, ""},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(classifyReportLine(c.message, c.lastAddress, &why), c.expected) << c.message;
        // The reason is compared for this kind only; the other cases leave it blank and make no
        // claim about what the function writes there.
        if (c.expected == ReportLine::NotAccepted) {
            EXPECT_EQ(why, c.why) << c.message;
        }
    }
}

}  // namespace
}  // namespace ombrex::replay
