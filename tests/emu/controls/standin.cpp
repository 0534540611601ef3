// A tiny effect module with the host's interface: render inverts the color
// bytes with SSE2, four pixels at a time. Built as it is, it keeps every rule
// the emulator checks; each CONTROL_* macro (or the build flag named with it
// in test_controls.py) breaks one, and the rig must reject that build.
#include <windows.h>

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

// The underscored spellings: <windows.h> defines `cdecl` away.
#define THISCALL __attribute__((__thiscall__))

class Base {
public:
    virtual void* THISCALL deleting_destructor(unsigned flags) = 0;
    virtual int32_t THISCALL render(void* visdata, int32_t beat, uint32_t* frame, void* fbout, int32_t width,
                                    int32_t height) = 0;
    virtual void* THISCALL open_config(void*, void*) { return nullptr; }
    virtual const char* THISCALL get_description() = 0;
    virtual void THISCALL load_config(const unsigned char*, int32_t) {}
    virtual int32_t THISCALL save_config(unsigned char*) { return 0; }
};

namespace {

const char kDescription[] = "Test / Stand-in";
class Effect final : public Base {
public:
    void* THISCALL deleting_destructor(unsigned flags) override
    {
        if (flags & 1u)
            delete this;
        return this;
    }

    int32_t THISCALL render(void*, int32_t beat, uint32_t* frame, void*, int32_t width, int32_t height) override
    {
        const int32_t count = width * height;
        if (width <= 0 || height <= 0 || count > 1 << 16)
            return 0;
        beats_ += beat != 0;
        // Ten vectors live across the loop, more than the eight XMM registers:
        // some are spilled to the stack and come back as memory operands, which
        // must be 16-byte aligned. Built assuming an aligned incoming stack
        // (-mincoming-stack-boundary=4) the function does not realign.
        __m128i k[10];
        for (int j = 0; j < 10; ++j)
            k[j] = _mm_set1_epi32(width * (j + 1) + height);
        __m128i sum = _mm_setzero_si128();
        int32_t i = 0;
        for (; i + 4 <= count; i += 4) {
            __m128i* at = reinterpret_cast<__m128i*>(frame + i);
            const __m128i p = _mm_loadu_si128(at);
            __m128i q = _mm_add_epi32(p, k[0]);
            q = _mm_xor_si128(q, k[1]);
            q = _mm_and_si128(q, k[2]);
            q = _mm_or_si128(q, k[3]);
            q = _mm_sub_epi32(q, k[4]);
            q = _mm_add_epi16(q, k[5]);
            q = _mm_xor_si128(q, k[6]);
            q = _mm_mullo_epi16(q, k[7]);
            q = _mm_add_epi8(q, k[8]);
            sum = _mm_add_epi32(sum, _mm_xor_si128(q, k[9]));
            _mm_storeu_si128(at, _mm_xor_si128(p, mask()));
        }
        for (; i < count; ++i)
            frame[i] ^= 0x00FFFFFFu;
        checksum_ = _mm_cvtsi128_si32(sum);
        return 0;
    }

    const char* THISCALL get_description() override { return kDescription; }

private:
#if defined(CONTROL_SSE_MEMBER)
    // GCC takes new to return 16-byte aligned memory and accesses this member
    // with aligned instructions; msvcrt only promises 8.
    __m128i mask_ = _mm_set1_epi32(0x00FFFFFF);
    __m128i mask() const { return mask_; }
#else
    uint32_t mask_[4] = {0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu};
    __m128i mask() const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask_)); }
#endif
    int32_t beats_ = 0;
    int32_t checksum_ = 0;
};

Base* __attribute__((__cdecl__)) create_instance(char* description_out)
{
    if (description_out) {
        std::memcpy(description_out, kDescription, sizeof kDescription);
        return nullptr;
    }
#if defined(CONTROL_EXTRA_IMPORT)
    Beep(440, 10);  // a system call the rig has no stand-in for
#endif
    return new Effect;
}

}  // namespace

extern "C" __declspec(dllexport) int __attribute__((__cdecl__)) _AVS_APE_RetrFunc(HINSTANCE,
                                                                            const char** id_out,
                                                                            Base*(__attribute__((__cdecl__)) **
                                                                                  factory_out)(char*))
{
    *id_out = "StandIn";
    *factory_out = &create_instance;
    return 1;
}
