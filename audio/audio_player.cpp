// The audio player object: thin calls into bass.dll, looked up by name.
#include "audio/audio_player.h"

#include <memory>

#include "common/files.h"
#include "common/library_loader.h"

StreamHandle CurrentStream = 0;

namespace {
using QWORD = std::uint64_t;
constexpr const char* kLibrary = "bass.dll";
constexpr DWORD kAttribVolume = 2;
constexpr DWORD kDataFft256 = 0x80000000u;
constexpr DWORD kPosByte = 0;

template <typename Fn>
Fn Bass(const char* name) {
  return RequireFunctionAs<Fn>(kLibrary, name);
}

std::unique_ptr<AudioPlayer> g_player;
}  // namespace

BOOL AudioPlayer::Init(std::optional<int> device, std::optional<DWORD> rate, std::optional<DWORD> flags,
                       std::optional<HWND> window) {
  return Bass<BOOL(WINAPI*)(int, DWORD, DWORD, HWND, const void*)>("BASS_Init")(
      device.value_or(-1), rate.value_or(44100), flags.value_or(0), window.value_or(nullptr), nullptr);
}

BOOL AudioPlayer::Free() { return Bass<BOOL(WINAPI*)()>("BASS_Free")(); }

StreamHandle AudioPlayer::CreateStream(const std::string& path, const std::vector<unsigned char>& block,
                                       const std::string& url, std::optional<int32_t> start) {
  if (path.empty() && block.empty() && url.empty()) return 0;
  // The start position is widened with its sign.
  const QWORD offset = static_cast<QWORD>(static_cast<int64_t>(start.value_or(0)));
  using CreateFile = DWORD(WINAPI*)(BOOL, const void*, QWORD, QWORD, DWORD);
  if (PathExists(path)) return Bass<CreateFile>("BASS_StreamCreateFile")(FALSE, path.c_str(), offset, 0, 0);
  if (!block.empty()) return Bass<CreateFile>("BASS_StreamCreateFile")(TRUE, block.data(), offset, block.size(), 0);
  if (!url.empty()) {
    return Bass<DWORD(WINAPI*)(const char*, DWORD, DWORD, void*, void*)>("BASS_StreamCreateURL")(
        url.c_str(), static_cast<DWORD>(offset), 0, nullptr, nullptr);
  }
  return 0;
}

BOOL AudioPlayer::Play(StreamHandle handle, std::optional<BOOL> restart) {
  if (handle == 0) return FALSE;
  return Bass<BOOL(WINAPI*)(DWORD, BOOL)>("BASS_ChannelPlay")(handle, restart.value_or(TRUE));
}

BOOL AudioPlayer::Pause(StreamHandle handle) { return Bass<BOOL(WINAPI*)(DWORD)>("BASS_ChannelPause")(handle); }
BOOL AudioPlayer::Stop(StreamHandle handle) { return Bass<BOOL(WINAPI*)(DWORD)>("BASS_ChannelStop")(handle); }

std::uint64_t AudioPlayer::GetPosition(StreamHandle handle) {
  return Bass<QWORD(WINAPI*)(DWORD, DWORD)>("BASS_ChannelGetPosition")(handle, kPosByte);
}

BOOL AudioPlayer::SetPosition(StreamHandle handle, std::uint64_t position) {
  return Bass<BOOL(WINAPI*)(DWORD, QWORD, DWORD)>("BASS_ChannelSetPosition")(handle, position, kPosByte);
}

std::uint64_t AudioPlayer::GetLength(StreamHandle handle) {
  return Bass<QWORD(WINAPI*)(DWORD, DWORD)>("BASS_ChannelGetLength")(handle, kPosByte);
}

std::string AudioPlayer::GetTags(StreamHandle handle) {
  const char* tags = Bass<const char*(WINAPI*)(DWORD, DWORD)>("BASS_ChannelGetTags")(handle, 0);
  return tags ? std::string(tags) : std::string();
}

DWORD AudioPlayer::IsActive(StreamHandle handle) {
  return Bass<DWORD(WINAPI*)(DWORD)>("BASS_ChannelIsActive")(handle);
}

BOOL AudioPlayer::FreeStream(StreamHandle handle) { return Bass<BOOL(WINAPI*)(DWORD)>("BASS_StreamFree")(handle); }

DWORD AudioPlayer::GetFft(StreamHandle handle, std::vector<float>& values) {
  std::vector<float> buffer(128, 0.0f);
  DWORD result = Bass<DWORD(WINAPI*)(DWORD, void*, DWORD)>("BASS_ChannelGetData")(handle, buffer.data(), kDataFft256);
  values = buffer;
  return result;
}

BOOL AudioPlayer::SetMasterVolume(float volume) { return Bass<BOOL(WINAPI*)(float)>("BASS_SetVolume")(volume); }
float AudioPlayer::GetMasterVolume() { return Bass<float(WINAPI*)()>("BASS_GetVolume")(); }

BOOL AudioPlayer::SetChannelVolume(StreamHandle handle, float volume) {
  return Bass<BOOL(WINAPI*)(DWORD, DWORD, float)>("BASS_ChannelSetAttribute")(handle, kAttribVolume, volume);
}

BOOL AudioPlayer::GetChannelVolume(StreamHandle handle, float& volume) {
  return Bass<BOOL(WINAPI*)(DWORD, DWORD, float*)>("BASS_ChannelGetAttribute")(handle, kAttribVolume, &volume);
}

double AudioPlayer::BytesToSeconds(StreamHandle handle, std::uint64_t position) {
  return Bass<double(WINAPI*)(DWORD, QWORD)>("BASS_ChannelBytes2Seconds")(handle, position);
}

std::uint64_t AudioPlayer::SecondsToBytes(StreamHandle handle, double seconds) {
  return Bass<QWORD(WINAPI*)(DWORD, double)>("BASS_ChannelSeconds2Bytes")(handle, seconds);
}

AudioPlayer& Player() { return *g_player; }
void CreateAudioPlayer() { g_player = std::make_unique<AudioPlayer>(); }
void DestroyAudioPlayer() { g_player.reset(); }
