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

// Writes `bytes` to `path`: first to a file beside it, then renamed (flushed to the disk first when it
// replaces a file), so a file under the final name is always whole, and one it replaces is kept until
// the new bytes are on the disk. A hidden file of that name is never replaced (as Windows refuses a create-always open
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
// How closely CompletePayloadFolder looks: by size and time (the checksum for libraries), as fits a
// start; or by the checksum of every file too, which finds bytes lost under an unchanged size and time.
enum class PayloadCheck { BySizeAndTime, ByContent };
// Compares every entry of `archive` with what `folder` holds and writes only what is missing or
// different; other files stay. The number of files written, or -1 when the archive cannot be read or
// a file cannot be written.
int CompletePayloadFolder(const std::string& folder, ByteSpan archive,
                          PayloadCheck check = PayloadCheck::BySizeAndTime);

// Makes `folder` (its parent exists) with an access list of its own: full control for the current user
// and SYSTEM, inherited by what it will hold, nothing inherited from the parent. False on failure.
bool MakeFolderForUserAlone(const std::string& folder);
// Makes the payload folder (%TEMP%\vemorada) when it is missing; at the root of a drive (no %TEMP%),
// with an access list of its own: the current user and SYSTEM, nothing inherited. False on failure.
bool MakePayloadFolder();

// Sets the payload folder (%TEMP%\vemorada\) and keeps it whole: the hidden archive, the banner page
// and the folder's contents are checked against the embedded payloads and repaired on every start. A
// file of the folder's name is left alone. A missing %TEMP% folder is created; when the payload cannot
// be written there, the folder GetTempPath gives is used, and when that fails too, one message names
// the temp folder.
void PreparePayloadDirectory();
// Once the window is shown: a thread of its own compares every file of the payload folder with the
// archive by its checksum and writes again what differs (a clip whose bytes a power cut lost while its
// size and time stayed). Nothing when PreparePayloadDirectory could not deploy the payload. Not waited for.
void StartPayloadContentCheck();
// The folder of the unpacked clips, with its trailing backslash; empty before PreparePayloadDirectory.
const std::string& PayloadDirectory();
