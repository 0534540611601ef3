#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "edits/instance_edits.h"
#include "edits/map_history.h"
#include "edits/map_import.h"
#include "support/bmp_file.h"
#include "support/instance.h"

namespace {

using Blob = std::vector<unsigned char>;

constexpr int kMap = 3;
constexpr size_t kLargestBlob = 496 + 12 * 8 * 256;

// The whole instance as the host reads it back: every map's points with
// their ids and order, names and Enabled.
Blob save(EffectInstance& instance)
{
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kLargestBlob]);
    const int32_t written = instance.save_config(buffer.get());
    return Blob(buffer.get(), buffer.get() + written);
}

std::vector<MapPoint> points_of(const EffectInstance& instance, int map)
{
    const MapSlot& slot = instance.maps[map];
    return {slot.points, slot.points + slot.point_count};
}

// A map of 40 points with ties (same position and colour, other ids) that
// only a sort that leaves them alone keeps in their order, a name and Enabled.
void set_start_map(EffectInstance& instance, int map = kMap)
{
    std::vector<MapPoint> points;
    for (int j = 0; j < 40; ++j)
        points.push_back({j / 3 * 20, 0x102030u * static_cast<uint32_t>(j / 3 + 1), 100 - j});
    set_points(instance, map, points);
    std::memset(instance.maps[map].file_name, 0, kFileNameSize);
    std::strcpy(instance.maps[map].file_name, "start.hgd");
    instance.maps[map].enabled.store(1);
}

Blob map_file(const std::vector<MapPoint>& points)
{
    Blob bytes(map_file_size(static_cast<int32_t>(points.size())));
    encode_map_file(points.data(), static_cast<int32_t>(points.size()), bytes.data());
    return bytes;
}

ImportResult import_string(EffectInstance& instance, StepKind kind, const char* name, const std::string& text)
{
    return import_file(instance, kMap, kind, name, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

struct StepCase {
    const char* name;
    StepKind kind;
    std::function<void(EffectInstance&)> step;
};

// The first point's id in the start map, and one in its middle.
constexpr int32_t kFirstId = 100;
constexpr int32_t kMiddleId = 80;

const std::vector<StepCase>& step_cases()
{
    static const std::vector<StepCase> cases = {
        {"drag, press to release", StepKind::MoveColor,
         [](EffectInstance& fx) {
             begin_step(fx, kMap, StepKind::MoveColor);
             for (int x : {30, 80, 250, 7})
                 move_points(fx, kMap, kMiddleId, x);
             end_step(fx, kMap);
         }},
        {"add", StepKind::AddColor, [](EffectInstance& fx) { ASSERT_TRUE(add_point(fx, kMap, 77, 0xABCDEF, 5)); }},
        {"edit", StepKind::EditColor, [](EffectInstance& fx) { recolor_point(fx, kMap, kMiddleId, 0x00FF00); }},
        {"delete", StepKind::DeleteColor, [](EffectInstance& fx) { delete_point(fx, kMap, kMiddleId); }},
        {"set position", StepKind::SetPosition, [](EffectInstance& fx) { place_point(fx, kMap, kFirstId, 255); }},
        {"flip", StepKind::Flip, [](EffectInstance& fx) { flip_map(fx, kMap); }},
        {"clear", StepKind::Clear, [](EffectInstance& fx) { ASSERT_TRUE(clear_map(fx, kMap)); }},
        {"load", StepKind::Load,
         [](EffectInstance& fx) {
             const Blob file = map_file({{9, 0x123456, 4}, {9, 0x123456, 2}, {200, 0x654321, 3}});
             EXPECT_TRUE(import_map_file(fx, kMap, StepKind::Load, "C:\\maps\\other.hgd", file.data(), file.size())
                             .changed);
         }},
        {"dropped map file", StepKind::Drop,
         [](EffectInstance& fx) {
             const Blob file = map_file({{1, 0xFF, 0}});
             EXPECT_TRUE(import_file(fx, kMap, StepKind::Drop, "C:\\maps\\blue.hgd", file.data(), file.size()).changed);
         }},
        {"dropped gradient", StepKind::Drop,
         [](EffectInstance& fx) {
             EXPECT_TRUE(import_string(fx, StepKind::Drop, "Ramp.ggr",
                                       "GIMP Gradient\nName: Ramp\n1\n0 0.5 1 0 0 0 1 1 0 0 1 0 0\n")
                             .changed);
         }},
        {"dropped picture", StepKind::Drop,
         [](EffectInstance& fx) {
             const Blob file = bmp_file(48, 48, 48, [](int, int y) { return y < 32 ? 0x000080u : 0xFF8C00u; });
             EXPECT_TRUE(import_file(fx, kMap, StepKind::Drop, "navy.bmp", file.data(), file.size()).changed);
         }},
        {"pasted text", StepKind::Paste,
         [](EffectInstance& fx) {
             const std::string text = "#e63946, #f1faee, #a8dadc";
             EXPECT_TRUE(import_text(fx, kMap, text.data(), text.size()).changed);
         }},
        {"pasted map", StepKind::Paste,
         [](EffectInstance& fx) {
             const Blob file = map_file({{0, 0xFF0000, 8}, {255, 0xFF, 9}});
             EXPECT_TRUE(import_map_bytes(fx, kMap, file.data(), file.size()).changed);
         }},
        {"pasted file", StepKind::Paste,
         [](EffectInstance& fx) {
             EXPECT_TRUE(import_string(fx, StepKind::Paste, "C:\\x\\two.cpt", "0 0/0/0 1 255/0/0\n").changed);
         }},
        {"nudges of one point", StepKind::NudgeColor,
         [](EffectInstance& fx) {
             for (int delta : {1, 1, 16, -1})
                 EXPECT_TRUE(nudge_point(fx, kMap, kMiddleId, delta));
         }},
        {"insert", StepKind::InsertColor,
         [](EffectInstance& fx) { EXPECT_NE(insert_point(fx, kMap, kMiddleId, 1000), -1); }},
        {"pick from the screen", StepKind::PickColor,
         [](EffectInstance& fx) {
             begin_step(fx, kMap, StepKind::PickColor);
             for (uint32_t c : {0x111111u, 0x222222u, 0x0000FFu})
                 recolor_point(fx, kMap, kMiddleId, c);
             end_step(fx, kMap);
         }},
    };
    return cases;
}

// Each step, then undo (every byte as before), redo (every byte as after)
// and undo again; the other maps never move.
TEST(MapHistory, EveryStepUndoesAndRedoesExactly)
{
    for (const StepCase& c : step_cases()) {
        SCOPED_TRACE(c.name);
        auto fx = make_instance();
        set_start_map(*fx);
        set_start_map(*fx, kMap + 1);
        const Blob before = save(*fx);
        StepKind kind;
        EXPECT_FALSE(undo_step(*fx, kMap, kind));

        c.step(*fx);
        const Blob after = save(*fx);
        ASSERT_NE(after, before);
        ASSERT_TRUE(undo_step(*fx, kMap, kind));
        EXPECT_EQ(kind, c.kind);
        EXPECT_FALSE(redo_step(*fx, kMap, kind));

        ASSERT_TRUE(undo_map(*fx, kMap));
        EXPECT_EQ(save(*fx), before);
        EXPECT_TRUE(fx->map_tables[kMap] == bake_copy(points_of(*fx, kMap)));
        EXPECT_FALSE(undo_step(*fx, kMap, kind));
        EXPECT_FALSE(undo_map(*fx, kMap));
        ASSERT_TRUE(redo_step(*fx, kMap, kind));
        EXPECT_EQ(kind, c.kind);

        ASSERT_TRUE(redo_map(*fx, kMap));
        EXPECT_EQ(save(*fx), after);
        EXPECT_TRUE(fx->map_tables[kMap] == bake_copy(points_of(*fx, kMap)));
        EXPECT_FALSE(redo_map(*fx, kMap));
        ASSERT_TRUE(undo_map(*fx, kMap));
        EXPECT_EQ(save(*fx), before);
        EXPECT_FALSE(undo_step(*fx, kMap + 1, kind));
    }
}

// A change that changes nothing is no step: a cancelled dialog comes back
// with the same colour or position, a drag that ends where it began.
TEST(MapHistory, ChangesThatChangeNothingRecordNothing)
{
    auto fx = make_instance();
    // No ties here: a point dragged away and back among ties would come back
    // in another stored order, a change of its own.
    set_points(*fx, kMap, {{0, 0, 100}, {120, 0x808080, kMiddleId}, {255, 0xFFFFFF, 1}});
    const MapPoint middle = *find_point(*fx, kMap, kMiddleId);
    recolor_point(*fx, kMap, kMiddleId, middle.color);
    place_point(*fx, kMap, kMiddleId, middle.position);
    delete_point(*fx, kMap, 12345);
    move_points(*fx, kMap, -1, 40);
    begin_step(*fx, kMap, StepKind::MoveColor);
    move_points(*fx, kMap, kMiddleId, 0);
    move_points(*fx, kMap, kMiddleId, middle.position);
    end_step(*fx, kMap);
    EXPECT_FALSE(nudge_point(*fx, kMap, 12345, 1));
    StepKind kind;
    EXPECT_FALSE(undo_step(*fx, kMap, kind));

    // Flipping twice is two steps, each a change.
    flip_map(*fx, kMap);
    flip_map(*fx, kMap);
    EXPECT_TRUE(undo_map(*fx, kMap));
    EXPECT_TRUE(undo_map(*fx, kMap));
    EXPECT_FALSE(undo_map(*fx, kMap));
}

TEST(MapHistory, CancelledStepPutsTheMapBackAndRecordsNothing)
{
    auto fx = make_instance();
    set_start_map(*fx);
    flip_map(*fx, kMap);
    const Blob flipped = save(*fx);
    for (StepKind kind : {StepKind::MoveColor, StepKind::PickColor}) {
        begin_step(*fx, kMap, kind);
        EXPECT_TRUE(step_under_way(*fx, kMap));
        move_points(*fx, kMap, kMiddleId, 3);
        recolor_point(*fx, kMap, kFirstId, 0x777777);
        cancel_step(*fx, kMap);
        EXPECT_FALSE(step_under_way(*fx, kMap));
        EXPECT_EQ(save(*fx), flipped);
        EXPECT_TRUE(fx->map_tables[kMap] == bake_copy(points_of(*fx, kMap)));
        StepKind last;
        ASSERT_TRUE(undo_step(*fx, kMap, last));
        EXPECT_EQ(last, StepKind::Flip);
        EXPECT_FALSE(redo_step(*fx, kMap, last));
    }
}

TEST(MapHistory, NewChangeAfterUndoDropsTheRedoSteps)
{
    auto fx = make_instance();
    set_start_map(*fx);
    flip_map(*fx, kMap);
    recolor_point(*fx, kMap, kFirstId, 0x010101);
    ASSERT_TRUE(undo_map(*fx, kMap));
    ASSERT_TRUE(undo_map(*fx, kMap));
    StepKind kind;
    ASSERT_TRUE(redo_step(*fx, kMap, kind));
    EXPECT_EQ(kind, StepKind::Flip);
    delete_point(*fx, kMap, kMiddleId);
    EXPECT_FALSE(redo_step(*fx, kMap, kind));
    EXPECT_FALSE(redo_map(*fx, kMap));
    ASSERT_TRUE(undo_step(*fx, kMap, kind));
    EXPECT_EQ(kind, StepKind::DeleteColor);
    ASSERT_TRUE(undo_map(*fx, kMap));
    EXPECT_FALSE(undo_map(*fx, kMap));
}

// Undo restores the map as the step found it, also what changed outside any
// step since (Enabled, a Save's name); redo as the step left it.
TEST(MapHistory, StatesAreWholeMapsNotDifferences)
{
    auto fx = make_instance();
    set_start_map(*fx);
    const Blob start = save(*fx);
    flip_map(*fx, kMap);
    const Blob flipped = save(*fx);
    set_map_enabled(*fx, kMap, false);
    record_file_name(fx->maps[kMap], "C:\\saved.hgd");
    ASSERT_TRUE(undo_map(*fx, kMap));
    EXPECT_EQ(save(*fx), start);
    ASSERT_TRUE(redo_map(*fx, kMap));
    EXPECT_EQ(save(*fx), flipped);
}

// The history lives with the instance: load_config clears every map's.
TEST(MapHistory, LoadConfigClearsIt)
{
    auto fx = make_instance();
    for (int map = 0; map < kMapCount; ++map)
        flip_map(*fx, map);
    ASSERT_TRUE(undo_map(*fx, 2));
    const Blob blob = save(*fx);
    begin_step(*fx, 5, StepKind::MoveColor);
    fx->load_config(blob.data(), static_cast<int32_t>(blob.size()));
    StepKind kind;
    for (int map = 0; map < kMapCount; ++map) {
        EXPECT_FALSE(undo_step(*fx, map, kind)) << map;
        EXPECT_FALSE(redo_step(*fx, map, kind)) << map;
        EXPECT_FALSE(step_under_way(*fx, map)) << map;
        EXPECT_EQ(history_bytes(*fx, map), 0u) << map;
    }
    end_step(*fx, 5);  // the drag's release after the load: nothing to record
    EXPECT_FALSE(undo_step(*fx, 5, kind));
    EXPECT_EQ(save(*fx), blob);

    flip_map(*fx, 1);
    clear_history(*fx);
    EXPECT_FALSE(undo_map(*fx, 1));
}

TEST(MapHistory, HoldsTheLastHundredSteps)
{
    auto fx = make_instance();
    set_start_map(*fx);
    std::vector<Blob> states = {save(*fx)};
    for (int i = 0; i < kMaxHistorySteps + 1; ++i) {
        recolor_point(*fx, kMap, kMiddleId, static_cast<uint32_t>(i + 1));
        states.push_back(save(*fx));
    }
    for (int i = kMaxHistorySteps + 1; i > 1; --i) {
        ASSERT_TRUE(undo_map(*fx, kMap)) << i;
        ASSERT_EQ(save(*fx), states[i - 1]) << i;
    }
    EXPECT_FALSE(undo_map(*fx, kMap));  // the first step went
    for (int i = 2; i <= kMaxHistorySteps + 1; ++i) {
        ASSERT_TRUE(redo_map(*fx, kMap));
        ASSERT_EQ(save(*fx), states[i]);
    }
    EXPECT_FALSE(redo_map(*fx, kMap));
}

// Maps of 256 points: the 64 KiB of stored points hold fewer steps, the
// oldest go first, and every step kept is still exact.
TEST(MapHistory, LargeMapsKeepWithinTheBytes)
{
    auto fx = make_instance();
    std::vector<MapPoint> full;
    for (int j = 0; j < kMaxMapPoints; ++j)
        full.push_back({j, static_cast<uint32_t>(j) * 0x010101u, j});
    set_points(*fx, kMap, full);
    constexpr int kSteps = 40;
    std::vector<Blob> states = {save(*fx)};
    for (int i = 0; i < kSteps; ++i) {
        recolor_point(*fx, kMap, i, 0xFF0000u + static_cast<uint32_t>(i));
        states.push_back(save(*fx));
        EXPECT_LE(history_bytes(*fx, kMap), kMaxHistoryBytes + sizeof(HistoryStep) * kMaxHistorySteps);
    }
    // Each step stores one copy of the map, its after: its before is the
    // after of the step before it. The first step kept stores both.
    const int kept = static_cast<int>(kMaxHistoryBytes / stored_points_size(kMaxMapPoints)) - 1;
    for (int i = 0; i < kept; ++i) {
        ASSERT_TRUE(undo_map(*fx, kMap)) << i;
        ASSERT_EQ(save(*fx), states[kSteps - 1 - i]) << i;
    }
    EXPECT_FALSE(undo_map(*fx, kMap));
    for (int i = 0; i < kept; ++i)
        ASSERT_TRUE(redo_map(*fx, kMap)) << i;
    EXPECT_EQ(save(*fx), states[kSteps]);
}

// What one history holds at its bound, at the point count that fills both
// bounds at once (the worst case), and at 2 and 256 points.
TEST(MapHistory, MemoryAtTheBound)
{
    for (int32_t count : {2, 53, 256}) {
        auto fx = make_instance();
        std::vector<MapPoint> points;
        for (int j = 0; j < count; ++j)
            points.push_back({j * 255 / (count - 1), static_cast<uint32_t>(j), j});
        set_points(*fx, kMap, points);
        size_t most = 0;
        for (int i = 0; i < 2 * kMaxHistorySteps; ++i) {
            recolor_point(*fx, kMap, 1, static_cast<uint32_t>(i) << 8);
            most = std::max(most, history_bytes(*fx, kMap));
        }
        EXPECT_LE(most, kMaxHistoryBytes + sizeof(HistoryStep) * kMaxHistorySteps);
        std::cout << count << " points a map: at most " << most << " bytes of history\n";
    }
}

// Consecutive nudges of one point are one step, whatever their sizes; one
// of another point, or any other change in between, starts another; nudges
// that come back to where they began leave no step.
TEST(MapHistory, NudgesOfOnePointAreOneStep)
{
    auto fx = make_instance();
    set_start_map(*fx);
    const Blob start = save(*fx);
    const int32_t from = find_point(*fx, kMap, kMiddleId)->position;
    for (int delta : {1, 1, 16, 16, -1})
        ASSERT_TRUE(nudge_point(*fx, kMap, kMiddleId, delta));
    EXPECT_EQ(find_point(*fx, kMap, kMiddleId)->position, from + 33);
    const Blob nudged = save(*fx);
    ASSERT_TRUE(undo_map(*fx, kMap));
    EXPECT_EQ(save(*fx), start);
    EXPECT_FALSE(undo_map(*fx, kMap));
    ASSERT_TRUE(redo_map(*fx, kMap));
    EXPECT_EQ(save(*fx), nudged);

    // After an undo and redo the run is over: the next nudge is a step.
    ASSERT_TRUE(nudge_point(*fx, kMap, kMiddleId, 1));
    ASSERT_TRUE(nudge_point(*fx, kMap, kFirstId, 1));  // another point
    recolor_point(*fx, kMap, kFirstId, 0x0F0F0F);
    ASSERT_TRUE(nudge_point(*fx, kMap, kFirstId, 1));  // after another change
    set_map_enabled(*fx, kMap, false);
    ASSERT_TRUE(nudge_point(*fx, kMap, kFirstId, 1));  // the map changed outside any step
    int steps = 0;
    while (undo_map(*fx, kMap))
        ++steps;
    EXPECT_EQ(steps, 6);
    EXPECT_EQ(save(*fx), start);

    // There and back again: no step at all, and the redo steps went with
    // the first nudge.
    ASSERT_TRUE(nudge_point(*fx, kMap, kMiddleId, 16));
    ASSERT_TRUE(nudge_point(*fx, kMap, kMiddleId, -16));
    StepKind kind;
    EXPECT_FALSE(undo_step(*fx, kMap, kind));
    EXPECT_FALSE(redo_step(*fx, kMap, kind));
    EXPECT_EQ(save(*fx), start);
}

// A run of one point's nudges that comes back to where it began leaves the
// step before it last: a nudge of this point after it is a step of its own.
TEST(MapHistory, NudgesNeverJoinAnotherPointsRun)
{
    auto fx = make_instance();
    set_points(*fx, kMap, {{0, 0, 1}, {100, 0x808080, 2}, {255, 0xFFFFFF, 3}});
    const Blob start = save(*fx);
    ASSERT_TRUE(nudge_point(*fx, kMap, 1, 1));
    const Blob first_moved = save(*fx);
    ASSERT_TRUE(nudge_point(*fx, kMap, 2, 1));
    ASSERT_TRUE(nudge_point(*fx, kMap, 2, -1));
    ASSERT_TRUE(nudge_point(*fx, kMap, 2, 5));
    ASSERT_TRUE(undo_map(*fx, kMap));
    EXPECT_EQ(save(*fx), first_moved);
    ASSERT_TRUE(undo_map(*fx, kMap));
    EXPECT_EQ(save(*fx), start);
    EXPECT_FALSE(undo_map(*fx, kMap));
}

// Held within 0-255, also from a stored position outside it.
TEST(MapHistory, NudgesStopAtTheEnds)
{
    auto fx = make_instance();
    set_points(*fx, kMap, {{250, 0xFF, 1}, {5, 0xFF00, 2}, {300, 0xFF0000, 3}});
    EXPECT_TRUE(nudge_point(*fx, kMap, 1, 16));
    EXPECT_EQ(find_point(*fx, kMap, 1)->position, 255);
    EXPECT_FALSE(nudge_point(*fx, kMap, 1, 1));
    EXPECT_TRUE(nudge_point(*fx, kMap, 2, -16));
    EXPECT_EQ(find_point(*fx, kMap, 2)->position, 0);
    EXPECT_FALSE(nudge_point(*fx, kMap, 2, -1));
    EXPECT_TRUE(nudge_point(*fx, kMap, 3, 1));
    EXPECT_EQ(find_point(*fx, kMap, 3)->position, 255);
    EXPECT_FALSE(nudge_point(*fx, kMap, -1, 1));  // no selection
}

// Insert puts a point between the selected point and its neighbour in
// position, in the map's own colour there: at the place nearest halfway
// whose re-baked segments give the same table, or halfway when no place
// between does (then within the bake's rounding). The places are checked
// here by baking each one.
TEST(MapHistory, InsertKeepsTheTable)
{
    std::mt19937 rng(26);
    int inserts = 0, identical = 0, moved = 0, largest = 0;
    for (int round = 0; round < 60; ++round) {
        auto fx = make_instance();
        std::vector<MapPoint> points;
        const int count = 1 + static_cast<int>(rng() % 12);
        for (int j = 0; j < count; ++j)
            points.push_back({static_cast<int32_t>(rng() % 256), static_cast<uint32_t>(rng() & 0xFFFFFF), j});
        std::vector<int32_t> selections = {-1};
        for (int j = 0; j < count; ++j)
            selections.push_back(j);
        for (int32_t selected : selections) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " selected " << selected);
            set_points(*fx, kMap, points);
            const MapTable table = fx->map_tables[kMap];
            const std::vector<MapPoint> old = points_of(*fx, kMap);
            int32_t middle = 128, low = -1, high = 256;
            for (const MapPoint& q : old) {
                if (selected != -1)
                    break;
                if (q.position < 128)
                    low = std::max(low, q.position);
                else if (q.position > 128)
                    high = std::min(high, q.position);
            }
            for (size_t j = 0; j < old.size(); ++j) {
                if (old[j].id != selected)
                    continue;
                const int32_t there = old.size() == 1 ? (old[j].position < 128 ? 255 : 0)
                                                      : old[j + 1 < old.size() ? j + 1 : j - 1].position;
                middle = (old[j].position + there) / 2;
                low = std::min(old[j].position, there);
                high = std::max(old[j].position, there);
            }
            const auto keeps = [&](int32_t at) {
                std::vector<MapPoint> trial = old;
                trial.push_back({at, table.entry[at], -1});
                MapTable baked;
                bake_points(trial.data(), static_cast<int32_t>(trial.size()), baked);
                return std::memcmp(baked.entry, table.entry, sizeof baked.entry) == 0;
            };
            const int32_t id = insert_point(*fx, kMap, selected, 3);
            ASSERT_EQ(id, std::max(3, count));  // the smallest free id from the candidate
            ASSERT_EQ(fx->maps[kMap].point_count, count + 1);
            const MapPoint* added = find_point(*fx, kMap, id);
            ASSERT_NE(added, nullptr);
            const int32_t at = added->position;
            EXPECT_EQ(added->color, table.entry[at]);
            const MapTable& now = fx->map_tables[kMap];
            const bool same = std::memcmp(now.entry, table.entry, sizeof table.entry) == 0;
            // No place between nearer halfway keeps the table (below wins a tie).
            for (int32_t p = low + 1; p < high; ++p) {
                const int32_t d = std::abs(p - middle), chosen = std::abs(at - middle);
                if (same ? d < chosen || (d == chosen && p < at) : true)
                    EXPECT_FALSE(keeps(p)) << "at " << p << ", inserted at " << at << ", halfway " << middle;
            }
            if (!same)
                EXPECT_EQ(at, middle);
            int error = 0;
            for (int k = 0; k < kMapTableSize; ++k)
                for (int shift : {0, 8, 16})
                    error = std::max(error, std::abs(static_cast<int>((now.entry[k] >> shift) & 0xFF) -
                                                     static_cast<int>((table.entry[k] >> shift) & 0xFF)));
            EXPECT_LE(error, 2);
            StepKind kind;
            ASSERT_TRUE(undo_step(*fx, kMap, kind));
            EXPECT_EQ(kind, StepKind::InsertColor);
            ++inserts;
            identical += same;
            moved += same && at != middle;
            largest = std::max(largest, error);
        }
    }
    std::cout << inserts << " inserts: " << identical << " with the table unchanged (" << moved
              << " of them away from halfway), the others within " << largest << "\n";

    auto fx = make_instance();
    std::vector<MapPoint> full;
    for (int j = 0; j < kMaxMapPoints; ++j)
        full.push_back({j, 0, j});
    set_points(*fx, kMap, full);
    EXPECT_EQ(insert_point(*fx, kMap, 4, 0), -1);
    StepKind kind;
    EXPECT_FALSE(undo_step(*fx, kMap, kind));
}

}  // namespace
