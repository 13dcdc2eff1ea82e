#include <benchmark/benchmark.h>

#include <string>

#include "commonlib/text/StringHelpers.h"
#include "commonlib/text/TextPattern.h"

namespace {

// A device path as the HID layer hands it over: the most common text converted.
const std::string kDevicePath =
    "\\\\?\\hid#vid_7eb4&pid_8e73&mi_00&col01#7&2a5f1c3e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

void BM_NarrowToWide(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(KX_MT_Service::StringToWideString(kDevicePath));
    }
}
BENCHMARK(BM_NarrowToWide);

void BM_WideToNarrow(benchmark::State& state) {
    const std::u16string wide = KX_MT_Service::StringToWideString(kDevicePath);
    for (auto _ : state) {
        benchmark::DoNotOptimize(KX_MT_Service::WideStringToString(wide));
    }
}
BENCHMARK(BM_WideToNarrow);

// Compiled for each match, as a one-off match is.
void BM_SerialPatternMatch(benchmark::State& state) {
    const std::u16string serial = u"KX2013A0045";
    const std::u16string pattern = u"kx2013.*";
    for (auto _ : state) {
        benchmark::DoNotOptimize(KX_MT_Service::RegexMatchWide(serial, pattern));
    }
}
BENCHMARK(BM_SerialPatternMatch);

// Compiled once, as the configuration keeps a file's patterns.
void BM_SerialPatternCompiledMatch(benchmark::State& state) {
    const std::u16string serial = u"KX2013A0045";
    const KX_MT_Service::TextPattern pattern(u"kx2013.*");
    for (auto _ : state) {
        benchmark::DoNotOptimize(pattern.MatchesWhole(serial));
    }
}
BENCHMARK(BM_SerialPatternCompiledMatch);

// A pattern a backtracking matcher needs exponential time for: the time per
// character stays flat as the text grows.
void BM_SerialPatternBacktrackingShape(benchmark::State& state) {
    const std::u16string serial = u"1A2" + std::u16string(static_cast<std::size_t>(state.range(0)), u'B');
    const KX_MT_Service::TextPattern pattern(u"1a2(b|bb)*c");
    for (auto _ : state) {
        benchmark::DoNotOptimize(pattern.MatchesWhole(serial));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SerialPatternBacktrackingShape)->RangeMultiplier(8)->Range(64, 64 << 12)->Complexity();

}  // namespace
