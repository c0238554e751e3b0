// The program's view of bass.dll: its interface from audiolib/bass.h, its functions looked up by name.
#pragma once
#include <windows.h>

#include "audiolib/bass.h"
#include "common/library_loader.h"

// The library's function `name`, found in bass.dll on first use and typed by its declaration in bass.h,
// so a call that does not match the library's interface fails to compile.
#define AUDIO_LIBRARY(name) RequireFunctionAs<decltype(&name)>("bass.dll", #name)
