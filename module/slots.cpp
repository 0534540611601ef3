// The instance's operation table: every slot the host or the settings
// interface calls, each handing the work to the part that does it.
#include "module/effect_names.h"

#include "edits/map_history.h"
#include "instance/effect_instance.h"
#include "persist/preset_blob.h"
#include "render/cycling.h"
#include "render/pixel_pipeline.h"
#include "ui/entry.h"

const char kEffectId[] = "Huegrade";
const char kEffectDescription[] = "Trans / Huegrade";

void* EffectInstance::deleting_destructor(unsigned flags)
{
    destroy_instance(*this, flags);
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

void* EffectInstance::open_config(void* module, void* parent)
{
    return open_settings_dialog(*this, module, parent);
}

const char* EffectInstance::get_description()
{
    return kEffectDescription;
}

void EffectInstance::load_config(const unsigned char* data, int32_t len)
{
    // The host replaces the maps: their steps would undo into another preset.
    clear_history(*this);
    load_preset(*this, data, len);
    // An open settings dialog would otherwise go on showing the old state.
    notify_config_loaded(*this);
}

int32_t EffectInstance::save_config(unsigned char* data)
{
    return save_preset(*this, data);
}

void EffectInstance::bake_map(int32_t map_index)
{
    if (map_index < 0 || map_index >= kMapCount)
        return;
    MapSlot& slot = maps[map_index];
    bake_points(slot.points, slot.point_count, map_tables[map_index]);
}

void EffectInstance::load_map_file(int32_t map_index)
{
    load_map_file_flow(*this, map_index);
}

void EffectInstance::save_map_file(int32_t map_index)
{
    save_map_file_flow(*this, map_index);
}
