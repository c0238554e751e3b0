// Writing the embedded payloads out at start-up: bass.dll, the clip archive, the banner page.
#pragma once
#include <string>

#include "payload/resources.h"

// The value of the "temp" variable, empty when it is unset (paths then start at the drive root).
std::string TempFolder();

// Creates `path` with create-always semantics and writes `bytes`. A hidden file of that name is never
// replaced (Windows refuses such an open; the check makes the rule hold everywhere). False on failure.
bool WritePayloadFile(const std::string& path, ByteSpan bytes);
// Gives the file exactly the hidden attribute.
void MarkHidden(const std::string& path);

// Writes bass.dll beside the executable and marks it hidden; an existing hidden copy stays.
void DeployAudioLibrary();

// Sets the payload folder (%TEMP%\vemorada\); when nothing of that name exists yet, writes the clip
// archive and the banner page and unpacks the archive into it.
void PreparePayloadDirectory();
// The folder of the unpacked clips, with its trailing backslash; empty before PreparePayloadDirectory.
const std::string& PayloadDirectory();
