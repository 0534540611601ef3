/*
 * Tests select_frame_table, which on each frame advances an instance's cycling state (current map,
 * next map, fade position) and returns the table to render. It also tests crossfade_tables, which
 * blends two tables per byte. Each map is painted one color, so entry 0 of a returned table tells
 * which map, or which blend, it shows. Mode 0 holds the current map, mode 1 draws random targets
 * from the process generator, and 2 and the other nonzero values tested step through the enabled
 * maps. A beat picks a new target, and each frame moves the fade 8 of 256 toward it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "instance/random.h"
#include "render/cycling.h"
#include "support/instance.h"

namespace {

// Map i shows the color kMapColor[i] everywhere, so a frame table names the
// map it came from.
constexpr uint32_t kMapColor[kMapCount] = {0x00000000u, 0x00FFFFFFu, 0x00FF0000u, 0x0000FF00u,
                                           0x000000FFu, 0x00808080u, 0x00123456u, 0x00ABCDEFu};

// Disables every map, then enables only the listed ones; current and next keep the values
// make_instance gave them.
InstancePtr cycling_instance(int32_t cycle_mode, std::initializer_list<int> enabled)
{
    InstancePtr instance = make_instance();
    for (int i = 0; i < kMapCount; ++i) {
        paint_map(*instance, i, kMapColor[i]);
        instance->maps[i].enabled.store(0);
    }
    for (int i : enabled)
        instance->maps[i].enabled.store(1);
    instance->cycle_mode.store(cycle_mode);
    return instance;
}

// The color of a frame table built from one-color maps.
uint32_t shown(const MapTable& table)
{
    return table.entry[0];
}

// The cycling fields compared after each step; operator<< lets gtest print them on failure.
struct State {
    int32_t current, next, fade;
    bool operator==(const State&) const = default;
};
std::ostream& operator<<(std::ostream& os, const State& s)
{
    return os << "{current " << s.current << ", next " << s.next << ", fade " << s.fade << "}";
}
State state_of(const EffectInstance& instance)
{
    return {instance.current_map.load(), instance.next_map.load(), instance.fade_pos.load()};
}

TEST(Cycling, ModeNoneUsesTheCurrentTableAndIgnoresBeats)
{
    InstancePtr instance = cycling_instance(0, {0, 1, 2});
    // Mode 0 returns the current map's table and drops the fade to 0 on every frame, beat or not.
    instance->current_map.store(2);
    instance->next_map.store(2);
    instance->fade_pos.store(64);
    for (bool beat : {true, false, true}) {
        EXPECT_EQ(&select_frame_table(*instance, beat), &instance->map_tables[2]);
        EXPECT_EQ(state_of(*instance), (State{2, 2, 0}));
    }
}

TEST(Cycling, EditingSuspendsEveryCycleMode)
{
    for (int32_t mode : {1, 2}) {
        InstancePtr instance = cycling_instance(mode, {0, 1, 2});
        // While editing, the current map is shown unfaded, the fade returns to 0 and next keeps
        // its value, even on beats.
        instance->editing.store(true);
        instance->current_map.store(1);
        instance->next_map.store(2);
        instance->fade_pos.store(128);
        for (bool beat : {true, false, true}) {
            EXPECT_EQ(&select_frame_table(*instance, beat), &instance->map_tables[1]);
            EXPECT_EQ(state_of(*instance), (State{1, 2, 0})) << "mode " << mode;
        }
    }
}

// A beat, then 32 frames without, per step: the state after the beat and
// after the 32nd frame.
TEST(Cycling, SequentialVisitsTheEnabledMapsInOrder)
{
    // Starting from map 0, each beat makes the old target current and the following enabled map
    // next: 0 to 2, 2 to 5, then 5 wraps to 0. After 31 frames the fade is 248; the 32nd reaches
    // 256, shows the target alone and makes it current.
    InstancePtr instance = cycling_instance(2, {0, 2, 5});
    const State after_beat[] = {{0, 2, 0}, {2, 5, 0}, {5, 0, 0}, {0, 2, 0}};
    for (const State& expected : after_beat) {
        select_frame_table(*instance, true);
        EXPECT_EQ(state_of(*instance), expected);
        for (int frame = 1; frame <= 31; ++frame)
            select_frame_table(*instance, false);
        EXPECT_EQ(instance->current_map.load(), expected.current);
        EXPECT_EQ(shown(select_frame_table(*instance, false)), kMapColor[expected.next]);
        EXPECT_EQ(state_of(*instance), (State{expected.next, expected.next, 256}));
    }
}

TEST(Cycling, TheOnlyEnabledMapStaysOnEveryBeat)
{
    for (int32_t mode : {1, 2}) {
        // With a single enabled map, neither random nor sequential mode ever leaves it, with or
        // without beats.
        InstancePtr instance = cycling_instance(mode, {2});
        instance->current_map.store(2);
        instance->next_map.store(2);
        for (int beat = 0; beat < 20; ++beat) {
            const MapTable& table = select_frame_table(*instance, beat % 3 == 0);
            EXPECT_EQ(shown(table), kMapColor[2]) << "mode " << mode;
            EXPECT_EQ(instance->next_map.load(), 2) << "mode " << mode;
        }
    }
}

TEST(Cycling, RandomWithOneEnabledMapAlwaysTargetsIt)
{
    InstancePtr instance = cycling_instance(1, {2});
    // A fixed seed makes the 50 beats repeatable.
    seed_random(99);
    for (int beat = 0; beat < 50; ++beat) {
        select_frame_table(*instance, true);
        EXPECT_EQ(instance->next_map.load(), 2);
    }
}

// Random targets follow the process generator: draws modulo 8, repeated
// until one names an enabled map, at least one draw per beat.
TEST(Cycling, RandomTargetsFollowTheGenerator)
{
    InstancePtr instance = cycling_instance(1, {1, 4, 6});
    // model tracks the generator's state: each draw multiplies and adds, then takes bits 16 to 30
    // and reduces them modulo 8.
    uint32_t model = 4242;
    seed_random(model);
    // next starts at 0, taken as a new instance's next map; each beat then moves it into current.
    int32_t next = 0;
    for (int beat = 0; beat < 100; ++beat) {
        const int32_t current = next;
        do {
            model = model * 214013u + 2531011u;
            next = static_cast<int32_t>((model >> 16) & 0x7FFF) % 8;
        } while (next != 1 && next != 4 && next != 6);
        select_frame_table(*instance, true);
        ASSERT_EQ(state_of(*instance), (State{current, next, 0})) << "beat " << beat;
    }
}

TEST(Cycling, NoEnabledMapOnlyResetsTheFade)
{
    for (int32_t mode : {1, 2}) {
        // With no enabled map the beat finds no target, so current and next stay and only the fade
        // returns to 0.
        InstancePtr instance = cycling_instance(mode, {});
        instance->current_map.store(3);
        instance->next_map.store(5);
        instance->fade_pos.store(64);
        EXPECT_EQ(shown(select_frame_table(*instance, true)), kMapColor[3]);
        EXPECT_EQ(state_of(*instance), (State{3, 5, 0}));
    }
}

TEST(Cycling, BeatInMidFadeShowsTheOldTargetAlone)
{
    InstancePtr instance = cycling_instance(2, {0, 3, 6});
    instance->current_map.store(0);
    instance->next_map.store(3);
    instance->fade_pos.store(120);  // becomes 128 on this frame, then the beat
    // The beat lands when the fade is 128, yet the old target is shown alone and becomes current,
    // and next moves on to map 6.
    EXPECT_EQ(shown(select_frame_table(*instance, true)), kMapColor[3]);
    EXPECT_EQ(state_of(*instance), (State{3, 6, 0}));
}

TEST(Cycling, BlackToWhiteFadesInStepsOfEight)
{
    InstancePtr instance = cycling_instance(2, {0, 1});
    select_frame_table(*instance, true);
    ASSERT_EQ(state_of(*instance), (State{0, 1, 0}));
    for (int frame = 1; frame <= 31; ++frame) {
        // Weight 8 * frame of 256 from black to white: frame 1 gives 255 * 8 / 256 = 7, so
        // 0x070707, and frame 31 gives 247.
        const uint32_t level = static_cast<uint32_t>(255 * 8 * frame / 256);
        EXPECT_EQ(shown(select_frame_table(*instance, false)), level * 0x010101u) << "frame " << frame;
        EXPECT_EQ(state_of(*instance), (State{0, 1, 8 * frame}));
    }
    // Frame 32 reaches 256: white alone, with map 1 now current, and later frames without a beat
    // stay there.
    EXPECT_EQ(shown(select_frame_table(*instance, false)), 0x00FFFFFFu);
    EXPECT_EQ(state_of(*instance), (State{1, 1, 256}));
    EXPECT_EQ(shown(select_frame_table(*instance, false)), 0x00FFFFFFu);
    EXPECT_EQ(state_of(*instance), (State{1, 1, 256}));
}

TEST(Cycling, ResumingContinuesTheFadeAtEight)
{
    InstancePtr instance = cycling_instance(0, {0, 1});
    instance->next_map.store(1);
    // In mode 0 the beat only resets the fade. After the switch to mode 2, the next frame steps it
    // to 8, giving 255 * 8 / 256 = 7 per channel.
    select_frame_table(*instance, true);
    instance->cycle_mode.store(2);
    EXPECT_EQ(shown(select_frame_table(*instance, false)), 0x00070707u);
    EXPECT_EQ(state_of(*instance), (State{0, 1, 8}));
}

TEST(Cycling, OutOfRangeNextMapIsReducedModuloEight)
{
    // Results are nonnegative residues: -1 gives 7, INT_MIN (a multiple of 8) gives 0, and INT_MAX
    // gives 7.
    const std::pair<int32_t, int32_t> cases[] = {{8, 0},         {9, 1},   {-1, 7},      {-8, 0},
                                                 {-9, 7},        {17, 1},  {INT_MIN, 0}, {INT_MAX, 7},
                                                 {INT_MIN + 1, 1}};
    // Modes 0 and 2 both reduce next on a frame without a beat.
    for (int32_t mode : {0, 2}) {
        for (const auto& [value, reduced] : cases) {
            InstancePtr instance = cycling_instance(mode, {0, 1, 2, 3, 4, 5, 6, 7});
            instance->next_map.store(value);
            select_frame_table(*instance, false);
            EXPECT_EQ(instance->next_map.load(), reduced) << value << " in mode " << mode;
        }
    }
}

TEST(Cycling, OtherNonzeroModesBehaveAsSequential)
{
    // Mode values outside 0..2, including INT_MIN and INT_MAX, step through 1, 4 and 6 in order,
    // as mode 2 does.
    for (int32_t mode : {3, 7, -1, INT_MIN, INT_MAX}) {
        InstancePtr instance = cycling_instance(mode, {1, 4, 6});
        std::vector<int32_t> targets;
        for (int beat = 0; beat < 5; ++beat) {
            select_frame_table(*instance, true);
            targets.push_back(instance->next_map.load());
        }
        EXPECT_EQ(targets, (std::vector<int32_t>{1, 4, 6, 1, 4})) << "mode " << mode;
    }
}

TEST(Crossfade, IdenticalTablesGiveTheTableAtEveryWeight)
{
    std::mt19937 rng(17);
    MapTable table;
    for (uint32_t& entry : table.entry)
        entry = static_cast<uint32_t>(rng());
    // Every weight from 0 through 256 reproduces the table, so blending equal bytes never loses a
    // bit to rounding.
    for (int32_t weight = 0; weight <= 256; ++weight) {
        MapTable out;
        crossfade_tables(table, table, weight, out);
        ASSERT_TRUE(out == table) << "weight " << weight;
    }
}

TEST(Crossfade, BlendsEveryEntryPerByte)
{
    MapTable from, to, out;
    std::fill(std::begin(from.entry), std::end(from.entry), 0x00FF8000u);
    std::fill(std::begin(to.entry), std::end(to.entry), 0x000080FFu);
    from.entry[255] = 0xFF000000u;  // top byte blends like the others
    to.entry[255] = 0x00000000u;
    // Weight 64 of 256 toward to: 0xFF falls to 255 * 192 / 256 = 191 (0xBF) and 0x00 rises to 255
    // * 64 / 256 = 63 (0x3F), both rounded down, while equal 0x80 bytes stay.
    crossfade_tables(from, to, 64, out);
    EXPECT_EQ(out.entry[0], 0x00BF803Fu);
    EXPECT_EQ(out.entry[254], 0x00BF803Fu);
    EXPECT_EQ(out.entry[255], 0xBF000000u);
}

}  // namespace
