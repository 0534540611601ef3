/*
 * Tests an effect instance as the host sees it: the state a new instance starts in, a description
 * that never changes, and how construction and destruction treat the process-wide g_edit_instance.
 * It also checks what EffectBase does for an effect that overrides only render and
 * get_description, and that every operation sits in the vtable slot the host calls it by. Render
 * is driven with sizes that hold no pixels, where it must touch nothing yet still advance cycling
 * and fading, and with a small frame recolored through the current map.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "instance/effect_instance.h"
#include "support/instance.h"

namespace {

// The fields that rendering and the window thread share can only be loaded
// and stored: a plain read or write of one does not compile.
template <class Field, class Value>
constexpr bool only_load_and_store = !std::is_assignable_v<Field&, Value> && !std::is_convertible_v<const Field&, Value>;
// A plain int32_t or bool field would be both assignable and convertible, so these fail at compile
// time if a shared field loses its load/store-only type.
static_assert(only_load_and_store<decltype(EffectInstance::key_mode), int32_t>);
static_assert(only_load_and_store<decltype(EffectInstance::current_map), int32_t>);
static_assert(only_load_and_store<decltype(EffectInstance::editing), bool>);
static_assert(only_load_and_store<decltype(MapSlot::enabled), int32_t>);

TEST(Instance, NewInstanceHoldsDefaults)
{
    InstancePtr instance = make_instance();
    // Every slot starts with kDefaultMap's two points, so each table must equal the bake of them.
    const MapTable default_table = bake_copy({kDefaultMap[0], kDefaultMap[1]});

    EXPECT_EQ(instance->key_mode.load(), 0);
    EXPECT_EQ(instance->output_mode.load(), 0);
    EXPECT_EQ(instance->cycle_mode.load(), 0);
    EXPECT_EQ(instance->adjust_level.load(), 0);
    EXPECT_EQ(instance->current_map.load(), 0);
    EXPECT_EQ(instance->next_map.load(), 0);
    EXPECT_EQ(instance->fade_pos.load(), 0);
    EXPECT_FALSE(instance->editing.load());
    for (int i = 0; i < kMapCount; ++i) {
        SCOPED_TRACE(i);
        const MapSlot& slot = instance->maps[i];
        // Only map 0 starts enabled.
        EXPECT_EQ(slot.enabled.load(), i == 0 ? 1 : 0);
        ASSERT_EQ(slot.point_count, 2);
        EXPECT_EQ(slot.points[0], kDefaultMap[0]);
        EXPECT_EQ(slot.points[1], kDefaultMap[1]);
        // Compares all kFileNameSize bytes, so a stray byte after the first terminator fails too.
        EXPECT_EQ(std::vector<char>(slot.file_name, slot.file_name + kFileNameSize),
                  std::vector<char>(kFileNameSize, '\0'));
        EXPECT_TRUE(instance->map_tables[i] == default_table);
    }
}

TEST(Instance, DescriptionDoesNotDependOnState)
{
    InstancePtr instance = make_instance();
    EXPECT_STREQ(instance->get_description(), "Trans / Huegrade");
    instance->key_mode.store(5);
    instance->cycle_mode.store(2);
    instance->editing.store(true);
    // A null, empty blob is loaded as well, to show that loading cannot change the description
    // either.
    instance->load_config(nullptr, 0);
    EXPECT_STREQ(instance->get_description(), "Trans / Huegrade");
}

// g_edit_instance is process-wide; each case leaves it null again.
class EditInstance : public ::testing::Test {
protected:
    // Resets the global even when a case fails, so later cases never see a pointer to a destroyed
    // instance.
    void TearDown() override { g_edit_instance = nullptr; }
};

TEST_F(EditInstance, ConstructionLeavesIt)
{
    InstancePtr open = make_instance();
    g_edit_instance = open.get();
    InstancePtr other = make_instance();
    EXPECT_EQ(g_edit_instance, open.get());
}

TEST_F(EditInstance, DestroyingAnotherInstanceLeavesIt)
{
    InstancePtr open = make_instance();
    InstancePtr other = make_instance();
    g_edit_instance = open.get();
    other.reset();
    EXPECT_EQ(g_edit_instance, open.get());

    g_edit_instance = nullptr;
    // With the global null, destroying an instance must leave it null rather than set it.
    make_instance().reset();
    EXPECT_EQ(g_edit_instance, nullptr);
}

TEST_F(EditInstance, DestroyingTheNamedInstanceClearsIt)
{
    InstancePtr open = make_instance();
    g_edit_instance = open.get();
    // Destroying the instance the global names clears it, so the edit window is not left pointing
    // at freed memory.
    open.reset();
    EXPECT_EQ(g_edit_instance, nullptr);
}

// An effect that provides only what has no default.
class MinimalEffect final : public EffectBase {
public:
    int32_t HG_THISCALL render(void*, int32_t, uint32_t*, void*, int32_t, int32_t) override { return 0; }
    const char* HG_THISCALL get_description() override { return "minimal"; }
};

TEST(EffectBaseDefaults, OnlyRenderAndDescriptionProvided)
{
    EffectBase* effect = new MinimalEffect;
    // Arbitrary non-null arguments: the default returns null without using them.
    EXPECT_EQ(effect->open_config(reinterpret_cast<void*>(0x1000), reinterpret_cast<void*>(0x2000)), nullptr);

    const unsigned char blob[4] = {1, 2, 3, 4};
    effect->load_config(blob, sizeof blob);
    // A null blob with a negative size must be ignored as well.
    effect->load_config(nullptr, -1);

    std::vector<unsigned char> buffer(64, 0xCD);
    EXPECT_EQ(effect->save_config(buffer.data()), 0);
    // The buffer is filled with 0xCD first, so any byte the default save wrote would show.
    EXPECT_EQ(buffer, std::vector<unsigned char>(64, 0xCD));

    EXPECT_EQ(effect->deleting_destructor(1), effect);  // frees: ASan would report a leak otherwise
}

// The host calls operations by slot. An Itanium pointer to a virtual member
// holds 1 + its byte offset in the vtable, which gives the slot natively.
template <class Member>
long slot_of(Member member)
{
    struct {
        long ptr;
        long adj;
    } raw;
    static_assert(sizeof member == sizeof raw);
    std::memcpy(&raw, &member, sizeof raw);
    // Example on 32-bit: slot 2 sits at byte offset 8, ptr holds 9, and (9 - 1) / 4 gives 2; on
    // 64-bit the offset is 16, ptr 17, (17 - 1) / 8 gives 2.
    return (raw.ptr - 1) / static_cast<long>(sizeof(void*));
}

TEST(Instance, OperationsSitInTheHostsSlots)
{
    EXPECT_EQ(slot_of(&EffectBase::deleting_destructor), 0);
    EXPECT_EQ(slot_of(&EffectBase::render), 1);
    EXPECT_EQ(slot_of(&EffectBase::open_config), 2);
    EXPECT_EQ(slot_of(&EffectBase::get_description), 3);
    EXPECT_EQ(slot_of(&EffectBase::load_config), 4);
    EXPECT_EQ(slot_of(&EffectBase::save_config), 5);
    // EffectInstance's own three operations must follow the six base slots, at 6 to 8.
    EXPECT_EQ(slot_of(&EffectInstance::bake_map), 6);
    EXPECT_EQ(slot_of(&EffectInstance::load_map_file), 7);
    EXPECT_EQ(slot_of(&EffectInstance::save_map_file), 8);
}

// Sizes whose signed 32-bit product is 0 or negative: no pixel is touched,
// whatever the frame pointer holds.
struct EmptySize {
    int32_t width, height;
};

void PrintTo(const EmptySize& s, std::ostream* os) { *os << s.width << " x " << s.height; }

std::string size_name(int32_t v)
{
    // gtest parameter names allow only letters, digits and underscores, hence "minus"; widening to
    // 64 bits first keeps -INT_MIN from overflowing.
    return v < 0 ? "minus" + std::to_string(-int64_t{v}) : std::to_string(v);
}

class RenderEmptyFrame : public ::testing::TestWithParam<EmptySize> {};

TEST_P(RenderEmptyFrame, ReturnsZeroAndTouchesNothing)
{
    InstancePtr instance = make_instance();
    instance->output_mode.store(8);  // XOR: any touched pixel would change
    std::vector<uint32_t> frame(16, 0x12345678u);
    EXPECT_EQ(instance->render(nullptr, 0, frame.data(), nullptr, GetParam().width, GetParam().height), 0);
    EXPECT_EQ(frame, std::vector<uint32_t>(16, 0x12345678u));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RenderEmptyFrame,
                         ::testing::Values(EmptySize{0, 0}, EmptySize{0, 480}, EmptySize{640, 0},
                                           EmptySize{-1, 4}, EmptySize{4, -1}, EmptySize{INT_MIN, 1},
                                           EmptySize{0x10000, 0x10000},  // product wraps to 0
                                           EmptySize{0x10000, 0x8000}),  // product wraps to INT_MIN
                         [](const auto& info) {
                             return size_name(info.param.width) + "_by_" + size_name(info.param.height);
                         });

TEST(Render, EmptyFrameStillCyclesAndSwitchesOnBeat)
{
    InstancePtr instance = make_instance();
    instance->cycle_mode.store(2);
    instance->maps[1].enabled.store(1);
    instance->fade_pos.store(64);

    // A beat with cycle_mode 2 and map 1 enabled moves next_map to 1 and restarts the fade at 0,
    // though the frame holds no pixels and its pointer is null.
    EXPECT_EQ(instance->render(nullptr, 1, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(instance->current_map.load(), 0);
    EXPECT_EQ(instance->next_map.load(), 1);
    EXPECT_EQ(instance->fade_pos.load(), 0);

    EXPECT_EQ(instance->render(nullptr, 0, nullptr, nullptr, 640, 0), 0);
    // A following frame without a beat and with no pixels still advances the fade, by 8 from 0.
    EXPECT_EQ(instance->fade_pos.load(), 8);
}

TEST(Render, RecolorsTheWholeFrameThroughTheCurrentMap)
{
    InstancePtr instance = make_instance();
    paint_map(*instance, 0, 0x00ABCDEFu);
    std::vector<uint32_t> frame(7 * 3, 0x00102030u);
    // A 7 by 3 frame, 21 pixels: each must come out as the painted colour, whatever its input.
    EXPECT_EQ(instance->render(nullptr, 0, frame.data(), nullptr, 7, 3), 0);
    EXPECT_EQ(frame, std::vector<uint32_t>(7 * 3, 0x00ABCDEFu));
}

}  // namespace
