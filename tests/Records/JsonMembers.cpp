/*
 * Flattens cJSON objects into lists of Member values that tests can compare and print. membersOf
 * copies names and values, so its list outlives the tree, while num and str build expected entries
 * of the same shape.
 */
#include "tests/Records/JsonMembers.h"

#include <gtest/gtest.h>

namespace recordstest {

JsonTree parseJson(const char* text) {
    JsonTree tree(cJSON_Parse(text));
    // A non-fatal check, so the caller still receives the null and has to cope with it.
    EXPECT_NE(tree, nullptr) << "cJSON could not parse: " << text;
    return tree;
}

void PrintTo(const Member& member, std::ostream* out) {
    *out << '"' << member.key << "\": ";
    switch (member.kind) {
        case Member::Kind::Number:
            *out << member.number;
            break;
        case Member::Kind::String:
            *out << '"' << member.text << '"';
            break;
        case Member::Kind::Other:
            *out << "<other>";
            break;
    }
}

// Leaves text empty, as membersOf does for numbers; otherwise the comparison, which covers both
// value fields, would fail.
Member num(const std::string& key, double value) {
    Member member;
    member.key = key;
    member.kind = Member::Kind::Number;
    member.number = value;
    return member;
}

Member str(const std::string& key, const std::string& value) {
    Member member;
    member.key = key;
    member.kind = Member::Kind::String;
    member.text = value;
    return member;
}

std::vector<Member> membersOf(const cJSON* object) {
    std::vector<Member> members;
    if (!object)
        return members;
    for (const cJSON* item = object->child; item; item = item->next) {
        Member member;
        // Array elements have no name, and a std::string cannot be made from null.
        member.key = item->string ? item->string : "<unnamed>";
        if (cJSON_IsNumber(item)) {
            member.kind = Member::Kind::Number;
            member.number = item->valuedouble;
        } else if (cJSON_IsString(item)) {
            member.kind = Member::Kind::String;
            member.text = item->valuestring;
        }
        // Anything else keeps number 0 and empty text, so two nested values under the same key
        // compare equal whatever they contain.
        members.push_back(member);
    }
    return members;
}

}  // namespace recordstest
