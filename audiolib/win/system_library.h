// System libraries bass.dll needs only now and then (the multimedia class scheduler, WinINet): loaded
// at their first use from the system folder alone, never from the folder bass.dll came from.
#pragma once
#include <windows.h>

namespace bass {
namespace platform {

// `function` of the system library `library`; null when either cannot be found. The library stays loaded.
FARPROC SystemFunction(const char* library, const char* function);

template <typename Fn>
Fn SystemFunctionAs(const char* library, const char* function) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(SystemFunction(library, function)));
}

}  // namespace platform
}  // namespace bass
