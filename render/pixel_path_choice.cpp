#include "render/pixel_path_choice.h"

#include <cstdlib>
#include <utility>

#if !defined(__i386__) && !defined(__x86_64__)
#include <chrono>
#endif

int32_t g_pair_paths[kKeyModeCount][kOutputModeCount];

// Not the steady clock: in the 32-bit Windows runtime it follows the system
// time, whose ticks are a millisecond or coarser, too coarse for a frame of a
// few hundred microseconds. The time-stamp counter runs at a constant rate on
// every processor this matters for, and a trial judges each path by its
// second shortest frame, so a rare jump costs nothing.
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

namespace {

constexpr uint64_t kTicksCap = uint64_t(1) << 40;

constexpr uint32_t bit(int32_t path)
{
    return 1u << path;
}

// The widest path of a set; -1 for none.
int32_t widest(uint32_t paths)
{
    int32_t path = kPixelPathCount - 1;
    while (path >= 0 && !(paths & bit(path)))
        --path;
    return path;
}

// The loop of `path` for the pair, or of the next narrower path that has one.
PixelLoop loop_from(const PathChoiceSetup& setup, int32_t path, int32_t key_mode, int32_t output_mode)
{
    for (; path >= kPathPlain; --path)
        if (PixelLoop loop = setup.find(static_cast<PixelPath>(path), key_mode, output_mode))
            return loop;
    return nullptr;
}

// A candidate's measure after `rounds` timed rounds: its second shortest
// frame (its only one after one round).
uint64_t measure(const uint64_t* cost, int32_t rounds)
{
    uint64_t shortest = cost[0], second = cost[0];
    for (int32_t r = 1; r < rounds; ++r) {
        if (r == 1 || cost[r] < second)
            second = cost[r];
        if (second < shortest)
            std::swap(second, shortest);
    }
    return second;
}

uint64_t shortest(const uint64_t* cost, int32_t rounds)
{
    uint64_t least = cost[0];
    for (int32_t r = 1; r < rounds; ++r)
        least = cost[r] < least ? cost[r] : least;
    return least;
}

// The live candidate with the shortest measure after `rounds` timed rounds;
// a tie keeps the narrower.
int32_t leader(const PairTrial& trial, int32_t rounds)
{
    int32_t lead = -1;
    for (int32_t path = 0; path < kPixelPathCount; ++path)
        if ((trial.live & bit(path)) &&
            (lead < 0 || measure(trial.cost[path], rounds) < measure(trial.cost[lead], rounds)))
            lead = path;
    return lead;
}

// After a round: clear losers leave; at the end, or with one left, the
// leader is kept. Returns the kept path, or -1 while the trial goes on.
int32_t close_round(PairTrial& trial)
{
    const int32_t rounds = trial.round++;  // timed rounds done: the warm-up was round 0
    if (rounds == 0) {
        trial.turn = trial.live;
        return -1;
    }
    const int32_t lead = leader(trial, rounds);
    if (rounds >= kTrialRoundsBeforeLosersLeave) {
        const uint64_t bar = measure(trial.cost[lead], rounds) * kTrialLoserPercent;
        for (int32_t path = 0; path < kPixelPathCount; ++path)
            if ((trial.live & bit(path)) && shortest(trial.cost[path], rounds) * 100 > bar)
                trial.live &= ~bit(path);
    }
    __atomic_store_n(&trial.leading, lead + 1, __ATOMIC_RELAXED);
    if (rounds >= kTrialRounds || trial.live == bit(lead))
        return lead;
    trial.turn = trial.live;
    return -1;
}

// One frame of the pair's trial, by the thread holding its flag: the next
// candidate of the round renders it, timed. Returns the path kept after it,
// or -1 while the trial goes on.
int32_t trial_frame(PairTrial& trial, const PathChoiceSetup& setup, int32_t key_mode, int32_t output_mode,
                    const uint32_t* table, uint32_t* frame, int32_t count, uint32_t level)
{
    const int32_t candidate = widest(trial.turn);
    trial.turn &= ~bit(candidate);
    const PixelLoop loop = setup.find(static_cast<PixelPath>(candidate), key_mode, output_mode);
    const uint64_t start = setup.clock();
    loop(table, frame, count, level);
    // A clock that ran backwards gives a huge count, as a preempted frame
    // does; the cap keeps the arithmetic below from wrapping.
    const uint64_t ticks = setup.clock() - start;
    if (trial.round > 0)
        trial.cost[candidate][trial.round - 1] =
            (ticks < kTicksCap ? ticks : kTicksCap) * 1024 / static_cast<uint64_t>(count);
    return trial.turn ? -1 : close_round(trial);
}

}  // namespace

uint32_t trial_candidates(const PathChoiceSetup& setup, int32_t key_mode, int32_t output_mode)
{
    uint32_t paths = 0;
    for (int32_t path = kPathPlain; path <= setup.best; ++path)
        if (setup.find(static_cast<PixelPath>(path), key_mode, output_mode))
            paths |= bit(path);
    return paths & ~bit(kPathPlain) ? paths & ~bit(kPathPlain) : paths;
}

void recolor_choosing(int32_t* chosen, PairTrial* trial, const PathChoiceSetup& setup, int32_t key_mode,
                      int32_t output_mode, const uint32_t* table, uint32_t* frame, int32_t count, uint32_t level)
{
    int32_t path = __atomic_load_n(chosen, __ATOMIC_RELAXED) - 1;
    if (path < 0 && setup.forced >= 0) {
        path = setup.forced;
        __atomic_store_n(chosen, path + 1, __ATOMIC_RELAXED);
    }
    // The trial's fields belong to the thread holding `busy`; any other
    // thread renders on without waiting, on the path leading so far.
    if (path < 0 && count >= kTrialMinPixels && !__atomic_exchange_n(&trial->busy, 1, __ATOMIC_ACQUIRE)) {
        path = __atomic_load_n(chosen, __ATOMIC_RELAXED) - 1;  // kept meanwhile?
        if (path < 0 && !trial->live) {
            const uint32_t candidates = trial_candidates(setup, key_mode, output_mode);
            if (candidates & (candidates - 1)) {
                trial->live = trial->turn = candidates;
            } else if (candidates) {  // one path: nothing to compare
                path = widest(candidates);
                __atomic_store_n(chosen, path + 1, __ATOMIC_RELAXED);
            }
        }
        if (path < 0 && trial->live) {
            const int32_t kept = trial_frame(*trial, setup, key_mode, output_mode, table, frame, count, level);
            if (kept >= 0)
                __atomic_store_n(chosen, kept + 1, __ATOMIC_RELAXED);
            __atomic_store_n(&trial->busy, 0, __ATOMIC_RELEASE);
            return;
        }
        __atomic_store_n(&trial->busy, 0, __ATOMIC_RELEASE);
    }
    if (path < 0) {
        path = __atomic_load_n(&trial->leading, __ATOMIC_RELAXED) - 1;
        if (path < 0)
            path = setup.best;
    }
    if (const PixelLoop loop = loop_from(setup, path, key_mode, output_mode))
        loop(table, frame, count, level);
}

int32_t forced_pixel_path(PixelPath best, const char* cap)
{
    return pixel_path_named(cap) < 0 ? -1 : capped_pixel_path(best, cap);
}

namespace {

PairTrial g_pair_trials[kKeyModeCount][kOutputModeCount];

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

PathChoiceSetup process_setup()
{
    return {cpu_pixel_path(), process_forced_path(), pixel_loop, processor_ticks};
}

}  // namespace

void recolor_pair(int32_t key_mode, int32_t output_mode, const uint32_t* table, uint32_t* frame, int32_t count,
                  uint32_t level)
{
    recolor_choosing(&g_pair_paths[key_mode][output_mode], &g_pair_trials[key_mode][output_mode], process_setup(),
                     key_mode, output_mode, table, frame, count, level);
}

PixelPath pair_pixel_path(int32_t key_mode, int32_t output_mode)
{
    int32_t path = __atomic_load_n(&g_pair_paths[key_mode][output_mode], __ATOMIC_RELAXED) - 1;
    if (path < 0)
        path = __atomic_load_n(&g_pair_trials[key_mode][output_mode].leading, __ATOMIC_RELAXED) - 1;
    if (path < 0) {
        const PathChoiceSetup setup = process_setup();
        path = setup.forced >= 0 ? setup.forced : widest(trial_candidates(setup, key_mode, output_mode));
    }
    return static_cast<PixelPath>(path);
}
