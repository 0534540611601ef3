// The module's one export and the factory it hands to the host.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "instance/effect_instance.h"
#include "instance/random.h"
#include "module/effect_names.h"
#include "module/memory.h"
#include "ui/entry.h"

namespace {

// The host creates instances through this; with a buffer it only wants the
// description.
EffectBase* HG_CDECL create_instance(char* description_out)
{
    if (description_out) {
        std::memcpy(description_out, kEffectDescription, std::strlen(kEffectDescription) + 1);
        return nullptr;
    }
    return EffectInstance::create();
}

}  // namespace

// A pure virtual call cannot happen through a constructed instance; should it,
// stop at once. Defining it here keeps the verbose terminate handler and its
// demangler out of the module.
extern "C" void __cxa_pure_virtual()
{
    std::abort();
}

// Unloaded by the host (FreeLibrary: `reserved` is null): the process gets
// back the thread slots the export took. At the process's end (`reserved`
// set) nothing is touched: the slots end with the process, and other threads
// may have stopped anywhere. The editor's window class is not unregistered:
// it marks the process as set up, so a reload does not seed the generator
// again; a reload at the same base finds it with its procedure at the same
// address, one at another base registers its own.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && !reserved)
        release_thread_words();
    return TRUE;
}

extern "C" __declspec(dllexport) int HG_CDECL _AVS_APE_RetrFunc(HINSTANCE module, const char** id_out,
                                                               EffectBase*(HG_CDECL** factory_out)(char*))
{
    // First of all: the generator and the recovering regions keep their
    // words there.
    allocate_thread_words();
    // The gradient editor's class marks the process as set up, so the
    // generator is seeded once per process. A failed registration changes
    // nothing that follows.
    WNDCLASSEXA existing;
    existing.cbSize = sizeof existing;
    if (!GetClassInfoExA(module, kPaletteClassName, &existing)) {
        seed_random(static_cast<uint32_t>(std::time(nullptr)));
        register_palette_class(module);
    }
    g_module = module;
    *id_out = kEffectId;
    *factory_out = &create_instance;
    return 1;
}
