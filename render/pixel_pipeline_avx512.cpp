// AVX-512 loops (F, BW, VL and VBMI): 64 pixels per step, and no table load
// per pixel. Each call first splits the table into its four byte planes
// (plane b holds byte b of all 256 entries, 256 bytes, four registers' worth).
// A step packs the 64 keys into one register of bytes and looks each plane
// up with two-table byte permutes (vpermi2b), 128 entries at a time: the
// permute of the upper half writes the bytes whose key has its top bit set,
// the one of the lower half the others, so no blend is needed. Interleaving
// the four looked-up planes back into 32-bit entries takes eight unpacks;
// the keys are packed in the order that makes those unpacks come out in
// pixel order. The combinations are those of the AVX2 loops on 16 lanes,
// with byte masks where AVX2 needs extra instructions; each mirrors its
// plain formula in pixel_ops.h.
//
// 32-bit code has eight vector registers: the planes stay in memory (on the
// stack, realigned to 64 bytes) and enter the permutes as memory operands.
// The pixels pass in chunks, a key's lookup then an output's combination
// (see run_chunks), so each exists once rather than once per pair. The last
// count % 64 pixels are copied into a block of 64 by masked loads, go
// through the same code, and are written back by masked stores.
//
// The entries are read once per call, by the 64-byte loads of the split:
// each aligned entry lies within one cache line and is read whole, so a
// table re-baked meanwhile gives old or new entries, never torn ones.
#include "render/pixel_pipeline.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include "instance/shared_fields.h"
#include "render/pixel_loops.h"

// Only this file's functions may use AVX-512; they are reached through a loop
// chosen after cpuid and XCR0 say the processor and the system run it.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi")
// GCC 12's AVX-512 headers start many intrinsics from a self-initialised
// "undefined" register, which its own warning then takes for a read of an
// uninitialised value.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))), apply_to = function)
#endif

namespace {

struct alignas(64) ByteIndex {
    uint8_t byte[64];
};

// Byte j of a step's key register, in 128-bit lane L = j / 16, at r = j / 4 % 4
// and q = j % 4, is the key of pixel 16 r + 4 L + q: the unpacks that
// interleave the planes then leave pixels 16 r to 16 r + 15 in register r.
// The index picks byte n of that pixel from a pair of pixel registers (r even
// from the first, odd from the second); the same index serves both pairs.
constexpr ByteIndex pack_index(int n)
{
    ByteIndex index{};
    for (int j = 0; j < 64; ++j) {
        const int lane = j / 16, r = j / 4 % 4, q = j % 4;
        index.byte[j] = static_cast<uint8_t>((r & 1) * 64 + 16 * lane + 4 * q + n);
    }
    return index;
}
constexpr ByteIndex kPackIndex[4] = {pack_index(0), pack_index(1), pack_index(2), pack_index(3)};
// The bytes of a key register that come from pixel registers 2 and 3.
constexpr __mmask64 kUpperPair = 0xFF00FF00FF00FF00ull;

// Byte n of each of 64 pixels, in the order above.
template <int n>
inline __m512i pack_bytes(__m512i p0, __m512i p1, __m512i p2, __m512i p3)
{
    const __m512i index = _mm512_load_si512(kPackIndex[n].byte);
    return _mm512_mask_blend_epi8(kUpperPair, _mm512_permutex2var_epi8(p0, index, p1),
                                  _mm512_permutex2var_epi8(p2, index, p3));
}

inline __m512i dwords(uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
inline __m512i words(uint32_t v) { return _mm512_set1_epi16(static_cast<short>(v)); }

// Keys of 64 pixels as bytes. The channel keys pick their byte; the others
// compute a key in each 32-bit lane, as the AVX2 loops do, and pack byte 0.
template <int n>
struct ChannelKey {
    static __m512i keys(__m512i p0, __m512i p1, __m512i p2, __m512i p3) { return pack_bytes<n>(p0, p1, p2, p3); }
};
using KeyRed = ChannelKey<2>;
using KeyGreen = ChannelKey<1>;
using KeyBlue = ChannelKey<0>;

template <class Lane>
struct LaneKey {
    static __m512i keys(__m512i p0, __m512i p1, __m512i p2, __m512i p3)
    {
        return pack_bytes<0>(Lane::key(p0), Lane::key(p1), Lane::key(p2), Lane::key(p3));
    }
};
// R + G + B: the bytes times (1, 1, 1, 0) summed in pairs, the pairs summed.
inline __m512i channel_sum(__m512i p)
{
    return _mm512_madd_epi16(_mm512_maddubs_epi16(p, dwords(0x00010101)), words(1));
}
struct HalfSumLane {
    static __m512i key(__m512i p) { return _mm512_min_epu32(_mm512_srli_epi32(channel_sum(p), 1), dwords(255)); }
};
// Two byte maxima leave max(B, G, R) in byte 0.
struct MaxChannelLane {
    static __m512i key(__m512i p)
    {
        const __m512i pairs = _mm512_max_epu8(p, _mm512_srli_epi32(p, 8));
        return _mm512_max_epu8(pairs, _mm512_srli_epi32(pairs, 8));
    }
};
// sum / 3 as (sum * 0xAAAB) >> 17, exact for every sum below 2^16.
struct ThirdSumLane {
    static __m512i key(__m512i p) { return _mm512_srli_epi32(_mm512_mulhi_epu16(channel_sum(p), dwords(0xAAAB)), 1); }
};
using KeyHalfSum = LaneKey<HalfSumLane>;
using KeyMaxChannel = LaneKey<MaxChannelLane>;
using KeyThirdSum = LaneKey<ThirdSumLane>;

// The table's byte planes, built once per call from one read of each entry.
struct alignas(64) Planes {
    uint8_t byte[4][256];
};

// Groups the bytes of 16 entries by plane: byte b of entry i goes to byte
// 16 b + i, so 128-bit lane b holds plane b.
constexpr ByteIndex split_index()
{
    ByteIndex index{};
    for (int j = 0; j < 64; ++j)
        index.byte[j] = static_cast<uint8_t>(4 * (j % 16) + j / 16);
    return index;
}
constexpr ByteIndex kSplitIndex = split_index();

// Once per call, shared by all loops.
[[gnu::noinline]] void split_planes(const uint32_t* table, Planes& planes)
{
#if HG_THREAD_SANITIZER
    // The sanitizer sees only reads spelt as atomic ones.
    alignas(64) uint32_t copy[256];
    for (int k = 0; k < 256; ++k)
        copy[k] = load_shared(table[k]);
    table = copy;
#endif
    const __m512i index = _mm512_load_si512(kSplitIndex.byte);
    for (int c = 0; c < 16; ++c) {
        const __m512i grouped = _mm512_permutexvar_epi8(index, _mm512_loadu_si512(table + 16 * c));
        _mm_store_si128(reinterpret_cast<__m128i*>(planes.byte[0] + 16 * c), _mm512_castsi512_si128(grouped));
        _mm_store_si128(reinterpret_cast<__m128i*>(planes.byte[1] + 16 * c), _mm512_extracti32x4_epi32(grouped, 1));
        _mm_store_si128(reinterpret_cast<__m128i*>(planes.byte[2] + 16 * c), _mm512_extracti32x4_epi32(grouped, 2));
        _mm_store_si128(reinterpret_cast<__m128i*>(planes.byte[3] + 16 * c), _mm512_extracti32x4_epi32(grouped, 3));
    }
}

// Byte `keys[j]` of one plane for each j: entries 128-255 where the key's top
// bit is set, then entries 0-127 into the other bytes, which until then still
// hold their keys.
inline __m512i look_up(const uint8_t* plane, __m512i keys, __mmask64 upper)
{
    const __m512i* half = reinterpret_cast<const __m512i*>(plane);
    const __m512i bytes = _mm512_mask2_permutex2var_epi8(_mm512_load_si512(half + 2), keys, upper,
                                                         _mm512_load_si512(half + 3));
    return _mm512_mask2_permutex2var_epi8(_mm512_load_si512(half), bytes, _knot_mask64(upper),
                                          _mm512_load_si512(half + 1));
}

struct OutReplace {
    explicit OutReplace(uint32_t) {}
    __m512i operator()(__m512i t, __m512i) const { return t; }
};
struct OutAdditive {
    explicit OutAdditive(uint32_t) {}
    __m512i operator()(__m512i t, __m512i p) const { return _mm512_adds_epu8(t, p); }
};
constexpr __mmask64 kTopBytes = 0x8888888888888888ull;
// `colour` with a top byte of 0; the top byte becomes the OR of both where
// the pixel's, read as signed, is the greater.
inline __m512i with_max_min_top(__m512i colour, __m512i t, __m512i p)
{
    return _mm512_mask_mov_epi8(colour, _mm512_mask_cmpgt_epi8_mask(kTopBytes, p, t), _mm512_or_si512(t, p));
}
struct OutMaximum {
    explicit OutMaximum(uint32_t) {}
    __m512i operator()(__m512i t, __m512i p) const
    {
        return with_max_min_top(_mm512_maskz_max_epu8(~kTopBytes, t, p), t, p);
    }
};
struct OutMinimum {
    explicit OutMinimum(uint32_t) {}
    __m512i operator()(__m512i t, __m512i p) const
    {
        return with_max_min_top(_mm512_maskz_min_epu8(~kTopBytes, t, p), t, p);
    }
};
// The rounded-up average less the bit it rounded by: (t ^ p) & 1.
struct OutHalf {
    explicit OutHalf(uint32_t) {}
    __m512i operator()(__m512i t, __m512i p) const
    {
        return _mm512_sub_epi8(_mm512_avg_epu8(t, p), _mm512_ternarylogic_epi32(t, p, dwords(0x01010101), 0x28));
    }
};
struct OutSubtractive1 {
    explicit OutSubtractive1(uint32_t) {}
    __m512i operator()(__m512i t, __m512i p) const { return _mm512_subs_epu8(p, t); }
};
struct OutSubtractive2 {
    explicit OutSubtractive2(uint32_t) {}
    __m512i operator()(__m512i t, __m512i p) const { return _mm512_subs_epu8(t, p); }
};

// Byte products in place, as in the AVX2 loops.
inline __m512i low_bytes(__m512i v) { return _mm512_and_si512(v, words(0x00FF)); }
inline __m512i high_bytes(__m512i v) { return _mm512_and_si512(v, words(0xFF00)); }
inline __m512i join_bytes(__m512i low, __m512i high) { return _mm512_or_si512(low, _mm512_slli_epi16(high, 8)); }

struct OutMultiply {
    explicit OutMultiply(uint32_t) {}
    __m512i operator()(__m512i t, __m512i p) const
    {
        return join_bytes(_mm512_mulhi_epu16(low_bytes(t), _mm512_slli_epi16(p, 8)),
                          _mm512_mulhi_epu16(_mm512_srli_epi16(t, 8), high_bytes(p)));
    }
};
struct OutXor {
    explicit OutXor(uint32_t) {}
    __m512i operator()(__m512i t, __m512i p) const { return _mm512_xor_si512(t, p); }
};
// As in the AVX2 loops: each weight shifted up by 8, the quotients in the
// high halves of the products; never run at L = 0.
struct OutAdjustable {
    explicit OutAdjustable(uint32_t level)
        : entry_weight(words(level << 8)), pixel_weight(words((256 - level) << 8))
    {
    }
    static bool changes_nothing(uint32_t level) { return level == 0; }
    __m512i operator()(__m512i t, __m512i p) const
    {
        const __m512i low = _mm512_add_epi16(_mm512_mulhi_epu16(low_bytes(t), entry_weight),
                                             _mm512_mulhi_epu16(low_bytes(p), pixel_weight));
        const __m512i high = _mm512_add_epi16(_mm512_mulhi_epu16(_mm512_srli_epi16(t, 8), entry_weight),
                                              _mm512_mulhi_epu16(_mm512_srli_epi16(p, 8), pixel_weight));
        return join_bytes(low, high);
    }
    __m512i entry_weight, pixel_weight;
};

// The first n of 16 lanes.
inline __mmask16 first_lanes(int32_t n)
{
    return static_cast<__mmask16>(n >= 16 ? 0xFFFF : n <= 0 ? 0 : (1u << n) - 1);
}

// The last `left` (1-63) pixels into a block of 64, and back; shared by all
// loops, as they run once per call.
[[gnu::noinline]] void copy_tail_in(uint32_t* block, const uint32_t* frame, int32_t left)
{
    for (int r = 0; r < 4; ++r)
        _mm512_storeu_si512(block + 16 * r, _mm512_maskz_loadu_epi32(first_lanes(left - 16 * r), frame + 16 * r));
}
[[gnu::noinline]] void copy_tail_out(uint32_t* frame, const uint32_t* block, int32_t left)
{
    for (int r = 0; r < 4; ++r)
        _mm512_mask_storeu_epi32(frame + 16 * r, first_lanes(left - 16 * r), _mm512_loadu_si512(block + 16 * r));
}

// The entries of `blocks` runs of 64 pixels, written to `entries` (which
// may be the pixels themselves).
using LookUpBlocks = void (*)(const Planes& planes, const uint32_t* pixels, uint32_t* entries, int32_t blocks);
// `vectors` runs of 16 pixels combined with their entries in place.
using CombineVectors = void (*)(const uint32_t* entries, uint32_t* pixels, int32_t vectors, uint32_t level);

template <class Key>
void look_up_blocks(const Planes& planes, const uint32_t* pixels, uint32_t* entries, int32_t blocks)
{
    for (int32_t b = 0; b < blocks; ++b, pixels += 64, entries += 64) {
        const __m512i* const p = reinterpret_cast<const __m512i*>(pixels);
        const __m512i keys =
            Key::keys(_mm512_loadu_si512(p), _mm512_loadu_si512(p + 1), _mm512_loadu_si512(p + 2), _mm512_loadu_si512(p + 3));
        const __mmask64 upper = _mm512_movepi8_mask(keys);
        // Hidden from the optimiser, which would otherwise hoist the planes'
        // sixteen loads out of the loop and, short of registers, copy them
        // to another place on the stack.
        const Planes* in_memory = &planes;
        __asm__("" : "+r"(in_memory));
        const __m512i b0 = look_up(in_memory->byte[0], keys, upper);
        const __m512i b1 = look_up(in_memory->byte[1], keys, upper);
        const __m512i low01 = _mm512_unpacklo_epi8(b0, b1), high01 = _mm512_unpackhi_epi8(b0, b1);
        const __m512i b2 = look_up(in_memory->byte[2], keys, upper);
        const __m512i b3 = look_up(in_memory->byte[3], keys, upper);
        const __m512i low23 = _mm512_unpacklo_epi8(b2, b3), high23 = _mm512_unpackhi_epi8(b2, b3);
        __m512i* const e = reinterpret_cast<__m512i*>(entries);
        _mm512_storeu_si512(e, _mm512_unpacklo_epi16(low01, low23));
        _mm512_storeu_si512(e + 1, _mm512_unpackhi_epi16(low01, low23));
        _mm512_storeu_si512(e + 2, _mm512_unpacklo_epi16(high01, high23));
        _mm512_storeu_si512(e + 3, _mm512_unpackhi_epi16(high01, high23));
    }
}

template <class Out>
void combine_vectors(const uint32_t* entries, uint32_t* pixels, int32_t vectors, uint32_t level)
{
    const Out combine(level);
    const __m512i* const e = reinterpret_cast<const __m512i*>(entries);
    __m512i* const p = reinterpret_cast<__m512i*>(pixels);
    for (int32_t v = 0; v < vectors; ++v)
        _mm512_storeu_si512(p + v, combine(_mm512_load_si512(e + v), _mm512_loadu_si512(p + v)));
}

// The pixels pass in chunks: the entries of a chunk into a buffer that stays
// in the first-level cache, then the combination over the chunk. So each
// key's lookup and each output's combination exist once, not once per pair:
// a sixth of the code, and the lookup's shuffles, which bound the speed,
// are the same either way. Replace has no combination: the entries go
// straight over the pixels. Shared by all loops; the last, partial block
// runs in `spare`, and counting down what is left keeps every index below
// count.
[[gnu::noinline]] void run_chunks(LookUpBlocks look_up_blocks, CombineVectors combine_vectors, const uint32_t* table,
                                  uint32_t* frame, int32_t count, uint32_t level)
{
    constexpr int32_t kChunkBlocks = 8;
    Planes planes;
    split_planes(table, planes);
    alignas(64) uint32_t entries[64 * kChunkBlocks];
    uint32_t spare[64];
    for (int32_t left = count; left > 0;) {
        if (left < 64) {
            copy_tail_in(spare, frame, left);
            look_up_blocks(planes, spare, combine_vectors ? entries : spare, 1);
            if (combine_vectors)
                combine_vectors(entries, spare, 4, level);
            copy_tail_out(frame, spare, left);
            return;
        }
        const int32_t blocks = left / 64 < kChunkBlocks ? left / 64 : kChunkBlocks;
        if (combine_vectors) {
            look_up_blocks(planes, frame, entries, blocks);
            combine_vectors(entries, frame, 4 * blocks, level);
        } else {
            look_up_blocks(planes, frame, frame, blocks);
        }
        frame += 64 * blocks;
        left -= 64 * blocks;
    }
}

template <class Out>
constexpr CombineVectors kCombine = combine_vectors<Out>;
template <>
constexpr CombineVectors kCombine<OutReplace> = nullptr;

template <class Key, class Out>
struct Avx512Loop {
    static void run(const uint32_t* table, uint32_t* frame, int32_t count, uint32_t level)
    {
        if (count > 0 && !changes_nothing<Out>(level))
            run_chunks(look_up_blocks<Key>, kCombine<Out>, table, frame, count, level);
    }
};

using Keys = TypeList<KeyRed, KeyGreen, KeyBlue, KeyHalfSum, KeyMaxChannel, KeyThirdSum>;
using Outs = TypeList<OutReplace, OutAdditive, OutMaximum, OutMinimum, OutHalf, OutSubtractive1,
                      OutSubtractive2, OutMultiply, OutXor, OutAdjustable>;

constexpr PixelLoopTable kAvx512Loops = make_loop_table<Avx512Loop, Keys, Outs>();

}  // namespace

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options

PixelLoop avx512_pixel_loop(int32_t key_mode, int32_t output_mode)
{
    return kAvx512Loops.find(key_mode, output_mode);
}

#else

PixelLoop avx512_pixel_loop(int32_t, int32_t)
{
    return nullptr;
}

#endif
