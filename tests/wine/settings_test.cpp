// The settings file through the profile functions: reads, writes, deletion and attributes.
#include "settings/settings.h"

#include "audio/device_names.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {
// The attributes that matter here: Wine reports every file as archived, Windows may report normal.
DWORD Attributes(const std::string& path) {
  return GetFileAttributesA(path.c_str()) & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL);
}
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test starts without a settings file; a file the user had is put back afterwards.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = SettingsPath();
    SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    // The move fails when there is no settings file, and hadFile_ then stays false so that
    // TearDown restores nothing.
    hadFile_ = MoveFileExA(path_.c_str(), (path_ + ".keep").c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  }
  void TearDown() override {
    // DeleteFileA refuses a read-only file, and a test may stop while the file is in that state.
    SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path_.c_str());
    // Comes after the deletion, so what the test wrote is gone even when there is nothing to put
    // back.
    if (hadFile_) MoveFileExA((path_ + ".keep").c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  std::string path_;
  bool hadFile_ = false;
};

TEST_F(SettingsFile, PathEndsWithTheDoubledBackslashAndFileName) {
  EXPECT_NE(path_.find("\\\\vemoradaConfig.ini"), std::string::npos) << path_;
  // Two backslashes and the 18 characters of the name make 20, so nothing may follow the name.
  EXPECT_EQ(path_.find("\\\\vemoradaConfig.ini"), path_.size() - 20);
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndWritesCreateIt) {
  EXPECT_EQ(ReadSetting("pifu", "pifu", "28"), "28");
  EXPECT_EQ(ReadSettingInt("music", "volume", "100"), 100);
  EXPECT_EQ(ReadSetting("music", "file1"), "");
  // Reading alone must not create the file.
  EXPECT_EQ(GetFileAttributesA(path_.c_str()), INVALID_FILE_ATTRIBUTES);

  WriteSetting("music", "volume", "80");
  WriteSetting("music", "name1", "掌声");
  EXPECT_EQ(ReadSettingInt("music", "volume", "100"), 80);
  // The stored value wins over the default passed in.
  EXPECT_EQ(ReadSetting("music", "name1", "自定义"), "掌声");
  EXPECT_NE(FileBytes(path_).find("name1=掌声"), std::string::npos);  // GBK bytes in the file
}

// The program's reads and writes through the settings table: the defaults of a missing file, then the
// file that every kind of setting leaves, byte for byte as users' files hold it.
TEST_F(SettingsFile, TableReadsDefaultsAndWritesTheFileUsersHave) {
  EXPECT_EQ(ReadSettingInt(Setting::SkinIndex), 28);
  EXPECT_EQ(ReadSettingInt(Setting::OutputDevice), 0);
  EXPECT_EQ(ReadSettingInt(Setting::Volume), 100);
  EXPECT_EQ(ReadSettingInt(Setting::LoudnessMatching), 1);
  EXPECT_EQ(ReadSetting(Setting::SlotName, 4), "自定义");
  EXPECT_EQ(ReadSetting(Setting::SlotFile, 4), "");
  EXPECT_EQ(ReadSetting(Setting::MonitorDevice), "");
  EXPECT_EQ(ReadSetting(Setting::EffectHotkey, 7), "");
  EXPECT_EQ(GetFileAttributesA(path_.c_str()), INVALID_FILE_ATTRIBUTES);

  // The expected text below depends on the order of these calls: sections and keys stand in the
  // file in the order they were first written.
  WriteSetting(Setting::SkinIndex, "12");
  WriteSetting(Setting::Volume, "80");
  WriteSetting(Setting::OutputDevice, "1");
  WriteSetting(Setting::SlotName, 1, "掌声");
  WriteSetting(Setting::SlotFile, 1, "D:\\clips\\applause.mp3");
  WriteSetting(Setting::SlotGain, 1, "-3.50");
  WriteSetting(Setting::LoudnessMatching, "0");
  WriteSetting(Setting::MonitorDevice, "Test Sink B");
  WriteSetting(Setting::MicDevice, "Test Mic");
  WriteSetting(Setting::EffectHotkey, 7, "65,1");
  WriteSetting(Setting::StopHotkey, "83,3");
  WriteSetting(Setting::SlotHotkey, 8, "66,2");
  // Written and then deleted, this key must leave no trace in the text compared below.
  WriteSetting(Setting::SlotHotkey, 2, "67,4");
  DeleteSetting(Setting::SlotHotkey, 2);
  // Names and numbers of the settings are fixed by this text: SlotName 1 is name1 in [music],
  // EffectHotkey 7 is btn7 in [hotkey]. A change to the table that fails here would also lose what
  // users have stored.
  EXPECT_EQ(FileBytes(path_),
            "[pifu]\r\npifu=12\r\n"
            "[music]\r\nvolume=80\r\npassage=1\r\nname1=掌声\r\nfile1=D:\\clips\\applause.mp3\r\ngain1=-3.50\r\n"
            "normalize=0\r\nmonitor=Test Sink B\r\nmic=Test Mic\r\n"
            "[hotkey]\r\nbtn7=65,1\r\nbtn_stop=83,3\r\nslot8=66,2\r\n");
  EXPECT_EQ(ReadSetting(Setting::SlotName, 1), "掌声");
  EXPECT_EQ(ReadSettingInt(Setting::SkinIndex), 12);
}

TEST_F(SettingsFile, EmptySectionOrKeyReadsEmptyWithoutLookingAtTheFile) {
  WriteSetting("music", "volume", "80");
  // Neither the stored 80 nor the default 7 comes back.
  EXPECT_EQ(ReadSetting("", "volume", "7"), "");
  EXPECT_EQ(ReadSetting("music", "", "7"), "");
}

TEST_F(SettingsFile, DeleteRemovesTheKeyAndKeepsTheSection) {
  WriteSetting("hotkey", "btn7", "65,1");
  WriteSetting("hotkey", "btn_stop", "83,3");
  DeleteSetting("hotkey", "btn7");
  EXPECT_EQ(ReadSetting("hotkey", "btn7"), "");
  EXPECT_EQ(ReadSetting("hotkey", "btn_stop"), "83,3");
  DeleteSetting("hotkey", "btn_stop");
  // The section line stays even after its last key has gone.
  EXPECT_NE(FileBytes(path_).find("[hotkey]"), std::string::npos);
}

TEST_F(SettingsFile, ValuesComeBackTrimmedAndUnquotedAndCut) {
  WriteSetting("music", "name2", "  spaced  ");
  // Outer spaces are lost on the way back, and below so is a pair of outer quotes.
  // DeviceNamesComeBackAsWritten shows how names that need them are kept.
  EXPECT_EQ(ReadSetting("music", "name2"), "spaced");
  WriteSetting("music", "name3", "\"quoted\"");
  EXPECT_EQ(ReadSetting("music", "name3"), "quoted");
  WriteSetting("music", "file4", std::string(20000, 'x'));
  // One less than 10240, the most that a buffer of that size holds beside the terminating zero.
  EXPECT_EQ(ReadSetting("music", "file4").size(), 10239u);
}

// Device names of the monitor and microphone choices read back exactly as the library gave them.
TEST_F(SettingsFile, DeviceNamesComeBackAsWritten) {
  // The list mixes plain names with ones a profile read would alter: outer spaces, quotes of both
  // kinds, a lone quote and a leading tab. ProfileValueOfName has to give a stored form that
  // survives that reading.
  for (const char* name : {"Test Sink B", "耳机 (USB 音频设备)", "  Headset  ", "\"Quoted\"", "'Single'", "\"",
                           "Line \"1\" out", "a=b;c", "\t\xB6\xFA"}) {
    WriteSetting("music", "monitor", ProfileValueOfName(name));
    EXPECT_EQ(ReadSetting("music", "monitor"), name) << name;
  }
}

TEST_F(SettingsFile, FullWidthDigitsReadAsNumbers) {
  // Full-width 0 and 5 in GBK, two bytes each, so the text is "05" and the number 5.
  WriteSetting("music", "volume", "\xA3\xB0\xA3\xB5");
  EXPECT_EQ(ReadSettingInt("music", "volume", "100"), 5);
}

TEST_F(SettingsFile, EnsureCreatesAnEmptyHiddenFileAndClearsReadOnly) {
  EnsureSettingsFile();
  EXPECT_EQ(Attributes(path_), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(FileBytes(path_), "");

  // Drops the hidden attribute first, so the comparison further down shows that the second call
  // sets it again.
  SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
  WriteSetting("pifu", "pifu", "12");
  SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_READONLY);
  EnsureSettingsFile();
  // Equality with hidden alone also proves that read-only is gone.
  EXPECT_EQ(Attributes(path_), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(ReadSetting("pifu", "pifu"), "12");  // an existing file keeps its contents
}
}  // namespace
