#include "instance/float_state.h"

// Out of line on purpose: a call leaves the x87 register stack empty, so
// reloading the saved environment (its tag word with it) cannot drop a value
// the compiler keeps there.

#if defined(__i386__) || defined(__x86_64__)

namespace {

// Every exception masked, 53-bit precision, round to nearest.
constexpr uint16_t kX87Control = 0x027F;
// Every exception masked, round to nearest, FTZ and DAZ off, no flags.
constexpr uint32_t kMxcsr = 0x1F80;

}  // namespace

FloatStateGuard::FloatStateGuard()
{
    asm volatile("fnstenv %0\n\t"
                 "fldcw %2\n\t"
                 "stmxcsr %1\n\t"
                 "ldmxcsr %3"
                 : "=m"(x87_), "=m"(mxcsr_)
                 : "m"(kX87Control), "m"(kMxcsr)
                 : "memory");
}

FloatStateGuard::~FloatStateGuard()
{
    asm volatile("ldmxcsr %1\n\t"
                 "fldenv %0"
                 :
                 : "m"(x87_), "m"(mxcsr_)
                 : "memory");
}

#else

FloatStateGuard::FloatStateGuard()
{
    std::fegetenv(&env_);
    std::fesetenv(FE_DFL_ENV);
}

FloatStateGuard::~FloatStateGuard()
{
    std::fesetenv(&env_);
}

#endif
