/*
 * Writes one JSON object per line to an optional trace file. The recording methods build an
 * object, turn it into text and pass it to a locked write, so run threads can share one Trace.
 * open() must come before those threads start, because `file_` is read without the lock.
 */
#include "tools/replay/Trace.h"

#include <cjson/cJSON.h>

namespace ombrex::replay {
namespace {

// Keys and identifiers may hold any bytes; cJSON escapes what JSON needs.
std::string render(cJSON* object) {
    // Takes ownership of `object` and frees it even when printing fails, in which case the result
    // is an empty string.
    std::string line;
    if (char* text = cJSON_PrintUnformatted(object)) {
        line = text;
        cJSON_free(text);
    }
    cJSON_Delete(object);
    return line;
}

}  // namespace

Trace::~Trace() {
    if (file_)
        std::fclose(file_);
}

bool Trace::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "w");
    return file_ != nullptr;
}

void Trace::master(const std::string& key, const std::string& uuid) {
    if (!file_)
        return;
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "master", key.c_str());
    cJSON_AddStringToObject(object, "uuid", uuid.c_str());
    write(render(object));
}

void Trace::sub(const std::string& key, const std::string& uuid, int32_t seq,
                const std::string& sdkuuid, int32_t err) {
    // Runner calls this without asking enabled(), so a trace that was never opened has to be a
    // no-op here; write() itself doesn't check `file_`.
    if (!file_)
        return;
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "sub", key.c_str());
    cJSON_AddStringToObject(object, "uuid", uuid.c_str());
    cJSON_AddNumberToObject(object, "seq", seq);
    cJSON_AddStringToObject(object, "sdkuuid", sdkuuid.c_str());
    cJSON_AddNumberToObject(object, "err", err);
    write(render(object));
}

void Trace::write(const std::string& line) {
    // Held across text, newline and flush, so lines from different threads can't interleave.
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

}  // namespace ombrex::replay
