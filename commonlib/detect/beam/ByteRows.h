#pragma once

#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <cstdint>

// Byte loops of the beam image, the touch mask and the contour search, in 16-
// and 8-byte pieces where the processor has 128-bit vectors. The runs and
// cells they work on are a few dozen bytes wide, too short for the compiler's
// own vectorising at the usual optimisation level and for OpenCV's per-call
// set-up; a byte loop over their ends cost more than the pieces.
namespace KX_MT_Service::byterows {

// Writes `n` bytes at `out`: `piece(i)` gives the 16 from byte i, `half(i)` the
// 8 from byte i in its lower half (for lengths below 16) and `byte(i)` one byte
// (below 8). A length that is no multiple of the piece ends with a piece that
// overlaps the one before it, in place of a byte loop. That piece is worked out
// before anything is written, so a byte whose new value depends on its old one
// still changes once. The pieces may read `out` only at the bytes they give.
template <typename Piece, typename Half, typename Byte>
inline void WriteInPieces(std::uint8_t* out, int n, Piece piece, Half half, Byte byte) {
#if CV_SIMD128
    if (n >= 16) {
        const cv::v_uint8x16 last = piece(n - 16);
        for (int i = 0; i + 16 < n; i += 16) {
            cv::v_store(out + i, piece(i));
        }
        cv::v_store(out + n - 16, last);
        return;
    }
    if (n >= 8) {
        const cv::v_uint8x16 first = half(0);
        const cv::v_uint8x16 last = half(n - 8);
        cv::v_store_low(out, first);
        cv::v_store_low(out + n - 8, last);
        return;
    }
#endif
    for (int i = 0; i < n; ++i) {
        out[i] = byte(i);
    }
}

// Adds one, wrapping at 256, to each of `n` bytes at `p`.
inline void AddOne(std::uint8_t* p, int n) {
    const cv::v_uint8x16 one = cv::v_setall_u8(1);
    WriteInPieces(
        p, n, [&](int i) { return cv::v_add_wrap(cv::v_load(p + i), one); },
        [&](int i) { return cv::v_add_wrap(cv::v_load_low(p + i), one); },
        [&](int i) { return static_cast<std::uint8_t>(p[i] + 1); });
}

// target := (coverage - target) & `bit`, per byte, wrapping.
inline void DifferenceBit(std::uint8_t* target, const std::uint8_t* coverage, int n, std::uint8_t bit) {
    const cv::v_uint8x16 b = cv::v_setall_u8(bit);
    WriteInPieces(
        target, n, [&](int i) { return cv::v_sub_wrap(cv::v_load(coverage + i), cv::v_load(target + i)) & b; },
        [&](int i) { return cv::v_sub_wrap(cv::v_load_low(coverage + i), cv::v_load_low(target + i)) & b; },
        [&](int i) { return static_cast<std::uint8_t>((coverage[i] - target[i]) & bit); });
}

// out := 255 where in == value, else 0, for `n` bytes. Returns 255 when some
// byte of `out` became 255, else 0.
inline std::uint8_t MarkEqual(const std::uint8_t* in, std::uint8_t* out, int n, std::uint8_t value) {
    const cv::v_uint8x16 v = cv::v_setall_u8(value);
    // The comparison's upper half is not part of a short row.
    static constexpr std::uint8_t kLowerHalf[8] = {255, 255, 255, 255, 255, 255, 255, 255};
    const cv::v_uint8x16 lower = cv::v_load_low(kLowerHalf);
    cv::v_uint8x16 seen = cv::v_setzero_u8();
    std::uint8_t any = 0;
    WriteInPieces(
        out, n,
        [&](int i) {
            const cv::v_uint8x16 m = cv::v_load(in + i) == v;
            seen = seen | m;
            return m;
        },
        [&](int i) {
            const cv::v_uint8x16 m = cv::v_load_low(in + i) == v;
            seen = seen | (m & lower);
            return m;
        },
        [&](int i) {
            const std::uint8_t m = in[i] == value ? 255 : 0;
            any |= m;
            return m;
        });
    return cv::v_check_any(seen) ? 255 : any;
}

// out := 1 where in is not 0, else 0, for `n` bytes.
inline void OnesWhereNonZero(const std::uint8_t* in, std::uint8_t* out, int n) {
    const cv::v_uint8x16 one = cv::v_setall_u8(1);
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
    WriteInPieces(
        out, n, [&](int i) { return (cv::v_load(in + i) != zero) & one; },
        [&](int i) { return (cv::v_load_low(in + i) != zero) & one; },
        [&](int i) { return static_cast<std::uint8_t>(in[i] != 0 ? 1 : 0); });
}

// The first x in [from, to) where p[x] is 1 and p[x - 1] is 0, or `to`
// when there is none; `from` is at least 1.
inline int NextRise(const std::uint8_t* p, int from, int to) {
#if CV_SIMD128
    if (to - from >= 16) {
        const cv::v_uint8x16 one = cv::v_setall_u8(1);
        const cv::v_uint8x16 zero = cv::v_setzero_u8();
        // The last piece ends at `to`, overlapping the one before, which held no rise.
        for (int x = from;; x += 16) {
            const int at = std::min(x, to - 16);
            const cv::v_uint8x16 rises = (cv::v_load(p + at) == one) & (cv::v_load(p + at - 1) == zero);
            if (cv::v_check_any(rises)) {
                return at + cv::v_scan_forward(rises);
            }
            if (at == to - 16) {
                return to;
            }
        }
    }
#endif
    for (int x = from; x < to; ++x) {
        if (p[x] == 1 && p[x - 1] == 0) {
            return x;
        }
    }
    return to;
}

}  // namespace KX_MT_Service::byterows
