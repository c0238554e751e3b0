// The order in which the program comes up and goes down.
#pragma once
#include <windows.h>

// True when another instance runs; otherwise this process now holds the "myappname" event.
bool InstanceGuard();
// The main window's "created" handler. False when another instance runs (after its message), or when
// the program was quit while a step's message box was open: no later step runs then.
bool StartupSequence(HWND window);
// True while StartupSequence runs.
bool StartupRunning();
// Shared by "退出", closing the window and the end of the session; runs once.
void ShutdownCleanup();
// True once ShutdownCleanup has run.
bool ShutdownStarted();
