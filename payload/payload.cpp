// Deployment of the embedded payloads at start-up.
#include "payload/payload.h"

#include <windows.h>

#include "common/files.h"
#include "common/library_loader.h"
#include "payload/unpack.h"

namespace {
std::string g_payloadDirectory;
}

std::string TempFolder() {
  char value[32768];
  DWORD n = GetEnvironmentVariableA("temp", value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

bool WritePayloadFile(const std::string& path, ByteSpan bytes) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN)) return false;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = bytes.size == 0 || WriteFile(file, bytes.data, static_cast<DWORD>(bytes.size), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size;
}

void MarkHidden(const std::string& path) { SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN); }

void DeployAudioLibrary() {
  const std::string path = ExecutableFolder() + "\\bass.dll";
  WritePayloadFile(path, LoadPayload(IDR_BASS_DLL));
  MarkHidden(path);
}

void PreparePayloadDirectory() {
  const std::string temp = TempFolder();
  g_payloadDirectory = temp + "\\vemorada\\";
  if (PathMatches(temp + "\\vemorada")) return;
  const std::string archive = temp + "\\vemorada.tmp";
  WritePayloadFile(archive, LoadPayload(IDR_CLIP_ARCHIVE));
  WritePayloadFile(temp + "\\pelu.asp", LoadPayload(IDR_BANNER_PAGE));
  MarkHidden(archive);
  UnpackArchive(archive, g_payloadDirectory);
}

const std::string& PayloadDirectory() { return g_payloadDirectory; }
