// The processor by vendor, brand, family and model, as every speed figure
// must name it. Shared by the native benchmark and the stand-in host's.
#pragma once

#include <cpuid.h>

#include <cstring>
#include <string>

inline std::string processor_name()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    char vendor[13] = {};
    // Leaf 0 holds the vendor string in EBX, EDX, ECX order; the zeroed 13th byte ends it.
    __cpuid(0, eax, ebx, ecx, edx);
    std::memcpy(vendor, &ebx, 4), std::memcpy(vendor + 4, &edx, 4), std::memcpy(vendor + 8, &ecx, 4);
    __cpuid(1, eax, ebx, ecx, edx);
    const unsigned base_family = (eax >> 8) & 0xF;
    // Extended family is added only for base family 0xF. Extended model becomes the high nibble
    // for families 6 and 0xF: extended model 2 with model 5 gives 0x25.
    const unsigned family = base_family + (base_family == 0xF ? (eax >> 20) & 0xFF : 0);
    const unsigned model = ((eax >> 4) & 0xF) | (base_family == 6 || base_family == 0xF ? (eax >> 12) & 0xF0 : 0);
    char brand[49] = {};
    // Without leaf 0x80000004 the brand stays empty.
    if (__get_cpuid_max(0x80000000, nullptr) >= 0x80000004)
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            __cpuid(0x80000002 + leaf, eax, ebx, ecx, edx);
            std::memcpy(brand + 16 * leaf, &eax, 4), std::memcpy(brand + 16 * leaf + 4, &ebx, 4);
            std::memcpy(brand + 16 * leaf + 8, &ecx, 4), std::memcpy(brand + 16 * leaf + 12, &edx, 4);
        }
    std::string name = brand;
    // Leading spaces of the brand are dropped.
    name.erase(0, name.find_first_not_of(' '));
    return std::string(vendor) + ", " + name + " (family " + std::to_string(family) + ", model " +
           std::to_string(model) + ")";
}
