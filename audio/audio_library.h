// The program's view of bass.dll: its interface from audiolib/bass.h, its functions looked up in the
// copy that common/library_loader.h loads by full path from the payload folder.
#pragma once
#include <windows.h>

#include "audiolib/bass.h"
#include "common/library_loader.h"

// The library's function `name`, looked up on first use and typed by its declaration in bass.h, so a
// call that does not match the library's interface fails to compile; a function the library lacks
// ends the program with a message naming it.
#define AUDIO_LIBRARY(name) RequireFunctionAs<decltype(&name)>("bass.dll", #name)
