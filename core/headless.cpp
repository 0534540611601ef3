// Builds without a window system (the native tests, fuzzers and tools) have
// no settings dialog and no file dialogs: the operations that need them do
// nothing there. The Windows module defines them in ui/.
#include "core/effect_instance.h"

void* EffectInstance::open_config(void*, void*)
{
    return nullptr;
}

void EffectInstance::load_map_file(int32_t) {}

void EffectInstance::save_map_file(int32_t) {}

void notify_config_loaded(EffectInstance&) {}
