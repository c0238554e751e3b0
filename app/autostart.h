// Starting with Windows: the value "Marabel" under HKCU\Software\Microsoft\Windows\CurrentVersion\Run.
#pragma once

// Whether the value is there now (read afresh: something else may have removed it).
bool AutostartEnabled();
// Writes the value (the running executable's quoted path and /tray) or removes it. False on failure.
bool SetAutostart(bool on);
// At start: a value that starts another path (the executable was moved) is rewritten for this one.
void RefreshAutostart();
// Whether this process was started with /tray: it comes up in the tray with its window hidden.
bool StartedForTray();
