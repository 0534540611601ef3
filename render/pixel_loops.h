// Builds the 6 x 10 table of loops over the key and output modes from two
// lists of per-pixel policies, so each pair gets its own loop with no test of
// a mode inside it.
#pragma once

#include <cstdint>
#include <utility>

#include "render/pixel_pipeline.h"

template <class... T>
struct TypeList {};

template <template <class, class> class Loop, class Key, class... Outs>
constexpr void fill_row(PixelLoop* row, TypeList<Outs...>)
{
    int i = 0;
    ((row[i++] = &Loop<Key, Outs>::run), ...);
}

template <template <class, class> class Loop, class... Keys, class OutList>
constexpr void fill_loop_table(PixelLoop (&table)[kKeyModeCount][kOutputModeCount], TypeList<Keys...>, OutList outs)
{
    int k = 0;
    ((fill_row<Loop, Keys>(table[k++], outs)), ...);
}

// Whether a combination leaves every pixel as it was at this level; only
// Adjustable at level 0 does, and says so with a static changes_nothing().
template <class Out>
bool changes_nothing(uint32_t level)
{
    if constexpr (requires { Out::changes_nothing(level); })
        return Out::changes_nothing(level);
    else
        return false;
}

// The pixels from `begin` (0 or more) to `count`: `block(i)` for each whole
// run of N from i, then `pixel(i)` for each one left. The bound compares what
// is left with N, so no index is computed past `count` (i + N would overflow
// for a count within N of INT32_MAX). Always inlined: it is written outside
// the vector files' instruction sets, and as a call of its own it would keep
// the vector bodies from being inlined into it.
template <int32_t N, class Block, class Pixel>
[[gnu::always_inline]] inline void for_each_block(int32_t begin, int32_t count, Block block, Pixel pixel)
{
    int32_t i = begin;
    for (; count - i >= N; i += N)
        block(i);
    for (; i < count; ++i)
        pixel(i);
}

struct PixelLoopTable {
    PixelLoop loop[kKeyModeCount][kOutputModeCount];

    PixelLoop find(int32_t key_mode, int32_t output_mode) const
    {
        if (key_mode < 0 || key_mode >= kKeyModeCount || output_mode < 0 || output_mode >= kOutputModeCount)
            return nullptr;
        return loop[key_mode][output_mode];
    }
};

// Builds the table for a loop template whose key policies are listed in
// KeyMode order and whose output policies in OutputMode order.
template <template <class, class> class Loop, class Keys, class Outs>
constexpr PixelLoopTable make_loop_table()
{
    PixelLoopTable table{};
    fill_loop_table<Loop>(table.loop, Keys{}, Outs{});
    return table;
}
