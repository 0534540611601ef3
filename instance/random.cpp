#include "instance/random.h"

#include "instance/thread_words.h"

// A thread's word starts at 0 and its generator at 1: the word holds the
// state with its lowest bit flipped.
namespace {

uint32_t state()
{
    return static_cast<uint32_t>(thread_word(ThreadWord::Random)) ^ 1u;
}

}  // namespace

void seed_random(uint32_t seed)
{
    set_thread_word(ThreadWord::Random, seed ^ 1u);
}

int32_t random_draw()
{
    const uint32_t next = state() * 214013u + 2531011u;
    set_thread_word(ThreadWord::Random, next ^ 1u);
    return static_cast<int32_t>((next >> 16) & 0x7FFFu);
}
