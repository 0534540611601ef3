// Second stage of every frame: each pixel gets a key 0-255, the frame table's
// entry for that key, and the combination of entry and pixel.
#pragma once

#include <cstdint>

#include "maps/map_point.h"

enum KeyMode : int32_t {
    kKeyRed = 0,
    kKeyGreen = 1,
    kKeyBlue = 2,
    kKeyHalfSum = 3,     // (R+G+B)/2, limited to 255
    kKeyMaxChannel = 4,
    kKeyThirdSum = 5,    // (R+G+B)/3
};
constexpr int32_t kKeyModeCount = 6;

enum OutputMode : int32_t {
    kOutReplace = 0,
    kOutAdditive = 1,
    kOutMaximum = 2,
    kOutMinimum = 3,
    kOutHalf = 4,          // 50/50
    kOutSubtractive1 = 5,  // pixel - entry
    kOutSubtractive2 = 6,  // entry - pixel
    kOutMultiply = 7,
    kOutXor = 8,
    kOutAdjustable = 9,
};
constexpr int32_t kOutputModeCount = 10;

// One loop per (key mode, output mode) pair. `level` is the Adjustable weight,
// already limited to 0-255; the other modes ignore it.
using PixelLoop = void (*)(const uint32_t* table, uint32_t* frame, int32_t count, uint32_t level);

// The plain loops: complete, portable, and the reference for the others.
// Null when a mode is out of range.
PixelLoop plain_pixel_loop(int32_t key_mode, int32_t output_mode);

// The SSE2 loops, or null when a mode is out of range or this build has none.
// Only to be called on a processor with SSE2.
PixelLoop sse2_pixel_loop(int32_t key_mode, int32_t output_mode);

// The AVX2 loops with one gather per eight pixels, likewise; only to be
// called where cpu_pixel_path() is kPathAvx2.
PixelLoop avx2_pixel_loop(int32_t key_mode, int32_t output_mode);

// The AVX2 loops with scalar table loads in place of the gather, for
// processors whose gathers are slow; the same processors run them.
PixelLoop avx2_nogather_pixel_loop(int32_t key_mode, int32_t output_mode);

// The AVX-512 loops (F, BW, VL, VBMI), which look the table up in registers;
// only to be called where cpu_pixel_path() is kPathAvx512.
PixelLoop avx512_pixel_loop(int32_t key_mode, int32_t output_mode);

// The pixel stage's paths, in rising order of what they need from the
// processor (both AVX2 paths need AVX2 alone; AVX-512 is offered only
// beside AVX2); where two measure the same, the lower one is taken.
enum PixelPath : int32_t {
    kPathPlain = 0,
    kPathSse2 = 1,
    kPathAvx2NoGather = 2,
    kPathAvx2 = 3,
    kPathAvx512 = 4,
};
constexpr int32_t kPixelPathCount = 5;

// "plain", "sse2", "avx2-nogather", "avx2", "avx512": also the values
// HUEGRADE_SIMD takes.
const char* pixel_path_name(PixelPath path);

// The loop of one path; null when a mode is out of range or this build has
// no such loop.
PixelLoop pixel_loop(PixelPath path, int32_t key_mode, int32_t output_mode);

// The widest path the processor and its operating system run.
PixelPath cpu_pixel_path();

// The path of that name, or -1 for null or any other text.
int32_t pixel_path_named(const char* name);

// `best` capped by a HUEGRADE_SIMD value: a path name caps the choice at that
// path; a missing, empty or unknown value leaves `best`.
PixelPath capped_pixel_path(PixelPath best, const char* cap);

// True when the processor runs SSE2 code; asked once per process.
bool cpu_has_sse2();

// Recolors `count` pixels of `frame` in place through `table`, by the loop of
// the path chosen for the pair (render/pixel_path_choice.h). Nothing is
// touched when count is 0 or less or a mode is out of range. An adjust level
// outside 0-255 (only a damaged preset carries one) is clamped into it.
void recolor_pixels(const MapTable& table, uint32_t* frame, int32_t count, int32_t key_mode,
                    int32_t output_mode, int32_t adjust_level);
