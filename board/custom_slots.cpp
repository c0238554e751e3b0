// Custom slots: their settings keys, the file dialog, the check of a chosen or dropped file, the name
// box, and the loudness matching measured on a thread of its own.
#include "board/custom_slots.h"

#include <commdlg.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/audio_library.h"
#include "audio/audio_player.h"
#include "audio/output_device.h"
#include "board/input_box.h"
#include "board/loudness_gain.h"
#include "board/slot_name.h"
#include "common/files.h"
#include "common/library_loader.h"
#include "common/message_box.h"
#include "common/text.h"
#include "common/trace.h"
#include "common/window_proc.h"
#include "settings/settings.h"

namespace {
HWND g_owner = nullptr;
std::vector<Control*> g_slots;
// The saved gain of each slot number that has one, and whether the matching is on.
std::map<int, double> g_gains;
bool g_matching = true;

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
    ShowPathMessage("文件路径 ", chosen,
                    " 含有系统不支持的字符，不能设为自定义音效！请把文件改名或移到其他文件夹后再选择。", "错误",
                    MB_OK | MB_ICONWARNING);
  }
  return std::nullopt;
}

std::optional<std::wstring> ChooseAudioFile(HWND owner) {
  std::wstring filter = WideFromGbk(
      "支持的音效文件(*.mp3;*.wav;*.m4a;*.aac;*.flac;*.ogg;*.opus)|*.mp3;*.wav;*.m4a;*.aac;*.flac;*.ogg;*.opus|"
      "所有文件(*.*)|*.*");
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

// Whether the audio library plays the file; when it does not, a message names the file and says why.
bool CheckPlayable(const std::string& path, const std::wstring& shown) {
  if (AUDIO_LIBRARY(MARABEL_CheckFile)(path.c_str())) return true;
  const int error = AUDIO_LIBRARY(BASS_ErrorGetCode)();
  const char* why = " 不是音频文件，或文件已损坏，不能设为自定义音效！";
  if (error == BASS_ERROR_FILEOPEN) {
    why = " 无法读取，不能设为自定义音效！请确认文件存在并且没有被其他程序占用。";
  } else if (error == BASS_ERROR_FORMAT) {
    why = " 的音频格式不能播放，不能设为自定义音效！可以播放的格式：MP3、WAV、M4A/AAC、FLAC、OGG、Opus。";
  } else if (error == BASS_ERROR_EMPTY) {
    why = " 里没有声音，不能设为自定义音效！";
  }
  ShowPathMessage("文件 ", shown, why, "错误", MB_OK | MB_ICONWARNING);
  return false;
}

// The loudness of a newly assigned file is measured on a thread of its own; the result comes back to
// the GUI thread through a message-only window and is kept only if the slot still has that file.
constexpr UINT kMeasuredMessage = WM_APP + 1;
HWND g_measureWindow = nullptr;
using MeasureFunction = decltype(&MARABEL_MeasureFile);

struct Measurement {
  MeasureFunction measure;
  int slot;
  std::string path;
  bool ok = false;
  double gain = 0;
};

DWORD WINAPI MeasureThread(void* param) {
  auto* job = static_cast<Measurement*>(param);
  float loudness = 0, peak = 0;
  TraceStamp("slot: loudness measuring");
  job->ok = job->measure(job->path.c_str(), &loudness, &peak) != FALSE;
  TraceStamp("slot: loudness measured");
  if (job->ok) job->gain = MatchingGain(loudness, peak);
  if (!PostMessageW(g_measureWindow, kMeasuredMessage, 0, reinterpret_cast<LPARAM>(job))) delete job;
  return 0;
}

LRESULT MeasureWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kMeasuredMessage) return DefWindowProcW(window, message, wParam, lParam);
  std::unique_ptr<Measurement> job(reinterpret_cast<Measurement*>(lParam));
  for (Control* slot : g_slots) {
    if (slot->number != job->slot || slot->tag != job->path || !job->ok) continue;
    WriteSetting(Setting::SlotGain, job->slot, FormatGain(job->gain));
    g_gains[job->slot] = job->gain;
  }
  return 0;
}

void StartMeasurement(int slot, const std::string& path) {
  if (!g_measureWindow) {
    WNDCLASSW cls = {};
    cls.lpfnWndProc = GuardedWindowProc<MeasureWindowMessage>;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"MarabelLoudness";
    RegisterClassW(&cls);
    g_measureWindow =
        CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
    if (!g_measureWindow) return;
  }
  auto* job = new Measurement{AUDIO_LIBRARY(MARABEL_MeasureFile), slot, path};
  HANDLE thread = CreateThread(nullptr, 0, MeasureThread, job, 0, nullptr);
  if (thread) {
    CloseHandle(thread);
  } else {
    delete job;
  }
}

// The file becomes the slot's after the name box: name N, file N, then its gain is measured anew.
void AssignFile(Control& slot, const std::wstring& chosen) {
  const int n = slot.number;
  const std::optional<std::string> storable = StorablePath(chosen);
  if (!storable) return;
  const std::string& path = *storable;
  if (!CheckPlayable(path, chosen)) return;
  std::optional<std::string> name =
      AskText(g_owner, "输入", "请输入自定义音效名称", DefaultSlotName(GbkFromWide(chosen)));
  if (!name) return;
  WriteSetting(Setting::SlotName, n, *name);
  WriteSetting(Setting::SlotFile, n, path);
  slot.tag = path;
  SetCaption(slot, *name);
  g_gains.erase(n);
  DeleteSetting(Setting::SlotGain, n);
  StartMeasurement(n, path);
}
}  // namespace

void AttachCustomSlots(HWND owner, std::vector<Control*> slots) {
  g_owner = owner;
  g_slots = std::move(slots);
}

void RestoreCustomSlots() {
  g_matching = ReadSettingInt(Setting::LoudnessMatching) != 0;
  for (Control* slot : g_slots) {
    const int n = slot->number;
    slot->tag = ReadSetting(Setting::SlotFile, n);
    SetCaption(*slot, ReadSetting(Setting::SlotName, n));
    if (std::optional<double> gain = ParseGain(ReadSetting(Setting::SlotGain, n))) g_gains[n] = *gain;
  }
}

void PlayCustomSlot(Control& slot) {
  if (!PathExists(slot.tag)) return;
  Player().FreeStream(CurrentStream);
  TraceStamp("slot: stream creating");
  CurrentStream = Player().CreateStream(slot.tag);
  TraceStamp("slot: stream created");
  Player().SetChannelVolume(CurrentStream, SliderVolume());
  const auto gain = g_gains.find(slot.number);
  if (g_matching && gain != g_gains.end() && CurrentStream != 0) {
    AUDIO_LIBRARY(BASS_ChannelSetAttribute)
    (CurrentStream, MARABEL_ATTRIB_GAIN, static_cast<float>(std::pow(10.0, gain->second / 20.0)));
  }
  Player().Play(CurrentStream, TRUE);
}

void AssignCustomSlot(Control& slot) {
  const int n = slot.number;
  if (n == 0) return;
  std::optional<std::wstring> chosen = ChooseAudioFile(g_owner);
  if (!chosen) return;
  AssignFile(slot, *chosen);
}

bool DropOnCustomSlot(POINT screen, const std::wstring& file) {
  for (Control* slot : g_slots) {
    RECT rect;
    if (!slot->hwnd || !IsWindowVisible(slot->hwnd) || !GetWindowRect(slot->hwnd, &rect) || !PtInRect(&rect, screen))
      continue;
    if (slot->number == 0) return false;
    AssignFile(*slot, file);
    return true;
  }
  return false;
}

bool LoudnessMatching() { return g_matching; }

void SetLoudnessMatching(bool on) {
  g_matching = on;
  WriteSetting(Setting::LoudnessMatching, on ? "1" : "0");
}
