/*
 * Loads the module, looks up its one export and takes the identifier and factory from it,
 * recording any failure as text in `error_`; `description()` calls the factory with a buffer
 * instead of null.
 */
#include "ape_module.h"

namespace ape {

Module::Module(const std::string& path)
{
    handle_ = LoadLibraryA(path.c_str());
    if (!handle_) {
        error_ = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    auto retr = reinterpret_cast<RetrFuncFn>(reinterpret_cast<void*>(GetProcAddress(handle_, "_AVS_APE_RetrFunc")));
    if (!retr) {
        error_ = path + " has no _AVS_APE_RetrFunc export";
        return;
    }
    // On failure here the library stays loaded until the destructor frees it.
    if (retr(handle_, &identifier_, &factory_) != 1 || !identifier_ || !factory_)
        error_ = "_AVS_APE_RetrFunc handed back no effect";
}

Module::~Module()
{
    if (handle_)
        FreeLibrary(handle_);
}

std::string Module::description() const
{
    // Hosts hand the factory a fixed buffer; the description is short.
    char buffer[256] = {};
    if (!factory_)
        return {};
    // A factory given a buffer should fill it and return null; any object it returns anyway is
    // destroyed through its destroy slot.
    if (void* unexpected = factory_(buffer)) {
        Instance discard(unexpected);
        return {};
    }
    return buffer;
}

}  // namespace ape
