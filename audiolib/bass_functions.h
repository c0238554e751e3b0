// Every export of a loaded bass.dll looked up by name, for the programs that load the library themselves
// (the Wine tests and the benchmarks). Each member is typed by its declaration in bass.h.
#pragma once
#include <windows.h>

#include "audiolib/bass.h"

struct BassFunctions {
#define BASS_FUNCTION_MEMBER(name) decltype(&::name) name = nullptr;
  BASS_EXPORTS(BASS_FUNCTION_MEMBER)
#undef BASS_FUNCTION_MEMBER

  // True when `dll` is loaded and exports every function under its undecorated name.
  bool Load(HMODULE dll) {
    if (!dll) return false;
    bool all = true;
#define BASS_FUNCTION_LOOKUP(name)                                                              \
  name = reinterpret_cast<decltype(name)>(reinterpret_cast<void*>(GetProcAddress(dll, #name))); \
  all = all && name != nullptr;
    BASS_EXPORTS(BASS_FUNCTION_LOOKUP)
#undef BASS_FUNCTION_LOOKUP
    return all;
  }
};
