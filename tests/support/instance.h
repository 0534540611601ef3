// Instances in tests: owned, released through slot 0 as the host does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <ostream>
#include <vector>

#include "instance/effect_instance.h"

struct InstanceDeleter {
    void operator()(EffectInstance* instance) const { instance->deleting_destructor(1); }
};
using InstancePtr = std::unique_ptr<EffectInstance, InstanceDeleter>;

inline InstancePtr make_instance()
{
    InstancePtr instance(EffectInstance::create());
    EXPECT_NE(instance, nullptr);
    return instance;
}

// Replaces map `index` by `points` and re-bakes it, as every writer does.
inline void set_points(EffectInstance& instance, int index, const std::vector<MapPoint>& points)
{
    ASSERT_TRUE(assign_points(instance.maps[index], points.data(), static_cast<int32_t>(points.size())));
    instance.bake_map(index);
}

// A map of one color: its whole table is that color.
inline void paint_map(EffectInstance& instance, int index, uint32_t color)
{
    set_points(instance, index, {{100, color, 0}});
}

inline MapTable bake_copy(std::vector<MapPoint> points)
{
    MapTable table;
    bake_points(points.data(), static_cast<int32_t>(points.size()), table);
    return table;
}

inline bool operator==(const MapTable& a, const MapTable& b)
{
    return std::equal(std::begin(a.entry), std::end(a.entry), std::begin(b.entry));
}

inline bool operator==(const MapPoint& a, const MapPoint& b)
{
    return a.position == b.position && a.color == b.color && a.id == b.id;
}

inline void PrintTo(const MapPoint& p, std::ostream* os)
{
    *os << "{" << p.position << ", 0x" << std::hex << p.color << std::dec << ", " << p.id << "}";
}
