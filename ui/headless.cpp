// Builds without a window system (the native tests, fuzzers and tools) have
// no settings dialog and no file dialogs: what the slots ask of the settings
// interface does nothing there.
#include "ui/entry.h"

const char kPaletteClassName[] = "PaletteClass";

bool register_palette_class(void*)
{
    return false;
}

void* open_settings_dialog(EffectInstance&, void*, void*)
{
    return nullptr;
}

void load_map_file_flow(EffectInstance&, int32_t) {}

void save_map_file_flow(EffectInstance&, int32_t) {}

void notify_config_loaded(EffectInstance&) {}
