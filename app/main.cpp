// Program entry: OLE, the program-wide objects in their order, the main window and the message loop.
#include <windows.h>
#include <ole2.h>

#include <cstdlib>
#include <string>

#include "app/main_window.h"
#include "audio/audio_player.h"
#include "common/library_loader.h"
#include "hotkeys/hotkeys.h"

namespace {
void ExitProcedure() {
  DestroyAudioPlayer();
  DestroyHotkeyObjects();
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  OleInitialize(nullptr);
  SetCurrentDirectoryA(ExecutableFolder().c_str());
  CreateAudioPlayer();
  CreateHotkeyObjects();
  std::atexit(ExitProcedure);
  InitWindowModule();

  if (!CreateMainWindow(instance)) return 0;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (HandleEscape(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
