// The effect interface the host is built against. The host calls the
// operations by their slot in the table of virtual functions, so the order of
// the declarations below is part of the binary contract:
//
//   0 deleting_destructor   1 render   2 open_config   3 get_description
//   4 load_config           5 save_config
//
// Slot 0 is MSVC's scalar deleting destructor: one slot taking a hidden
// `unsigned` flags argument, bit 0 asking for the memory to be freed. A C++
// virtual destructor compiled by GCC would occupy two slots and shift every
// operation after it, so the interface declares none; real destructors stay
// protected and non-virtual. New virtuals may only be appended, and no virtual
// name may be overloaded (MSVC orders overloads differently).
#pragma once

#include <cstdint>
#include <new>

#include "instance/abi.h"

class EffectBase {
public:
    // Destroys the object; frees its memory when bit 0 of `flags` is set.
    // Returns `this`, as MSVC's deleting destructors do.
    virtual void* HG_THISCALL deleting_destructor(unsigned flags);

    // `visdata` and `fbout` belong to the host and are ignored by effects that
    // only recolor in place.
    virtual int32_t HG_THISCALL render(void* visdata, int32_t beat, uint32_t* frame, void* fbout,
                                       int32_t width, int32_t height) = 0;

    // Returns the settings dialog's window handle; the base has no dialog.
    virtual void* HG_THISCALL open_config(void* module, void* parent);

    virtual const char* HG_THISCALL get_description() = 0;

    // The base stores nothing: it ignores a preset and writes none.
    virtual void HG_THISCALL load_config(const unsigned char* data, int32_t len);
    virtual int32_t HG_THISCALL save_config(unsigned char* data);

protected:
    EffectBase() = default;
    ~EffectBase() = default;
    EffectBase(const EffectBase&) = delete;
    EffectBase& operator=(const EffectBase&) = delete;
};
