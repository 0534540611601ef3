/*
 * Builds instances in malloc'd memory with placement new, gives each of the eight maps its own
 * copy of the default points and bakes their tables. Destruction frees every map's points and
 * history, and releases the memory itself only when asked.
 */
#include "instance/effect_instance.h"

#include <cstdlib>
#include <cstring>
#include <new>


EffectInstance* g_edit_instance = nullptr;
void* g_module = nullptr;

// Instances and point arrays live on the C heap: the nothrow forms of
// operator new would pull the whole exception runtime into the module.
bool assign_points(MapSlot& slot, const MapPoint* points, int32_t count)
{
    return assign_points_in_room(slot, points, count, count);
}

bool assign_points_in_room(MapSlot& slot, const MapPoint* points, int32_t count, int32_t room)
{
    // Allocates the whole room but copies only count records; the old array is freed only after
    // the new one exists, so a failed allocation leaves the slot untouched.
    MapPoint* fresh = static_cast<MapPoint*>(std::malloc(sizeof(MapPoint) * static_cast<size_t>(room)));
    if (!fresh)
        return false;
    std::memcpy(fresh, points, sizeof(MapPoint) * static_cast<size_t>(count));
    std::free(slot.points);
    slot.points = fresh;
    slot.point_count = count;
    return true;
}

bool assign_default_map(MapSlot& slot)
{
    return assign_points(slot, kDefaultMap, kDefaultMapCount);
}

EffectInstance* EffectInstance::create()
{
    void* memory = std::malloc(sizeof(EffectInstance));
    if (!memory)
        return nullptr;
    EffectInstance* self = new (memory) EffectInstance;
    for (int i = 0; i < kMapCount; ++i) {
        if (!assign_default_map(self->maps[i])) {
            // maps starts zeroed, so the slots not yet reached hold null points, which free
            // ignores.
            self->deleting_destructor(1);
            return nullptr;
        }
        // Only map 0 takes part in cycling at first.
        self->maps[i].enabled.store(i == 0 ? 1 : 0);
    }
    for (int i = 0; i < kMapCount; ++i)
        self->bake_map(i);
    return self;
}

EffectInstance::~EffectInstance()
{
    if (g_edit_instance == this)
        g_edit_instance = nullptr;
    for (MapSlot& slot : maps)
        std::free(slot.points);
    for (MapHistory& history : histories)
        release_history(history);
}

void destroy_instance(EffectInstance& instance, unsigned flags)
{
    instance.~EffectInstance();
    if (flags & 1u)
        std::free(&instance);
}
