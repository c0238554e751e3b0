// The banner: ShowBanner points the browser hosted in the banner window at the banner page, once.
#include <windows.h>
#include <exdisp.h>
#include <ole2.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/layout_table.h"
#include "common/library_loader.h"
#include "common/owners.h"
#include "links/links.h"
#include "links/links_internal.h"

namespace {
// Each test hosts a real browser control in a window, gives that window to the links and checks
// where ShowBanner sends the browser. The fixture builds this from the outside in: OLE, the host
// window class, the parent, the control, and last the control's IWebBrowser2, which the tests use
// to read the result. The page path follows the process's "temp" variable, so the tests change it
// before calling ShowBanner and TearDown puts it back.
std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n);
  wide.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
  return wide;
}

// The program's window set-up in small: OLE, atl.dll's host class, and a host for "Shell.Explorer.2"
// given to the links as the banner.
class BannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    // This registers the "AtlAxWin" class, without which creating the banner window below would
    // fail.
    RequireFunctionAs<BOOL(WINAPI*)()>("atl.dll", "AtlAxWinInit")();
    char temp[MAX_PATH] = {};
    // An unset variable is remembered as an empty string, which TearDown turns back into no
    // variable at all.
    savedTemp_ = GetEnvironmentVariableA("temp", temp, sizeof temp) ? temp : "";
    HINSTANCE instance = GetModuleHandleW(nullptr);
    parent_ = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_CLIPCHILDREN, 0, 0, 480, 100, nullptr, nullptr, instance,
                              nullptr);
    ASSERT_NE(parent_, nullptr);
    const ControlRow& row = *std::find_if(LayoutTable().begin(), LayoutTable().end(),
                                          [](const ControlRow& c) { return c.role == ControlRole::Banner; });
    // The host class reads the window text as the ProgID of the control to create, so this one
    // call makes both the window and the browser.
    banner_ = CreateWindowExW(0, L"AtlAxWin", L"Shell.Explorer.2", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, row.x,
                              row.y, row.width, row.height, parent_, nullptr, instance, nullptr);
    ASSERT_NE(banner_, nullptr);
    LinkWindows windows;
    windows.banner = banner_;
    AttachLinkWindows(windows);
    ASSERT_TRUE(Browser(browser_));
  }

  void TearDown() override {
    // The browser reference goes first, while its window and OLE still exist. The links then drop
    // their handles before the parent's destruction takes the banner with it.
    browser_.Reset();
    AttachLinkWindows({});
    if (parent_) DestroyWindow(parent_);
    SetEnvironmentVariableA("temp", savedTemp_.empty() ? nullptr : savedTemp_.c_str());
    OleUninitialize();
  }

  // AtlAxGetControl gives only the IUnknown of the hosted control, so the browser interface has to
  // be queried from it. A failure at either step gives false.
  bool Browser(ComRef<IWebBrowser2>& browser) {
    using AtlAxGetControlFn = HRESULT(WINAPI*)(HWND, IUnknown**);
    ComRef<IUnknown> control;
    auto getControl = RequireFunctionAs<AtlAxGetControlFn>("atl.dll", "AtlAxGetControl");
    return SUCCEEDED(getControl(banner_, control.Put())) && control &&
           SUCCEEDED(control->QueryInterface(IID_IWebBrowser2, browser.PutVoid()));
  }

  // The browser's location, once the navigation has been taken up (messages are served meanwhile).
  std::wstring Location() {
    OwnedBstr url;
    // 200 rounds with a 10 ms sleep wait about two seconds at least. After that the caller gets
    // whatever location there is, possibly an empty string.
    for (int i = 0; i < 200; ++i) {  // a guard against a navigation that never starts
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      if (SUCCEEDED(browser_->get_LocationURL(url.Put())) && url.Get() && SysStringLen(url.Get()) > 0) break;
      Sleep(10);
    }
    return url.Get() ? std::wstring(url.Get(), SysStringLen(url.Get())) : std::wstring();
  }

  HWND parent_ = nullptr;
  HWND banner_ = nullptr;
  std::string savedTemp_;
  ComRef<IWebBrowser2> browser_;
};

// The location names the page file: a file URL of the path, or the path itself.
void ExpectLocationIsFile(const std::wstring& location, const std::wstring& path) {
  std::wstring file = location;
  if (UrlIsFileUrlW(location.c_str())) {
    wchar_t buffer[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    // The conversion also undoes the URL's escapes, so "marabel%20banner" becomes "marabel banner"
    // again and can be compared with the plain path.
    ASSERT_TRUE(SUCCEEDED(PathCreateFromUrlW(location.c_str(), buffer, &size, 0))) << location;
    file = buffer;
  }
  // The comparison ignores case, as Windows file names do.
  EXPECT_EQ(CompareStringOrdinal(file.c_str(), -1, path.c_str(), -1, TRUE), CSTR_EQUAL)
      << "location " << std::string(location.begin(), location.end()) << ", expected the file "
      << std::string(path.begin(), path.end());
}

TEST_F(BannerTest, NavigatesOnlineWithScriptErrorsShownToThePageInTheTempFolder) {
  char folder[MAX_PATH];
  ASSERT_TRUE(GetTempPathA(sizeof folder, folder));
  std::string temp = std::string(folder) + "marabel banner";
  CreateDirectoryA(temp.c_str(), nullptr);
  SetEnvironmentVariableA("temp", temp.c_str());
  const std::string page = temp + "\\pelu.asp";
  HANDLE file = CreateFileA(page.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_EQ(BannerPagePath(), page);

  // Both properties start at the opposite of what is expected, so the checks below show that
  // ShowBanner itself changed them.
  browser_->put_Offline(VARIANT_TRUE);
  browser_->put_Silent(VARIANT_TRUE);
  ShowBanner();
  ExpectLocationIsFile(Location(), Wide(page));
  // These start at the wrong value too, so a getter that writes nothing cannot pass.
  VARIANT_BOOL offline = VARIANT_TRUE, silent = VARIANT_TRUE;
  EXPECT_TRUE(SUCCEEDED(browser_->get_Offline(&offline)));
  EXPECT_EQ(offline, VARIANT_FALSE);
  EXPECT_TRUE(SUCCEEDED(browser_->get_Silent(&silent)));
  EXPECT_EQ(silent, VARIANT_FALSE);
  // The file has to go first, because RemoveDirectory removes only empty folders.
  DeleteFileA(page.c_str());
  RemoveDirectoryA(temp.c_str());
}

TEST_F(BannerTest, WithoutATempFolderThePageIsLookedForAtTheRoot) {
  SetEnvironmentVariableA("temp", nullptr);
  EXPECT_EQ(BannerPagePath(), "\\pelu.asp");
  ShowBanner();
  std::wstring location = Location();
  // The test creates no page at the root, so it asks only that the location mentions the file
  // name.
  EXPECT_NE(location.find(L"pelu.asp"), std::wstring::npos) << std::string(location.begin(), location.end());
}
}  // namespace
