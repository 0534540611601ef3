// The effect's pseudo-random generator: a linear congruential generator with
// a 32-bit state per thread, starting at 1.
#pragma once

#include <cstdint>

void seed_random(uint32_t seed);

// Advances the state to state * 214013 + 2531011 (mod 2^32) and returns bits
// 16-30 of the new state, 0-32767.
int32_t random_draw();
