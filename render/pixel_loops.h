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
