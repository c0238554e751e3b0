// A modal text-input box: a prompt, an edit field, OK and Cancel.
#pragma once
#include <optional>
#include <string>

#include <windows.h>

// Shows the box over `owner` with GBK texts; the entered text (GBK) on OK, nothing on Cancel or close.
std::optional<std::string> AskText(HWND owner, const std::string& title, const std::string& prompt,
                                   const std::string& initial);
