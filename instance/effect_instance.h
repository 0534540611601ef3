// One occurrence of the effect in the host: its settings, its eight maps with
// their baked tables, and the cycling state. Everything else takes this state
// as its argument; the slots themselves are wired up in module/.
#pragma once

#include <cstdint>

#include "instance/effect_base.h"
#include "instance/map_history_store.h"
#include "instance/shared_fields.h"
#include "maps/map_point.h"

constexpr int kMapCount = 8;
constexpr int kFileNameSize = 48;
static_assert(kFileNameSize == kStoredNameSize, "a history keeps the whole file name");

struct MapSlot {
    Shared<int32_t> enabled;        // nonzero: takes part in on-beat cycling
    int32_t point_count;            // at least 1
    MapPoint* points;               // owned; sorted by every bake
    char file_name[kFileNameSize];  // last map file, without folder; NUL-terminated
};

// Replaces the slot's points by a new array holding a copy of `count` records
// (1 to kMaxMapPoints). On allocation failure the slot keeps its old points and
// false comes back.
bool assign_points(MapSlot& slot, const MapPoint* points, int32_t count);
// The same in a new array with room for `room` records (at least `count`).
bool assign_points_in_room(MapSlot& slot, const MapPoint* points, int32_t count, int32_t room);

// Gives the slot the default map (black to white). False if allocation failed;
// the slot then keeps its old points.
bool assign_default_map(MapSlot& slot);

class EffectInstance final : public EffectBase {
public:
    // Constructs a new instance with eight default maps baked; null when
    // memory runs out. The host frees it through slot 0.
    static EffectInstance* create();

    // The operation table. Every slot is defined in module/slots.cpp, which
    // hands the work to the file named beside it.

    // destroy_instance, instance/effect_instance.cpp
    void* HG_THISCALL deleting_destructor(unsigned flags) override;
    // select_frame_table, render/cycling.cpp; recolor_pixels, render/pixel_pipeline.cpp
    int32_t HG_THISCALL render(void* visdata, int32_t beat, uint32_t* frame, void* fbout, int32_t width,
                               int32_t height) override;
    // open_settings_dialog, ui/settings_dialog.cpp
    void* HG_THISCALL open_config(void* module, void* parent) override;
    // kEffectDescription, module/slots.cpp
    const char* HG_THISCALL get_description() override;
    // load_preset, persist/preset_blob.cpp; then notify_config_loaded, ui/settings_dialog.cpp
    void HG_THISCALL load_config(const unsigned char* data, int32_t len) override;
    // save_preset, persist/preset_blob.cpp
    int32_t HG_THISCALL save_config(unsigned char* data) override;

    // Slots 6-8, called by the settings dialog, the gradient editor and
    // load_config; the host never calls them.

    // bake_points, maps/map_point.cpp
    virtual void HG_THISCALL bake_map(int32_t map_index);
    // load_map_file_flow, ui/map_file_dialogs.cpp
    virtual void HG_THISCALL load_map_file(int32_t map_index);
    // save_map_file_flow, ui/map_file_dialogs.cpp
    virtual void HG_THISCALL save_map_file(int32_t map_index);

    // Rendering reads the settings, the enabled flags and the cycling state
    // while the window thread writes them: those are Shared (see
    // instance/shared_fields.h). The tables are written word by word with
    // store_shared by bake_points and read as words by the pixel loops.
    void* config_dialog = nullptr;     // the open settings dialog's window
    Shared<int32_t> key_mode;          // KeyMode
    Shared<int32_t> output_mode;       // OutputMode
    Shared<int32_t> cycle_mode;        // CycleMode
    Shared<int32_t> adjust_level;      // weight of the Adjustable output mode, 0-255
    MapSlot maps[kMapCount] = {};
    Shared<int32_t> current_map;       // map shown, or faded from
    Shared<int32_t> next_map;          // map faded to
    Shared<int32_t> fade_pos;          // 0-256 in steps of 8
    Shared<bool> editing;              // settings dialog open: cycling suspended
    MapTable map_tables[kMapCount];
    MapTable working_table;            // filled by render while cycling
    // Undo and redo of each map (edits/map_history); the window thread's alone.
    MapHistory histories[kMapCount] = {};

private:
    friend void destroy_instance(EffectInstance& instance, unsigned flags);
    EffectInstance() = default;
    ~EffectInstance();
};

// What slot 0 does: frees the points, forgets the instance as the one being
// edited, and releases its memory when bit 0 of `flags` is set.
void destroy_instance(EffectInstance& instance, unsigned flags);

// The instance whose settings dialog is open, or null.
extern EffectInstance* g_edit_instance;

// The module handle of the DLL, saved by every call of the export.
extern void* g_module;
