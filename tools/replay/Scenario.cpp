/*
 * Turns scenario text into a flat list of typed commands, driven by one table of call signatures.
 * Each line is split into words, its first word is looked up in the table, the argument count is
 * checked, and the arguments are converted by kind. A line that fails at one of these steps adds
 * one error and no command, and parsing goes on with the next line. Several files can be loaded
 * into the same Scenario, with their commands following each other in load order.
 */
#include "tools/replay/Scenario.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ombrex::replay {
namespace {

// How one argument of a call is checked and where it goes in the Command.
enum class Arg { Key, Text, Int, UInt, Millis };

struct Signature {
    const char* name;
    Op op;
    std::vector<Arg> args;
    // Runs parallel to `args`: convertArguments() reads both with the same index, so the two lists
    // must have equal length.
    std::vector<const char*> argNames;
};

// The single place that defines the syntax of each call. A new entry may have at most three Int
// and Millis arguments together, because they share Command::numbers, and at most one each of Key,
// Text and UInt, because a second would overwrite the first.
const std::vector<Signature>& signatures() {
    // Built once on first use and never changed, so the pointers findSignature() returns stay
    // valid.
    static const std::vector<Signature> table = {
        {"addMaster", Op::AddMaster, {Arg::Key, Arg::Int}, {"KEY", "PLAYTYPE"}},
        {"updateBase",
         Op::UpdateBase,
         {Arg::Key, Arg::Text, Arg::Int, Arg::Int},
         {"KEY", "SERIAL", "CHANNEL", "VALUE"}},
        {"addSub",
         Op::AddSub,
         {Arg::Key, Arg::Text, Arg::Int, Arg::Int},
         {"KEY", "SDKID", "STREAMTYPE", "ERR"}},
        {"updateFlow", Op::UpdateFlow, {Arg::Key, Arg::Int}, {"KEY", "BYTES"}},
        {"updateData_t", Op::UpdateDataT, {Arg::Key}, {"KEY"}},
        {"updateDisplay_t", Op::UpdateDisplayT, {Arg::Key}, {"KEY"}},
        {"updateR", Op::UpdateR, {Arg::Key, Arg::Int}, {"KEY", "R"}},
        {"addReprDevice", Op::AddReprDevice, {Arg::Text, Arg::UInt}, {"SERIAL", "CHANNEL"}},
        {"reportMaster", Op::ReportMaster, {Arg::Key}, {"KEY"}},
        {"releaseManager", Op::ReleaseManager, {}, {}},
        {"callback",
         Op::Callback,
         {Arg::Int, Arg::Int, Arg::Int},
         {"LIVETOTAL", "QUENTALIVE", "CYCLE"}},
        {"hold", Op::Hold, {Arg::Key}, {"KEY"}},
        {"release", Op::Release, {Arg::Key}, {"KEY"}},
        {"sleep", Op::Sleep, {Arg::Millis}, {"MS"}},
    };
    return table;
}

const Signature* findSignature(const std::string& name) {
    for (const Signature& s : signatures()) {
        if (name == s.name)
            return &s;
    }
    return nullptr;
}

// Builds the hint for a wrong argument count from the table, for example "updateFlow KEY BYTES".
std::string usageOf(const Signature& s) {
    std::string usage = s.name;
    for (const char* a : s.argNames) {
        usage += ' ';
        usage += a;
    }
    return usage;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Converts the arguments of one call into `command`; on a bad argument sets `error`.
bool convertArguments(const Signature& s, const std::vector<std::string>& words, Command& command,
                      std::string& error) {
    size_t nextNumber = 0;
    for (size_t i = 0; i < s.args.size(); ++i) {
        // words[0] is the call's name, so argument i is words[i + 1]. The caller must already have
        // matched the word count to the signature.
        const std::string& word = words[i + 1];
        const std::string what = std::string(s.name) + ": " + s.argNames[i] + " '" + word + "'";
        switch (s.args[i]) {
            case Arg::Key:
                command.key = word;
                break;
            case Arg::Text:
                command.text = word;
                break;
            case Arg::Int:
                // `nextNumber` advances only for numeric arguments, not with `i`: in "updateBase K
                // S 3 7" the 3 is argument 2 but lands in numbers[0], and the 7 in numbers[1].
                if (!parseInt32(word, command.numbers[nextNumber++])) {
                    error = what + " is not a 32-bit signed decimal number";
                    return false;
                }
                break;
            case Arg::UInt:
                // Kept apart from `numbers` because a value such as 3000000000 fits uint32_t but
                // not int32_t.
                if (!parseUint32(word, command.channel)) {
                    error = what + " is not a 32-bit unsigned decimal number";
                    return false;
                }
                break;
            case Arg::Millis: {
                int32_t& ms = command.numbers[nextNumber++];
                if (!parseInt32(word, ms) || ms < 0) {
                    error = what + " is not a number of milliseconds (0 to 2147483647)";
                    return false;
                }
                break;
            }
        }
    }
    return true;
}

}  // namespace

bool hasMasterKey(Op op) {
    // There is no default case, so a compiler that warns about unhandled enum values points here
    // when an Op is added. Runner adds the run's suffix to the key only where this returns true.
    switch (op) {
        case Op::AddMaster:
        case Op::UpdateBase:
        case Op::AddSub:
        case Op::UpdateFlow:
        case Op::UpdateDataT:
        case Op::UpdateDisplayT:
        case Op::UpdateR:
        case Op::ReportMaster:
        case Op::Hold:
        case Op::Release:
            return true;
        case Op::AddReprDevice:
        case Op::ReleaseManager:
        case Op::Callback:
        case Op::Sleep:
            return false;
    }
    return false;
}

std::string ScenarioError::text() const {
    if (line <= 0)
        return file + ": " + message;
    return file + ":" + std::to_string(line) + ": " + message;
}

bool Scenario::uses(Op op) const {
    return std::any_of(commands.begin(), commands.end(),
                       [op](const Command& c) { return c.op == op; });
}

bool parseInt32(const std::string& text, int32_t& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    int32_t parsed = 0;
    const auto [end, ec] = std::from_chars(first, last, parsed, 10);
    // from_chars stops at the first character that doesn't fit, so "12x" converts to 12 with `end`
    // at the x; comparing `end` with `last` rejects it. 2147483648 fails through `ec`. On failure
    // `value` keeps its old content.
    if (text.empty() || ec != std::errc() || end != last)
        return false;
    value = parsed;
    return true;
}

bool parseUint32(const std::string& text, uint32_t& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    uint32_t parsed = 0;
    const auto [end, ec] = std::from_chars(first, last, parsed, 10);
    // For an unsigned type from_chars accepts no minus sign, so "-1" is refused instead of
    // wrapping to 4294967295.
    if (text.empty() || ec != std::errc() || end != last)
        return false;
    value = parsed;
    return true;
}

bool splitLine(const std::string& line, std::vector<std::string>& words, std::string& error) {
    words.clear();
    size_t i = 0;
    const size_t n = line.size();
    while (true) {
        while (i < n && isBlank(line[i]))
            ++i;
        // Tested only where a word would start, so a#b is one word, and "#b" in quotes is an
        // argument rather than a comment.
        if (i == n || line[i] == '#')
            return true;
        std::string word;
        // One word may mix bare and quoted parts: a"b c"d adds a, then b c, then d, and gives the
        // single word ab cd.
        while (i < n && !isBlank(line[i])) {
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            const size_t opening = i++;
            bool closed = false;
            while (i < n) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // The backslash is dropped only before a quote or another backslash, so "C:\dir"
                // keeps its own. The check on `i` covers a backslash that is the last character of
                // the line.
                if (c == '\\' && i < n && (line[i] == '"' || line[i] == '\\')) {
                    word += line[i++];
                } else {
                    word += c;
                }
            }
            if (!closed) {
                // `opening` is a zero-based byte index; the message counts columns from 1.
                error = "unterminated quote (opened at column " + std::to_string(opening + 1) + ")";
                return false;
            }
        }
        // Pushed even when empty, which is how "" becomes an argument and counts towards the
        // number given.
        words.push_back(std::move(word));
    }
}

void parseScenarioText(const std::string& text, const std::string& file, Scenario& scenario,
                       std::vector<ScenarioError>& errors) {
    std::string content = text;
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0)
        content.erase(0, 3);

    std::istringstream in(content);
    std::string line;
    std::vector<std::string> words;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before anything can skip the line, so blank and comment lines keep the reported
        // numbers in step with the file.
        ++number;
        // isBlank() doesn't cover CR, so it would otherwise stick to the last argument and make a
        // number such as "5" fail to parse.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string error;
        if (!splitLine(line, words, error)) {
            errors.push_back({file, number, error});
            continue;
        }
        if (words.empty())
            continue;

        const Signature* signature = findSignature(words[0]);
        if (!signature) {
            errors.push_back({file, number, "unknown command '" + words[0] + "'"});
            continue;
        }
        const size_t given = words.size() - 1;
        // Must come before convertArguments(), which indexes `words` by the signature without
        // checking its size.
        if (given != signature->args.size()) {
            errors.push_back({file, number,
                              std::string(signature->name) + " takes " +
                                  std::to_string(signature->args.size()) + " argument" +
                                  (signature->args.size() == 1 ? "" : "s") + ", got " +
                                  std::to_string(given) + " (usage: " + usageOf(*signature) + ")"});
            continue;
        }
        Command command;
        command.op = signature->op;
        command.file = file;
        command.line = number;
        if (!convertArguments(*signature, words, command, error)) {
            errors.push_back({file, number, error});
            continue;
        }
        scenario.commands.push_back(std::move(command));
    }
}

void loadScenarioFile(const std::string& file, Scenario& scenario,
                      std::vector<ScenarioError>& errors) {
    std::error_code ec;
    // Checked separately because on some platforms opening a directory as a stream succeeds and
    // only reading fails. With `ec` passed, a missing path gives false instead of throwing, and
    // the open below reports it.
    if (std::filesystem::is_directory(file, ec)) {
        errors.push_back({file, 0, "cannot open: is a directory"});
        return;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        errors.push_back({file, 0, std::string("cannot open: ") + std::strerror(errno)});
        return;
    }
    std::ostringstream content;
    // An empty file sets the fail state on `content`, not on `in`; str() is then empty, and the
    // file adds neither commands nor errors.
    content << in.rdbuf();
    if (in.bad()) {
        errors.push_back({file, 0, "cannot read"});
        return;
    }
    parseScenarioText(content.str(), file, scenario, errors);
}

}  // namespace ombrex::replay
