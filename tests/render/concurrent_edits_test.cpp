// Rendering on one thread while another edits the same instance, as the
// host's render thread and the settings dialog's window thread do. Built
// with ThreadSanitizer (`make tsan`): any data race in the project's code
// fails the run. Besides, every pixel rendered while a map is re-baked must
// be the old or the new entry for its key, never a torn or half-way value.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "edits/instance_edits.h"
#include "persist/map_file.h"
#include "render/cycling.h"
#include "render/pixel_path_choice.h"
#include "render/pixel_pipeline.h"
#include "support/instance.h"
#include "support/reference_pixels.h"

namespace {

constexpr int kMap = 2;

std::vector<unsigned char> warm_map_file()
{
    const MapPoint points[] = {{0, 0x200000, 0}, {100, 0xFF8000, 1}, {200, 0xFFFF80, 2}};
    std::vector<unsigned char> bytes(map_file_size(3));
    encode_map_file(points, 3, bytes.data());
    return bytes;
}

// What the dialog does to one map, in a fixed order: a drag, additions,
// a recolor, a typed position, a deletion, Flip, a loaded map file, Clear.
// `step` runs after each edit.
template <class Step>
void edit_script(EffectInstance& instance, const std::vector<unsigned char>& map_file, Step step)
{
    for (int32_t x : {0, 40, 90, 255, 128}) {
        move_points(instance, kMap, 1, x);
        step();
    }
    add_point(instance, kMap, 64, 0xFF0000, 100), step();
    add_point(instance, kMap, 192, 0x00FF00, 200), step();
    recolor_point(instance, kMap, 100, 0x0000FF), step();
    place_point(instance, kMap, 200, 30), step();
    delete_point(instance, kMap, 0), step();
    flip_map(instance, kMap), step();
    DecodedMap decoded;
    ASSERT_TRUE(decode_map_file(map_file.data(), map_file.size(), decoded));
    ASSERT_TRUE(load_map(instance, kMap, decoded, "C:\\maps\\warm.hgd"));
    step();
    ASSERT_TRUE(clear_map(instance, kMap));
    step();
}

// First, while no pair has a path yet: the first frames of every pair on
// several threads at once, as several instances may render in a host. The
// threads take the pairs in the same order, so they meet in every pair's
// trial: one thread runs a trial frame while the others render on the path
// leading so far. Every frame comes out exact whichever path it took, every
// pair keeps one path, and the threads see that one.
TEST(ConcurrentFirstFrames, EveryPairKeepsOnePath)
{
    MapTable table;
    for (uint32_t k = 0; k < 256; ++k)
        table.entry[k] = k * 0x00010203u;
    constexpr int kThreads = 3;
    constexpr int kPairs = kKeyModeCount * kOutputModeCount;
    // Each thread renders until the pair keeps a path: a thread that holds a
    // trial frame may be descheduled on a loaded machine while the others
    // render untimed beside it, so no count of frames per thread is enough.
    // The bound only keeps a broken trial from hanging the test.
    constexpr int kMostFrames = 100000;
    constexpr int32_t kPixels = kTrialMinPixels + 67;
    std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kPairs));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint32_t> input(kPixels), expected, frame;
            for (int pair = 0; pair < kPairs; ++pair) {
                const int key_mode = pair / kOutputModeCount, output_mode = pair % kOutputModeCount;
                int32_t* kept = &g_pair_paths[key_mode][output_mode];
                for (size_t i = 0; i < input.size(); ++i)
                    input[i] = static_cast<uint32_t>(i * 0x9E3779B9u + pair);
                expected = input;
                reference::recolor(table.entry, expected.data(), kPixels, key_mode, output_mode, 77);
                for (int n = 0; n < kMostFrames && !__atomic_load_n(kept, __ATOMIC_RELAXED); ++n) {
                    frame = input;
                    recolor_pixels(table, frame.data(), kPixels, key_mode, output_mode, 77);
                    wrong += frame != expected;
                }
                seen[t][pair] = __atomic_load_n(kept, __ATOMIC_RELAXED);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int pair = 0; pair < kPairs; ++pair) {
        const int kept = g_pair_paths[pair / kOutputModeCount][pair % kOutputModeCount];
        EXPECT_NE(kept, 0) << "pair " << pair;
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(seen[t][pair], kept) << "pair " << pair;
        EXPECT_EQ(pair_pixel_path(pair / kOutputModeCount, pair % kOutputModeCount), kept - 1);
    }
}

TEST(ConcurrentEdits, EveryRenderedEntryIsAnOldOrANewOne)
{
    const std::vector<unsigned char> map_file = warm_map_file();

    // Every value each entry takes during the script, found on a twin
    // instance beforehand (a bake publishes only finished entries, so these
    // are the entries of the tables between edits): the two threads then
    // share nothing but the instance under test.
    std::vector<std::set<uint32_t>> allowed(256);
    {
        auto twin = make_instance();
        auto record = [&] {
            for (int k = 0; k < 256; ++k)
                allowed[k].insert(twin->map_tables[kMap].entry[k]);
        };
        record();
        for (int round = 0; round < 2; ++round)
            edit_script(*twin, map_file, record);
    }

    auto instance = make_instance();
    select_map(*instance, kMap);
    begin_editing(*instance);

    std::atomic<bool> done{false};
    std::atomic<int> frames{0};
    std::atomic<int> wrong{0};
    std::thread render([&] {
        // Pixel k has red k: with the red key and Replace, it becomes entry k.
        std::vector<uint32_t> frame(256);
        while (!done.load(std::memory_order_relaxed) || frames.load() < 10) {
            for (uint32_t k = 0; k < 256; ++k)
                frame[k] = k << 16 | (k * 77 & 0xFF) << 8 | (k * 31 & 0xFF);
            instance->render(nullptr, 1, frame.data(), nullptr, 16, 16);
            for (int k = 0; k < 256; ++k) {
                if (!allowed[k].count(frame[k]))
                    wrong.fetch_add(1, std::memory_order_relaxed);
            }
            frames.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // Enough rounds that many frames overlap edits, bounded either way.
    for (int round = 0; round < 300 || (frames.load() < 3000 && round < 100000); ++round)
        edit_script(*instance, map_file, [] {});
    done = true;
    render.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(frames.load(), 10);
}

// A preset that cycles among Maps 4, 6 and 7 with Map 1 disabled, so that
// loading it moves the current map and changes every setting.
std::vector<unsigned char> cycling_preset()
{
    auto source = make_instance();
    set_key_mode(*source, kKeyMaxChannel);
    set_output_mode(*source, kOutAdjustable);
    set_adjust_level(*source, 99);
    set_cycle_mode(*source, kCycleSequential, 0);
    set_map_enabled(*source, 0, false);
    for (int map : {3, 5, 6})
        set_map_enabled(*source, map, true);
    add_point(*source, 5, 77, 0x00FF00, 9);
    std::vector<unsigned char> blob(25072);
    blob.resize(static_cast<size_t>(source->save_config(blob.data())));
    return blob;
}

// Everything else the dialog changes, and the host's loading of a preset on
// the window thread, while frames render with beats and cycling: only
// ThreadSanitizer judges this one.
TEST(ConcurrentEdits, SettingsAndCyclingChangeWhileFramesRender)
{
    const std::vector<unsigned char> preset = cycling_preset();
    auto instance = make_instance();
    std::atomic<bool> done{false};
    std::atomic<int> frames{0};
    std::thread render([&] {
        std::vector<uint32_t> frame(64 * 16);
        for (int n = 0; !done.load(std::memory_order_relaxed); n = frames.fetch_add(1) + 1) {
            for (size_t i = 0; i < frame.size(); ++i)
                frame[i] = static_cast<uint32_t>(i * 0x9E3779B9u + n);
            instance->render(nullptr, n % 5 == 0, frame.data(), nullptr, 64, 16);
        }
    });
    for (int round = 0; round < 400 || (frames.load() < 3000 && round < 100000); ++round) {
        const int map = round % kMapCount;
        begin_editing(*instance);
        select_map(*instance, map);
        set_map_enabled(*instance, map, round % 3 != 0);
        set_key_mode(*instance, round % kKeyModeCount);
        set_output_mode(*instance, round % kOutputModeCount);
        set_adjust_level(*instance, round * 37 % 300);
        set_cycle_mode(*instance, round % 3, map);
        move_points(*instance, map, 0, round % 256);
        add_point(*instance, map, round % 256, 0x123456, round);
        delete_point(*instance, map, round);
        flip_map(*instance, map);
        if (round % 7 == 0)
            clear_map(*instance, map);
        if (round % 5 == 0)
            instance->load_config(preset.data(), static_cast<int32_t>(preset.size()));
        end_editing(*instance);  // the dialog closes: cycling resumes for a while
        std::this_thread::yield();
    }
    done = true;
    render.join();
    for (const MapSlot& slot : instance->maps)
        EXPECT_GE(slot.point_count, 1);
}

}  // namespace
