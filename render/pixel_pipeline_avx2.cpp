// AVX2 loops: eight pixels per step, in two flavours that share the keys
// and the combinations and differ in how the eight table entries arrive:
// - one gather (the "avx2" path), few instructions, fast where the
//   processor's gathers are;
// - eight scalar loads (the "avx2-nogather" path), for processors whose
//   gathers are slow (microcode against gather data sampling, several AMD
//   cores). Each load is a broadcast, which needs only a load port, and the
//   eight merge by blends, which any vector port runs, so the shuffle port
//   that the SSE2 loops crowd stays free.
// The keys are built in 32-bit lanes; the combinations are those of the SSE2
// loops on twice the lanes. The plain formulas of pixel_ops.h finish the last
// count % 8 pixels. (Two gathers per step run faster natively with channel
// keys, but qemu-i386 7.2, the 32-bit proof of this file, computes that code
// wrongly, so it stays one.) Every frame access is unaligned, as in the SSE2
// loops. In the 32-bit build the stack is realigned by the compiler wherever
// a 32-byte value is spilled, since the host gives only 4-byte alignment.
#include "render/pixel_pipeline.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include "instance/shared_fields.h"
#include "render/pixel_loops.h"
#include "render/pixel_ops.h"

// Only this file's functions may use AVX2; they are reached through a loop
// chosen after cpuid and XCR0 say the processor and the system run it.
#pragma GCC push_options
#pragma GCC target("avx2")
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#endif

namespace {

inline __m256i dwords(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
inline __m256i words(uint32_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }

// Byte `n` of each pixel moved to the bottom of its lane, the rest zero.
template <int n>
inline __m256i channel(__m256i p)
{
    constexpr char z = static_cast<char>(0x80);
    const __m256i pick = _mm256_setr_epi8(n, z, z, z, n + 4, z, z, z, n + 8, z, z, z, n + 12, z, z, z,  //
                                          n, z, z, z, n + 4, z, z, z, n + 8, z, z, z, n + 12, z, z, z);
    return _mm256_shuffle_epi8(p, pick);
}

// The channel keys also name their byte, which the loops without a gather
// pick straight from the pixels.
struct KeyRed {
    using Scalar = pixel_ops::KeyRed;
    static constexpr int byte = 2;
    static __m256i keys(__m256i p) { return channel<2>(p); }
};
struct KeyGreen {
    using Scalar = pixel_ops::KeyGreen;
    static constexpr int byte = 1;
    static __m256i keys(__m256i p) { return channel<1>(p); }
};
struct KeyBlue {
    using Scalar = pixel_ops::KeyBlue;
    static constexpr int byte = 0;
    static __m256i keys(__m256i p) { return _mm256_and_si256(p, dwords(0xFF)); }
};
// R + G + B: the bytes times (1, 1, 1, 0) summed in pairs, then the pairs
// summed by a multiply-add with (1, 1).
inline __m256i channel_sum(__m256i p)
{
    return _mm256_madd_epi16(_mm256_maddubs_epi16(p, dwords(0x00010101)), words(1));
}
struct KeyHalfSum {
    using Scalar = pixel_ops::KeyHalfSum;
    static __m256i keys(__m256i p) { return _mm256_min_epi32(_mm256_srli_epi32(channel_sum(p), 1), dwords(255)); }
};
// As in the SSE2 loops: two byte maxima leave max(B, G, R) in byte 0.
struct KeyMaxChannel {
    using Scalar = pixel_ops::KeyMaxChannel;
    static __m256i keys(__m256i p)
    {
        const __m256i pairs = _mm256_max_epu8(p, _mm256_srli_epi32(p, 8));
        return _mm256_and_si256(_mm256_max_epu8(pairs, _mm256_srli_epi32(pairs, 8)), dwords(0xFF));
    }
};
// sum / 3 as (sum * 0xAAAB) >> 17, exact for every sum below 2^16; the
// multiplier's upper 16-bit lane is 0, so the upper half stays 0.
struct KeyThirdSum {
    using Scalar = pixel_ops::KeyThirdSum;
    static __m256i keys(__m256i p) { return _mm256_srli_epi32(_mm256_mulhi_epu16(channel_sum(p), dwords(0xAAAB)), 1); }
};

struct OutReplace {
    using Scalar = pixel_ops::OutReplace;
    explicit OutReplace(uint32_t) {}
    __m256i operator()(__m256i t, __m256i) const { return t; }
};
struct OutAdditive {
    using Scalar = pixel_ops::OutAdditive;
    explicit OutAdditive(uint32_t) {}
    __m256i operator()(__m256i t, __m256i p) const { return _mm256_adds_epu8(t, p); }
};
// Colour bytes of `chosen`; top byte the OR of both where the pixel's top
// byte, read as signed, is the greater, else 0.
inline __m256i with_max_min_top(__m256i chosen, __m256i t, __m256i p)
{
    const __m256i top = _mm256_and_si256(_mm256_cmpgt_epi8(p, t), _mm256_or_si256(t, p));
    return _mm256_blendv_epi8(chosen, top, dwords(0xFF000000u));
}
struct OutMaximum {
    using Scalar = pixel_ops::OutMaximum;
    explicit OutMaximum(uint32_t) {}
    __m256i operator()(__m256i t, __m256i p) const { return with_max_min_top(_mm256_max_epu8(t, p), t, p); }
};
struct OutMinimum {
    using Scalar = pixel_ops::OutMinimum;
    explicit OutMinimum(uint32_t) {}
    __m256i operator()(__m256i t, __m256i p) const { return with_max_min_top(_mm256_min_epu8(t, p), t, p); }
};
struct OutHalf {
    using Scalar = pixel_ops::OutHalf;
    explicit OutHalf(uint32_t) {}
    __m256i operator()(__m256i t, __m256i p) const
    {
        return _mm256_sub_epi8(_mm256_avg_epu8(t, p), _mm256_and_si256(_mm256_xor_si256(t, p), _mm256_set1_epi8(1)));
    }
};
struct OutSubtractive1 {
    using Scalar = pixel_ops::OutSubtractive1;
    explicit OutSubtractive1(uint32_t) {}
    __m256i operator()(__m256i t, __m256i p) const { return _mm256_subs_epu8(p, t); }
};
struct OutSubtractive2 {
    using Scalar = pixel_ops::OutSubtractive2;
    explicit OutSubtractive2(uint32_t) {}
    __m256i operator()(__m256i t, __m256i p) const { return _mm256_subs_epu8(t, p); }
};

// Byte products in place, as in the SSE2 loops.
inline __m256i low_bytes(__m256i v) { return _mm256_and_si256(v, words(0x00FF)); }
inline __m256i high_bytes(__m256i v) { return _mm256_and_si256(v, words(0xFF00)); }
inline __m256i join_bytes(__m256i low, __m256i high) { return _mm256_or_si256(low, _mm256_slli_epi16(high, 8)); }

struct OutMultiply {
    using Scalar = pixel_ops::OutMultiply;
    explicit OutMultiply(uint32_t) {}
    __m256i operator()(__m256i t, __m256i p) const
    {
        return join_bytes(_mm256_mulhi_epu16(low_bytes(t), _mm256_slli_epi16(p, 8)),
                          _mm256_mulhi_epu16(_mm256_srli_epi16(t, 8), high_bytes(p)));
    }
};
struct OutXor {
    using Scalar = pixel_ops::OutXor;
    explicit OutXor(uint32_t) {}
    __m256i operator()(__m256i t, __m256i p) const { return _mm256_xor_si256(t, p); }
};
// ((t * L) >> 8) + ((p * (256 - L)) >> 8) with both weights below 256: the
// loop never runs this at L = 0, where the pixel stays as it is. Each weight
// goes in once, shifted up by 8, and multiplies the low bytes in place and
// the high bytes shifted down; each high half is then the quotient. Two
// weights leave registers free for the 32-bit build.
struct OutAdjustable {
    using Scalar = pixel_ops::OutAdjustable;
    explicit OutAdjustable(uint32_t level)
        : entry_weight(words(level << 8)), pixel_weight(words((256 - level) << 8))
    {
    }
    static bool changes_nothing(uint32_t level) { return level == 0; }
    __m256i operator()(__m256i t, __m256i p) const
    {
        const __m256i low = _mm256_add_epi16(_mm256_mulhi_epu16(low_bytes(t), entry_weight),
                                           _mm256_mulhi_epu16(low_bytes(p), pixel_weight));
        const __m256i high = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_srli_epi16(t, 8), entry_weight),
                                            _mm256_mulhi_epu16(_mm256_srli_epi16(p, 8), pixel_weight));
        return join_bytes(low, high);
    }
    __m256i entry_weight, pixel_weight;
};

// The eight entries by one gather.
struct Gather {
    template <class Key>
    static __m256i entries(const uint32_t* table, __m256i p)
    {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), Key::keys(p), 4);
    }
};

// Byte n of each pixel of a 128-bit half, the four of them in the half's
// low four bytes.
template <int n>
inline __m256i gathered_bytes(__m256i v)
{
    constexpr char z = static_cast<char>(0x80);
    const __m256i pick = _mm256_setr_epi8(n, n + 4, n + 8, n + 12, z, z, z, z, z, z, z, z, z, z, z, z,  //
                                          n, n + 4, n + 8, n + 12, z, z, z, z, z, z, z, z, z, z, z, z);
    return _mm256_shuffle_epi8(v, pick);
}

// One entry in every lane, by a broadcast load. As in the SSE2 loops, a
// single aligned 32-bit read gives the entry old or new, never torn; only a
// ThreadSanitizer build spells it as the atomic load it is.
inline __m256i entry(const uint32_t* table, uint32_t k)
{
#if HG_THREAD_SANITIZER
    return dwords(load_shared(table[k]));
#else
    return dwords(table[k]);
#endif
}

// The eight entries by scalar loads: the keys as bytes, four per general
// register, then a broadcast per entry blended into its lane.
struct Loads {
    template <class Key>
    static __m256i entries(const uint32_t* table, __m256i p)
    {
        __m256i bytes;
        if constexpr (requires { Key::byte; })
            bytes = gathered_bytes<Key::byte>(p);
        else
            bytes = gathered_bytes<0>(Key::keys(p));
        const uint32_t lo = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
        const uint32_t hi = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
        __m256i t = entry(table, lo & 0xFF);
        t = _mm256_blend_epi32(t, entry(table, (lo >> 8) & 0xFF), 0x02);
        t = _mm256_blend_epi32(t, entry(table, (lo >> 16) & 0xFF), 0x04);
        t = _mm256_blend_epi32(t, entry(table, lo >> 24), 0x08);
        t = _mm256_blend_epi32(t, entry(table, hi & 0xFF), 0x10);
        t = _mm256_blend_epi32(t, entry(table, (hi >> 8) & 0xFF), 0x20);
        t = _mm256_blend_epi32(t, entry(table, (hi >> 16) & 0xFF), 0x40);
        return _mm256_blend_epi32(t, entry(table, hi >> 24), 0x80);
    }
};

template <class Lookup>
struct Avx2Loop {
    template <class Key, class Out>
    struct For {
        static void run(const uint32_t* table, uint32_t* frame, int32_t count, uint32_t level)
        {
            if (changes_nothing<Out>(level))
                return;
            const Out combine(level);
            for_each_block<8>(
                0, count,
                [&](int32_t i) {
                    __m256i* at = reinterpret_cast<__m256i*>(frame + i);
                    const __m256i p = _mm256_loadu_si256(at);
                    _mm256_storeu_si256(at, combine(Lookup::template entries<Key>(table, p), p));
                },
                [&](int32_t i) {
                    const uint32_t p = frame[i];
                    frame[i] = Out::Scalar::combine(load_shared(table[Key::Scalar::key(p)]), p, level);
                });
        }
    };
};

using Keys = TypeList<KeyRed, KeyGreen, KeyBlue, KeyHalfSum, KeyMaxChannel, KeyThirdSum>;
using Outs = TypeList<OutReplace, OutAdditive, OutMaximum, OutMinimum, OutHalf, OutSubtractive1,
                      OutSubtractive2, OutMultiply, OutXor, OutAdjustable>;

constexpr PixelLoopTable kAvx2Loops = make_loop_table<Avx2Loop<Gather>::For, Keys, Outs>();
constexpr PixelLoopTable kAvx2NoGatherLoops = make_loop_table<Avx2Loop<Loads>::For, Keys, Outs>();

}  // namespace

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options

PixelLoop avx2_pixel_loop(int32_t key_mode, int32_t output_mode)
{
    return kAvx2Loops.find(key_mode, output_mode);
}

PixelLoop avx2_nogather_pixel_loop(int32_t key_mode, int32_t output_mode)
{
    return kAvx2NoGatherLoops.find(key_mode, output_mode);
}

#else

PixelLoop avx2_pixel_loop(int32_t, int32_t)
{
    return nullptr;
}

PixelLoop avx2_nogather_pixel_loop(int32_t, int32_t)
{
    return nullptr;
}

#endif
