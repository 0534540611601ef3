#include "instance/effect_base.h"

// The base owns nothing, so destroying it only releases the memory.
void* EffectBase::deleting_destructor(unsigned flags)
{
    this->EffectBase::~EffectBase();
    if (flags & 1u)
        ::operator delete(static_cast<void*>(this));
    return this;
}

void* EffectBase::open_config(void*, void*)
{
    return nullptr;
}

void EffectBase::load_config(const unsigned char*, int32_t) {}

int32_t EffectBase::save_config(unsigned char*)
{
    return 0;
}
