#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace ombrex::replay {

// The --trace file: one JSON line per stream attempt ({"sub":KEY,"uuid":...,"seq":N,
// "sdkuuid":...,"err":N}) and per preview whose identity is known ({"master":KEY,"uuid":...}).
// A report carries the uuid (and a sub its seq), which links it back to the scenario's key and
// to the attempt's error code, which the reports do not carry. Thread-safe.
class Trace {
  public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // False when the file cannot be opened for writing.
    bool open(const std::string& path);
    bool enabled() const { return file_ != nullptr; }

    void master(const std::string& key, const std::string& uuid);
    void sub(const std::string& key, const std::string& uuid, int32_t seq,
             const std::string& sdkuuid, int32_t err);

  private:
    void write(const std::string& line);

    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

}  // namespace ombrex::replay
