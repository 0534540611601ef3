// The effect module as a host built with MSVC sees it: one exported function,
// a factory, and instances reached only through the slots of their table of
// virtual functions. Nothing of the module's own headers is used here, so this
// stands or falls with the binary contract alone.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#if defined(__i386__)
// Virtual member functions of a 32-bit MSVC build: `this` in ECX, callee pops.
#define APE_THISCALL __attribute__((__thiscall__))
#define APE_CDECL __attribute__((__cdecl__))
#else
#define APE_THISCALL
#define APE_CDECL
#endif

namespace ape {

// Plain functions: the factory and the export.
using FactoryFn = void*(APE_CDECL*)(char* description_out);
using RetrFuncFn = int(APE_CDECL*)(HINSTANCE module, const char** id_out, FactoryFn* factory_out);

// The slots, `this` passed explicitly as the first argument.
using DestroyFn = void*(APE_THISCALL*)(void* self, unsigned flags);
using RenderFn = int32_t(APE_THISCALL*)(void* self, void* visdata, int32_t beat, uint32_t* frame, void* fbout,
                                        int32_t width, int32_t height);
using OpenConfigFn = HWND(APE_THISCALL*)(void* self, HINSTANCE module, HWND parent);
using DescriptionFn = const char*(APE_THISCALL*)(void* self);
using LoadConfigFn = void(APE_THISCALL*)(void* self, const unsigned char* data, int32_t len);
using SaveConfigFn = int32_t(APE_THISCALL*)(void* self, unsigned char* data);

enum Slot { kDestroy = 0, kRender = 1, kOpenConfig = 2, kDescription = 3, kLoadConfig = 4, kSaveConfig = 5 };

// One instance of the effect, destroyed (and freed by the module) with the
// wrapper.
class Instance {
public:
    explicit Instance(void* object) : object_(object) {}
    ~Instance() { slot<DestroyFn>(kDestroy)(object_, 1u); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    int32_t render(int32_t beat, uint32_t* frame, int32_t width, int32_t height)
    {
        return slot<RenderFn>(kRender)(object_, nullptr, beat, frame, nullptr, width, height);
    }
    const char* description() { return slot<DescriptionFn>(kDescription)(object_); }
    HWND open_config(HINSTANCE module, HWND parent) { return slot<OpenConfigFn>(kOpenConfig)(object_, module, parent); }
    void load_config(const unsigned char* data, int32_t len) { slot<LoadConfigFn>(kLoadConfig)(object_, data, len); }
    int32_t save_config(unsigned char* data) { return slot<SaveConfigFn>(kSaveConfig)(object_, data); }

private:
    template <class Fn>
    Fn slot(int index) const
    {
        void* const* table = *static_cast<void* const* const*>(object_);
        return reinterpret_cast<Fn>(table[index]);
    }

    void* object_;
};

// The loaded module: its identifier and factory, released on destruction.
class Module {
public:
    // Empty `error()` means success.
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& error() const { return error_; }
    HINSTANCE handle() const { return handle_; }
    const char* identifier() const { return identifier_; }
    std::string description() const;
    // Null when the module could not make one.
    void* create_instance() const { return factory_ ? factory_(nullptr) : nullptr; }

private:
    HMODULE handle_ = nullptr;
    const char* identifier_ = nullptr;
    FactoryFn factory_ = nullptr;
    std::string error_;
};

}  // namespace ape
