#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ombrex::replay {

// The calls a scenario can make, one per line.
enum class Op {
    AddMaster,       // addMaster KEY PLAYTYPE
    UpdateBase,      // updateBase KEY SERIAL CHANNEL VALUE
    AddSub,          // addSub KEY SDKID STREAMTYPE ERR
    UpdateFlow,      // updateFlow KEY BYTES
    UpdateDataT,     // updateData_t KEY
    UpdateDisplayT,  // updateDisplay_t KEY
    UpdateR,         // updateR KEY R
    AddReprDevice,   // addReprDevice SERIAL CHANNEL (channel unsigned)
    ReportMaster,    // reportMaster KEY
    ReleaseManager,  // releaseManager
    Callback,        // callback LIVETOTAL QUENTALIVE CYCLE
    Hold,            // hold KEY
    Release,         // release KEY
    Sleep,           // sleep MS (not negative)
};

// One checked line of a scenario, its arguments already converted. Which members are used
// depends on `op`: `key` for every call on a master key, `text` for SERIAL or SDKID,
// `numbers` for the signed arguments in their order, `channel` for addReprDevice.
struct Command {
    Op op = Op::ReleaseManager;
    std::string key;
    std::string text;
    std::array<int32_t, 3> numbers{};
    uint32_t channel = 0;
    std::string file;  // where the line came from, for messages
    int line = 0;
};

// Whether the call names a master key (and so gets a run's key suffix).
bool hasMasterKey(Op op);

// A problem found while checking a scenario; text() gives "FILE:LINE: message" ("FILE: message"
// when the file itself could not be read).
struct ScenarioError {
    std::string file;
    int line = 0;
    std::string message;

    std::string text() const;
};

// The checked calls of one or more scenario files, in order.
struct Scenario {
    std::vector<Command> commands;

    bool uses(Op op) const;
};

// Splits one line into its arguments: blanks (spaces, tabs) separate them; a double-quoted part
// may hold blanks, with \" and \\ standing for a quote and a backslash (any other backslash is
// kept as it is); quoted and unquoted parts next to each other form one argument, so "" is an
// empty argument; a # at the start of an argument outside quotes begins a comment. Returns false
// with `error` set when a quote is not closed.
bool splitLine(const std::string& line, std::vector<std::string>& words, std::string& error);

// Checks `text` (the content of `file`) line by line and appends its calls to `scenario` and its
// problems to `errors`. Blank lines and comment lines are skipped; CR before LF and a UTF-8 byte
// order mark at the start are ignored. Every line is checked, so all problems are reported.
void parseScenarioText(const std::string& text, const std::string& file, Scenario& scenario,
                       std::vector<ScenarioError>& errors);

// Reads and checks one scenario file; a file that cannot be read is one error.
void loadScenarioFile(const std::string& file, Scenario& scenario,
                      std::vector<ScenarioError>& errors);

// Number parsing as the scenario language wants it: the whole text is a decimal number in range
// (an optional "-" for the signed form, no "+", no blanks, no other base).
bool parseInt32(const std::string& text, int32_t& value);
bool parseUint32(const std::string& text, uint32_t& value);

}  // namespace ombrex::replay
