// The effect's names as the host sees them, shared by the export and slot 3.
#pragma once

extern const char kEffectId[];           // "Huegrade"
extern const char kEffectDescription[];  // "Trans / Huegrade"
