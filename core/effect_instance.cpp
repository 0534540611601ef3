/*
 * Creates, renders and destroys an effect instance on the C heap. create allocates the instance,
 * gives each map slot its own copy of the default map, enables only the first map, and bakes every
 * map into its table. render then picks a table through select_frame_table and recolors the host's
 * frame with it, using the instance's key, output and adjust settings. assign_points is the one
 * way a slot's array is replaced here: the copy is made before the old array is freed, so a failed
 * allocation leaves the slot as it was. The destructor clears g_edit_instance when it points at
 * this instance.
 */
#include "core/effect_instance.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "render/cycling.h"
#include "render/pixel_pipeline.h"

const char kEffectId[] = "Huegrade";
const char kEffectDescription[] = "Trans / Huegrade";

EffectInstance* g_edit_instance = nullptr;
void* g_module = nullptr;

// Instances and point arrays live on the C heap: the nothrow forms of
// operator new would pull the whole exception runtime into the module.
bool assign_points(MapSlot& slot, const MapPoint* points, int32_t count)
{
    const size_t bytes = sizeof(MapPoint) * static_cast<size_t>(count);
    MapPoint* fresh = static_cast<MapPoint*>(std::malloc(bytes));
    if (!fresh)
        return false;
    std::memcpy(fresh, points, bytes);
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
            // If a map cannot get its points, the whole instance fails: the destructor runs, then
            // bit 0 of the flags frees the instance memory itself.
            self->deleting_destructor(1);
            return nullptr;
        }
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
}

void* EffectInstance::deleting_destructor(unsigned flags)
{
    this->~EffectInstance();
    // Bit 0 set means the memory came from create's malloc and goes back with free; without it
    // only the destructor runs. this is returned either way.
    if (flags & 1u)
        std::free(this);
    return this;
}

int32_t EffectInstance::render(void*, int32_t beat, uint32_t* frame, void*, int32_t width, int32_t height)
{
    const MapTable& table = select_frame_table(*this, beat != 0);
    // The host's pixel count is the signed 32-bit product; wrap, don't trap.
    const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
    recolor_pixels(table, frame, count, key_mode.load(), output_mode.load(), adjust_level.load());
    return 0;
}

const char* EffectInstance::get_description()
{
    return kEffectDescription;
}

void EffectInstance::bake_map(int32_t map_index)
{
    // Indices outside the slots are ignored, so a caller may pass any value.
    if (map_index < 0 || map_index >= kMapCount)
        return;
    MapSlot& slot = maps[map_index];
    bake_points(slot.points, slot.point_count, map_tables[map_index]);
}
