// The picture box control: shows a bitmap fitted into its box and reports left-button presses.
#pragma once
#include <windows.h>

inline constexpr const wchar_t* kPictureBoxClass = L"MarabelPictureBox";
// wParam 0, lParam an HBITMAP (or null to clear); the box takes ownership of the bitmap.
inline constexpr UINT kSetPictureMessage = WM_APP + 0x10;

void RegisterPictureBoxClass(HINSTANCE instance);
