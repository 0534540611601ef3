#include "instance/random.h"

namespace {
thread_local uint32_t t_random_state = 1;
}

void seed_random(uint32_t seed)
{
    t_random_state = seed;
}

int32_t random_draw()
{
    t_random_state = t_random_state * 214013u + 2531011u;
    return static_cast<int32_t>((t_random_state >> 16) & 0x7FFFu);
}
