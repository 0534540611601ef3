// The settings interface as the module's wiring sees it: the one header of
// ui/ that module/ includes. Portable: the Windows module defines these in
// ui/, builds without windows (the native tests, fuzzers and the tool) take
// the stand-ins in ui/headless.cpp. The interface calls back into the
// instance only through its operation table (instance/effect_instance.h).
#pragma once

#include <cstdint>

#include "instance/effect_instance.h"

// The gradient editor's window class, registered once per process by the export.
extern const char kPaletteClassName[];
bool register_palette_class(void* module);

// open_config: makes `instance` the one being edited and creates the settings
// dialog inside `parent`; its window, or null.
void* open_settings_dialog(EffectInstance& instance, void* module, void* parent);

// load_map_file and save_map_file: the file dialogs and the file work for map
// `map_index` of the instance whose settings dialog is open.
void load_map_file_flow(EffectInstance& instance, int32_t map_index);
void save_map_file_flow(EffectInstance& instance, int32_t map_index);

// Called by load_config once the instance holds a new state, so that an open
// settings dialog shows it.
void notify_config_loaded(EffectInstance& instance);
