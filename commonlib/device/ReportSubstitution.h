#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace KX_MT_Service {

namespace substitution_detail {

// An affine map modulo 256 with an odd factor is a permutation.
constexpr std::array<std::uint8_t, 256> MakeScramble() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) table[b] = static_cast<std::uint8_t>((b * 167u + 91u) & 0xFFu);
    return table;
}

constexpr std::array<std::uint8_t, 256> Invert(const std::array<std::uint8_t, 256>& forward) {
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) table[forward[b]] = static_cast<std::uint8_t>(b);
    return table;
}

inline constexpr std::array<std::uint8_t, 256> kScramble = MakeScramble();
inline constexpr std::array<std::uint8_t, 256> kDescramble = Invert(kScramble);

}  // namespace substitution_detail

// The byte substitution of frame-data reports, shared by the host and the
// simulated frames. The frame sends Scramble(b) for every byte b after the
// report id; the host maps it back with Descramble.
struct ReportSubstitution {
    static std::uint8_t Descramble(std::uint8_t b) { return substitution_detail::kDescramble[b]; }
    static std::uint8_t Scramble(std::uint8_t b) { return substitution_detail::kScramble[b]; }
};

// Maps bytes 1 to length-1 of a frame-data report in place; byte 0 (the report
// id) stays.
void DescrambleReport(std::uint8_t* report, std::size_t length);
void ScrambleReport(std::uint8_t* report, std::size_t length);

}  // namespace KX_MT_Service
