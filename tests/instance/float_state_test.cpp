// The floating-point state guard: whatever state the thread comes in with,
// inside it computes rounding to nearest, with denormals, x87 at 53 bits and
// no trap; afterwards the thread has its own state back, sticky flags
// included.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "instance/float_state.h"

namespace {

// Compares doubles by their bit patterns, so a result one unit off in the last place fails where
// an equality of values near it might not; memcpy reads the representation without breaking
// aliasing rules.
uint64_t bits(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Computations whose results tell the states apart.
void expect_module_arithmetic()
{
    // The operands are volatile so the compiler cannot fold these operations at build time, where
    // its own rounding would hide whatever mode the thread is in.
    volatile double one = 1, ten = 10, smallest = DBL_MIN, denormal = 5e-324;
    EXPECT_EQ(bits(one / ten), 0x3FB999999999999Au) << "rounded to nearest";
    EXPECT_NE(smallest / 4, 0.0) << "no flush-to-zero";
    // 5e-324 is the smallest denormal; doubled it gives 1e-323 only when denormal inputs are not
    // read as zero.
    EXPECT_EQ(denormal * 2, 1e-323) << "no denormals-are-zero";
    volatile double zero = 0;
    // With division by zero unmasked this would trap instead of giving infinity.
    EXPECT_EQ(1 / zero, HUGE_VAL) << "division by zero masked";
#if defined(__i386__) || defined(__x86_64__)
    volatile long double one_x87 = 1, three_x87 = 3;
    // One third rounded at the x87's full 64-bit or at 24-bit precision differs from the double
    // quotient, so equality holds only at 53 bits.
    EXPECT_EQ(one_x87 / three_x87, static_cast<long double>(1.0 / 3.0)) << "x87 rounds to 53 bits";
#endif
}

#if defined(__i386__) || defined(__x86_64__)

struct Controls {
    uint16_t x87_control;
    uint16_t x87_status;  // the sticky exception flags and the stack fault
    uint32_t mxcsr;       // with its sticky flags
    bool operator==(const Controls& o) const
    {
        return x87_control == o.x87_control && x87_status == o.x87_status && mxcsr == o.mxcsr;
    }
};

Controls controls()
{
    Controls c;
    asm volatile("fnstcw %0\n\tfnstsw %1\n\tstmxcsr %2" : "=m"(c.x87_control), "=m"(c.x87_status), "=m"(c.mxcsr));
    // Keeps the low seven bits, the flags the field's comment names, so the condition codes and
    // stack top that ordinary arithmetic changes cannot make two states compare unequal.
    c.x87_status &= 0x7F;
    return c;
}

void set_controls(uint16_t x87_control, uint32_t mxcsr)
{
    // fnclex clears pending x87 exceptions first, so loading a control word that unmasks one does
    // not fault at the next x87 instruction.
    asm volatile("fnclex\n\tfldcw %0\n\tldmxcsr %1" : : "m"(x87_control), "m"(mxcsr) : "memory");
}

TEST(FloatStateGuard, SetsTheModulesStateAndGivesTheThreadsBack)
{
    uint16_t plain_x87;
    uint32_t plain_mxcsr;
    // The runner's own state, put back after each case before its check runs, so assertions and
    // later tests run as they would without this test.
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(plain_x87), "=m"(plain_mxcsr));
    const struct {
        const char* name;
        uint16_t x87_control;
        uint32_t mxcsr;
    } hosts[] = {
        {"the processor's default", 0x037F, 0x1F80},
        {"rounding toward zero", 0x0F7F, 0x7F80},
        {"rounding up", 0x0B7F, 0x5F80},
        {"flush-to-zero and denormals-are-zero", 0x037F, 0x9FC0},
        {"x87 at 24-bit precision", 0x007F, 0x1F80},
        {"division by zero and invalid unmasked", 0x037A, 0x1C80},
        {"sticky flags already raised", 0x027F, 0x1FBF},
        {"all at once", 0x0C7A, 0xFFC0},
    };
    for (const auto& host : hosts) {
        SCOPED_TRACE(host.name);
        set_controls(host.x87_control, host.mxcsr);
        // Read back after setting, so sticky flags already raised by the host are part of what the
        // guard must restore.
        const Controls before = controls();
        {
            const FloatStateGuard guard;
            const Controls inside = controls();
            // The state the guard must produce whatever the host had: nearest rounding, 53-bit
            // x87, all exceptions masked, no flush or denormals-as-zero.
            EXPECT_EQ(inside.x87_control, 0x027F);
            EXPECT_EQ(inside.mxcsr, 0x1F80u);
            expect_module_arithmetic();
        }
        const Controls after = controls();
        set_controls(plain_x87, plain_mxcsr);
        EXPECT_TRUE(after == before) << std::hex << "x87 " << after.x87_control << "/" << after.x87_status << " MXCSR "
                                     << after.mxcsr << " where the thread had x87 " << before.x87_control << "/"
                                     << before.x87_status << " MXCSR " << before.mxcsr;
    }
}

#else

TEST(FloatStateGuard, SetsTheModulesStateAndGivesTheThreadsBack)
{
    // Only the rounding mode can be set and read portably through cfenv, so off x86 this is all
    // that is checked.
    for (int mode : {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
        std::fesetround(mode);
        {
            const FloatStateGuard guard;
            EXPECT_EQ(std::fegetround(), FE_TONEAREST);
            expect_module_arithmetic();
        }
        EXPECT_EQ(std::fegetround(), mode);
        std::fesetround(FE_TONEAREST);
    }
}

#endif

}  // namespace
