// Any byte string as an SVG file, through the reader alone: its scanner and
// the linking of stops, without sampling or fitting what it finds (the
// svg_reader target does that). Reading stays inside the bytes, holds at
// most four times the input plus 16 MiB, fails only with a status, and
// every gradient it accepts is a run of stops in order within 0-1.
#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gradients/format_readers.h"

namespace {

bool g_counting = false;
size_t g_held = 0, g_peak = 0;

void on_malloc(const volatile void*, size_t size)
{
    if (!g_counting)
        return;
    g_held += size;
    if (g_held > g_peak)
        g_peak = g_held;
}

void on_free(const volatile void* p)
{
    if (!g_counting || !p)
        return;
    const size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(p));
    g_held = size < g_held ? g_held - size : 0;
}

const bool g_hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;

void check(bool condition)
{
    if (!condition)
        std::abort();  // libFuzzer keeps the input
}

bool unit(double v)
{
    return v >= 0 && v <= 1;  // false for NaN too
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    check(g_hooked);
    std::vector<Gradient> gradients;
    ReadStatus status;
    g_held = g_peak = 0;
    g_counting = true;
    const bool ok = read_svg(data, size, "fuzz", gradients, status);
    g_counting = false;
    check(g_peak <= 4 * size + (size_t{16} << 20));
    if (!ok) {
        check(!status.ok && !status.what.empty() && gradients.empty());
        return 0;
    }
    check(status.ok && !gradients.empty() && gradients.size() <= kMaxSvgGradients);
    size_t stops = 0;
    for (const Gradient& g : gradients) {
        check(g.kind == Gradient::Kind::Stops && !g.name.empty() && !g.stops.empty());
        stops += g.stops.size();
        double before = 0;
        for (const GradientStop& s : g.stops) {
            check(unit(s.offset) && s.offset >= before);
            check(unit(s.color.r) && unit(s.color.g) && unit(s.color.b) && unit(s.color.a));
            before = s.offset;
        }
    }
    check(stops <= kMaxSvgStops);
    return 0;
}
