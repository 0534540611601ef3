// The chooser's live preview: shown maps reach the table the host renders,
// the map comes back exactly without a choice, a choice is one step that
// undoes exactly, and a preset loaded meanwhile ends it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "edits/map_history.h"
#include "edits/map_preview.h"
#include "support/instance.h"

namespace {

using Blob = std::vector<unsigned char>;

constexpr int kMap = 5;
// Capacity of the buffer save hands to save_config.
constexpr size_t kLargestBlob = 496 + 12 * 8 * 256;

// save_config returns how many bytes it wrote; keeping just those makes equal blobs mean equal
// saved state, the test of an exact restore.
Blob save(EffectInstance& instance)
{
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kLargestBlob]);
    return Blob(buffer.get(), buffer.get() + instance.save_config(buffer.get()));
}

// A map not in the list, used as a user's file; choosing it is recorded as Load.
const std::vector<MapPoint> kWarm = {{0, 0x200000u, 0}, {128, 0xFF8000u, 5}, {255, 0xFFFFE0u, 9}};
const ListedMap kUserWarm = {"warm", "/maps/warm.hgd", kWarm.data(), 3};

// A map whose points tie (same position and colour, other ids) in an order
// only an exact copy keeps, Enabled, a file name with bytes after its NUL
// (a preset may carry them), and a step to undo.
void set_start(EffectInstance& instance)
{
    // Positions j / 3 * 60 give four groups of three tied points (0, 60, 120, 180) with ids
    // falling from 50 to 39.
    std::vector<MapPoint> points;
    for (int j = 0; j < 12; ++j)
        points.push_back({j / 3 * 60, 0x405060u, 50 - j});
    set_points(instance, kMap, points);
    // Changes between the recorder's construction and finish() become one Flip step; the bake
    // inside keeps the table in step with the points.
    StepRecorder step(instance, kMap, StepKind::Flip);
    instance.maps[kMap].points[0].color = 0x123456u;
    instance.bake_map(kMap);
    step.finish();
    // The field is filled with 'q', then "start.hgd" and its NUL take 10 bytes, so the bytes after
    // them stay 'q' for the cancel test to check.
    std::memset(instance.maps[kMap].file_name, 'q', kFileNameSize);
    std::memcpy(instance.maps[kMap].file_name, "start.hgd", 10);
    instance.maps[kMap].enabled.store(1);
}

// The folder access lists and reads nothing, so the list holds only what list_maps adds itself;
// ready(i) indexes it directly, and the destructor releases it.
struct Lists {
    MapList list;
    Lists()
    {
        struct None final : MapFolderAccess {
            bool list_folder(const char*, bool (*)(void*, const char*), void*) override { return false; }
            bool read_file(const char*, unsigned char*, size_t, size_t&, uint64_t&) override { return false; }
        } none;
        EXPECT_TRUE(list_maps(list, none, nullptr, 0));
    }
    ~Lists() { release_map_list(list); }
    const ListedMap& ready(int i) const { return list.maps[i]; }
};

// The table the host should render while the listed map is shown.
MapTable table_of(const ListedMap& map)
{
    return bake_copy({map.points, map.points + map.point_count});
}

}  // namespace

TEST(MapPreview, ShowsEachMapToTheHostAndPutsTheMapBackExactly)
{
    InstancePtr instance = make_instance();
    set_start(*instance);
    Lists maps;
    const Blob before = save(*instance);
    const MapTable table_before = instance->map_tables[kMap];
    const size_t history_before = history_bytes(*instance, kMap);

    ASSERT_TRUE(begin_map_preview(*instance, kMap));
    EXPECT_TRUE(map_preview_under_way(*instance, kMap));
    // Map 7 is shown twice, so a map can be shown again. Each showing must reach the rendered
    // table, set the whole name field and leave the map enabled.
    for (int i : {0, 7, 49, 7}) {
        ASSERT_TRUE(preview_listed_map(*instance, kMap, maps.ready(i)));
        EXPECT_EQ(instance->map_tables[kMap], table_of(maps.ready(i)));
        char name[kFileNameSize] = {};
        listed_map_file_name(maps.ready(i), name, sizeof name);
        EXPECT_EQ(std::memcmp(instance->maps[kMap].file_name, name, kFileNameSize), 0);
        EXPECT_EQ(instance->maps[kMap].enabled.load(), 1);
    }
    // The highlight leaves the maps: the map as it was, still previewing.
    ASSERT_TRUE(preview_original_map(*instance, kMap));
    // Showing the original mid-preview restores the saved state byte for byte without ending the
    // preview.
    EXPECT_EQ(save(*instance), before);
    EXPECT_TRUE(map_preview_under_way(*instance, kMap));
    ASSERT_TRUE(preview_listed_map(*instance, kMap, kUserWarm));

    // Cancelling after a listed map is shown must restore everything and record nothing: the
    // history size is unchanged, Flip is still the newest step and nothing can be redone.
    cancel_map_preview(*instance, kMap);
    EXPECT_FALSE(map_preview_under_way(*instance, kMap));
    EXPECT_EQ(save(*instance), before);
    // The 38 'q' bytes after the name's NUL come back too.
    EXPECT_EQ(std::memcmp(instance->maps[kMap].file_name + 10, std::string(38, 'q').data(), 38), 0);
    EXPECT_EQ(instance->map_tables[kMap], table_before);
    EXPECT_EQ(history_bytes(*instance, kMap), history_before);
    StepKind kind;
    ASSERT_TRUE(undo_step(*instance, kMap, kind));
    EXPECT_EQ(kind, StepKind::Flip);
    EXPECT_FALSE(redo_step(*instance, kMap, kind));
}

TEST(MapPreview, AChoiceIsOneStepThatUndoesExactly)
{
    Lists maps;
    struct Case {
        const ListedMap* chosen;
        StepKind kind;
    } cases[] = {{&maps.ready(12), StepKind::ReadyMap}, {&kUserWarm, StepKind::Load}};
    for (const Case& c : cases) {
        InstancePtr instance = make_instance();
        set_start(*instance);
        const Blob before = save(*instance);
        ASSERT_TRUE(begin_map_preview(*instance, kMap));
        // Map 3 is shown but another map is chosen; the chosen one must apply.
        ASSERT_TRUE(preview_listed_map(*instance, kMap, maps.ready(3)));
        ASSERT_TRUE(choose_previewed_map(*instance, kMap, *c.chosen));
        EXPECT_FALSE(map_preview_under_way(*instance, kMap));
        const Blob chosen = save(*instance);
        EXPECT_EQ(instance->map_tables[kMap], table_of(*c.chosen));
        char name[kFileNameSize] = {};
        listed_map_file_name(*c.chosen, name, sizeof name);
        EXPECT_EQ(std::memcmp(instance->maps[kMap].file_name, name, kFileNameSize), 0);
        StepKind kind;
        ASSERT_TRUE(undo_step(*instance, kMap, kind));
        EXPECT_EQ(kind, c.kind);
        EXPECT_STREQ(step_name(kind), c.kind == StepKind::ReadyMap ? "Ready Map" : "Load");

        // One undo restores the start exactly and leaves Flip newest, so the choice added a single
        // step; redo gives back the chosen state byte for byte.
        ASSERT_TRUE(undo_map(*instance, kMap));
        EXPECT_EQ(save(*instance), before);
        ASSERT_TRUE(undo_step(*instance, kMap, kind));
        EXPECT_EQ(kind, StepKind::Flip);  // one step, no more
        ASSERT_TRUE(redo_map(*instance, kMap));
        EXPECT_EQ(save(*instance), chosen);
    }

    // Without a preview (its memory ran out) a choice is the same one step.
    InstancePtr instance = make_instance();
    set_start(*instance);
    const Blob before = save(*instance);
    // take_listed_map applies a map with no preview begun.
    ASSERT_TRUE(take_listed_map(*instance, kMap, maps.ready(20)));
    EXPECT_EQ(instance->map_tables[kMap], table_of(maps.ready(20)));
    StepKind kind;
    ASSERT_TRUE(undo_step(*instance, kMap, kind));
    EXPECT_EQ(kind, StepKind::ReadyMap);
    ASSERT_TRUE(undo_map(*instance, kMap));
    EXPECT_EQ(save(*instance), before);
}

TEST(MapPreview, APresetLoadedMeanwhileEndsItUntouched)
{
    Lists maps;
    InstancePtr source = make_instance();
    set_points(*source, kMap, kWarm);
    std::strcpy(source->maps[kMap].file_name, "loaded.hgd");
    const Blob loaded = save(*source);

    // Every way the menu can close after the host loaded a preset.
    for (int ending = 0; ending < 3; ++ending) {
        InstancePtr instance = make_instance();
        set_start(*instance);
        ASSERT_TRUE(begin_map_preview(*instance, kMap));
        ASSERT_TRUE(preview_listed_map(*instance, kMap, maps.ready(30)));
        instance->load_config(loaded.data(), static_cast<int32_t>(loaded.size()));
        EXPECT_FALSE(map_preview_under_way(*instance, kMap));
        EXPECT_FALSE(preview_listed_map(*instance, kMap, maps.ready(31)));
        EXPECT_FALSE(preview_original_map(*instance, kMap));
        if (ending == 0)
            cancel_map_preview(*instance, kMap);
        else if (ending == 1)
            EXPECT_FALSE(choose_previewed_map(*instance, kMap, maps.ready(31)));
        EXPECT_EQ(save(*instance), loaded);
        EXPECT_EQ(instance->map_tables[kMap], bake_copy(kWarm));
        StepKind kind;
        EXPECT_FALSE(undo_step(*instance, kMap, kind));
    }
}

TEST(MapPreview, TheInstanceGoingAwayMidPreviewLeavesNothing)
{
    // The sanitizers' leak check: the map as it was goes with the instance.
    Lists maps;
    InstancePtr instance = make_instance();
    set_start(*instance);
    ASSERT_TRUE(begin_map_preview(*instance, kMap));
    ASSERT_TRUE(preview_listed_map(*instance, kMap, maps.ready(1)));
    // Destroying the instance mid-preview must free the stored original along with it.
    instance.reset();
}
