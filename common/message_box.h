// Message boxes of the program: no owner window, task-modal, texts given in GBK.
#pragma once
#include <string>

#include <windows.h>

// A title left empty becomes "信息：". Returns what MessageBoxW returns.
int ShowMessage(const std::string& text, const std::string& title = std::string(), UINT style = MB_OK);
