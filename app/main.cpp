// Program entry: OLE, the program-wide objects in their order, the main window and the message loop.
#include <windows.h>
#include <ole2.h>

#include <cstdlib>
#include <string>

#include "app/main_window.h"
#include "audio/audio_player.h"
#include "common/library_loader.h"
#include "common/trace.h"
#include "hotkeys/hotkeys.h"
#include "payload/payload.h"

namespace {
// Runs the program from entry to exit. WinMain creates the audio player and the hotkey objects
// before the window, then pumps messages until the quit message. ExitProcedure, registered with
// atexit, destroys both objects after WinMain returns, on either return path.
void ExitProcedure() {
  DestroyAudioPlayer();
  DestroyHotkeyObjects();
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  RestrictLibrarySearch();
  TraceStamp("start: entry");
  OleInitialize(nullptr);
  SetCurrentDirectoryA(ExecutableFolder().c_str());
  CreateAudioPlayer();
  CreateHotkeyObjects();
  std::atexit(ExitProcedure);
  InitWindowModule();
  TraceStamp("start: window module");

  if (!CreateMainWindow(instance)) return 0;
  TraceStamp("start: window shown");
  StartPayloadContentCheck();
  MSG msg;
  // GetMessageW returns -1 on an error, so the test is > 0 and not merely nonzero.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (HandleEscape(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
