// Loading of libraries called by name, in the program's search order.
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

HMODULE LoadFrom(const std::string& folder, const char* library) {
  if (folder.empty()) return nullptr;
  std::string path = folder;
  if (!EndsWithSeparator(path, IsAnsiLeadByte)) path += '\\';
  path += library;
  // The altered search path lets a library in that folder find its own neighbours there.
  return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

[[noreturn]] void CannotGoOn(const char* library, const char* function) {
  ShowMessage(std::string("无法加载 ") + library + " 中的函数 " + function + "，程序不能继续运行。", "错误",
              MB_OK | MB_ICONERROR);
  ExitProcess(1);
}
}  // namespace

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
  HMODULE module = LoadFrom(g_searchDirectory, library);
  if (!module) module = LoadFrom(ExecutableFolder(), library);
  if (!module) module = LoadLibraryA(library);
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
