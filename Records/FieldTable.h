#pragma once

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
    constexpr Field(const char* k, int32_t Record::*member) : key(k), integer(member) {}
    constexpr Field(const char* k, std::string Record::*member) : key(k), text(member) {}

    const char* key;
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

// The query parameters key=value, in the order of `order` (positions in `table`), joined by
// "&". The text is sized first and built in one allocation.
template <class Record, size_t N, size_t M>
std::string query(const Record& record, const Field<Record> (&table)[N],
                  const unsigned char (&order)[M]) {
    char numbers[M][kMaxDecimalLength];
    const char* numberBegin[M];
    size_t length = M - 1;
    for (size_t i = 0; i < M; ++i) {
        const Field<Record>& field = table[order[i]];
        length += std::char_traits<char>::length(field.key) + 1;  // keys need no encoding
        if (field.integer) {
            char* end = numbers[i] + kMaxDecimalLength;
            numberBegin[i] = writeDecimal(record.*field.integer, end);
            length += static_cast<size_t>(end - numberBegin[i]);
        } else {
            length += encodedQueryLength(record.*field.text);
        }
    }
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < M; ++i) {
        const Field<Record>& field = table[order[i]];
        if (i != 0)
            out += '&';
        out.append(field.key);
        out += '=';
        if (field.integer) {
            out.append(numberBegin[i],
                       static_cast<size_t>(numbers[i] + kMaxDecimalLength - numberBegin[i]));
        } else {
            appendQueryEncoded(out, record.*field.text);
        }
    }
    return out;
}

}  // namespace fields
}  // namespace protocol
