#include <benchmark/benchmark.h>

#include <string>

#include "commonlib/text/StringHelpers.h"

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

void BM_SerialPatternMatch(benchmark::State& state) {
    const std::u16string serial = u"KX2013A0045";
    const std::u16string pattern = u"kx2013.*";
    for (auto _ : state) {
        benchmark::DoNotOptimize(KX_MT_Service::RegexMatchWide(serial, pattern));
    }
}
BENCHMARK(BM_SerialPatternMatch);

}  // namespace
