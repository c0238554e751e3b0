// The banner browser and the two contact picture boxes.
#pragma once
#include <windows.h>

// The windows the banner and the contact images use, and how a picture box is given a bitmap (true
// when the box took it over). Given once at start-up, before ShowBanner and the image thread.
struct LinkWindows {
  HWND owner = nullptr;  // receives kContactImagesMessage
  HWND banner = nullptr;
  HWND shopBox = nullptr;
  HWND chatBox = nullptr;
  bool (*showPicture)(HWND box, HBITMAP bitmap) = nullptr;
};
void AttachLinkWindows(const LinkWindows& windows);

// Navigates the banner browser to %TEMP%\pelu.asp, online and with script errors shown. GUI thread,
// after OLE and atl.dll's host class are set up; called once.
void ShowBanner();
// Starts the thread that fetches the two status images and posts them to the owner window in one
// kContactImagesMessage. Nothing waits for the thread; it ends with the process if still running.
void StartContactImageThread();
// The owner window's handler of kContactImagesMessage: takes ownership of what lParam points to and
// gives each picture box that still exists its decoded image. GUI thread.
void OnContactImages(WPARAM wParam, LPARAM lParam);
// The click handlers of the two picture boxes: the marketplace chat and the messenger chat links.
void OpenShopLink();
void OpenChatLink();

inline constexpr UINT kContactImagesMessage = WM_APP + 0x20;
