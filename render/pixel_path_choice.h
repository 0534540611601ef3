// Which path each (key mode, output mode) pair takes. No fixed ranking of the
// paths is right on every processor: gathers are fast on some and slower than
// scalar loads on others, 512-bit units run slowly for their first tens of
// microseconds after a rest, and the ranking differs from pair to pair and
// with the frame's size (a frame in the first-level cache says little about
// one streaming from memory). So each pair tries the paths on the host's own
// frames: its first frames go to the candidate paths in turn, timed, and once
// the candidates have had a warm-up frame and a few timed ones each, the pair
// keeps the fastest for the rest of the process. Every path gives the same
// pixels, so which one renders a trial frame is invisible.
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

// Frames smaller than this take no part in a trial: a few microseconds of
// work say little about the host's frames and time poorly. They render on
// the path leading the trial so far (the widest candidate before any).
constexpr int32_t kTrialMinPixels = 4096;
// Timed frames per candidate, after its warm-up frame; a candidate is judged
// by its second shortest, so that neither a frame stretched by a preemption
// nor one shortened by a clock that jumped decides.
constexpr int32_t kTrialRounds = 5;
// From this many timed rounds on, a candidate whose shortest frame is slower
// than kTrialLoserPercent of the leader's measure leaves the trial, so that
// clearly slower paths cost the host's first frames little.
constexpr int32_t kTrialRoundsBeforeLosersLeave = 2;
constexpr uint64_t kTrialLoserPercent = 130;

// Where the loops come from: pixel_loop, or a test's stand-ins.
using LoopFinder = PixelLoop (*)(PixelPath, int32_t, int32_t);

// What one process's choice runs on: the processor's widest path, the path
// HUEGRADE_SIMD forces (-1: none), the loops and the clock.
struct PathChoiceSetup {
    PixelPath best;
    int32_t forced;
    LoopFinder find;
    TickClock clock;
};

// The trial of one pair; all zero before its first frame. Only the thread
// holding `busy` touches the fields below it.
struct PairTrial {
    int32_t busy;         // 1 while a thread runs one of the pair's trial frames
    int32_t leading;      // the path frames outside the trial take, plus 1; 0: the widest candidate
    uint32_t live;        // the candidates still in the trial, one bit per path; 0 before the first frame
    uint32_t turn;        // those not yet run in this round
    int32_t round;        // 0: the warm-up round, then the timed ones
    uint64_t cost[kPixelPathCount][kTrialRounds];  // ticks per 1024 pixels of each timed frame
};

// The paths a pair's trial runs, one bit each: those up to `best` that have
// a loop for the pair, from SSE2 up where the processor has it (the plain
// loops do the same lookups one pixel at a time, several times slower than
// any vector path on a whole frame, and a trial frame of theirs would cost
// the host tens of milliseconds), else the plain loops alone.
uint32_t trial_candidates(const PathChoiceSetup& setup, int32_t key_mode, int32_t output_mode);

// Recolors one frame of a pair (modes in range) and carries its choice on.
// `chosen` is the pair's kept path plus 1, 0 until kept. A forced path is
// kept at once; otherwise a frame of at least kTrialMinPixels whose pair's
// trial no other thread is running goes to the next candidate of the round,
// widest first, timed by `setup.clock`; the frames of the first round warm
// the paths up and are not counted. After each round the slowest candidates
// may leave (see kTrialLoserPercent), and after kTrialRounds timed rounds,
// or when one candidate is left, the one with the shortest measure is kept;
// a tie keeps the narrower. Safe on several threads at once.
void recolor_choosing(int32_t* chosen, PairTrial* trial, const PathChoiceSetup& setup, int32_t key_mode,
                      int32_t output_mode, const uint32_t* table, uint32_t* frame, int32_t count, uint32_t level);

// The path a HUEGRADE_SIMD value forces: a path name capped by `best`; -1 for
// a missing, empty or unknown value (such as "auto"), which leaves the choice
// to measuring.
int32_t forced_pixel_path(PixelPath best, const char* cap);

// recolor_choosing with this process's choice: cpu_pixel_path(),
// HUEGRADE_SIMD (read once per process), pixel_loop and processor_ticks().
void recolor_pair(int32_t key_mode, int32_t output_mode, const uint32_t* table, uint32_t* frame, int32_t count,
                  uint32_t level);

// The path the pair's next frame outside a trial takes in this process: the
// kept one, else the one leading its trial.
PixelPath pair_pixel_path(int32_t key_mode, int32_t output_mode);

// Per pair, 0 until kept, then the path plus 1. Global so that a benchmark
// host can read the choices of a loaded module through its linker map.
extern int32_t g_pair_paths[kKeyModeCount][kOutputModeCount];
