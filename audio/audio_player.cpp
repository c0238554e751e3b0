// The audio player object: thin calls into bass.dll, looked up by name.
#include "audio/audio_player.h"

#include <memory>

#include "audio/audio_library.h"
#include "common/files.h"

// Turns each playback operation into a call of the matching bass.dll function and fills in
// defaults for arguments the caller leaves out. The handle CreateStream returns is what the
// per-stream operations take. CurrentStream is only defined here: no method below reads or changes
// it. CreateAudioPlayer must run before the first Player() call, and Init before a stream is
// created.
StreamHandle CurrentStream = 0;

namespace {
std::unique_ptr<AudioPlayer> g_player;
}  // namespace

// Without arguments this opens device -1, the library's number for the default output, at 44100
// Hz.
BOOL AudioPlayer::Init(std::optional<int> device, std::optional<DWORD> rate, std::optional<DWORD> flags,
                       std::optional<HWND> window) {
  return AUDIO_LIBRARY(BASS_Init)(device.value_or(-1), rate.value_or(44100), flags.value_or(0),
                                  window.value_or(nullptr), nullptr);
}

BOOL AudioPlayer::Free() { return AUDIO_LIBRARY(BASS_Free)(); }

StreamHandle AudioPlayer::CreateStream(const std::string& path, const std::vector<unsigned char>& block,
                                       const std::string& url, std::optional<int32_t> start) {
  if (path.empty() && block.empty() && url.empty()) return 0;
  // The start position is widened with its sign.
  const QWORD offset = static_cast<QWORD>(static_cast<int64_t>(start.value_or(0)));
  // A path that names no existing file does not end the search: the block and then the URL are
  // still tried.
  if (PathExists(path)) return AUDIO_LIBRARY(BASS_StreamCreateFile)(FALSE, path.c_str(), offset, 0, 0);
  // The library reads the block in place, so the caller keeps the vector alive and unchanged until
  // the stream is freed.
  if (!block.empty()) return AUDIO_LIBRARY(BASS_StreamCreateFile)(TRUE, block.data(), offset, block.size(), 0);
  if (!url.empty()) {
    // This call takes a 32-bit offset, so the upper half is dropped: a start of -1 arrives as
    // 0xFFFFFFFF.
    return AUDIO_LIBRARY(BASS_StreamCreateURL)(url.c_str(), static_cast<DWORD>(offset), 0, nullptr, nullptr);
  }
  return 0;
}

// A zero handle, as a failed CreateStream gives, is refused before the library is asked. Restart
// defaults to TRUE; pass FALSE to resume after Pause.
BOOL AudioPlayer::Play(StreamHandle handle, std::optional<BOOL> restart) {
  if (handle == 0) return FALSE;
  return AUDIO_LIBRARY(BASS_ChannelPlay)(handle, restart.value_or(TRUE));
}

BOOL AudioPlayer::Pause(StreamHandle handle) { return AUDIO_LIBRARY(BASS_ChannelPause)(handle); }
BOOL AudioPlayer::Stop(StreamHandle handle) { return AUDIO_LIBRARY(BASS_ChannelStop)(handle); }

std::uint64_t AudioPlayer::GetPosition(StreamHandle handle) {
  return AUDIO_LIBRARY(BASS_ChannelGetPosition)(handle, BASS_POS_BYTE);
}

BOOL AudioPlayer::SetPosition(StreamHandle handle, std::uint64_t position) {
  return AUDIO_LIBRARY(BASS_ChannelSetPosition)(handle, position, BASS_POS_BYTE);
}

std::uint64_t AudioPlayer::GetLength(StreamHandle handle) {
  return AUDIO_LIBRARY(BASS_ChannelGetLength)(handle, BASS_POS_BYTE);
}

std::string AudioPlayer::GetTags(StreamHandle handle) {
  const char* tags = AUDIO_LIBRARY(BASS_ChannelGetTags)(handle, BASS_TAG_ID3);
  return tags ? std::string(tags) : std::string();
}

DWORD AudioPlayer::IsActive(StreamHandle handle) { return AUDIO_LIBRARY(BASS_ChannelIsActive)(handle); }

BOOL AudioPlayer::FreeStream(StreamHandle handle) { return AUDIO_LIBRARY(BASS_StreamFree)(handle); }

DWORD AudioPlayer::GetFft(StreamHandle handle, std::vector<float>& values) {
  // A 256-sample FFT yields 128 values, so this size and the BASS_DATA_FFT256 flag must change
  // together.
  std::vector<float> buffer(128, 0.0f);
  DWORD result = AUDIO_LIBRARY(BASS_ChannelGetData)(handle, buffer.data(), BASS_DATA_FFT256);
  values = buffer;
  return result;
}

BOOL AudioPlayer::SetMasterVolume(float volume) { return AUDIO_LIBRARY(BASS_SetVolume)(volume); }
float AudioPlayer::GetMasterVolume() { return AUDIO_LIBRARY(BASS_GetVolume)(); }

BOOL AudioPlayer::SetChannelVolume(StreamHandle handle, float volume) {
  return AUDIO_LIBRARY(BASS_ChannelSetAttribute)(handle, BASS_ATTRIB_VOL, volume);
}

BOOL AudioPlayer::GetChannelVolume(StreamHandle handle, float& volume) {
  return AUDIO_LIBRARY(BASS_ChannelGetAttribute)(handle, BASS_ATTRIB_VOL, &volume);
}

double AudioPlayer::BytesToSeconds(StreamHandle handle, std::uint64_t position) {
  return AUDIO_LIBRARY(BASS_ChannelBytes2Seconds)(handle, position);
}

std::uint64_t AudioPlayer::SecondsToBytes(StreamHandle handle, double seconds) {
  return AUDIO_LIBRARY(BASS_ChannelSeconds2Bytes)(handle, seconds);
}

// The reference is valid only between CreateAudioPlayer and DestroyAudioPlayer.
AudioPlayer& Player() { return *g_player; }
void CreateAudioPlayer() { g_player = std::make_unique<AudioPlayer>(); }
void DestroyAudioPlayer() { g_player.reset(); }
