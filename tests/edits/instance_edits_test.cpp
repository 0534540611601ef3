/*
 * Checks the point edits and settings calls on an effect instance, each test starting from a fresh
 * instance from make_instance. A test sets a map's points directly with set_points, runs one edit,
 * and compares the stored points against an expected list, in order and with ids. expect_baked
 * then checks that the map's table equals a fresh bake of those points, so each edit is shown to
 * rebake. Other tests read the instance's atomic settings after the setters, and check how a path
 * becomes a slot's recorded file name.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "edits/instance_edits.h"
#include "support/instance.h"

namespace {

std::vector<MapPoint> points_of(const EffectInstance& instance, int map)
{
    const MapSlot& slot = instance.maps[map];
    // Only the first point_count entries are live; copying them lets EXPECT_EQ compare each
    // point's position, colour and id in stored order.
    return {slot.points, slot.points + slot.point_count};
}

// Every edit of points leaves the map's table baked from them.
void expect_baked(EffectInstance& instance, int map)
{
    // The bake is redone from the current points, so a table left stale by an edit fails here.
    EXPECT_TRUE(instance.map_tables[map] == bake_copy(points_of(instance, map)));
}

TEST(InstanceEdits, NewIdIsTheSmallestFreeOneFromTheCandidateUp)
{
    auto instance = make_instance();
    set_points(*instance, 2, {{0, 0, 5}, {255, 0xFFFFFF, 6}});
    // Candidate 5 is taken and so is 6, so the new point gets id 7, as the expected list shows.
    ASSERT_TRUE(add_point(*instance, 2, 40, 0x123456, 5));
    // 32767 is free and is used as given, so the next add with the same candidate must step past
    // it.
    ASSERT_TRUE(add_point(*instance, 2, 41, 0x123456, 32767));
    ASSERT_TRUE(add_point(*instance, 2, 42, 0x123456, 32767));  // past the draw's range, not wrapped
    // The points stay sorted by position whatever their ids.
    EXPECT_EQ(points_of(*instance, 2), (std::vector<MapPoint>{{0, 0, 5},
                                                              {40, 0x123456, 7},
                                                              {41, 0x123456, 32767},
                                                              {42, 0x123456, 32768},
                                                              {255, 0xFFFFFF, 6}}));
    expect_baked(*instance, 2);
}

TEST(InstanceEdits, AddingStopsAtTheBoundOnPoints)
{
    auto instance = make_instance();
    std::vector<MapPoint> full;
    // Ids and positions 0 to kMaxMapPoints - 1 fill the map to its bound.
    for (int i = 0; i < kMaxMapPoints; ++i)
        full.push_back({i, static_cast<uint32_t>(i), i});
    set_points(*instance, 0, full);
    // At the bound add_point returns false and the point count stays as it was.
    EXPECT_FALSE(add_point(*instance, 0, 9, 0xFF, 0));
    EXPECT_EQ(instance->maps[0].point_count, kMaxMapPoints);
}

TEST(InstanceEdits, DeleteRemovesExactlyTheHitPoint)
{
    auto instance = make_instance();
    // A shared id (only stored data makes one): the last carrier is the hit.
    set_points(*instance, 1, {{0, 0x0000FF, 4}, {100, 0x00FF00, 4}, {200, 0xFF0000, 9}});
    // Id 4 is carried at positions 0 and 100; only the point at 100 goes.
    delete_point(*instance, 1, 4);
    EXPECT_EQ(points_of(*instance, 1), (std::vector<MapPoint>{{0, 0x0000FF, 4}, {200, 0xFF0000, 9}}));
    expect_baked(*instance, 1);

    delete_point(*instance, 1, 77);  // no such id
    EXPECT_EQ(instance->maps[1].point_count, 2);
    set_points(*instance, 1, {{50, 0x0000FF, 3}});
    delete_point(*instance, 1, 3);  // a map's last point stays
    EXPECT_EQ(points_of(*instance, 1), (std::vector<MapPoint>{{50, 0x0000FF, 3}}));
}

TEST(InstanceEdits, MovingRecoloringAndPlacingRebake)
{
    auto instance = make_instance();
    move_points(*instance, 0, 0, 200);  // black passes white: the sort swaps them
    EXPECT_EQ(points_of(*instance, 0), (std::vector<MapPoint>{{200, 0, 0}, {255, 0xFFFFFF, 1}}));
    expect_baked(*instance, 0);
    recolor_point(*instance, 0, 1, 0x00FF00);
    // Placing id 1 at 10 sorts it ahead of the point at 200.
    place_point(*instance, 0, 1, 10);
    EXPECT_EQ(points_of(*instance, 0), (std::vector<MapPoint>{{10, 0x00FF00, 1}, {200, 0, 0}}));
    expect_baked(*instance, 0);
    move_points(*instance, 0, -1, 99);  // nothing selected: nothing moves
    EXPECT_EQ(points_of(*instance, 0), (std::vector<MapPoint>{{10, 0x00FF00, 1}, {200, 0, 0}}));

    // Not even a point that stored data gave the id -1: a press that hit
    // nothing selects -1, and the drag after it must not take that point.
    set_points(*instance, 5, {{30, 0xFF0000, -1}, {220, 0x0000FF, 3}});
    move_points(*instance, 5, -1, 99);
    EXPECT_EQ(points_of(*instance, 5), (std::vector<MapPoint>{{30, 0xFF0000, -1}, {220, 0x0000FF, 3}}));
    expect_baked(*instance, 5);
}

TEST(InstanceEdits, FlipTwiceRestoresPositions)
{
    auto instance = make_instance();
    const std::vector<MapPoint> start = {{0, 0x0000FF, 0}, {100, 0x00FF00, 1}, {255, 0xFF0000, 2}};
    set_points(*instance, 4, start);
    // Each position p becomes 255 - p and the order reverses, so 100 becomes 155 and the end
    // colours swap.
    flip_map(*instance, 4);
    EXPECT_EQ(points_of(*instance, 4), (std::vector<MapPoint>{{0, 0xFF0000, 2}, {155, 0x00FF00, 1}, {255, 0x0000FF, 0}}));
    expect_baked(*instance, 4);
    flip_map(*instance, 4);
    EXPECT_EQ(points_of(*instance, 4), start);
}

// Stored positions are kept whatever they are; Flip mirrors them without
// overflowing, and the mirror stays on the side a bake reads it from.
TEST(InstanceEdits, FlipMirrorsStoredPositionsOutsideTheScale)
{
    auto instance = make_instance();
    set_points(*instance, 6, {{INT32_MIN, 0x0000FF, 0}, {INT32_MIN + 255, 0x00FF00, 1}, {-5, 0x111111, 2},
                              {300, 0x222222, 3}, {INT32_MAX, 0xFF0000, 4}});
    // Mirroring INT32_MIN or INT32_MIN + 255 would pass INT32_MAX, so both end at INT32_MAX; 300
    // becomes -45 and -5 becomes 260.
    flip_map(*instance, 6);
    // The two points that end at INT32_MAX are expected with id 0 before id 1.
    EXPECT_EQ(points_of(*instance, 6), (std::vector<MapPoint>{{255 - INT32_MAX, 0xFF0000, 4},
                                                              {-45, 0x222222, 3},
                                                              {260, 0x111111, 2},
                                                              {INT32_MAX, 0x0000FF, 0},
                                                              {INT32_MAX, 0x00FF00, 1}}));
    expect_baked(*instance, 6);
}

TEST(InstanceEdits, ClearGivesADisabledDefaultMapWithoutName)
{
    auto instance = make_instance();
    set_points(*instance, 0, {{30, 0x123456, 8}});
    std::strcpy(instance->maps[0].file_name, "warm.hgd");
    // clear_map returns true and leaves exactly the two points of kDefaultMap.
    ASSERT_TRUE(clear_map(*instance, 0));
    EXPECT_EQ(points_of(*instance, 0), (std::vector<MapPoint>{kDefaultMap[0], kDefaultMap[1]}));
    EXPECT_EQ(instance->maps[0].enabled.load(), 0);  // Map 1 too
    EXPECT_STREQ(instance->maps[0].file_name, "");
    expect_baked(*instance, 0);
}

TEST(InstanceEdits, SettingsAndCycling)
{
    auto instance = make_instance();
    instance->current_map.store(1);
    instance->next_map.store(6);
    instance->fade_pos.store(128);
    set_cycle_mode(*instance, 2, 5);  // on: the fade restarts, the maps stay
    EXPECT_EQ(instance->cycle_mode.load(), 2);
    EXPECT_EQ(instance->fade_pos.load(), 0);
    EXPECT_EQ(instance->current_map.load(), 1);
    EXPECT_EQ(instance->next_map.load(), 6);
    set_cycle_mode(*instance, 0, 2);  // off: the shown map is rendered
    EXPECT_EQ(instance->current_map.load(), 2);
    EXPECT_EQ(instance->next_map.load(), 2);

    select_map(*instance, 4);
    EXPECT_EQ(instance->current_map.load(), 4);
    EXPECT_EQ(instance->next_map.load(), 4);

    // Levels are clamped into 0 to 255: -3 stores 0 and 300 stores 255, while values inside are
    // kept.
    for (auto [level, stored] : {std::pair{-3, 0}, {0, 0}, {128, 128}, {255, 255}, {300, 255}}) {
        set_adjust_level(*instance, level);
        EXPECT_EQ(instance->adjust_level.load(), stored) << level;
    }
    set_map_enabled(*instance, 3, true);
    EXPECT_EQ(instance->maps[3].enabled.load(), 1);
    set_map_enabled(*instance, 3, false);
    EXPECT_EQ(instance->maps[3].enabled.load(), 0);

    begin_editing(*instance);
    EXPECT_TRUE(instance->editing.load());
    end_editing(*instance);
    EXPECT_FALSE(instance->editing.load());
}

TEST(InstanceEdits, RecordedFileNameIsThePartAfterTheLastBackslash)
{
    // Sixty characters are more than file_name keeps, so only the first 47 are expected.
    const std::string sixty(60, 'n');
    const struct {
        std::string path;
        std::string name;
    } cases[] = {
        {"C:\\maps\\warm.hgd", "warm.hgd"},
        {"warm.hgd", "warm.hgd"},  // no folder at all
        {"C:\\maps\\", ""},
        {"C:\\a\\" + sixty, sixty.substr(0, 47)},
        {"Z:\\x/y\\z/w.hgd", "z/w.hgd"},  // only backslashes separate
    };
    auto instance = make_instance();
    MapSlot& slot = instance->maps[3];
    for (const auto& c : cases) {
        std::memset(slot.file_name, 'x', sizeof slot.file_name);  // remnants of a longer name
        record_file_name(slot, c.path.c_str());
        EXPECT_EQ(std::string(slot.file_name), c.name) << c.path;
        // Every byte past the name must be zero, so a shorter name leaves none of the 'x' fill
        // behind.
        for (size_t i = c.name.size(); i < sizeof slot.file_name; ++i)
            ASSERT_EQ(slot.file_name[i], '\0') << c.path << " byte " << i;
    }
}

}  // namespace
