#pragma once

#include <string>
#include <utility>
#include <vector>

// The tools' one command-line reader, on getopt_long: long options ("--name", "--name=value",
// "--name value", unambiguous abbreviations as getopt_long takes them), "-h", operands anywhere,
// "--" ending the options.
namespace ombrex::tools {

struct OptionSpec {
    const char* name;  // without the "--"
    bool takesValue;
};

struct CommandLine {
    // The options in the order given: "--name" (or "-h") and the value, "" for a flag.
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> operands;
};

// Reads `args` (without the program name) by `specs`. False on a bad line, with `error` worded
// as the tools word it: "OPTION wants a value", "OPTION takes no value", "unknown option
// OPTION" (in single quotes when `quoteUnknown`), the option as written ("--frob", "-x").
bool readCommandLine(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                     CommandLine& line, std::string& error, bool quoteUnknown);

}  // namespace ombrex::tools
