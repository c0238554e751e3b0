// Custom slots: their settings keys, the file dialog and the name box.
#include "board/custom_slots.h"

#include <commdlg.h>

#include <optional>
#include <string>
#include <utility>

#include "audio/audio_player.h"
#include "audio/output_device.h"
#include "board/input_box.h"
#include "board/slot_name.h"
#include "common/files.h"
#include "common/library_loader.h"
#include "common/message_box.h"
#include "common/text.h"
#include "settings/settings.h"

namespace {
HWND g_owner = nullptr;
std::vector<Control*> g_slots;

// The path a slot keeps, in the system's ANSI code page as the file functions and the settings file
// take it: its own spelling, else its short (8.3) path. A path that has neither, or that is longer
// than the ANSI functions take, is refused with a message.
std::optional<std::string> StorablePath(const std::wstring& chosen) {
  std::optional<std::string> path = chosen.size() < MAX_PATH ? AnsiPath(chosen) : std::nullopt;
  if (path && path->size() < MAX_PATH) return path;
  if (chosen.size() >= MAX_PATH || path) {
    ShowPathMessage("文件路径 ", chosen, " 太长，不能设为自定义音效！请把文件移到路径较短的文件夹后再选择。", "错误",
                    MB_OK | MB_ICONWARNING);
  } else {
    ShowPathMessage("文件路径 ", chosen, " 含有系统不支持的字符，不能设为自定义音效！请把文件改名或移到其他文件夹后再选择。",
                    "错误", MB_OK | MB_ICONWARNING);
  }
  return std::nullopt;
}

std::optional<std::wstring> ChooseAudioFile(HWND owner) {
  std::wstring filter = WideFromGbk("支持的音效文件(*.mp3;*.wav)|*.mp3;*.wav|所有文件(*.*)|*.*");
  for (wchar_t& c : filter) {
    if (c == L'|') c = L'\0';
  }
  filter.push_back(L'\0');
  std::wstring title = WideFromGbk("选择自定义音效");
  wchar_t file[MAX_PATH * 4] = {};
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file;
  dialog.nMaxFile = MAX_PATH * 4;
  dialog.lpstrTitle = title.c_str();
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER | OFN_NOCHANGEDIR;
  // comdlg32 is loaded at the first file choice rather than at every start, where it costs several
  // milliseconds under Wine; from the system folder, like any system library.
  using OpenDialog = BOOL(WINAPI*)(OPENFILENAMEW*);
  static const OpenDialog open = [] {
    HMODULE library = LoadSystemLibrary("comdlg32.dll");
    return library ? reinterpret_cast<OpenDialog>(reinterpret_cast<void*>(GetProcAddress(library, "GetOpenFileNameW")))
                   : nullptr;
  }();
  if (!open || !open(&dialog)) return std::nullopt;
  return std::wstring(file);
}
}  // namespace

void AttachCustomSlots(HWND owner, std::vector<Control*> slots) {
  g_owner = owner;
  g_slots = std::move(slots);
}

void RestoreCustomSlots() {
  for (Control* slot : g_slots) {
    const std::string n = std::to_string(slot->number);
    slot->tag = ReadSetting("music", "file" + n);
    SetCaption(*slot, ReadSetting("music", "name" + n, "自定义"));
    if (slot != g_slots.front()) RouteEvents(*slot, *g_slots.front());
  }
}

void PlayCustomSlot(Control& slot) {
  if (!PathExists(slot.tag)) return;
  Player().FreeStream(CurrentStream);
  CurrentStream = Player().CreateStream(slot.tag);
  Player().SetChannelVolume(CurrentStream, SliderVolume());
  Player().Play(CurrentStream, TRUE);
}

void AssignCustomSlot(Control& slot) {
  const int n = slot.number;
  if (n == 0) return;
  std::optional<std::wstring> chosen = ChooseAudioFile(g_owner);
  if (!chosen) return;
  const std::optional<std::string> storable = StorablePath(*chosen);
  if (!storable) return;
  const std::string& path = *storable;
  std::optional<std::string> name =
      AskText(g_owner, "输入", "请输入自定义音效名称", DefaultSlotName(GbkFromWide(*chosen)));
  if (!name) return;
  WriteSetting("music", "name" + std::to_string(n), *name);
  WriteSetting("music", "file" + std::to_string(n), path);
  slot.tag = path;
  SetCaption(slot, *name);
}
