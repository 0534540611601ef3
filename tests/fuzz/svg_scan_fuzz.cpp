// Any byte string as an SVG file, through the reader alone: its scanner and
// the linking of stops, without sampling or fitting what it finds (the
// svg_reader target does that). Reading stays inside the bytes, holds at
// most four times the input plus 16 MiB, fails only with a status, and
// every gradient it accepts is a run of stops in order within 0-1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gradients/format_readers.h"
#include "heap_peak.h"

namespace {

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
    check(heap_peak_hooked());
    std::vector<Gradient> gradients;
    ReadStatus status;
    bool ok = false;
    const size_t peak = heap_peak([&] { ok = read_svg(data, size, "fuzz", gradients, status); });
    check(peak <= 4 * size + (size_t{16} << 20));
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
