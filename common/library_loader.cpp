// Loading of libraries called by name: system libraries from the system folder, the program's own by full path.
#include "common/library_loader.h"

#include <map>
#include <mutex>

#include "common/files.h"
#include "common/message_box.h"
#include "common/path_chars.h"

namespace {
// The download thread looks its library up while the GUI thread loads its own: one lock over the table
// and the search folder.
std::mutex g_lock;
std::string g_searchDirectory;
std::map<std::string, HMODULE>& LoadedLibraries() {
  static std::map<std::string, HMODULE> loaded;
  return loaded;
}

// Set at entry when the system knows the search flags of LoadLibraryEx (Windows 8, or 7 with its
// loader update); without them a flag is refused as an invalid parameter.
bool g_searchFlags = false;

bool IsProgramLibrary(const char* library) {
  return lstrcmpiA(library, "bass.dll") == 0 || lstrcmpiA(library, "SkinH_EL.dll") == 0;
}

std::string SystemFolder() {
  char folder[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryA(folder, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(folder, n) : std::string();
}

std::string InFolder(std::string folder, const char* library) {
  if (!EndsWithSeparator(folder, IsAnsiLeadByte)) folder += '\\';
  return folder + library;
}

// One of the program's own libraries, by full path. Its imports come from the system folder alone:
// a library named like a system one beside it (%TEMP% is anyone's to write) is never mapped.
HMODULE LoadFrom(const std::string& folder, const char* library) {
  if (folder.empty()) return nullptr;
  const std::string path = InFolder(folder, library);
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return nullptr;
  return LoadLibraryExA(path.c_str(), nullptr, g_searchFlags ? LOAD_LIBRARY_SEARCH_SYSTEM32 : 0);
}

[[noreturn]] void CannotGoOn(const char* library, const char* function) {
  ShowMessage(std::string("无法加载 ") + library + " 中的函数 " + function + "，程序不能继续运行。", "错误",
              MB_OK | MB_ICONERROR);
  ExitProcess(1);
}
}  // namespace

void RestrictLibrarySearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  g_searchFlags = setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!g_searchFlags) SetDllDirectoryW(L"");
}

HMODULE LoadSystemLibrary(const char* name) {
  if (g_searchFlags) return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // A library the executable imports is loaded already, in the version its manifest chose (the
  // common controls): a second copy from the system folder would be another version.
  if (HMODULE loaded = GetModuleHandleA(name)) return loaded;
  const std::string folder = SystemFolder();
  if (folder.empty()) return nullptr;
  return LoadLibraryExA(InFolder(folder, name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void SetDllSearchDirectory(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_searchDirectory = folder;
}
const std::string& DllSearchDirectory() { return g_searchDirectory; }

std::string ExecutableFolder() {
  // The wide name gives the short path when the folder's name has no ANSI spelling.
  wchar_t wide[MAX_PATH * 4] = {};
  DWORD n = GetModuleFileNameW(nullptr, wide, MAX_PATH * 4);
  std::optional<std::string> ansi = n > 0 && n < MAX_PATH * 4 ? AnsiPath(std::wstring(wide, n)) : std::nullopt;
  char path[MAX_PATH * 4] = {};
  if (!ansi) GetModuleFileNameA(nullptr, path, sizeof path);
  const std::string folder = ansi ? *ansi : std::string(path);
  size_t name = FileNameOffset(folder, IsAnsiLeadByte);
  return name == 0 ? std::string() : folder.substr(0, name - 1);
}

namespace {
HMODULE LoadInSearchOrder(const char* library) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto& loaded = LoadedLibraries();
  auto found = loaded.find(library);
  if (found != loaded.end() && found->second) return found->second;
  HMODULE module = nullptr;
  if (IsProgramLibrary(library)) {
    module = LoadFrom(g_searchDirectory, library);
    if (!module) module = LoadFrom(ExecutableFolder(), library);
  }
  if (!module) module = LoadSystemLibrary(library);
  if (module) loaded[library] = module;
  return module;
}
}  // namespace

bool LoadLibraryFrom(const char* library, const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto& loaded = LoadedLibraries();
  if (loaded.count(library) && loaded[library]) return true;
  HMODULE module = LoadFrom(folder, library);
  if (module) loaded[library] = module;
  return module != nullptr;
}

FARPROC FindFunction(const char* library, const char* function) {
  HMODULE module = LoadInSearchOrder(library);
  return module ? GetProcAddress(module, function) : nullptr;
}

FARPROC RequireFunction(const char* library, const char* function) {
  HMODULE module = LoadInSearchOrder(library);
  if (!module) CannotGoOn(library, function);
  FARPROC proc = GetProcAddress(module, function);
  if (!proc) CannotGoOn(library, function);
  return proc;
}
