#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

// Helpers for looking at cJSON trees in the records tests: a tree's members as a list of plain
// values in their order, and owning pointers for trees.
namespace recordstest {

struct JsonDelete {
    void operator()(cJSON* tree) const { cJSON_Delete(tree); }
};
using JsonTree = std::unique_ptr<cJSON, JsonDelete>;

// Parses `text`; fails the current test (and gives null) when cJSON rejects it.
JsonTree parseJson(const char* text);

// One member of an object: its name, its kind, and its value.
struct Member {
    enum class Kind { Number, String, Other };
    std::string key;
    Kind kind = Kind::Other;
    double number = 0;
    std::string text;

    bool operator==(const Member& other) const {
        return key == other.key && kind == other.kind && number == other.number &&
               text == other.text;
    }
};
void PrintTo(const Member& member, std::ostream* out);

Member num(const std::string& key, double value);
Member str(const std::string& key, const std::string& value);

// The members of `object` from its first child on; an "Other" entry for anything that is
// neither a number nor a string (nested object, array, null, boolean).
std::vector<Member> membersOf(const cJSON* object);

}  // namespace recordstest
