// The order in which the program comes up and goes down.
#pragma once
#include <windows.h>

// True when another instance runs; otherwise this process now holds the "myappname" event.
bool InstanceGuard();
// The main window's "created" handler. False when another instance runs (after its message).
bool StartupSequence(HWND window);
// Shared by "退出" and closing the window; runs once.
void ShutdownCleanup();
