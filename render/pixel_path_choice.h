// Which path each (key mode, output mode) pair takes. No fixed ranking of the
// paths is right on every processor: gathers are fast on some and slower than
// scalar loads on others, and the ranking differs from pair to pair. So the
// first frame of each pair measures the paths this processor runs on a small
// frame of its own and keeps the fastest for the rest of the process.
// HUEGRADE_SIMD naming a path forces that path on every pair instead (capped
// by what the processor runs), so that each path can be tested and measured.
#pragma once

#include <cstdint>

#include "render/pixel_pipeline.h"

// A rising tick count, in any unit.
using TickClock = uint64_t (*)();

// The processor's time-stamp counter where there is one, else nanoseconds of
// the steady clock.
uint64_t processor_ticks();

// The measuring frame: its pixels (on the stack), the passes over it that a
// round times, the rounds, and the Adjustable level it runs at (level 0
// would skip the work).
constexpr int32_t kMeasurePixels = 512;
constexpr int32_t kMeasurePasses = 2;
constexpr int32_t kMeasureRounds = 9;
constexpr uint32_t kMeasureLevel = 128;

// Of `count` loops (at most kPixelPathCount), narrowest first, the index of
// the one that recolors the measuring frame through `table` in the fewest
// ticks of `clock`. Each loop first runs once untimed (code and table into
// the caches, the wide vector units awake); then the loops take turns for
// kMeasureRounds rounds and each is judged by its second shortest round, so
// that one disturbed round, longer or shorter, decides nothing; a tie keeps
// the narrower loop.
int32_t fastest_loop(const PixelLoop* loops, int32_t count, const uint32_t* table, TickClock clock);

// The path a HUEGRADE_SIMD value forces: a path name capped by `best`; -1 for
// a missing, empty or unknown value (such as "auto"), which leaves the choice
// to measuring.
int32_t forced_pixel_path(PixelPath best, const char* cap);

// Where the loops come from: pixel_loop, or a test's stand-ins.
using LoopFinder = PixelLoop (*)(PixelPath, int32_t, int32_t);

// The path for one pair (modes in range): `forced` when it is a path;
// otherwise the fastest by fastest_loop of the paths up to `best` that have a
// loop for the pair.
PixelPath choose_pair_path(PixelPath best, int32_t forced, int32_t key_mode, int32_t output_mode,
                           const uint32_t* table, LoopFinder find, TickClock clock);

// The path the pair takes in this process (modes in range): chosen at the
// pair's first call, through that call's table, from cpu_pixel_path(),
// HUEGRADE_SIMD (read once per process) and processor_ticks(), then kept.
// Safe to call from several threads; racing first calls keep one answer.
PixelPath pair_pixel_path(int32_t key_mode, int32_t output_mode, const uint32_t* table);

// Per pair, 0 until chosen, then the path plus 1. Global so that a benchmark
// host can read the choices of a loaded module through its linker map.
extern int32_t g_pair_paths[kKeyModeCount][kOutputModeCount];
