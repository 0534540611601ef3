// SSE2 loops: eight pixels per step, as two vectors of four. The keys and the
// combination run in vector lanes; the eight table lookups are scalar loads,
// as SSE2 has no gather. Each formula mirrors its plain counterpart in
// pixel_ops.h, which also finishes the last count % 8 pixels. Frames and
// tables come from the host or the heap with no 16-byte guarantee, so every
// access is unaligned.
//
// Where the time goes: per four pixels the lookups cost four loads and three
// unpacks, the keys reach the scalar side through one or two register moves,
// and no combination uses more than one shuffle. The 32-bit build has eight
// vector registers; no loop here needs more, so none spills.
#include "render/pixel_pipeline.h"

#if defined(__i386__) || defined(__x86_64__)

#include <emmintrin.h>

#include "instance/shared_fields.h"
#include "render/pixel_loops.h"
#include "render/pixel_ops.h"

// Only this file's functions may use SSE2; the 32-bit build reaches them after
// a run-time check of the processor.
#pragma GCC push_options
#pragma GCC target("sse2")

namespace {

inline __m128i dwords(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }

// Keys of eight pixels as eight 16-bit lanes, 0-255 each. A key built in a
// 32-bit lane below 32768 packs exactly with the signed pack.
inline __m128i pack_keys(__m128i k0, __m128i k1) { return _mm_packs_epi32(k0, k1); }

struct KeyRed {
    using Scalar = pixel_ops::KeyRed;
    // The arithmetic shift keeps the top and red bytes as one signed 16-bit
    // value, which the signed pack leaves exact; the mask then drops the top.
    static __m128i keys(__m128i p0, __m128i p1)
    {
        return _mm_and_si128(_mm_packs_epi32(_mm_srai_epi32(p0, 16), _mm_srai_epi32(p1, 16)), _mm_set1_epi16(0xFF));
    }
};
struct KeyGreen {
    using Scalar = pixel_ops::KeyGreen;
    static __m128i keys(__m128i p0, __m128i p1)
    {
        const __m128i byte = dwords(0xFF);
        return pack_keys(_mm_and_si128(_mm_srli_epi32(p0, 8), byte), _mm_and_si128(_mm_srli_epi32(p1, 8), byte));
    }
};
struct KeyBlue {
    using Scalar = pixel_ops::KeyBlue;
    static __m128i keys(__m128i p0, __m128i p1)
    {
        const __m128i byte = dwords(0xFF);
        return pack_keys(_mm_and_si128(p0, byte), _mm_and_si128(p1, byte));
    }
};

// R + G + B in a 32-bit lane: blue and red as two 16-bit lanes, green added
// to the blue one, and one multiply-add of the pair by (1, 1).
inline __m128i channel_sum(__m128i p)
{
    const __m128i blue_red = _mm_and_si128(p, dwords(0x00FF00FF));
    const __m128i green = _mm_and_si128(_mm_srli_epi32(p, 8), dwords(0xFF));
    return _mm_madd_epi16(_mm_add_epi16(blue_red, green), _mm_set1_epi16(1));
}
inline __m128i channel_sums(__m128i p0, __m128i p1) { return pack_keys(channel_sum(p0), channel_sum(p1)); }

struct KeyHalfSum {
    using Scalar = pixel_ops::KeyHalfSum;
    static __m128i keys(__m128i p0, __m128i p1)
    {
        return _mm_min_epi16(_mm_srli_epi16(channel_sums(p0, p1), 1), _mm_set1_epi16(255));
    }
};
// The largest of three unsigned bytes: byte 0 of max(p, p >> 8) is max(B, G)
// and byte 1 is max(G, R); one more max of that with itself shifted by a byte
// leaves max(B, G, R) in byte 0.
inline __m128i max_channel(__m128i p)
{
    const __m128i pairs = _mm_max_epu8(p, _mm_srli_epi32(p, 8));
    return _mm_and_si128(_mm_max_epu8(pairs, _mm_srli_epi32(pairs, 8)), dwords(0xFF));
}
struct KeyMaxChannel {
    using Scalar = pixel_ops::KeyMaxChannel;
    static __m128i keys(__m128i p0, __m128i p1) { return pack_keys(max_channel(p0), max_channel(p1)); }
};
// sum / 3 as (sum * 0xAAAB) >> 17, exact for every sum below 2^16.
struct KeyThirdSum {
    using Scalar = pixel_ops::KeyThirdSum;
    static __m128i keys(__m128i p0, __m128i p1)
    {
        return _mm_srli_epi16(_mm_mulhi_epu16(channel_sums(p0, p1), _mm_set1_epi16(static_cast<short>(0xAAAB))), 1);
    }
};

// Four table entries as one vector: scalar loads straight into vector
// registers, then three unpacks.
// One entry into the low lane. The settings dialog may be re-baking the table
// meanwhile: a single aligned 32-bit move reads the entry old or new, never
// torn. Spelt as an atomic load, the compiler could no longer fold the read
// into the vector move and the cheap loops would run at half speed (measured),
// so only a ThreadSanitizer build spells it so, to let the sanitizer judge
// everything around it.
inline __m128i entry(const uint32_t* table, uint32_t k)
{
#if HG_THREAD_SANITIZER
    return _mm_cvtsi32_si128(static_cast<int>(load_shared(table[k])));
#else
    return _mm_cvtsi32_si128(static_cast<int>(table[k]));
#endif
}

inline __m128i entries(const uint32_t* table, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    const __m128i ab = _mm_unpacklo_epi32(entry(table, a), entry(table, b));
    const __m128i cd = _mm_unpacklo_epi32(entry(table, c), entry(table, d));
    return _mm_unpacklo_epi64(ab, cd);
}

// The entries for eight keys in 16-bit lanes, pixels 0-3 into t0 and 4-7
// into t1. The keys cross to the scalar side in as few moves as the build
// allows: two 64-bit moves, or in 32-bit code two moves of four keys packed
// to bytes.
inline void look_up(const uint32_t* table, __m128i keys, __m128i& t0, __m128i& t1)
{
#if defined(__x86_64__)
    const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(keys));
    const uint64_t hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(keys, keys)));
    t0 = entries(table, lo & 0xFFFF, (lo >> 16) & 0xFFFF, (lo >> 32) & 0xFFFF, lo >> 48);
    t1 = entries(table, hi & 0xFFFF, (hi >> 16) & 0xFFFF, (hi >> 32) & 0xFFFF, hi >> 48);
#else
    const __m128i bytes = _mm_packus_epi16(keys, keys);
    const uint32_t lo = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
    const uint32_t hi = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_epi64(bytes, 32)));
    t0 = entries(table, lo & 0xFF, (lo >> 8) & 0xFF, (lo >> 16) & 0xFF, lo >> 24);
    t1 = entries(table, hi & 0xFF, (hi >> 8) & 0xFF, (hi >> 16) & 0xFF, hi >> 24);
#endif
}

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

// The colour bytes of `chosen` (the unsigned byte max or min of t and p) and
// the shared top-byte rule: with both top bytes signed, the OR of the two
// where the pixel's is greater, else 0. The signed byte compare is wrong on
// the colour bytes, which the mask drops.
inline __m128i with_max_min_top(__m128i chosen, __m128i t, __m128i p)
{
    const __m128i top = _mm_and_si128(_mm_cmpgt_epi8(p, t), _mm_or_si128(t, p));
    return _mm_or_si128(_mm_and_si128(chosen, dwords(0x00FFFFFF)), _mm_and_si128(top, dwords(0xFF000000u)));
}
struct OutMaximum {
    using Scalar = pixel_ops::OutMaximum;
    explicit OutMaximum(uint32_t) {}
    __m128i operator()(__m128i t, __m128i p) const { return with_max_min_top(_mm_max_epu8(t, p), t, p); }
};
struct OutMinimum {
    using Scalar = pixel_ops::OutMinimum;
    explicit OutMinimum(uint32_t) {}
    __m128i operator()(__m128i t, __m128i p) const { return with_max_min_top(_mm_min_epu8(t, p), t, p); }
};
// (t + p) / 2: the byte average rounds up, so take back the low bit of the
// sum where it is set.
struct OutHalf {
    using Scalar = pixel_ops::OutHalf;
    explicit OutHalf(uint32_t) {}
    __m128i operator()(__m128i t, __m128i p) const
    {
        return _mm_sub_epi8(_mm_avg_epu8(t, p), _mm_and_si128(_mm_xor_si128(t, p), _mm_set1_epi8(1)));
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

// Byte products without widening: in each 16-bit lane, (a * b) >> 8 of the
// low bytes is the high half of a * (b << 8), and of the high bytes the high
// half of (a >> 8) * (b & 0xFF00). Every quotient stays below 256, so the
// two halves join with a shift and an OR.
inline __m128i low_bytes(__m128i v) { return _mm_and_si128(v, _mm_set1_epi16(0x00FF)); }
inline __m128i high_bytes(__m128i v) { return _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF00))); }
inline __m128i join_bytes(__m128i low, __m128i high) { return _mm_or_si128(low, _mm_slli_epi16(high, 8)); }

// (t * p) >> 8
struct OutMultiply {
    using Scalar = pixel_ops::OutMultiply;
    explicit OutMultiply(uint32_t) {}
    __m128i operator()(__m128i t, __m128i p) const
    {
        return join_bytes(_mm_mulhi_epu16(low_bytes(t), _mm_slli_epi16(p, 8)),
                          _mm_mulhi_epu16(_mm_srli_epi16(t, 8), high_bytes(p)));
    }
};
struct OutXor {
    using Scalar = pixel_ops::OutXor;
    explicit OutXor(uint32_t) {}
    __m128i operator()(__m128i t, __m128i p) const { return _mm_xor_si128(t, p); }
};
// ((t * L) >> 8) + ((p * (256 - L)) >> 8) with both weights below 256: the
// loop never runs this at L = 0, where the pixel stays as it is. Each weight
// goes in once, shifted up by 8, and multiplies the low bytes in place and
// the high bytes shifted down; each high half is then the quotient. Two
// weights leave registers free for the 32-bit build.
struct OutAdjustable {
    using Scalar = pixel_ops::OutAdjustable;
    explicit OutAdjustable(uint32_t level)
        : entry_weight(_mm_set1_epi16(static_cast<short>(level << 8))),
          pixel_weight(_mm_set1_epi16(static_cast<short>((256 - level) << 8)))
    {
    }
    static bool changes_nothing(uint32_t level) { return level == 0; }
    __m128i operator()(__m128i t, __m128i p) const
    {
        const __m128i low = _mm_add_epi16(_mm_mulhi_epu16(low_bytes(t), entry_weight),
                                           _mm_mulhi_epu16(low_bytes(p), pixel_weight));
        const __m128i high = _mm_add_epi16(_mm_mulhi_epu16(_mm_srli_epi16(t, 8), entry_weight),
                                            _mm_mulhi_epu16(_mm_srli_epi16(p, 8), pixel_weight));
        return join_bytes(low, high);
    }
    __m128i entry_weight, pixel_weight;
};

template <class Key, class Out>
struct Sse2Loop {
    static void run(const uint32_t* table, uint32_t* frame, int32_t count, uint32_t level)
    {
        if (changes_nothing<Out>(level))
            return;
        const Out combine(level);
        for_each_block<8>(
            0, count,
            [&](int32_t i) {
                __m128i* at = reinterpret_cast<__m128i*>(frame + i);
                const __m128i p0 = _mm_loadu_si128(at);
                const __m128i p1 = _mm_loadu_si128(at + 1);
                __m128i t0, t1;
                look_up(table, Key::keys(p0, p1), t0, t1);
                _mm_storeu_si128(at, combine(t0, p0));
                _mm_storeu_si128(at + 1, combine(t1, p1));
            },
            [&](int32_t i) {
                const uint32_t p = frame[i];
                frame[i] = Out::Scalar::combine(load_shared(table[Key::Scalar::key(p)]), p, level);
            });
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
