// Libraries the program calls by name: found in the library search folder, the executable's folder,
// then the system's search; a library or function that cannot be found ends the program.
#pragma once
#include <string>

#include <windows.h>

// The folder searched first (empty until start-up points it at the payload folder).
void SetDllSearchDirectory(const std::string& folder);
const std::string& DllSearchDirectory();

// The folder of the running executable, without a trailing backslash.
std::string ExecutableFolder();

// Loads `library` on first use and returns `function` from it. When either cannot be found, shows a
// message naming both and ends the process; it never returns null.
FARPROC RequireFunction(const char* library, const char* function);

// Loads `library` from `folder` now, so that later lookups use that copy. False when it cannot be loaded.
bool LoadLibraryFrom(const char* library, const std::string& folder);

// `function` of `library`, loaded as RequireFunction would; null when either cannot be found.
FARPROC FindFunction(const char* library, const char* function);

template <typename Fn>
Fn FindFunctionAs(const char* library, const char* function) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(FindFunction(library, function)));
}

template <typename Fn>
Fn RequireFunctionAs(const char* library, const char* function) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(RequireFunction(library, function)));
}
