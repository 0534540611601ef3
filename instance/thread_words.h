// Words of the calling thread's own, kept where taking them cannot fail. The
// module keeps them in the system's thread slots (module/memory.cpp), other
// builds in thread_local variables (ui/headless.cpp). Inside a host,
// thread_local would not do: the toolchain emulates it on Windows with a
// block per thread, allocated at a thread's first use, and ends the process
// when that allocation fails.
#pragma once

#include <cstdint>

enum class ThreadWord {
    Random,     // the generator's state (instance/random.cpp)
    Region,     // the recovering region the thread is in (instance/recovery.h)
    StbBudget,  // the budget of the picture decoder (gradients/stb_budget.h)
};
constexpr int kThreadWords = 3;

// Every word starts at 0 on every thread.
uintptr_t thread_word(ThreadWord which);
void set_thread_word(ThreadWord which, uintptr_t value);
