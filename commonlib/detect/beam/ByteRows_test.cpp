/*
 * Checks each byterows routine against a plain byte loop for every length from 0 to kMaxLength, so
 * the 16-byte pieces with their overlapping last piece, the two 8-byte halves and the byte loop
 * are all reached. Each routine works at kGuard bytes into a larger buffer, so the range starts
 * unaligned, and the guard bytes on both sides must come back unchanged. Inputs come from
 * ScrambledBytes with a seed per length, and for some routines a set value is also planted at a
 * fixed step.
 */
#include "commonlib/detect/beam/ByteRows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace KX_MT_Service {
namespace {

// Bytes of every value, 255 and 0 among them, in an order that does not
// repeat with the vector width.
std::vector<std::uint8_t> ScrambledBytes(int n, int seed) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    // Each seed gives its own starting state, so the two buffers of one test (seeds n and n + 100)
    // hold different bytes.
    std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(seed + 1);
    for (std::uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top 8 bits are kept because the low bits of a multiply-and-add step modulo 2^32
        // repeat with short periods.
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// Every length across the 16- and 8-byte pieces and the byte tail, at an
// offset that is not aligned, with guard bytes on both sides left alone.
constexpr int kMaxLength = 41;
// An offset of 3 puts the first byte off any 4-, 8- or 16-byte boundary.
constexpr int kGuard = 3;

TEST(ByteRows, AddOneWrapsEachByteAndNothingElse) {
    for (int n = 0; n <= kMaxLength; ++n) {
        std::vector<std::uint8_t> bytes = ScrambledBytes(n + 2 * kGuard, n);
        // A 255 at the first byte makes the wrap to 0 part of every length; at length 0 it is a
        // guard byte and must stay 255.
        bytes[kGuard] = 255;
        std::vector<std::uint8_t> expected = bytes;
        for (int i = 0; i < n; ++i) {
            // The increment on a uint8_t converts back and wraps, so 255 becomes 0 here just as in
            // v_add_wrap.
            ++expected[static_cast<std::size_t>(kGuard + i)];
        }
        byterows::AddOne(bytes.data() + kGuard, n);
        EXPECT_EQ(bytes, expected) << "length " << n;
    }
}

TEST(ByteRows, DifferenceBitKeepsTheBitOfTheWrappedDifference) {
    for (int n = 0; n <= kMaxLength; ++n) {
        std::vector<std::uint8_t> target = ScrambledBytes(n + 2 * kGuard, n);
        const std::vector<std::uint8_t> coverage = ScrambledBytes(n + 2 * kGuard, n + 100);
        std::vector<std::uint8_t> expected = target;
        for (int i = kGuard; i < kGuard + n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            // The difference is taken in int and only bit 0x40 kept, which matches the byte-wide
            // wrapped difference because that bit lies inside the low byte.
            expected[k] = static_cast<std::uint8_t>((coverage[k] - target[k]) & 0x40);
        }
        byterows::DifferenceBit(target.data() + kGuard, coverage.data() + kGuard, n, 0x40);
        EXPECT_EQ(target, expected) << "length " << n;
    }
}

TEST(ByteRows, MarkEqualMarksMatchesAndSaysWhetherAnyMatched) {
    // Value 0 matters because v_load_low fills the upper half with zeros, which then compare
    // equal; MarkEqual must keep those lanes out of its answer.
    for (const std::uint8_t value : {std::uint8_t{0}, std::uint8_t{0x40}}) {
        for (int n = 0; n <= kMaxLength; ++n) {
            std::vector<std::uint8_t> in = ScrambledBytes(n + 2 * kGuard, n);
            // Every fifth byte, guards included, is set to the value, so matches fall both inside
            // and outside the range.
            for (std::size_t i = 0; i < in.size(); i += 5) {
                in[i] = value;
            }
            // Matches only in the guard bytes, or in none, must say none.
            std::vector<std::uint8_t> none = in;
            for (int i = kGuard; i < kGuard + n; ++i) {
                // value + 1 never equals value, so `none` has no match inside the range, only
                // possibly in the guards.
                none[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value + 1);
            }
            for (const std::vector<std::uint8_t>& source : {in, none}) {
                // 7 is neither 0 nor 255, so a byte the routine skipped in the range, or wrote in
                // a guard, shows up.
                std::vector<std::uint8_t> out(source.size(), 7);
                std::vector<std::uint8_t> expected = out;
                std::uint8_t any = 0;
                for (int i = kGuard; i < kGuard + n; ++i) {
                    const auto k = static_cast<std::size_t>(i);
                    expected[k] = source[k] == value ? 255 : 0;
                    any |= expected[k];
                }
                // The expected return is the OR of the expected marks: 255 when any byte in the
                // range matched, else 0.
                EXPECT_EQ(byterows::MarkEqual(source.data() + kGuard, out.data() + kGuard, n, value), any)
                    << "length " << n << " value " << int{value};
                EXPECT_EQ(out, expected) << "length " << n << " value " << int{value};
            }
        }
    }
}

TEST(ByteRows, OnesWhereNonZeroWritesOnlyTheRange) {
    for (int n = 0; n <= kMaxLength; ++n) {
        std::vector<std::uint8_t> in = ScrambledBytes(n + 2 * kGuard, n);
        for (std::size_t i = 0; i < in.size(); i += 3) {
            // Every third byte is 0, so each piece holds both zero and non-zero bytes.
            in[i] = 0;
        }
        std::vector<std::uint8_t> out(in.size(), 7);
        std::vector<std::uint8_t> expected = out;
        for (int i = kGuard; i < kGuard + n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            expected[k] = in[k] != 0 ? 1 : 0;
        }
        byterows::OnesWhereNonZero(in.data() + kGuard, out.data() + kGuard, n);
        EXPECT_EQ(out, expected) << "length " << n;
    }
}

TEST(ByteRows, NextRiseFindsEachOneAfterAZeroInTurn) {
    // Rows of 0, 1 and 2 (a pixel already passed), with a rise only in the
    // guard bytes in some, which must not be found.
    for (int n = 1; n <= kMaxLength; ++n) {
        for (int seed = 0; seed < 4; ++seed) {
            std::vector<std::uint8_t> row = ScrambledBytes(n + 2 * kGuard, seed * 50 + n);
            for (std::uint8_t& b : row) {
                // Seed 3 gives rows of only 0 and 2, so the range holds no 1 and no rise may be
                // found.
                b = static_cast<std::uint8_t>(seed == 3 ? (b % 2) * 2 : b % 3);
            }
            // p[0] is 0, so a 1 at p[1], the first byte searched, counts as a rise.
            row[kGuard - 1] = 0;
            // A 1 at p[n + 1], which is `to`, makes a rise just past the range whenever p[n] is 0;
            // it must not be returned.
            row[static_cast<std::size_t>(kGuard + n)] = 1;
            const std::uint8_t* p = row.data() + kGuard - 1;
            std::vector<int> expected;
            for (int x = 1; x < n + 1; ++x) {
                if (p[x] == 1 && p[x - 1] == 0) {
                    expected.push_back(x);
                }
            }
            std::vector<int> found;
            // Each search restarts one past the last rise found, as a caller walking a row does.
            for (int x = byterows::NextRise(p, 1, n + 1); x < n + 1; x = byterows::NextRise(p, x + 1, n + 1)) {
                found.push_back(x);
            }
            EXPECT_EQ(found, expected) << "length " << n << " seed " << seed;
            // An empty range [to, to) returns `to`.
            EXPECT_EQ(byterows::NextRise(p, n + 1, n + 1), n + 1);
        }
    }
}

}  // namespace
}  // namespace KX_MT_Service
