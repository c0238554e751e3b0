// Opt-in timing trace shared by the program and bass.dll: stamps of start-up steps and playback stages.
#pragma once
#include <windows.h>

#include <cstdio>

// With the environment variable MARABEL_TRACE naming a file, every TraceStamp appends one line
//   <QueryPerformanceCounter> <its frequency> <wall clock, 100 ns since 1601> <process id> <label>
// written with one WriteFile, so the program and bass.dll can share the file. The wall clock lets a
// benchmark place the stamps beside its own (Wine reads the same clock as Linux's CLOCK_REALTIME).
// Without the variable a stamp costs one test of a flag; nothing is written.
namespace trace_detail {
using PreciseTime = void(WINAPI*)(FILETIME*);

struct Sink {
  HANDLE file = INVALID_HANDLE_VALUE;
  LONGLONG frequency = 0;
  PreciseTime precise = nullptr;
};

inline const Sink& TheSink() {
  static const Sink sink = [] {
    Sink s;
    char path[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("MARABEL_TRACE", path, sizeof path);
    if (n == 0 || n >= sizeof path) return s;
    s.file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    s.frequency = f.QuadPart;
    // Looked up: the program's headers target Windows 7, which lacks the precise wall clock.
    if (HMODULE kernel = GetModuleHandleA("kernel32.dll")) {
      s.precise = reinterpret_cast<PreciseTime>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime")));
    }
    return s;
  }();
  return sink;
}
}  // namespace trace_detail

// Whether stamps are written: for a stamp whose label costs work to make.
inline bool TraceOn() noexcept { return trace_detail::TheSink().file != INVALID_HANDLE_VALUE; }

// Appends a stamp labelled `label` (ASCII, no line break) when tracing is on. Never throws.
inline void TraceStamp(const char* label) noexcept {
  const trace_detail::Sink& sink = trace_detail::TheSink();
  if (sink.file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  FILETIME wall;
  if (sink.precise) {
    sink.precise(&wall);
  } else {
    GetSystemTimeAsFileTime(&wall);
  }
  const unsigned long long wallTicks =
      (static_cast<unsigned long long>(wall.dwHighDateTime) << 32) | wall.dwLowDateTime;
  char line[256];
  const int length = std::snprintf(line, sizeof line, "%lld %lld %llu %lu %s\n",
                                   static_cast<long long>(counter.QuadPart), static_cast<long long>(sink.frequency),
                                   wallTicks, static_cast<unsigned long>(GetCurrentProcessId()), label);
  if (length <= 0) return;
  DWORD size = static_cast<DWORD>(length);
  if (size >= sizeof line) {  // a long label is cut, the line still ends
    size = sizeof line - 1;
    line[size - 1] = '\n';
  }
  DWORD written = 0;
  WriteFile(sink.file, line, size, &written, nullptr);
}
