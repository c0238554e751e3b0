// The one object over the audio library: each operation is one library call with fixed arguments.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

using StreamHandle = std::uint32_t;

// The stream the board refers to: the one created last for playback, 0 before the first.
extern StreamHandle CurrentStream;

// No state of its own and no library resource: creating or destroying it calls nothing. The library's
// functions are looked up by name in bass.dll on first use.
// The program calls Init, Free, CreateStream, Play, Stop, FreeStream and SetChannelVolume. The other
// operations have no caller and stay so that the object covers the library's whole playback interface
// in one place, each operation with its defaults, for the next feature that needs one.
class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;
  virtual BOOL Init(std::optional<int> device = {}, std::optional<DWORD> rate = {}, std::optional<DWORD> flags = {},
                    std::optional<HWND> window = {});
  virtual BOOL Free();
  // The first existing file wins, then the memory block, then the URL; all empty gives 0 without a call.
  virtual StreamHandle CreateStream(const std::string& path = {}, const std::vector<unsigned char>& block = {},
                                    const std::string& url = {}, std::optional<int32_t> start = {});
  virtual BOOL Play(StreamHandle handle, std::optional<BOOL> restart = {});
  virtual BOOL Pause(StreamHandle handle);
  virtual BOOL Stop(StreamHandle handle);
  virtual std::uint64_t GetPosition(StreamHandle handle);
  virtual BOOL SetPosition(StreamHandle handle, std::uint64_t position);
  virtual std::uint64_t GetLength(StreamHandle handle);
  virtual std::string GetTags(StreamHandle handle);
  virtual DWORD IsActive(StreamHandle handle);
  virtual BOOL FreeStream(StreamHandle handle);
  virtual DWORD GetFft(StreamHandle handle, std::vector<float>& values);
  virtual BOOL SetMasterVolume(float volume);
  virtual float GetMasterVolume();
  virtual BOOL SetChannelVolume(StreamHandle handle, float volume);
  virtual BOOL GetChannelVolume(StreamHandle handle, float& volume);
  virtual double BytesToSeconds(StreamHandle handle, std::uint64_t position);
  virtual std::uint64_t SecondsToBytes(StreamHandle handle, double seconds);
};

AudioPlayer& Player();
void CreateAudioPlayer();
void DestroyAudioPlayer();
