#include "render/pixel_path_choice.h"

#include <cstdlib>
#include <utility>

#if !defined(__i386__) && !defined(__x86_64__)
#include <chrono>
#endif

int32_t g_pair_paths[kKeyModeCount][kOutputModeCount];

// Not the steady clock: in the 32-bit Windows runtime it follows the system
// time, whose ticks are a millisecond or coarser, far too coarse for a loop
// of a few microseconds. The time-stamp counter runs at a constant rate on
// every processor this matters for, and the shortest of several rounds is
// what counts, so a rare jump costs nothing.
uint64_t processor_ticks()
{
#if defined(__i386__) || defined(__x86_64__)
    return __builtin_ia32_rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
#endif
}

int32_t fastest_loop(const PixelLoop* loops, int32_t count, const uint32_t* table, TickClock clock)
{
    if (count <= 1)
        return 0;
    if (count > kPixelPathCount)
        count = kPixelPathCount;
    // Pixels of every colour and top byte, from a generator of its own: the
    // process's random draws belong to cycling.
    uint32_t frame[kMeasurePixels];
    uint32_t state = 0x9E3779B9u;
    for (uint32_t& p : frame) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        p = state;
    }
    for (int32_t i = 0; i < count; ++i)
        loops[i](table, frame, kMeasurePixels, kMeasureLevel);
    // Each loop's two shortest rounds; the second is its measure, so that
    // neither a round stretched by a preemption nor one shortened by a clock
    // that jumped (a thread moved to a core whose counter lags) decides.
    uint64_t shortest[kPixelPathCount], second[kPixelPathCount];
    for (int32_t round = 0; round < kMeasureRounds; ++round) {
        for (int32_t i = 0; i < count; ++i) {
            const uint64_t start = clock();
            for (int32_t pass = 0; pass < kMeasurePasses; ++pass)
                loops[i](table, frame, kMeasurePixels, kMeasureLevel);
            const uint64_t ticks = clock() - start;
            if (round == 0) {
                shortest[i] = second[i] = ticks;
            } else if (round == 1 || ticks < second[i]) {
                second[i] = ticks;
                if (second[i] < shortest[i])
                    std::swap(second[i], shortest[i]);
            }
        }
    }
    int32_t fastest = 0;
    for (int32_t i = 1; i < count; ++i)
        if (second[i] < second[fastest])
            fastest = i;
    return fastest;
}

int32_t forced_pixel_path(PixelPath best, const char* cap)
{
    return pixel_path_named(cap) < 0 ? -1 : capped_pixel_path(best, cap);
}

PixelPath choose_pair_path(PixelPath best, int32_t forced, int32_t key_mode, int32_t output_mode,
                           const uint32_t* table, LoopFinder find, TickClock clock)
{
    if (forced >= 0)
        return static_cast<PixelPath>(forced);
    PixelLoop loops[kPixelPathCount];
    PixelPath paths[kPixelPathCount];
    int32_t count = 0;
    for (int32_t path = kPathPlain; path <= best; ++path) {
        if (PixelLoop loop = find(static_cast<PixelPath>(path), key_mode, output_mode)) {
            loops[count] = loop;
            paths[count++] = static_cast<PixelPath>(path);
        }
    }
    if (count == 0)
        return kPathPlain;
    return paths[fastest_loop(loops, count, table, clock)];
}

namespace {

// -2 until read; then what HUEGRADE_SIMD forces, or -1.
int32_t g_forced_path = -2;

int32_t process_forced_path()
{
    int32_t forced = __atomic_load_n(&g_forced_path, __ATOMIC_RELAXED);
    if (forced == -2) {
        forced = forced_pixel_path(cpu_pixel_path(), std::getenv("HUEGRADE_SIMD"));
        __atomic_store_n(&g_forced_path, forced, __ATOMIC_RELAXED);
    }
    return forced;
}

}  // namespace

PixelPath pair_pixel_path(int32_t key_mode, int32_t output_mode, const uint32_t* table)
{
    int32_t* slot = &g_pair_paths[key_mode][output_mode];
    int32_t stored = __atomic_load_n(slot, __ATOMIC_RELAXED);
    if (stored > 0)
        return static_cast<PixelPath>(stored - 1);
    const PixelPath path =
        choose_pair_path(cpu_pixel_path(), process_forced_path(), key_mode, output_mode, table, pixel_loop,
                         processor_ticks);
    // Two threads may measure the same pair at once and differ; the first
    // answer stored stays, so a pair never changes its path.
    if (!__atomic_compare_exchange_n(slot, &stored, path + 1, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        return static_cast<PixelPath>(stored - 1);
    return path;
}
