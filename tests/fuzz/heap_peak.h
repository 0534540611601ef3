// The most heap a piece of code holds at once, seen through the sanitizer's
// allocation hooks: a reader that blows up on a small input shows here
// before it runs a machine out of memory.
#pragma once

#include <sanitizer/allocator_interface.h>

#include <cstddef>

namespace heap_peak_detail {

inline bool g_counting = false;
inline size_t g_held = 0, g_peak = 0;

inline void on_malloc(const volatile void*, size_t size)
{
    if (!g_counting)
        return;
    g_held += size;
    if (g_held > g_peak)
        g_peak = g_held;
}

inline void on_free(const volatile void* p)
{
    if (!g_counting || !p)
        return;
    const size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(p));
    g_held = size < g_held ? g_held - size : 0;
}

inline const bool g_hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;

}  // namespace heap_peak_detail

// Whether the hooks are in: without them every peak would read 0.
inline bool heap_peak_hooked()
{
    return heap_peak_detail::g_hooked;
}

// Runs `work` and gives the most bytes it held at once beyond what was held
// before.
template <class Work>
size_t heap_peak(Work&& work)
{
    using namespace heap_peak_detail;
    g_held = g_peak = 0;
    g_counting = true;
    work();
    g_counting = false;
    return g_peak;
}
