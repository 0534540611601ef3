#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "instance/random.h"

namespace {

// The generator as a formula: state * 214013 + 2531011, bits 16-30.
std::vector<int32_t> expected_draws(uint32_t state, int count)
{
    std::vector<int32_t> draws;
    for (int i = 0; i < count; ++i) {
        state = state * 214013u + 2531011u;
        draws.push_back(static_cast<int32_t>((state >> 16) & 0x7FFFu));
    }
    return draws;
}

std::vector<int32_t> draws(int count)
{
    std::vector<int32_t> out;
    for (int i = 0; i < count; ++i)
        out.push_back(random_draw());
    return out;
}

TEST(Random, FollowsTheGeneratorFromAnySeed)
{
    for (uint32_t seed : {0u, 1u, 2u, 12345u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seed);
        seed_random(seed);
        EXPECT_EQ(draws(1000), expected_draws(seed, 1000));
    }
}

TEST(Random, EachThreadStartsAtOne)
{
    seed_random(987654321u);  // must not reach the new thread
    std::vector<int32_t> first;
    std::thread([&first] { first = draws(5); }).join();
    EXPECT_EQ(first, (std::vector<int32_t>{41, 18467, 6334, 26500, 19169}));

    // and the new thread did not move this one's state
    EXPECT_EQ(draws(3), expected_draws(987654321u, 3));
}

}  // namespace
