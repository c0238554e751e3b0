// The driver's commands on processes and files: starting, watching and ending programs, their
// resources, file attributes.
#include "driver.h"

#include <psapi.h>

#include <map>

namespace driver {
namespace {

// Answers the driver's commands about processes and file attributes with JSON text. Each entry of
// the command table pairs a name and help text with a lambda that reads its arguments, makes the
// Win32 calls and throws Failure when it cannot answer. Process handles come from OpenPid, which
// looks first among the handles that "launch" stored in Launched() and otherwise opens the pid. A
// launched process can therefore still be queried after it has ended, as long as the same driver
// process is running.
HANDLE OpenPid(DWORD pid, DWORD access);

std::string ProcessInfo(DWORD pid) {
  HANDLE p = OpenPid(pid, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE);
  Json j;
  j.Int("pid", pid);
  DWORD handles = 0;
  // A figure whose query fails is left out of the answer instead of being reported as 0.
  if (GetProcessHandleCount(p, &handles)) j.Int("handles", handles);
  PROCESS_MEMORY_COUNTERS mem = {};
  mem.cb = sizeof mem;
  if (GetProcessMemoryInfo(p, &mem, sizeof mem)) {
    j.Int("working_set", static_cast<long long>(mem.WorkingSetSize));
    j.Int("peak_working_set", static_cast<long long>(mem.PeakWorkingSetSize));
    j.Int("pagefile", static_cast<long long>(mem.PagefileUsage));
  }
  DWORD code = 0;
  GetExitCodeProcess(p, &code);
  // Windows reports STILL_ACTIVE (259) as the exit code until the process ends, so "exit_code"
  // appears in the answer only once "running" is false.
  j.Bool("running", code == STILL_ACTIVE);
  if (code != STILL_ACTIVE) j.Int("exit_code", code);
  CloseHandle(p);
  return j.Text();
}

// Handles of the processes started by "launch", so that their exit codes stay readable.
std::map<DWORD, HANDLE>& Launched() {
  // The stored handles stay open while the driver runs. Windows does not reuse a pid while a
  // handle to its process is open, so a key here cannot come to mean another process.
  static std::map<DWORD, HANDLE> launched;
  return launched;
}

// The caller owns the returned handle and must close it. For a launched process `access` is not
// used: the copy has the full rights of the handle CreateProcessW returned.
HANDLE OpenPid(DWORD pid, DWORD access) {
  auto it = Launched().find(pid);
  if (it != Launched().end()) {
    HANDLE copy = nullptr;
    // A copy is handed out because callers close what they get; closing the stored handle would
    // lose the exit code.
    DuplicateHandle(GetCurrentProcess(), it->second, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    if (copy) return copy;
  }
  HANDLE p = OpenProcess(access, FALSE, pid);
  if (!p) throw Failure("cannot open process " + std::to_string(pid));
  return p;
}

// The current environment with NAME=VALUE pairs replaced or added (names compared without case).
std::wstring EnvironmentWith(const Args& a, size_t first) {
  std::vector<std::wstring> vars;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a row of null-terminated strings ended by an empty one, so the step is the length
  // plus the terminator.
  for (wchar_t* p = block; *p; p += wcslen(p) + 1) vars.emplace_back(p);
  FreeEnvironmentStringsW(block);
  for (size_t i = first; i < a.size(); ++i) {
    if (!a[i].empty() && a[i][0] == L'/') continue;  // an argument of the program, not a variable
    size_t eq = a[i].find(L'=');
    if (eq == std::wstring::npos || eq == 0) throw Failure("expected NAME=VALUE: " + Utf8(a[i]), 2);
    // The name keeps its "=", so "TEMP=C:\t" gives "temp=", which matches "Temp=D:\x" but not
    // "TEMPDIR=D:\x". When a name is given twice, the later pair replaces the earlier one.
    std::wstring name = Lower(a[i].substr(0, eq + 1));
    bool replaced = false;
    for (auto& v : vars) {
      if (Lower(v.substr(0, name.size())) == name) {
        v = a[i];
        replaced = true;
      }
    }
    if (!replaced) vars.push_back(a[i]);
  }
  std::wstring out;
  for (auto& v : vars) {
    out += v;
    out.push_back(L'\0');
  }
  // The extra null after the last string's own terminator marks the end of the block for
  // CreateProcessW.
  out.push_back(L'\0');
  return out;
}

// The process's GDI handle table holds 0x10000 entries of 24 bytes (Object, Owner, Unique, Type,
// Flags, UserPointer); an entry in use has a non-zero Type. Wine fills it per process.
int CountGdiObjects(DWORD pid) {
  using QueryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<QueryFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  HANDLE p = OpenPid(pid, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  struct {
    void* reserved1;
    unsigned char* peb;
    void* reserved2[4];
  } basic = {};
  // Stays -1 when a step below fails, which keeps "could not count" apart from a count of 0.
  int count = -1;
  unsigned char* table = nullptr;
  // GdiSharedHandleTable lies at 0xF8 in the 64-bit PEB and at 0x94 in the 32-bit one.
  const size_t at = sizeof(void*) == 8 ? 0xF8 : 0x94;
  // Information class 0 yields the address of the process's PEB. The table's address is read from
  // there and the table itself in a second read. The offset follows the driver's own pointer size,
  // so the target must have the same bitness.
  if (query && query(p, 0, &basic, sizeof basic, nullptr) == 0 &&
      ReadProcessMemory(p, basic.peb + at, &table, sizeof table, nullptr) && table) {
    constexpr size_t kEntries = 0x10000, kEntrySize = 24;
    std::vector<unsigned char> entries(kEntries * kEntrySize);
    if (ReadProcessMemory(p, table, entries.data(), entries.size(), nullptr)) {
      count = 0;
      // Type lies after Object (8 bytes), Owner (4) and Unique (2), hence 14; for entry 2 that is
      // byte 2 * 24 + 14 = 62.
      for (size_t i = 0; i < kEntries; ++i) count += entries[i * kEntrySize + 14] != 0;
    }
  }
  CloseHandle(p);
  return count;
}

int CountWindows(DWORD pid) {
  int count = 0;
  for (HWND h : TopWindows()) {
    if (WindowPid(h) != pid) continue;
    // A top-level window with 12 descendants adds 13.
    count += 1 + static_cast<int>(Descendants(h).size());
  }
  return count;
}

}  // namespace

const std::vector<Command>& ProcessCommands() {
  static const std::vector<Command> commands = {
      {"process", "[PID]", "handle count, working set, peak working set, exit state",
       [](const Args& a) -> std::string { return ProcessInfo(PidArg(a, 1)); }},
      {"wait-exit", "PID", "wait for the process to end; its exit code",
       [](const Args& a) -> std::string {
         DWORD pid = PidArg(a, 1);
         HANDLE p = OpenPid(pid, SYNCHRONIZE | PROCESS_QUERY_INFORMATION);
         DWORD wait = WaitForSingleObject(p, g_options.timeout);
         DWORD code = 0;
         GetExitCodeProcess(p, &code);
         CloseHandle(p);
         // Tested after the handle is closed, so the exception does not leak it.
         if (wait != WAIT_OBJECT_0) throw Failure("process " + std::to_string(pid) + " still running");
         return Json().Int("exit_code", code).Text();
       }},
      {"gdi-objects", "PID",
       "GDI objects in use in the process, counted in its GDI handle table (the PEB's GdiSharedHandleTable, "
       "as Wine keeps it), and its windows (top-level and child, shown or not)",
       [](const Args& a) -> std::string {
         DWORD pid = PidArg(a, 1);
         return Json().Int("gdi", CountGdiObjects(pid)).Int("windows", CountWindows(pid)).Text();
       }},
      {"gui-resources", "PID", "GetGuiResources: GDI and USER objects of the process",
       [](const Args& a) -> std::string {
         HANDLE p = OpenPid(PidArg(a, 1), PROCESS_QUERY_INFORMATION);
         DWORD gdi = GetGuiResources(p, GR_GDIOBJECTS), user = GetGuiResources(p, GR_USEROBJECTS);
         CloseHandle(p);
         return Json().Int("gdi", gdi).Int("user", user).Text();
       }},
      {"launch", "EXE [NAME=VALUE...] [/ARGUMENT...]",
       "start a program with these environment variables changed (for example TEMP=C:\\\\t\\\\1 "
       "TMP=C:\\\\t\\\\1) and the arguments that start with / on its command line; answers its pid. The "
       "driver keeps the process handle, so wait-exit works after the process ended",
       [](const Args& a) -> std::string {
         std::wstring exe = Arg(a, 1, "program");
         std::wstring env = EnvironmentWith(a, 2);
         // The quotes keep a program path with spaces together as one argument. The / arguments
         // are appended as given, without quotes.
         std::wstring commandLine = L"\"" + exe + L"\"";
         for (size_t i = 2; i < a.size(); ++i) {
           if (!a[i].empty() && a[i][0] == L'/') commandLine += L" " + a[i];
         }
         // The program starts in its own folder: "C:\t\a.exe" gives "C:\t". A name without a slash
         // gives an empty folder, and the program then inherits the driver's current one.
         std::wstring folder =
             exe.substr(0, exe.find_last_of(L"\\/") == std::wstring::npos ? 0 : exe.find_last_of(L"\\/"));
         STARTUPINFOW si = {};
         si.cb = sizeof si;
         PROCESS_INFORMATION pi = {};
         // CreateProcessW may write into the command line, so it gets a modifiable buffer. The
         // flag is needed because the environment block holds wide characters.
         if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                             env.data(), folder.empty() ? nullptr : folder.c_str(), &si, &pi))
           throw Failure("cannot start " + Utf8(exe) + ": error " + std::to_string(GetLastError()));
         CloseHandle(pi.hThread);
         Launched()[pi.dwProcessId] = pi.hProcess;
         return Json().Bool("ok", true).Int("pid", pi.dwProcessId).Text();
       }},
      {"kill", "PID", "TerminateProcess (exit code 9)",
       [](const Args& a) -> std::string {
         DWORD pid = static_cast<DWORD>(Number(Arg(a, 1, "pid")));
         HANDLE p = OpenPid(pid, PROCESS_TERMINATE | SYNCHRONIZE);
         BOOL done = TerminateProcess(p, 9);
         // TerminateProcess only starts the ending; the wait lets the process be gone before the
         // answer.
         WaitForSingleObject(p, g_options.timeout);
         CloseHandle(p);
         return Json().Bool("ok", done != FALSE).Text();
       }},
      {"file-attrs", "PATH", "GetFileAttributesW of a Windows path (exists, hidden, readonly)",
       [](const Args& a) -> std::string {
         DWORD attrs = GetFileAttributesW(Arg(a, 1, "path").c_str());
         if (attrs == INVALID_FILE_ATTRIBUTES) return Json().Bool("exists", false).Text();
         return Json()
             .Bool("exists", true)
             .Int("attributes", attrs)
             .Bool("hidden", attrs & FILE_ATTRIBUTE_HIDDEN)
             .Bool("readonly", attrs & FILE_ATTRIBUTE_READONLY)
             .Bool("directory", attrs & FILE_ATTRIBUTE_DIRECTORY)
             .Text();
       }},
      {"set-file-attrs", "PATH N", "SetFileAttributesW",
       [](const Args& a) -> std::string {
         BOOL done = SetFileAttributesW(Arg(a, 1, "path").c_str(), static_cast<DWORD>(Number(Arg(a, 2, "attributes"))));
         if (!done) throw Failure("SetFileAttributes failed: " + std::to_string(GetLastError()));
         return Json().Bool("ok", true).Text();
       }},
      {"sleep", "MS", "wait that long",
       [](const Args& a) -> std::string {
         Sleep(static_cast<DWORD>(Number(Arg(a, 1, "milliseconds"))));
         return Ok();
       }},
  };
  return commands;
}

}  // namespace driver
