// Builds without a window system (the native tests, fuzzers and tools) have
// no settings dialog and no file dialogs: what the slots ask of the settings
// interface does nothing there. Nor are they a guest in another program's
// process: their thread words are plain thread_local variables, and their
// recovering regions run the body directly on the runtime's own heap.
#include <cstdlib>

#include "instance/recovery.h"
#include "instance/thread_words.h"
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

namespace {
thread_local uintptr_t t_words[kThreadWords];
}

uintptr_t thread_word(ThreadWord which)
{
    return t_words[static_cast<int>(which)];
}

void set_thread_word(ThreadWord which, uintptr_t value)
{
    t_words[static_cast<int>(which)] = value;
}

bool run_recovering(void (*body)(void*), void* context)
{
    body(context);
    return true;
}

void* try_allocate(size_t size)
{
    return std::malloc(size ? size : 1);
}

void* try_allocate_zeroed(size_t size)
{
    return std::calloc(1, size ? size : 1);
}

void* try_reallocate(void* block, size_t size)
{
    return std::realloc(block, size ? size : 1);
}

void release_block(void* block)
{
    std::free(block);
}
