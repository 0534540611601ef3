// Every allocation of an edit failing in turn: the history gives way, never
// the edit or the map. The C heap is this program's own here: malloc and
// realloc fail on request, everything else is glibc's.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "edits/instance_edits.h"
#include "edits/map_history.h"
#include "edits/map_preview.h"
#include "persist/map_file.h"
#include "persist/map_list.h"
#include "support/instance.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);
extern "C" void __libc_free(void* p);

namespace {

// Allocations still to succeed before one fails; negative: none fails.
long g_until_failure = -1;
bool g_failed = false;
// Blocks taken and not given back while counting.
bool g_counting = false;
long g_live = 0;

// Every allocation fails while set.
bool g_refuse_all = false;

bool fail_now()
{
    if (g_refuse_all)
        return g_failed = true;
    if (g_until_failure < 0)
        return false;
    if (g_until_failure-- == 0) {
        g_failed = true;
        return true;
    }
    return false;
}

}  // namespace

extern "C" void* malloc(size_t size)
{
    void* block = fail_now() ? nullptr : __libc_malloc(size);
    g_live += g_counting && block;
    return block;
}

extern "C" void* realloc(void* p, size_t size)
{
    void* block = fail_now() ? nullptr : __libc_realloc(p, size);
    g_live += g_counting && block && !p;
    return block;
}

extern "C" void free(void* p)
{
    g_live -= g_counting && p;
    __libc_free(p);
}

namespace {

using Blob = std::vector<unsigned char>;
constexpr int kMap = 2;

Blob save(EffectInstance& instance)
{
    Blob blob(496 + 12 * 8 * 256);
    blob.resize(static_cast<size_t>(instance.save_config(blob.data())));
    return blob;
}

// A map and eight steps: the history's first array is full, the next step
// grows it.
void prepare(EffectInstance& fx)
{
    set_points(fx, kMap, {{0, 0, 7}, {90, 0x808080, 1}, {255, 0xFFFFFF, 3}});
    for (uint32_t i = 0; i < 8; ++i)
        recolor_point(fx, kMap, 3, 0xFFEE00 + i);
}

struct Edit {
    const char* name;
    bool may_fail;  // the edit's own array may not come: the map then stays
    std::function<void(EffectInstance&)> run;
};

TEST(HistoryAllocation, FailuresDropHistoryNeverTheEdit)
{
    const Edit edits[] = {
        {"flip", false, [](EffectInstance& fx) { flip_map(fx, kMap); }},
        {"recolor", false, [](EffectInstance& fx) { recolor_point(fx, kMap, 1, 0x00FF00); }},
        {"nudge", false, [](EffectInstance& fx) { nudge_point(fx, kMap, 1, -3); }},
        {"drag", false,
         [](EffectInstance& fx) {
             begin_step(fx, kMap, StepKind::MoveColor);
             move_points(fx, kMap, 1, 40);
             end_step(fx, kMap);
         }},
        {"add", true, [](EffectInstance& fx) { add_point(fx, kMap, 9, 0xFF, 5); }},
        {"delete", true, [](EffectInstance& fx) { delete_point(fx, kMap, 7); }},
        {"clear", true, [](EffectInstance& fx) { clear_map(fx, kMap); }},
        {"insert", true, [](EffectInstance& fx) { insert_point(fx, kMap, 7, 20); }},
        {"undo", true, [](EffectInstance& fx) { undo_map(fx, kMap); }},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        // Without failures: the map before the edit and after it.
        auto reference = make_instance();
        prepare(*reference);
        const Blob before = save(*reference);
        edit.run(*reference);
        const Blob after = save(*reference);
        ASSERT_NE(after, before);

        int unchanged = 0, failures = 0;
        for (long k = 0;; ++k) {
            auto fx = make_instance();
            prepare(*fx);
            g_failed = false;
            g_until_failure = k;
            edit.run(*fx);
            g_until_failure = -1;
            if (!g_failed)
                break;
            const Blob now = save(*fx);
            if (now == before) {
                ++unchanged;
                continue;
            }
            ASSERT_EQ(now, after) << "allocation " << k;
            // Whatever the history kept is still exact: the step, or nothing.
            if (undo_map(*fx, kMap) && std::strcmp(edit.name, "undo") != 0) {
                EXPECT_EQ(save(*fx), before) << "allocation " << k;
            }
            ++failures;
        }
        EXPECT_LE(unchanged, edit.may_fail ? 1 : 0);
        EXPECT_GE(failures + unchanged, 1) << "no allocation failed";
    }
}

// The chooser's folders: two files that are maps, one that is not.
class TwoMaps final : public MapFolderAccess {
public:
    bool list_folder(const char*, bool (*found)(void*, const char*), void* context) override
    {
        for (const char* name : {"b.hgd", "a.hgd", "c.hgd"})
            if (!found(context, name))
                break;
        return true;
    }
    bool read_file(const char* path, unsigned char* buffer, size_t capacity, size_t& read, uint64_t& size) override
    {
        const MapPoint points[] = {{0, 0x10u, 0}, {255, static_cast<uint32_t>(path[3]), 1}};
        if (path[3] == 'c' || capacity < map_file_size(2))
            return false;
        encode_map_file(points, 2, buffer);
        read = size = map_file_size(2);
        return true;
    }
};

// The ready maps and the two of TwoMaps, listed.
bool list_two_maps(MapList& list)
{
    TwoMaps folders;
    const char* const list_folders[] = {"/f/"};
    return list_maps(list, folders, list_folders, 1);
}

TEST(ChooserAllocation, AFailureLeavesTheListWithoutTheUsersMapsOrEmpty)
{
    TwoMaps folders;
    const char* const list_folders[] = {"/f/"};
    int failures = 0;
    for (long k = 0;; ++k) {
        MapList list;
        g_failed = false;
        g_live = 0;
        g_counting = true;
        g_until_failure = k;
        const bool whole = list_maps(list, folders, list_folders, 1);
        g_until_failure = -1;
        const int32_t count = list.count, ready = list.ready_count;
        release_map_list(list);
        g_counting = false;
        EXPECT_EQ(g_live, 0) << "allocation " << k;
        if (!g_failed) {
            EXPECT_TRUE(whole);
            EXPECT_EQ(count, ready_map_count() + 2);
            break;
        }
        ++failures;
        EXPECT_FALSE(whole) << "allocation " << k;
        EXPECT_TRUE(count == 0 || (count == ready_map_count() && ready == count)) << "allocation " << k;
    }
    EXPECT_GE(failures, 3);
}

TEST(ChooserAllocation, APreviewThatCannotKeepTheMapDoesNotBeginAndChoicesStillWork)
{
    MapList list;
    ASSERT_TRUE(list_two_maps(list));
    auto fx = make_instance();
    prepare(*fx);
    clear_history(*fx);  // the map as it is must be copied, not shared with a step
    const Blob before = save(*fx);

    g_until_failure = 0;
    const bool begun = begin_map_preview(*fx, kMap);
    g_until_failure = -1;
    EXPECT_FALSE(begun);
    EXPECT_FALSE(map_preview_under_way(*fx, kMap));
    EXPECT_FALSE(preview_listed_map(*fx, kMap, list.maps[4]));
    EXPECT_EQ(save(*fx), before);
    EXPECT_TRUE(take_listed_map(*fx, kMap, list.maps[4]));
    EXPECT_EQ(fx->map_tables[kMap], bake_copy({list.maps[4].points, list.maps[4].points + list.maps[4].point_count}));

    // Showing a map whose points cannot be had shows what was shown.
    prepare(*fx);
    ASSERT_TRUE(begin_map_preview(*fx, kMap));
    ASSERT_TRUE(preview_listed_map(*fx, kMap, list.maps[1]));
    const Blob shown = save(*fx);
    g_until_failure = 0;
    const bool showed = preview_listed_map(*fx, kMap, list.maps[2]);
    g_until_failure = -1;
    EXPECT_FALSE(showed);
    EXPECT_EQ(save(*fx), shown);
    const Blob undone = [&] {
        cancel_map_preview(*fx, kMap);
        const Blob b = save(*fx);
        EXPECT_TRUE(begin_map_preview(*fx, kMap));
        return b;
    }();
    g_until_failure = 0;
    const bool chose = choose_previewed_map(*fx, kMap, list.maps[2]);
    g_until_failure = -1;
    EXPECT_FALSE(chose);
    EXPECT_FALSE(map_preview_under_way(*fx, kMap));
    EXPECT_EQ(save(*fx), undone);
    release_map_list(list);
}

// Putting the map back takes no memory: with every allocation refused, the
// highlight leaving the maps and the menu closing give back the map exactly,
// after maps of fewer points and of more than it has.
TEST(ChooserAllocation, PuttingTheMapBackNeedsNoMemory)
{
    MapList list;
    ASSERT_TRUE(list_two_maps(list));
    auto fx = make_instance();
    prepare(*fx);
    const Blob before = save(*fx);
    const int32_t count = fx->maps[kMap].point_count;
    int fewer = -1, more = -1;
    for (int i = 0; i < list.count; ++i) {
        if (list.maps[i].point_count < count && fewer < 0)
            fewer = i;
        if (list.maps[i].point_count > count && more < 0)
            more = i;
    }
    ASSERT_GE(fewer, 0);
    ASSERT_GE(more, 0);
    for (const int shown : {fewer, more}) {
        ASSERT_TRUE(begin_map_preview(*fx, kMap));
        ASSERT_TRUE(preview_listed_map(*fx, kMap, list.maps[shown]));
        g_refuse_all = true;
        const bool back = preview_original_map(*fx, kMap);
        g_refuse_all = false;
        EXPECT_TRUE(back);
        EXPECT_EQ(save(*fx), before);
        ASSERT_TRUE(preview_listed_map(*fx, kMap, list.maps[shown]));
        g_refuse_all = true;
        cancel_map_preview(*fx, kMap);
        g_refuse_all = false;
        EXPECT_FALSE(map_preview_under_way(*fx, kMap));
        EXPECT_EQ(save(*fx), before) << "after map " << shown;
    }
    release_map_list(list);
}

}  // namespace
