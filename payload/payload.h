// Writing the embedded payloads out at start-up: bass.dll, the clip archive, the banner page.
#pragma once
#include <string>

#include "payload/resources.h"

// The temp folder as the ANSI file functions reach it: once PreparePayloadDirectory has chosen one, that
// folder; before, the "temp" variable's value (its short path when the value has no ANSI spelling).
// Empty when the variable is unset (paths then start at the drive root).
std::string TempFolder();
// %TEMP%\vemorada\ with its trailing backslash, whether or not it exists.
std::string PayloadDirectoryPath();

// Writes `bytes` to `path`: first to a file beside it, then renamed, so a file under the final name is
// always whole. A hidden file of that name is never replaced (as Windows refuses a create-always open
// of one). False on failure.
bool WritePayloadFile(const std::string& path, ByteSpan bytes);
// The same for a file the program keeps current: nothing is written when it already holds `bytes`;
// a hidden or read-only file is replaced too. False when it does not hold them afterwards.
bool WritePayloadFileIfDifferent(const std::string& path, ByteSpan bytes);
// Gives the file exactly the hidden attribute.
void MarkHidden(const std::string& path);

// Writes bass.dll beside the executable and marks it hidden; an existing hidden copy stays.
void DeployAudioLibrary();

// Rewrites the hidden archive at `path` when it is missing or differs from `archive` (unhidden,
// written beside and renamed, hidden again). True when it was written.
bool RefreshHiddenArchive(const std::string& path, ByteSpan archive);
// Compares every entry of `archive` with what `folder` holds (size; time, or the checksum for
// libraries) and writes only what is missing or different; other files stay. The number of files
// written, or -1 when the archive cannot be read or a file cannot be written.
int CompletePayloadFolder(const std::string& folder, ByteSpan archive);

// Sets the payload folder (%TEMP%\vemorada\) and keeps it whole: the hidden archive and the folder's
// contents are checked against the embedded archive and repaired on every start. The banner page is
// written when the folder did not exist yet. A file of the folder's name is left alone. A missing
// %TEMP% folder is created; when the payload cannot be written there, the folder GetTempPath gives is
// used, and when that fails too, one message names the temp folder.
void PreparePayloadDirectory();
// The folder of the unpacked clips, with its trailing backslash; empty before PreparePayloadDirectory.
const std::string& PayloadDirectory();
