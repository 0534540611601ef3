// The module as the host reaches it: its export's factory and an instance's
// operation slots, every call through the calling-convention checks of
// call_check.h. Each test program loads the module its own way and sets
// g_dll and g_factory; the save the soak's own is stricter.
#pragma once

#include <windows.h>

#include <cstdint>

#include "call_check.h"
#include "preset_blob.h"

namespace test_host {

typedef void*(HOST_CDECL* FactoryFn)(char* description_out);
typedef int(HOST_CDECL* RetrFn)(HINSTANCE module, const char** id_out, FactoryFn* factory_out);

inline HMODULE g_dll = nullptr;
inline FactoryFn g_factory = nullptr;

class HostInstance {
public:
    HostInstance() : self_(call_cdecl<void*>(reinterpret_cast<const void*>(g_factory), "the factory", (char*)nullptr))
    {
    }
    ~HostInstance() { destroy(); }
    HostInstance(const HostInstance&) = delete;
    HostInstance& operator=(const HostInstance&) = delete;

    bool alive() const { return self_ != nullptr; }
    void destroy()
    {
        if (self_)
            call_thiscall<void*>(slot(0), "slot 0", self_, 1u);
        self_ = nullptr;
    }
    int32_t render(int32_t beat, uint32_t* frame, int32_t width, int32_t height)
    {
        return call_thiscall<int32_t>(slot(1), "slot 1", self_, (void*)nullptr, beat, frame, (void*)nullptr, width,
                                      height);
    }
    HWND open_config(HWND parent) { return call_thiscall<HWND>(slot(2), "slot 2", self_, HINSTANCE(g_dll), parent); }
    void load(const test_blob::Blob& blob)
    {
        call_thiscall<void>(slot(4), "slot 4", self_, blob.empty() ? nullptr : blob.data(),
                            static_cast<int32_t>(blob.size()));
    }
    // Into a buffer far larger than any blob; empty when the length returned
    // does not fit it.
    test_blob::Blob save()
    {
        test_blob::Blob buffer(64 * 1024);
        const int32_t n = call_thiscall<int32_t>(slot(5), "slot 5", self_, buffer.data());
        buffer.resize(n > 0 && n <= static_cast<int32_t>(buffer.size()) ? n : 0);
        return buffer;
    }

protected:
    const void* slot(int index) const { return (*static_cast<void***>(self_))[index]; }
    void* self_;
};

}  // namespace test_host
