// Every setting the program keeps: its section, key, default and kind of value, as one table that the
// reads and writes of settings.h look up. No windows.h.
#pragma once
#include <string>

enum class Setting {
  SkinIndex,         // "pifu" pifu: the skin number 1..33
  OutputDevice,      // "music" passage: entry of the output-device box, 0 = the system default output
  Volume,            // "music" volume: the volume slider's position 0..100
  MonitorDevice,     // "music" monitor: the monitor output's device name, empty = off
  MicDevice,         // "music" mic: the microphone's device name, empty = off
  LoudnessMatching,  // "music" normalize: 1 = custom slots are played at their matching gain
  SlotFile,          // "music" fileN: the file of custom slot N
  SlotName,          // "music" nameN: the caption of custom slot N
  SlotGain,          // "music" gainN: the loudness-matching gain of custom slot N in dB
  EffectHotkey,      // "hotkey" btnN: the hotkey of effect button N
  StopHotkey,        // "hotkey" btn_stop: the hotkey of the stop button
  SlotHotkey,        // "hotkey" slotN: the hotkey of custom slot N
};

enum class SettingType {
  Integer,     // decimal, read with the leading-number rule
  Text,        // as written, in the ANSI code page
  DeviceName,  // a device name, quoted where the profile functions would change it (ProfileValueOfName)
  Gain,        // decibels with two decimals (FormatGain)
  Hotkey,      // "key code,modifier value" (FormatHotkeySetting)
};

struct SettingEntry {
  Setting setting;
  const char* section;
  const char* key;       // the whole key, or the prefix the number N follows
  bool numbered;         // one key per button or slot: key + N
  const char* fallback;  // what a missing key reads as
  SettingType type;
};

// The table entry of `setting`.
const SettingEntry& SettingOf(Setting setting);
// The key of `setting` for button or slot `number` (ignored by a key without a number). N is written
// in decimal without leading zeros; an effect button's N has at most two digits.
std::string SettingKey(Setting setting, int number = 0);
