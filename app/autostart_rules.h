// The value that starts the program with Windows, as text: what it holds and when it must be rewritten.
#pragma once
#include <string>
#include <vector>

// The command the Run value holds: the executable's path in quotes, then /tray.
std::wstring AutostartCommand(const std::wstring& executable);
// The program a Run command starts: the quoted first part, or the text up to the first blank when it
// is not quoted. Empty for an empty command or an unclosed quote.
std::wstring AutostartProgram(const std::wstring& command);
// Whether two paths name the same file as Windows compares them: ASCII letters without case, / as \.
bool SameProgramPath(const std::wstring& a, const std::wstring& b);
// Whether the value `command` must be rewritten for the running `executable` (it starts another path).
bool AutostartNeedsRewrite(const std::wstring& command, const std::wstring& executable);
// Whether the arguments after the program's own name ask for a start in the tray (/tray, any case).
bool AsksForTrayStart(const std::vector<std::wstring>& arguments);
