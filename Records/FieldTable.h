#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

#include <cjson/cJSON.h>

#include "Records/QueryEncoding.h"
#include "Records/ValueForms.h"

// One table per record class names each field once: its key and its member, an integer or a
// text. The JSON reading and writing and the query rendering all walk these tables.
namespace protocol {
namespace fields {

template <class Record>
struct Field {
    constexpr Field(const char* k, int32_t Record::*member)
        : key(k), keyLength(std::char_traits<char>::length(k)), integer(member) {}
    constexpr Field(const char* k, std::string Record::*member)
        : key(k), keyLength(std::char_traits<char>::length(k)), text(member) {}

    const char* key;
    size_t keyLength;
    int32_t Record::*integer = nullptr;
    std::string Record::*text = nullptr;
};

// Fills the fields found in `tree` (case-insensitive first match, whatever the member's type)
// and notes their keys in presentKeys. A null tree changes nothing.
template <class Record, size_t N>
void read(Record& record, const cJSON* tree, const Field<Record> (&table)[N]) {
    if (!tree)
        return;
    for (const Field<Record>& field : table) {
        const cJSON* item = cJSON_GetObjectItem(tree, field.key);
        if (!item)
            continue;
        if (field.integer) {
            record.*field.integer = item->valueint;
        } else {
            record.*field.text = item->valuestring ? item->valuestring : "";
        }
        record.presentKeys.insert(field.key);
    }
}

// A new object with the fields that the record's ignore list keeps, in table order; null when
// the object cannot be allocated. A member that cannot be allocated is left out.
template <class Record, size_t N>
cJSON* write(const Record& record, const Field<Record> (&table)[N]) {
    cJSON* object = cJSON_CreateObject();
    if (!object)
        return nullptr;
    for (const Field<Record>& field : table) {
        if (record.isIgnored(field.key))
            continue;
        cJSON* item = field.integer ? cJSON_CreateNumber(record.*field.integer)
                                    : cJSON_CreateString((record.*field.text).c_str());
        // The key is copied into the tree; if that copy fails, the item is still ours.
        if (item && !cJSON_AddItemToObject(object, field.key, item))
            cJSON_Delete(item);
    }
    return object;
}

}  // namespace fields
}  // namespace protocol
