#include "maps/map_point.h"

#include <algorithm>

int32_t compare_points(const MapPoint& a, const MapPoint& b)
{
    if (a.position != b.position)
        return a.position < b.position ? -1 : 1;
    const int32_t ca = static_cast<int32_t>(a.color);
    const int32_t cb = static_cast<int32_t>(b.color);
    if (ca != cb)
        return ca < cb ? -1 : 1;
    return 0;
}

namespace {

int32_t key_of(const MapPoint& p)
{
    return std::clamp<int32_t>(p.position, 0, kMapTableSize - 1);
}

}  // namespace

void bake_points(MapPoint* points, int32_t count, MapTable& table)
{
    // Points already in order stay exactly as they are: the sort is not
    // stable, and ties (same position and colour, other ids) would otherwise
    // change places on every bake of the same points, e.g. after an undo.
    const auto before = [](const MapPoint& a, const MapPoint& b) { return compare_points(a, b) < 0; };
    if (!std::is_sorted(points, points + count, before))
        std::sort(points, points + count, before);

    // Baked aside and published word by word, so a frame rendered meanwhile
    // sees each entry either old or final, never a value from half-way.
    MapTable baked;
    const MapPoint& first = points[0];
    const MapPoint& last = points[count - 1];

    for (int32_t k = 0; k < key_of(first); ++k)
        baked.entry[k] = first.color;

    for (int32_t j = 0; j + 1 < count; ++j) {
        const int32_t a = key_of(points[j]);
        const int32_t d = key_of(points[j + 1]) - a;
        if (d == 0)
            continue;
        // One division per segment; the weight of entry a + k is
        // (k * step) / 256, taken from the running sum of steps.
        const int32_t step = 65536 / d;
        int32_t sum = 0;
        for (int32_t k = 0; k <= d; ++k, sum += step)
            baked.entry[a + k] = blend_colors(points[j].color, points[j + 1].color, std::min(sum >> 8, 256));
    }

    // Above the last point. At 255 the last segment has already written the
    // top entry, unless every point sits there and there was no segment.
    if (key_of(last) < kMapTableSize - 1) {
        for (int32_t k = key_of(last); k < kMapTableSize; ++k)
            baked.entry[k] = last.color;
    } else if (key_of(first) == kMapTableSize - 1) {
        baked.entry[kMapTableSize - 1] = last.color;
    }

    for (int32_t k = 0; k < kMapTableSize; ++k)
        __atomic_store_n(&table.entry[k], baked.entry[k], __ATOMIC_RELAXED);
}
