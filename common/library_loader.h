// Libraries the program calls by name. System libraries come from the system folder alone; the
// program's own two (bass.dll, SkinH_EL.dll) by full path from the library search folder, then the
// executable's folder, and what they import beyond the loaded libraries from the system folder alone.
// A library or function that cannot be found ends the program.
#pragma once
#include <string>

#include <windows.h>

// At program entry, before any library is loaded by name: where the system has
// SetDefaultDllDirectories, every later search of the process (the program's and the libraries')
// looks in the system folder alone; elsewhere the current folder is taken out of the search.
void RestrictLibrarySearch();

// The system library `name` from the system folder, never from another folder; null when it is not there.
HMODULE LoadSystemLibrary(const char* name);

// The folder searched first for the program's own libraries (empty until start-up points it at the
// payload folder).
void SetDllSearchDirectory(const std::string& folder);
const std::string& DllSearchDirectory();

// The folder of the running executable, without a trailing backslash.
std::string ExecutableFolder();

// Loads `library` on first use and returns `function` from it. When either cannot be found, shows a
// message naming both and ends the process; it never returns null.
FARPROC RequireFunction(const char* library, const char* function);

// Loads the program's own `library` from `folder` now, so that later lookups use that copy. False when
// it cannot be loaded.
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
