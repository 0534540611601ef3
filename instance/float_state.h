// The floating-point state the module computes in, held for the length of a
// scope. The thread's state belongs to the host: it may round toward zero,
// flush denormals to zero or run x87 at 24-bit precision (graphics and game
// libraries commonly leave it so), and the module's readers and fits would
// then give other maps than the tool gives for the same file.
#pragma once

#include <cstdint>

#if !defined(__i386__) && !defined(__x86_64__)
#include <cfenv>
#endif

// On the way in: round to nearest, denormals kept (no flush-to-zero, no
// denormals-are-zero), every exception masked, and x87 at 53-bit precision
// (the C runtime's maths functions run on x87 in 32-bit code). On the way
// out the thread's own state comes back exactly, sticky flags included.
// Hold one at each entry from the host or from Windows that computes in
// floating point, around the computing only: never around a message box or
// any other modal loop, in which the host's own code runs again.
//
// On x86 it reads and writes MXCSR: a processor without SSE has none, and
// the code it guards is SSE2 code anyway.
class FloatStateGuard {
public:
    FloatStateGuard();
    ~FloatStateGuard();
    FloatStateGuard(const FloatStateGuard&) = delete;
    FloatStateGuard& operator=(const FloatStateGuard&) = delete;

private:
#if defined(__i386__) || defined(__x86_64__)
    uint8_t x87_[28];  // fnstenv's environment: control, status and tag words
    uint32_t mxcsr_;
#else
    std::fenv_t env_;
#endif
};
