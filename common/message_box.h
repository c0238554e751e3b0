// Message boxes of the program: no owner window, task-modal, texts given in GBK.
#pragma once
#include <string>

#include <windows.h>

// A title left empty becomes "信息：". Returns what MessageBoxW returns.
int ShowMessage(const std::string& text, const std::string& title = std::string(), UINT style = MB_OK);

// A message that names a path: `before`, the path, then `after` (both GBK). The path is given as
// Windows spells it, so it reads correctly whatever the ANSI code page is.
int ShowPathMessage(const std::string& before, const std::wstring& path, const std::string& after,
                    const std::string& title = std::string(), UINT style = MB_OK);
