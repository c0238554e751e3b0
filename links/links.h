// The banner browser and the two contact picture boxes.
#pragma once
#include "app/controls.h"

// Navigates the banner browser to %TEMP%\pelu.asp, online and with script errors shown. GUI thread,
// after OLE and atl.dll's host class are set up; called once.
void ShowBanner();
// Starts the thread that fetches the two status images and posts them to the main window in one
// kContactImagesMessage. Nothing waits for the thread; it ends with the process if still running.
void StartContactImageThread();
// The main window's handler of kContactImagesMessage: takes ownership of what lParam points to and
// gives each picture box that still exists its decoded image. GUI thread.
void OnContactImages(WPARAM wParam, LPARAM lParam);
// Binds the picture boxes' click handlers (the two chat links).
void BindContactLinks();

inline constexpr UINT kContactImagesMessage = WM_APP + 0x20;
