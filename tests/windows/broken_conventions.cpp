// A module that breaks the host's conventions on purpose, for the 32-bit
// stand-in host to catch: slot 6 is cdecl (leaves its argument on the
// stack), slot 3 changes EBX, and the window procedure slot 2 registers is
// cdecl. Export, factory and the other slots are right. aligned_heap_load
// reads heap data with an aligned SSE load, trusting new to give 16 bytes
// of alignment where msvcrt promises 8.
#include <windows.h>
#include <emmintrin.h>

#include <cstdint>

#define THISCALL __attribute__((__thiscall__))
#define CDECL_ __attribute__((__cdecl__))

namespace {

struct Object {
    void* const* slots;
};

void* THISCALL destroy(Object* self, unsigned flags)
{
    if (flags & 1)
        HeapFree(GetProcessHeap(), 0, self);
    return self;
}
int32_t THISCALL render(Object*, void*, int32_t, uint32_t*, void*, int32_t, int32_t) { return 0; }

LRESULT CDECL_ cdecl_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcA(window, message, wparam, lparam);
}

HWND THISCALL open_config(Object*, HINSTANCE module, HWND parent)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = reinterpret_cast<WNDPROC>(reinterpret_cast<void*>(&cdecl_window_proc));
    wc.hInstance = module;
    wc.lpszClassName = "BrokenConventions";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "BrokenConventions", "", parent ? WS_CHILD : WS_POPUP, 0, 0, 10, 10, parent, nullptr,
                           module, nullptr);
}

void THISCALL load_config(Object*, const unsigned char*, int32_t) {}
int32_t THISCALL save_config(Object*, unsigned char*) { return 0; }
void CDECL_ cdecl_bake_map(Object*, int32_t) {}
void THISCALL nothing(Object*) {}

}  // namespace

extern "C" const char broken_name[] = "Trans / Broken";
// Returns the name, with EBX changed on the way.
extern "C" __attribute__((naked)) void clobbering_description()
{
    asm("movl $0x1234, %ebx\n\t"
        "movl $_broken_name, %eax\n\t"
        "ret");
}

namespace {

void* const kSlots[9] = {
    reinterpret_cast<void*>(&destroy),     reinterpret_cast<void*>(&render),
    reinterpret_cast<void*>(&open_config), reinterpret_cast<void*>(&clobbering_description),
    reinterpret_cast<void*>(&load_config), reinterpret_cast<void*>(&save_config),
    reinterpret_cast<void*>(&cdecl_bake_map), reinterpret_cast<void*>(&nothing),
    reinterpret_cast<void*>(&nothing),
};

void* CDECL_ factory(char*)
{
    auto* object = static_cast<Object*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Object)));
    object->slots = kSlots;
    return object;
}

}  // namespace

extern "C" __declspec(dllexport) int CDECL_ _AVS_APE_RetrFunc(HINSTANCE, const char** id, void* (**f)(char*))
{
    *id = "Broken";
    *f = &factory;
    return 1;
}

namespace {
struct Masked {
    __m128i mask;  // GCC takes new to align it to 16 and loads it with movdqa
};
}  // namespace

extern "C" __declspec(dllexport) __attribute__((target("sse2"))) uint32_t CDECL_ aligned_heap_load(uint32_t x)
{
    Masked* m = new Masked;
    m->mask = _mm_set1_epi32(0x00FFFFFF);
    asm volatile("" : : "r"(m) : "memory");  // the load below reads the heap
    const uint32_t r = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(x)), m->mask)));
    delete m;
    return r;
}
