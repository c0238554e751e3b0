// Custom slots: their settings keys, the file dialog and the name box.
#include "board/custom_slots.h"

#include <commdlg.h>

#include "audio/audio_player.h"
#include "audio/output_device.h"
#include "board/input_box.h"
#include "board/slot_name.h"
#include "common/files.h"
#include "common/leading_int.h"
#include "common/text.h"
#include "settings/settings.h"

namespace {
// Paths are kept in the system's ANSI code page, as the file functions read them.
std::string AnsiFromWide(const std::wstring& wide) {
  int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(strlen(out.c_str()));
  return out;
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
    HMODULE library = LoadLibraryW(L"comdlg32.dll");
    return library ? reinterpret_cast<OpenDialog>(reinterpret_cast<void*>(GetProcAddress(library, "GetOpenFileNameW")))
                   : nullptr;
  }();
  if (!open || !open(&dialog)) return std::nullopt;
  return std::wstring(file);
}
}  // namespace

void RestoreCustomSlots() {
  Control* first = FindControl(names::kFirstCustom);
  for (Control& slot : Controls()) {
    if (slot.layout->kind != ControlKind::Button || !NameStartsWith(slot, names::kCustomPrefix)) continue;
    const std::string n = NameSuffix(slot, names::kCustomPrefix);
    slot.tag = ReadSetting("music", "file" + n);
    SetCaption(slot, ReadSetting("music", "name" + n, "自定义"));
    if (&slot != first && first) RouteEvents(slot, *first);
  }
}

void PlayCustomSlot(Control& slot) {
  if (!PathMatches(slot.tag)) return;
  Player().FreeStream(CurrentStream);
  CurrentStream = Player().CreateStream(slot.tag);
  Player().SetChannelVolume(CurrentStream, SliderVolume());
  Player().Play(CurrentStream, TRUE);
}

void AssignCustomSlot(Control& slot) {
  const int n = LeadingInt(NameSuffix(slot, names::kCustomPrefix));
  if (n == 0) return;
  std::optional<std::wstring> chosen = ChooseAudioFile(MainWindowHandle());
  if (!chosen) return;
  const std::string path = AnsiFromWide(*chosen);
  std::optional<std::string> name =
      AskText(MainWindowHandle(), "输入", "请输入自定义音效名称", DefaultSlotName(GbkFromWide(*chosen)));
  if (!name) return;
  WriteSetting("music", "name" + std::to_string(n), *name);
  WriteSetting("music", "file" + std::to_string(n), path);
  slot.tag = path;
  SetCaption(slot, *name);
}
