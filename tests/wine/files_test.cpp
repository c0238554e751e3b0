// Existence tests without wildcards, ANSI spellings of wide paths and folder chains, in a scratch folder
// whose names hold Korean, emoji and GBK characters with a 0x5C trail byte.
#include "common/files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {
class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = std::wstring(temp) + L"marabel-files-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter_);
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
  }
  void TearDown() override {
    std::wstring command = L"cmd /c rmdir /s /q \"" + root_ + L"\" >nul 2>nul";
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                       &process)) {
      WaitForSingleObject(process.hProcess, 10000);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
  }
  void MakeFile(const std::wstring& path, const char* bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes, static_cast<DWORD>(strlen(bytes)), &written, nullptr);
    CloseHandle(file);
  }
  // The bytes of the file, opened through the ANSI API.
  static std::string ReadAnsi(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<cannot open>";
    char buffer[64] = {};
    DWORD got = 0;
    ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(file);
    return std::string(buffer, got);
  }
  static std::string Ansi(const std::wstring& path) {
    std::optional<std::string> ansi = AnsiPath(path);
    return ansi ? *ansi : std::string();
  }
  std::wstring root_;
  static int counter_;
};
int ScratchFolder::counter_ = 0;

TEST_F(ScratchFolder, ExistenceTestsTakeQuestionMarksAndStarsLiterally) {
  MakeFile(root_ + L"\\ab.wav", "x");
  const std::string root = Ansi(root_);
  ASSERT_FALSE(root.empty());
  EXPECT_TRUE(PathExists(root + "\\ab.wav"));
  EXPECT_TRUE(PathExists(root));
  EXPECT_FALSE(PathExists(root + "\\??.wav"));  // what a lost character leaves behind
  EXPECT_FALSE(PathExists(root + "\\a*"));
  EXPECT_FALSE(PathExists(root + "\\missing.wav"));
  EXPECT_FALSE(PathExists(""));
}

TEST_F(ScratchFolder, NamesWithoutAnAnsiSpellingGetTheirShortPath) {
  const std::wstring names[] = {L"\xD55C\xAD6D\xC5B4 \xC18C\xB9AC.wav", L"\xD83D\xDE00\xD83C\xDF89.wav"};
  for (const std::wstring& name : names) {
    const std::wstring path = root_ + L"\\" + name;
    MakeFile(path, "content");
    std::optional<std::string> ansi = AnsiPath(path);
    ASSERT_TRUE(ansi.has_value());
    EXPECT_EQ(ansi->find('?'), std::string::npos) << *ansi;
    EXPECT_EQ(ReadAnsi(*ansi), "content") << *ansi;
    // Without the file there is no short path to give.
    EXPECT_FALSE(AnsiPath(root_ + L"\\missing " + name).has_value());
  }
  // A name the code page spells is kept as it is, whether the file exists or not.
  EXPECT_EQ(AnsiPath(root_ + L"\\plain name.wav"), Ansi(root_) + "\\plain name.wav");
}

TEST_F(ScratchFolder, FolderChainsAreCreatedLevelByLevel) {
  // 淺 and 籠 end in the byte 0x5C in GBK.
  const std::wstring chain = root_ + L"\\\xC0C8 \x6DFA\\\x7C60\\Temp\\";
  ASSERT_TRUE(CreateFolderChain(chain));
  const DWORD attributes = GetFileAttributesW(chain.c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_TRUE(CreateFolderChain(chain));  // existing levels are fine
  MakeFile(root_ + L"\\blocker", "a file");
  EXPECT_FALSE(CreateFolderChain(root_ + L"\\blocker\\below"));
}
}  // namespace
