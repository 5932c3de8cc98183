#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ombrex/Records/VideoPreviewMaster.h>

// Inputs shared by the benchmarks. Plain functions, safe on any thread.
namespace ombrex::bench {

// A closed preview with every field set, as a report carries it.
protocol::VideoPreviewMaster fullMaster();

// The master's query text built the direct way: one reserve, then appends (std::to_chars for
// the integers, text fields copied as they are, which a sample without reserved bytes allows).
std::string assembleMasterQuery(const protocol::VideoPreviewMaster& master);

// The base address the benchmarks report to (never contacted: the transport drops it).
const std::string& benchBaseUrl();
// The host identifier and the installed version the library sends, as learnt from one of its
// reports when the program starts (setBenchHost), for the baselines to send the same.
const std::string& benchCpuId();
const std::string& benchClientVersion();
void setBenchHost(const std::string& cpuId, const std::string& clientVersion);
// The value of `key` in a report address ("" when it has none).
std::string queryValue(const std::string& address, const std::string& key);

// 64 integers of the magnitudes that records hold: unset (-1), small codes, time stamps,
// byte counters, and both ends of the 64-bit range.
const std::vector<int64_t>& sampleIntegers();
// The decimal texts of sampleIntegers().
const std::vector<std::string>& sampleDecimals();

}  // namespace ombrex::bench
