// The pixel loops' tests as a freestanding 32-bit program, run in an emulated
// PC (Bochs) whose processor has AVX-512 VBMI, or lacks it. No operating
// system and no library: the runtime stub (stub.S) calls guest_main with a
// job and a report; test data is made here, every result is held against the
// plain loops here, and the report (a text log and counters) is read back
// from guest memory by bochs_guest.py.
//
// The suites, each picked by a bit of the job:
//   processor  what the module's processor check finds, and what
//              HUEGRADE_SIMD=avx512 forces; always run
//   choice     recolor_pixels through the choice's trial for every pair
//              (the AVX-512 loops among the candidates only where offered)
//   pairs      every pair, every length 0-260 and more, every start offset in
//              a 64-byte line, guard words around the frame, six levels
//   bytes      every (entry byte, pixel byte) pair in every lane, each output
//              mode, Adjustable at the levels the job asks for
//   colours    each key mode on every 24-bit colour (or on seeded random ones)
//   unchecked  one AVX-512 loop whatever the processor check says: the
//              negative control, which must fault where VBMI is missing
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include <immintrin.h>

#include "render/pixel_path_choice.h"
#include "render/pixel_pipeline.h"

namespace {

// -- what the driver and the guest share (bochs_guest.py mirrors it) --------

constexpr uint32_t kSuiteChoice = 1, kSuitePairs = 2, kSuiteBytes = 4, kSuiteColours = 8, kSuiteUnchecked = 16;
constexpr uint32_t kPassed = 0x600DC0DE, kFailed = 0xBAD0BAD0;

struct Job {
    uint32_t suites;
    uint32_t seed;
    uint32_t adjust_level_step;  // Adjustable's byte pairs at levels 0, step, 2 step, ... and 255
    uint32_t colours;            // seeded random colours per key mode in the colour suite (0: all 2^24)
    char simd[16];               // what getenv("HUEGRADE_SIMD") answers, or empty
};

struct Report {
    uint32_t status;  // kPassed or kFailed
    uint32_t cpu_path;
    uint32_t forced_avx512;  // the path HUEGRADE_SIMD=avx512 forces
    uint32_t failures;
    uint32_t loop_calls;
    uint32_t pixels;  // through the AVX-512 loops
    uint32_t chosen[kPixelPathCount];
    uint32_t log_length;
    char log[16384 - 48 - 4 * kPixelPathCount];
};

const Job* g_job;
Report* g_report;

// -- a little output -----------------------------------------------------------

void put(const char* text)
{
    while (*text && g_report->log_length + 1 < sizeof g_report->log)
        g_report->log[g_report->log_length++] = *text++;
    g_report->log[g_report->log_length] = 0;
}

void put_number(uint32_t v, int base = 10)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v % base];
        v /= base;
    } while (v);
    char text[14];
    int at = 0;
    if (base == 16)
        text[at++] = '0', text[at++] = 'x';
    while (n)
        text[at++] = digits[--n];
    text[at] = 0;
    put(text);
}

void fail_line(const char* suite, const char* what, int key_mode, int output_mode, uint32_t level, int32_t length,
               int32_t index, uint32_t input, uint32_t got, uint32_t expected)
{
    ++g_report->failures;
    if (g_report->failures > 20)
        return;
    put("FAIL ");
    put(suite);
    put(": ");
    put(what);
    put(" key ");
    put_number(key_mode);
    put(" output ");
    put_number(output_mode);
    put(" level ");
    put_number(level);
    put(" length ");
    put_number(length);
    put(" index ");
    put_number(static_cast<uint32_t>(index));
    put(" pixel ");
    put_number(input, 16);
    put(" gave ");
    put_number(got, 16);
    put(" expected ");
    put_number(expected, 16);
    put("\n");
}

// -- memory and data -----------------------------------------------------------

// Above the program, its stack and the preloaded images: 16 MB to 48 MB of
// the guest's 64, untouched by anything else.
uintptr_t g_heap = 0x1000000;
constexpr uintptr_t kHeapEnd = 0x3000000;

uint32_t* allocate(size_t words)
{
    const uintptr_t at = (g_heap + 63) & ~uintptr_t{63};
    g_heap = at + words * 4;
    if (g_heap > kHeapEnd) {
        put("FAIL guest heap exhausted\n");
        ++g_report->failures;
        g_heap = 0x1000000;
    }
    return reinterpret_cast<uint32_t*>(at);
}

uint32_t g_state = 1;

uint32_t next_random()
{
    g_state ^= g_state << 13;
    g_state ^= g_state >> 17;
    g_state ^= g_state << 5;
    return g_state;
}

// Bytes skewed toward the values where saturation, signed compares and
// rounding turn, as the native tests draw them.
uint32_t skewed_word()
{
    static const uint32_t edges[] = {0x00, 0xFF, 0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
    uint32_t word = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t r = next_random();
        const uint32_t byte = r % 3 == 0 ? (r >> 8) & 0xFF : edges[(r >> 8) % 8];
        word |= byte << shift;
    }
    return word;
}

// Copies and comparisons take most of the emulator's time after the plain
// loops; eight words per instruction here (both models have AVX2) leaves
// more of it for the loops under test.
[[gnu::target("avx2")]] void copy_words(uint32_t* to, const uint32_t* from, size_t n)
{
    const size_t whole = n & ~size_t{7};
    for (size_t i = 0; i < whole; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
    for (size_t i = whole; i < n; ++i)
        to[i] = from[i];
}

// The first index where the two differ, or -1.
[[gnu::target("avx2")]] int32_t first_difference(const uint32_t* a, const uint32_t* b, size_t n)
{
    size_t i = 0;
    for (; n - i >= 8; i += 8) {
        const __m256i equal = _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
        if (_mm256_movemask_epi8(equal) != -1)
            break;
    }
    for (; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<int32_t>(i);
    return -1;
}

PixelLoop fast(int key_mode, int output_mode)
{
    ++g_report->loop_calls;
    return avx512_pixel_loop(key_mode, output_mode);
}

// -- suites ------------------------------------------------------------------

void processor_suite()
{
    g_report->cpu_path = cpu_pixel_path();
    g_report->forced_avx512 = forced_pixel_path(cpu_pixel_path(), "avx512");
    put("processor path: ");
    put(pixel_path_name(cpu_pixel_path()));
    put("; HUEGRADE_SIMD=avx512 forces: ");
    put(pixel_path_name(static_cast<PixelPath>(g_report->forced_avx512)));
    put("\n");
}

// recolor_pixels as render calls it: each pair's first frames go to the
// paths this processor offers in turn, until the pair keeps one. Every frame
// must come out exact whichever path took it.
void choice_suite()
{
    MapTable table;
    for (uint32_t& entry : table.entry)
        entry = skewed_word();
    constexpr int32_t kLength = kTrialMinPixels + 3;
    constexpr int kMostFrames = kPixelPathCount * (1 + kTrialRounds);
    uint32_t* input = allocate(kLength);
    uint32_t* frame = allocate(kLength);
    uint32_t* expected[2] = {allocate(kLength), allocate(kLength)};
    const uint32_t levels[2] = {0, 77};
    for (int key_mode = 0; key_mode < kKeyModeCount; ++key_mode) {
        for (int output_mode = 0; output_mode < kOutputModeCount; ++output_mode) {
            for (int32_t i = 0; i < kLength; ++i)
                input[i] = skewed_word();
            for (int l = 0; l < 2; ++l) {
                copy_words(expected[l], input, kLength);
                plain_pixel_loop(key_mode, output_mode)(table.entry, expected[l], kLength, levels[l]);
            }
            for (int n = 0; n < kMostFrames && !g_pair_paths[key_mode][output_mode]; ++n) {
                const uint32_t level = levels[n & 1];
                copy_words(frame, input, kLength);
                recolor_pixels(table, frame, kLength, key_mode, output_mode, static_cast<int32_t>(level));
                const int32_t wrong = first_difference(frame, expected[n & 1], kLength);
                if (wrong >= 0)
                    fail_line("choice", "recolor_pixels", key_mode, output_mode, level, kLength, wrong, input[wrong],
                              frame[wrong], expected[n & 1][wrong]);
            }
            const int32_t kept = g_pair_paths[key_mode][output_mode];
            if (kept > 0)
                ++g_report->chosen[kept - 1];
            else
                fail_line("choice", "no path kept", key_mode, output_mode, 0, kLength, 0, 0, 0, 0);
        }
    }
    put("paths kept over 60 pairs:");
    for (int32_t path = 0; path < kPixelPathCount; ++path) {
        put(" ");
        put(pixel_path_name(static_cast<PixelPath>(path)));
        put(" ");
        put_number(g_report->chosen[path]);
    }
    put("\n");
}

// Every length and start offset, with guard words that must stay.
void pairs_suite()
{
    int32_t lengths[300];
    int count = 0;
    for (int32_t n = 0; n <= 260; ++n)
        lengths[count++] = n;
    for (int32_t n : {319, 320, 321, 383, 384, 385, 1001, 4099})
        lengths[count++] = n;
    constexpr int kGuard = 16;
    constexpr int32_t kLongest = 4099;
    // Each (pair, level) draws a pool of pixels; each length takes a window
    // of it at a random place.
    constexpr int32_t kPool = kLongest + 2 * kGuard + 16 + 1024;
    uint32_t* pool = allocate(kPool);
    uint32_t* frame = allocate(kLongest + 2 * kGuard + 16);
    uint32_t* expected = allocate(kLongest + 2 * kGuard + 16);
    uint32_t pixels = 0;
    for (int key_mode = 0; key_mode < kKeyModeCount; ++key_mode) {
        for (int output_mode = 0; output_mode < kOutputModeCount; ++output_mode) {
            // The level matters to Adjustable alone; the others get two
            // rounds of new tables and pixels.
            const uint32_t levels[] = {0u, 1u, 127u, 128u, 255u, next_random() % 256};
            const int rounds = output_mode == kOutAdjustable ? 6 : 2;
            for (int round = 0; round < rounds; ++round) {
                const uint32_t level = levels[round];
                MapTable table;
                for (uint32_t& entry : table.entry)
                    entry = next_random() % 2 ? skewed_word() : next_random();
                for (int32_t i = 0; i < kPool; ++i)
                    pool[i] = skewed_word();
                for (int l = 0; l < count; ++l) {
                    const int32_t length = lengths[l];
                    // Every start offset within a 64-byte line, in turn.
                    const int offset = (l + key_mode * 3 + output_mode) % 16;
                    const size_t words = static_cast<size_t>(length + offset + 2 * kGuard);
                    const uint32_t* input = pool + next_random() % 1024;
                    copy_words(frame, input, words);
                    copy_words(expected, input, words);
                    fast(key_mode, output_mode)(table.entry, frame + kGuard + offset, length, level);
                    plain_pixel_loop(key_mode, output_mode)(table.entry, expected + kGuard + offset, length, level);
                    pixels += static_cast<uint32_t>(length);
                    const int32_t wrong = first_difference(frame, expected, words);
                    if (wrong >= 0)
                        fail_line("pairs", wrong < kGuard + offset || wrong >= kGuard + offset + length
                                               ? "guard word changed" : "pixel",
                                  key_mode, output_mode, level, length, wrong - kGuard - offset, input[wrong],
                                  frame[wrong], expected[wrong]);
                }
            }
        }
    }
    g_report->pixels += pixels;
    put("pairs: 60 pairs (Adjustable at 6 levels, the others twice) x ");
    put_number(count);
    put(" lengths (0-260 and 8 longer), offsets 0-15 words, 16 guard words each side: ");
    put_number(pixels);
    put(" pixels\n");
}

// Entry k = k in all four bytes; a red key puts the pixel's red byte a as the
// entry byte of every lane, so the other lanes of pixel (b, a, b, b) see the
// pair (a, b); a green key does the same for the red lane.
void bytes_suite()
{
    MapTable spread;
    for (uint32_t k = 0; k < 256; ++k)
        spread.entry[k] = k * 0x01010101u;
    constexpr int32_t kHalf = 65536;
    uint32_t* input = allocate(2 * kHalf);
    uint32_t* frame = allocate(2 * kHalf);
    uint32_t* expected = allocate(2 * kHalf);
    const int key_shift[2] = {16, 8};
    for (int layout = 0; layout < 2; ++layout)
        for (uint32_t a = 0; a < 256; ++a)
            for (uint32_t b = 0; b < 256; ++b)
                input[layout * kHalf + a * 256 + b] =
                    (b * 0x01010101u & ~(0xFFu << key_shift[layout])) | a << key_shift[layout];
    uint32_t pixels = 0, runs = 0;
    const uint32_t step = g_job->adjust_level_step ? g_job->adjust_level_step : 1;
    for (int output_mode = 0; output_mode < kOutputModeCount; ++output_mode) {
        for (uint32_t level = 0; level <= 255;) {
            copy_words(frame, input, 2 * kHalf);
            copy_words(expected, input, 2 * kHalf);
            for (int layout = 0; layout < 2; ++layout) {
                fast(layout, output_mode)(spread.entry, frame + layout * kHalf, kHalf, level);
                plain_pixel_loop(layout, output_mode)(spread.entry, expected + layout * kHalf, kHalf, level);
            }
            pixels += 2 * kHalf;
            ++runs;
            const int32_t wrong = first_difference(frame, expected, 2 * kHalf);
            if (wrong >= 0)
                fail_line("bytes", "byte pair", wrong / kHalf, output_mode, level, 2 * kHalf, wrong, input[wrong],
                          frame[wrong], expected[wrong]);
            if (output_mode != kOutAdjustable)
                break;
            level = level == 255 ? 256 : level + step > 255 ? 255 : level + step;
        }
    }
    g_report->pixels += pixels;
    put("bytes: all 65536 byte pairs in every lane, 10 output modes, ");
    put_number(runs - 9);
    put(" Adjustable levels: ");
    put_number(pixels);
    put(" pixels\n");
}

// The identity table with Replace writes each pixel's key back. Top bytes
// vary so that none can leak into a key.
void colours_suite()
{
    MapTable identity;
    for (uint32_t k = 0; k < 256; ++k)
        identity.entry[k] = k;
    constexpr int32_t kChunk = 1 << 16;
    uint32_t* input = allocate(kChunk);
    uint32_t* frame = allocate(kChunk);
    uint32_t* expected = allocate(kChunk);
    const bool all = g_job->colours == 0;
    const uint32_t total = all ? 1u << 24 : g_job->colours;
    uint32_t pixels = 0;
    for (int key_mode = 0; key_mode < kKeyModeCount; ++key_mode) {
        for (uint32_t done = 0; done < total;) {
            const int32_t n = total - done < kChunk ? static_cast<int32_t>(total - done) : kChunk;
            for (int32_t i = 0; i < n; ++i) {
                const uint32_t colour = all ? done + static_cast<uint32_t>(i) : next_random() & 0xFFFFFFu;
                input[i] = (colour * 2654435761u & 0xFF000000u) | colour;
            }
            copy_words(frame, input, static_cast<size_t>(n));
            copy_words(expected, input, static_cast<size_t>(n));
            fast(key_mode, kOutReplace)(identity.entry, frame, n, 0);
            plain_pixel_loop(key_mode, kOutReplace)(identity.entry, expected, n, 0);
            pixels += static_cast<uint32_t>(n);
            done += static_cast<uint32_t>(n);
            const int32_t wrong = first_difference(frame, expected, static_cast<size_t>(n));
            if (wrong >= 0) {
                fail_line("colours", "key", key_mode, kOutReplace, 0, n, wrong, input[wrong], frame[wrong],
                          expected[wrong]);
                break;
            }
        }
    }
    g_report->pixels += pixels;
    put(all ? "colours: 6 key modes on every 24-bit colour: " : "colours: 6 key modes on seeded random colours: ");
    put_number(pixels);
    put(" pixels\n");
}

}  // namespace

// The module's code reads HUEGRADE_SIMD through this.
extern "C" char* getenv(const char* name)
{
    const char* wanted = "HUEGRADE_SIMD";
    while (*name && *name == *wanted)
        ++name, ++wanted;
    if (*name || *wanted || !g_job || !g_job->simd[0])
        return nullptr;
    return const_cast<char*>(g_job->simd);
}

// What the compiler may call for copies and clears.
extern "C" [[gnu::optimize("no-tree-loop-distribute-patterns")]] void* memcpy(void* to, const void* from, size_t n)
{
    auto* t = static_cast<unsigned char*>(to);
    const auto* f = static_cast<const unsigned char*>(from);
    while (n--)
        *t++ = *f++;
    return to;
}
extern "C" [[gnu::optimize("no-tree-loop-distribute-patterns")]] void* memset(void* to, int value, size_t n)
{
    auto* t = static_cast<unsigned char*>(to);
    while (n--)
        *t++ = static_cast<unsigned char>(value);
    return to;
}
extern "C" [[gnu::optimize("no-tree-loop-distribute-patterns")]] void* memmove(void* to, const void* from, size_t n)
{
    auto* t = static_cast<unsigned char*>(to);
    const auto* f = static_cast<const unsigned char*>(from);
    if (t < f)
        while (n--)
            *t++ = *f++;
    else
        while (n--)
            t[n] = f[n];
    return to;
}

extern "C" uint32_t guest_main(const Job* job, Report* report)
{
    g_job = job;
    g_report = report;
    g_state = job->seed ? job->seed : 1;
    processor_suite();
    if (job->suites & kSuiteUnchecked) {
        uint32_t frame[100] = {};
        MapTable table{};
        avx512_pixel_loop(kKeyRed, kOutAdditive)(table.entry, frame, 100, 0);
        put("an AVX-512 loop ran without the processor check\n");
    }
    if (job->suites & kSuiteChoice)
        choice_suite();
    if (cpu_pixel_path() == kPathAvx512) {
        if (job->suites & kSuitePairs)
            pairs_suite();
        if (job->suites & kSuiteBytes)
            bytes_suite();
        if (job->suites & kSuiteColours)
            colours_suite();
    } else if (job->suites & (kSuitePairs | kSuiteBytes | kSuiteColours)) {
        put("the AVX-512 loops' suites skipped: the processor check does not offer them\n");
    }
    report->status = report->failures ? kFailed : kPassed;
    return report->status;
}
