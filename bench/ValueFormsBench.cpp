// The value forms against the standard conversions, on the same 64 inputs in the same order.

#include <charconv>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "Records/ValueForms.h"
#include "bench/SampleRecords.h"

namespace {

// Masking stands in for a modulo because 64 is a power of two: i = 63 picks the last input, and i
// = 64 gives 64 & 63 = 0, the first again. With fewer than 64 samples, the index would run past
// the vector's end.
constexpr size_t kInputMask = 63;  // sampleIntegers() holds 64 values

void int64ToDecimalOurs(benchmark::State& state) {
    const std::vector<int64_t>& values = ombrex::bench::sampleIntegers();
    size_t i = 0;
    for (auto _ : state) {
        // The string is built and destroyed inside the loop, so its whole lifetime counts towards
        // the measured time.
        std::string text = protocol::int64ToDecimal(values[i++ & kInputMask]);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// The same result type: std::to_chars into a buffer, then the std::string.
void int64ToDecimalBaseline(benchmark::State& state) {
    const std::vector<int64_t>& values = ombrex::bench::sampleIntegers();
    size_t i = 0;
    for (auto _ : state) {
        // The longest int64_t text, "-9223372036854775808", has 20 characters, so std::to_chars
        // cannot run out of room here.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, values[i++ & kInputMask]);
        // std::to_chars writes no terminating null, so the length has to come from result.ptr.
        std::string text(buffer, result.ptr);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// std::to_chars alone, without a string to hand back: the floor of any conversion.
void int64ToDecimalBareToChars(benchmark::State& state) {
    const std::vector<int64_t>& values = ombrex::bench::sampleIntegers();
    size_t i = 0;
    for (auto _ : state) {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, values[i++ & kInputMask]);
        // Both the digits and the end pointer are marked as used, otherwise the compiler could
        // drop the conversion.
        benchmark::DoNotOptimize(buffer);
        benchmark::DoNotOptimize(result.ptr);
    }
    state.SetItemsProcessed(state.iterations());
}

void decimalToInt64Ours(benchmark::State& state) {
    const std::vector<std::string>& texts = ombrex::bench::sampleDecimals();
    size_t i = 0;
    for (auto _ : state) {
        int64_t value = protocol::decimalToInt64(texts[i++ & kInputMask]);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

void decimalToInt64Baseline(benchmark::State& state) {
    const std::vector<std::string>& texts = ombrex::bench::sampleDecimals();
    size_t i = 0;
    for (auto _ : state) {
        const std::string& text = texts[i++ & kInputMask];
        // std::from_chars leaves its output untouched when nothing parses, so the initial 0 keeps
        // the value defined.
        int64_t value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// UseRealTime makes wall-clock time, not CPU time, decide the iteration count and the
// items_per_second rate.
BENCHMARK(int64ToDecimalOurs)->Name("int64ToDecimal/ours")->UseRealTime();
BENCHMARK(int64ToDecimalBaseline)->Name("int64ToDecimal/baseline")->UseRealTime();
// The same operation of ours against bare std::to_chars (no string), for reference.
BENCHMARK(int64ToDecimalOurs)->Name("int64ToDecimal_vs_bare_to_chars/ours")->UseRealTime();
BENCHMARK(int64ToDecimalBareToChars)
    ->Name("int64ToDecimal_vs_bare_to_chars/baseline")
    ->UseRealTime();
BENCHMARK(decimalToInt64Ours)->Name("decimalToInt64/ours")->UseRealTime();
// The text before the slash matches the "ours" row, which pairs the two results.
BENCHMARK(decimalToInt64Baseline)->Name("decimalToInt64/baseline")->UseRealTime();
