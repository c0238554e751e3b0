// The banner browser and the two contact picture boxes.
#pragma once
#include "app/controls.h"

// Navigates the banner browser to %TEMP%\pelu.asp.
void ShowBanner();
// Starts the thread that fetches the two status images and hands them to the main window.
void StartContactImageThread();
// The main window's handler of the thread's hand-over message (wParam, lParam as posted).
void OnContactImages(WPARAM wParam, LPARAM lParam);
// Binds the picture boxes' click handlers (the two chat links).
void BindContactLinks();

inline constexpr UINT kContactImagesMessage = WM_APP + 0x20;
