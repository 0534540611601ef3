// Calling conventions of the host's binary interface.
//
// The host is built with MSVC. On 32-bit x86 its virtual member functions are
// thiscall (this in ECX, callee pops its arguments) and its plain functions are
// cdecl. x86-64 has a single convention, so the macros vanish there, as they do
// in the native (non-Windows) build of the portable core.
#pragma once

#if defined(_WIN32) && defined(__i386__)
// The underscored spellings: <windows.h> defines `cdecl` to nothing.
#define HG_THISCALL __attribute__((__thiscall__))
#define HG_CDECL __attribute__((__cdecl__))
#else
#define HG_THISCALL
#define HG_CDECL
#endif
