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
#include "support/instance.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);

namespace {

// Allocations still to succeed before one fails; negative: none fails.
long g_until_failure = -1;
bool g_failed = false;

bool fail_now()
{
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
    return fail_now() ? nullptr : __libc_malloc(size);
}

extern "C" void* realloc(void* p, size_t size)
{
    return fail_now() ? nullptr : __libc_realloc(p, size);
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

}  // namespace
