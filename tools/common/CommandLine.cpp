#include "tools/common/CommandLine.h"

#include <getopt.h>

#include <memory>

namespace ombrex::tools {
namespace {

// getopt_long gives a long option's index as this plus the index.
constexpr int kLongBase = 256;

}  // namespace

bool readCommandLine(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                     CommandLine& line, std::string& error, bool quoteUnknown) {
    // getopt_long takes a writable argv and may reorder it: copies of the arguments.
    std::vector<std::string> copies;
    copies.reserve(args.size() + 1);
    copies.emplace_back("tool");
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& copy : copies) {
        argv.push_back(copy.data());
    }
    argv.push_back(nullptr);
    std::vector<struct option> longs;
    for (size_t i = 0; i < specs.size(); ++i) {
        longs.push_back({specs[i].name, specs[i].takesValue ? required_argument : no_argument,
                         nullptr, kLongBase + static_cast<int>(i)});
    }
    longs.push_back({nullptr, 0, nullptr, 0});

    const int argc = static_cast<int>(argv.size()) - 1;
    opterr = 0;  // the tools write their own one line
    optind = 0;  // a full start over, as glibc documents for reading a second command line
    for (;;) {
        const int got = getopt_long(argc, argv.data(), ":h", longs.data(), nullptr);
        if (got == -1) {
            break;
        }
        if (got == 'h') {
            line.options.emplace_back("-h", "");
        } else if (got >= kLongBase) {
            const OptionSpec& spec = specs[static_cast<size_t>(got - kLongBase)];
            line.options.emplace_back(std::string("--") + spec.name,
                                      spec.takesValue && optarg != nullptr ? optarg : "");
        } else {
            // ':' a value is missing; '?' an unknown option. A flag given a value is '?' to
            // glibc and ':' to the BSD getopt_long of MinGW-w64: told by the option itself.
            const bool known = optopt >= kLongBase;
            const OptionSpec* spec =
                known ? &specs[static_cast<size_t>(optopt - kLongBase)] : nullptr;
            std::string option = spec != nullptr ? std::string("--") + spec->name
                                 : optopt != 0   ? std::string("-") + static_cast<char>(optopt)
                                               : std::string(argv[static_cast<size_t>(optind - 1)]);
            if (spec == nullptr && optopt == 0) {
                option = option.substr(0, option.find('='));
            }
            error = spec != nullptr && spec->takesValue ? option + " wants a value"
                    : spec != nullptr                   ? option + " takes no value"
                    : quoteUnknown                      ? "unknown option '" + option + "'"
                                                        : "unknown option " + option;
            return false;
        }
    }
    for (int i = optind; i < argc; ++i) {
        line.operands.emplace_back(argv[static_cast<size_t>(i)]);
    }
    return true;
}

}  // namespace ombrex::tools
