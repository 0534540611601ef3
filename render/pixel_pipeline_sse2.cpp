// SSE2 loops: four pixels per step. The keys and the combination run in
// vector lanes; the four table lookups stay scalar, as SSE2 has no gather.
// Each formula mirrors its plain counterpart in pixel_ops.h, which also
// finishes the last count % 4 pixels. Frames and tables come from the host or
// the heap with no 16-byte guarantee, so every access is unaligned.
#include "render/pixel_pipeline.h"

#if defined(__i386__) || defined(__x86_64__)

#include <emmintrin.h>

#include "render/pixel_loops.h"
#include "render/pixel_ops.h"

// Only this file's functions may use SSE2; the 32-bit build reaches them after
// a run-time check of the processor.
#pragma GCC push_options
#pragma GCC target("sse2")

namespace {

inline __m128i low_byte(__m128i v) { return _mm_and_si128(v, _mm_set1_epi32(0xFF)); }
inline __m128i red4(__m128i p) { return low_byte(_mm_srli_epi32(p, 16)); }
inline __m128i green4(__m128i p) { return low_byte(_mm_srli_epi32(p, 8)); }
inline __m128i blue4(__m128i p) { return low_byte(p); }
inline __m128i channel_sum4(__m128i p) { return _mm_add_epi32(_mm_add_epi32(red4(p), green4(p)), blue4(p)); }

// Keys, one per 32-bit lane. Every lane value stays below 32768 with a zero
// upper half, so the signed 16-bit min/max order them correctly.
struct KeyRed {
    using Scalar = pixel_ops::KeyRed;
    static __m128i keys(__m128i p) { return red4(p); }
};
struct KeyGreen {
    using Scalar = pixel_ops::KeyGreen;
    static __m128i keys(__m128i p) { return green4(p); }
};
struct KeyBlue {
    using Scalar = pixel_ops::KeyBlue;
    static __m128i keys(__m128i p) { return blue4(p); }
};
struct KeyHalfSum {
    using Scalar = pixel_ops::KeyHalfSum;
    static __m128i keys(__m128i p) { return _mm_min_epi16(_mm_srli_epi32(channel_sum4(p), 1), _mm_set1_epi32(255)); }
};
struct KeyMaxChannel {
    using Scalar = pixel_ops::KeyMaxChannel;
    static __m128i keys(__m128i p) { return _mm_max_epi16(_mm_max_epi16(red4(p), green4(p)), blue4(p)); }
};
// sum / 3 as (sum * 0xAAAB) >> 17, exact for every sum below 2^16.
struct KeyThirdSum {
    using Scalar = pixel_ops::KeyThirdSum;
    static __m128i keys(__m128i p)
    {
        return _mm_srli_epi32(_mm_mulhi_epu16(channel_sum4(p), _mm_set1_epi32(0xAAAB)), 1);
    }
};

// Combinations. Each takes the adjust level once, before the loop.
struct OutReplace {
    using Scalar = pixel_ops::OutReplace;
    explicit OutReplace(uint32_t) {}
    __m128i operator()(__m128i t, __m128i) const { return t; }
};
struct OutAdditive {
    using Scalar = pixel_ops::OutAdditive;
    explicit OutAdditive(uint32_t) {}
    __m128i operator()(__m128i t, __m128i p) const { return _mm_adds_epu8(t, p); }
};

// Byte mask of "pixel greater": the color bytes are XORed with 0x80 so a signed
// comparison orders them as unsigned; the top byte is compared as signed.
inline __m128i pixel_greater(__m128i t, __m128i p)
{
    const __m128i bias = _mm_set1_epi32(0x00808080);
    return _mm_cmpgt_epi8(_mm_xor_si128(p, bias), _mm_xor_si128(t, bias));
}
// Color bytes from `chosen`; top byte the OR of both where the pixel's is greater.
inline __m128i with_max_min_top(__m128i chosen, __m128i greater, __m128i t, __m128i p)
{
    const __m128i top = _mm_and_si128(greater, _mm_or_si128(t, p));
    return _mm_or_si128(_mm_and_si128(chosen, _mm_set1_epi32(0x00FFFFFF)),
                        _mm_and_si128(top, _mm_set1_epi32(static_cast<int>(0xFF000000u))));
}
struct OutMaximum {
    using Scalar = pixel_ops::OutMaximum;
    explicit OutMaximum(uint32_t) {}
    __m128i operator()(__m128i t, __m128i p) const
    {
        const __m128i greater = pixel_greater(t, p);
        return with_max_min_top(_mm_or_si128(_mm_and_si128(greater, p), _mm_andnot_si128(greater, t)), greater, t, p);
    }
};
struct OutMinimum {
    using Scalar = pixel_ops::OutMinimum;
    explicit OutMinimum(uint32_t) {}
    __m128i operator()(__m128i t, __m128i p) const
    {
        const __m128i greater = pixel_greater(t, p);
        return with_max_min_top(_mm_or_si128(_mm_and_si128(greater, t), _mm_andnot_si128(greater, p)), greater, t, p);
    }
};
// (t + p) / 2 without widening: (t & p) + ((t ^ p) >> 1). _mm_avg_epu8 would
// round up.
struct OutHalf {
    using Scalar = pixel_ops::OutHalf;
    explicit OutHalf(uint32_t) {}
    __m128i operator()(__m128i t, __m128i p) const
    {
        const __m128i half_diff = _mm_and_si128(_mm_srli_epi16(_mm_xor_si128(t, p), 1), _mm_set1_epi8(0x7F));
        return _mm_add_epi8(_mm_and_si128(t, p), half_diff);
    }
};
struct OutSubtractive1 {
    using Scalar = pixel_ops::OutSubtractive1;
    explicit OutSubtractive1(uint32_t) {}
    __m128i operator()(__m128i t, __m128i p) const { return _mm_subs_epu8(p, t); }
};
struct OutSubtractive2 {
    using Scalar = pixel_ops::OutSubtractive2;
    explicit OutSubtractive2(uint32_t) {}
    __m128i operator()(__m128i t, __m128i p) const { return _mm_subs_epu8(t, p); }
};

// Bytes widened to 16-bit lanes, and (a * b) >> 8 on such lanes: products of
// a byte and a weight up to 256 are at most 65280 and fit an unsigned lane.
inline __m128i widen_lo(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i widen_hi(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
inline __m128i mul_shift8(__m128i a, __m128i b) { return _mm_srli_epi16(_mm_mullo_epi16(a, b), 8); }

// (t * p) >> 8
struct OutMultiply {
    using Scalar = pixel_ops::OutMultiply;
    explicit OutMultiply(uint32_t) {}
    __m128i operator()(__m128i t, __m128i p) const
    {
        return _mm_packus_epi16(mul_shift8(widen_lo(t), widen_lo(p)), mul_shift8(widen_hi(t), widen_hi(p)));
    }
};
struct OutXor {
    using Scalar = pixel_ops::OutXor;
    explicit OutXor(uint32_t) {}
    __m128i operator()(__m128i t, __m128i p) const { return _mm_xor_si128(t, p); }
};
// ((t * L) >> 8) + ((p * (256 - L)) >> 8); at most 255 for L up to 255.
struct OutAdjustable {
    using Scalar = pixel_ops::OutAdjustable;
    explicit OutAdjustable(uint32_t level)
        : entry_weight(_mm_set1_epi16(static_cast<short>(level))),
          pixel_weight(_mm_set1_epi16(static_cast<short>(256 - level)))
    {
    }
    __m128i operator()(__m128i t, __m128i p) const
    {
        const __m128i lo = _mm_add_epi16(mul_shift8(widen_lo(t), entry_weight), mul_shift8(widen_lo(p), pixel_weight));
        const __m128i hi = _mm_add_epi16(mul_shift8(widen_hi(t), entry_weight), mul_shift8(widen_hi(p), pixel_weight));
        return _mm_packus_epi16(lo, hi);
    }
    __m128i entry_weight, pixel_weight;
};

template <class Key, class Out>
struct Sse2Loop {
    static void run(const uint32_t* table, uint32_t* frame, int32_t count, uint32_t level)
    {
        const Out combine(level);
        int32_t i = 0;
        for (; i + 4 <= count; i += 4) {
            __m128i* at = reinterpret_cast<__m128i*>(frame + i);
            const __m128i p = _mm_loadu_si128(at);
            const __m128i k = Key::keys(p);
            const __m128i t = _mm_setr_epi32(
                static_cast<int>(table[_mm_extract_epi16(k, 0)]), static_cast<int>(table[_mm_extract_epi16(k, 2)]),
                static_cast<int>(table[_mm_extract_epi16(k, 4)]), static_cast<int>(table[_mm_extract_epi16(k, 6)]));
            _mm_storeu_si128(at, combine(t, p));
        }
        for (; i < count; ++i) {
            const uint32_t p = frame[i];
            frame[i] = Out::Scalar::combine(table[Key::Scalar::key(p)], p, level);
        }
    }
};

using Keys = TypeList<KeyRed, KeyGreen, KeyBlue, KeyHalfSum, KeyMaxChannel, KeyThirdSum>;
using Outs = TypeList<OutReplace, OutAdditive, OutMaximum, OutMinimum, OutHalf, OutSubtractive1,
                      OutSubtractive2, OutMultiply, OutXor, OutAdjustable>;

constexpr PixelLoopTable kSse2Loops = make_loop_table<Sse2Loop, Keys, Outs>();

}  // namespace

#pragma GCC pop_options

PixelLoop sse2_pixel_loop(int32_t key_mode, int32_t output_mode)
{
    return kSse2Loops.find(key_mode, output_mode);
}

#else

PixelLoop sse2_pixel_loop(int32_t, int32_t)
{
    return nullptr;
}

#endif
