// The names of the key, output and cycling modes, in the order of their
// values, as the settings dialog lists them and the tool's options take them.
#pragma once

#include <cstdint>

#include "render/cycling.h"
#include "render/pixel_pipeline.h"

constexpr const char* kKeyModeNames[kKeyModeCount] = {
    "Red Channel", "Green Channel", "Blue Channel", "(R+G+B)/2", "Maximal Channel", "(R+G+B)/3",
};

constexpr const char* kOutputModeNames[kOutputModeCount] = {
    "Replace",       "Additive",      "Maximum",  "Minimum", "50/50",
    "Subtractive 1", "Subtractive 2", "Multiply", "XOR",     "Adjustable",
};

constexpr const char* kCycleModeNames[kCycleModeCount] = {
    "None (single map)",
    "On-beat random",
    "On-beat sequential",
};
