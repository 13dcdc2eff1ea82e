#include "service/tuio/OscPacketCheck.h"

#include <cstdint>
#include <cstring>

namespace TUIO {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::size_t kBundleHeadSize = 16;  // "#bundle", its NUL and the time tag

std::size_t RoundUp4(std::size_t value) { return (value + 3) & ~std::size_t{3}; }

std::uint32_t ReadBigEndian32(const char* at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(at);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

// The end of the NUL-padded string at `at` (a multiple of four, as `size` is):
// its first NUL and every byte up to the next multiple of four must be NULs.
// kNone when it runs to the end or the padding holds anything else.
std::size_t PaddedStringEnd(const char* data, std::size_t size, std::size_t at) {
    if (at >= size) return kNone;
    const void* nul = std::memchr(data + at, '\0', size - at);
    if (nul == nullptr) return kNone;
    const auto first = static_cast<std::size_t>(static_cast<const char*>(nul) - data);
    const std::size_t end = RoundUp4(first + 1);
    for (std::size_t i = first; i < end; ++i) {
        if (data[i] != '\0') return kNone;
    }
    return end;
}

}  // namespace

bool OscBundleFits(const char* data, std::size_t size, int maxDepth) {
    if (size == 0 || data[0] != '#' || maxDepth < 0) return true;
    if (size < kBundleHeadSize || size % 4 != 0 || std::memcmp(data, "#bundle", 8) != 0) return false;
    std::size_t at = kBundleHeadSize;
    while (at < size) {
        if (size - at < 4) return false;
        const std::uint32_t length = ReadBigEndian32(data + at);
        at += 4;
        if (length > size - at || length % 4 != 0) return false;
        if (length > 0 && !OscBundleFits(data + at, length, maxDepth - 1)) return false;
        at += length;
    }
    return true;
}

bool OscMessageFits(const char* data, std::size_t size) {
    if (size == 0 || size % 4 != 0) return false;
    const std::size_t tags = PaddedStringEnd(data, size, 0);
    if (tags == kNone) return false;
    if (tags == size) return true;  // an address alone
    if (data[tags] != ',') return false;
    std::size_t argument = PaddedStringEnd(data, size, tags);
    if (argument == kNone) return false;
    // `argument` never passes `size`, and both stay multiples of four.
    for (std::size_t tag = tags + 1; data[tag] != '\0'; ++tag) {
        switch (data[tag]) {
            case 'T':
            case 'F':
            case 'N':
            case 'I':
                break;
            case 'i':
            case 'f':
            case 'c':
            case 'r':
            case 'm':
                if (size - argument < 4) return false;
                argument += 4;
                break;
            case 'h':
            case 't':
            case 'd':
                if (size - argument < 8) return false;
                argument += 8;
                break;
            case 's':
            case 'S':
                argument = PaddedStringEnd(data, size, argument);
                if (argument == kNone) return false;
                break;
            case 'b': {
                if (size - argument < 4) return false;
                const std::uint32_t length = ReadBigEndian32(data + argument);
                argument += 4;
                if (length > size - argument) return false;
                argument += RoundUp4(length);
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

}  // namespace TUIO
