#pragma once

#include <opencv2/core/hal/intrin.hpp>

#include <cstdint>

// Byte loops of the beam image, the touch mask and the contour search, in 16-
// and 8-byte pieces where the processor has 128-bit vectors. The runs and
// cells they work on are a few dozen bytes wide, too short for the compiler's
// own vectorising at the usual optimisation level and for OpenCV's per-call
// set-up.
namespace KX_MT_Service::byterows {

// Adds one, wrapping at 256, to each of `n` bytes at `p`.
inline void AddOne(std::uint8_t* p, int n) {
    int i = 0;
#if CV_SIMD128
    const cv::v_uint8x16 one = cv::v_setall_u8(1);
    for (; i + 16 <= n; i += 16) {
        cv::v_store(p + i, cv::v_add_wrap(cv::v_load(p + i), one));
    }
    if (i + 8 <= n) {
        cv::v_store_low(p + i, cv::v_add_wrap(cv::v_load_low(p + i), one));
        i += 8;
    }
#endif
    for (; i < n; ++i) {
        ++p[i];
    }
}

// target := (coverage - target) & `bit`, per byte, wrapping.
inline void DifferenceBit(std::uint8_t* target, const std::uint8_t* coverage, int n, std::uint8_t bit) {
    int i = 0;
#if CV_SIMD128
    const cv::v_uint8x16 b = cv::v_setall_u8(bit);
    for (; i + 16 <= n; i += 16) {
        cv::v_store(target + i, cv::v_sub_wrap(cv::v_load(coverage + i), cv::v_load(target + i)) & b);
    }
    if (i + 8 <= n) {
        cv::v_store_low(target + i, cv::v_sub_wrap(cv::v_load_low(coverage + i), cv::v_load_low(target + i)) & b);
        i += 8;
    }
#endif
    for (; i < n; ++i) {
        target[i] = static_cast<std::uint8_t>((coverage[i] - target[i]) & bit);
    }
}

// out := 255 where in == value, else 0, for `n` bytes. Returns 255 when some
// byte of `out` became 255, else 0.
inline std::uint8_t MarkEqual(const std::uint8_t* in, std::uint8_t* out, int n, std::uint8_t value) {
    int i = 0;
    std::uint8_t any = 0;
#if CV_SIMD128
    const cv::v_uint8x16 v = cv::v_setall_u8(value);
    cv::v_uint8x16 seen = cv::v_setzero_u8();
    for (; i + 16 <= n; i += 16) {
        const cv::v_uint8x16 m = cv::v_load(in + i) == v;
        cv::v_store(out + i, m);
        seen = seen | m;
    }
    if (i + 8 <= n) {
        cv::v_store_low(out + i, cv::v_load_low(in + i) == v);
        // Read back: the comparison's upper half is not part of the row.
        seen = seen | cv::v_load_low(out + i);
        i += 8;
    }
    any = cv::v_check_any(seen) ? 255 : 0;
#endif
    for (; i < n; ++i) {
        out[i] = in[i] == value ? 255 : 0;
        any |= out[i];
    }
    return any;
}

// out := 1 where in is not 0, else 0, for `n` bytes.
inline void OnesWhereNonZero(const std::uint8_t* in, std::uint8_t* out, int n) {
    int i = 0;
#if CV_SIMD128
    const cv::v_uint8x16 one = cv::v_setall_u8(1);
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
    for (; i + 16 <= n; i += 16) {
        cv::v_store(out + i, (cv::v_load(in + i) != zero) & one);
    }
    if (i + 8 <= n) {
        cv::v_store_low(out + i, (cv::v_load_low(in + i) != zero) & one);
        i += 8;
    }
#endif
    for (; i < n; ++i) {
        out[i] = in[i] != 0 ? 1 : 0;
    }
}

// The first x in [from, to) where p[x] is 1 and p[x - 1] is 0, or `to`
// when there is none; `from` is at least 1.
inline int NextRise(const std::uint8_t* p, int from, int to) {
    int x = from;
#if CV_SIMD128
    const cv::v_uint8x16 one = cv::v_setall_u8(1);
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
    for (; x + 16 <= to; x += 16) {
        if (cv::v_check_any((cv::v_load(p + x) == one) & (cv::v_load(p + x - 1) == zero))) {
            break;
        }
    }
#endif
    for (; x < to; ++x) {
        if (p[x] == 1 && p[x - 1] == 0) {
            return x;
        }
    }
    return to;
}

}  // namespace KX_MT_Service::byterows
