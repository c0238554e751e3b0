// The exported BASS calls over the null device: lifecycle, error codes, mixing and volume.
#include <gtest/gtest.h>

#include <thread>

#include "audiolib/bass.h"
#include "audiolib/core/null_backend.h"
#include "bass_test_util.h"

using namespace bass_test;

namespace {

// Drives the exported BASS calls on device 0 and checks both what they return and the code left in
// BASS_ErrorGetCode. The fixture opens the device in manual mode, so sound moves forward when a
// test calls Render, and positions and levels can be checked after an exact number of frames. The
// device is shared by the whole process: every test opens it, and its streams end with BASS_Free.
// The plain tests near the end switch manual mode off first, so the device runs on its own thread
// and they wait in real time instead.
class Api : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mode is chosen before BASS_Init and nothing here puts it back, so a test that needs the
    // self-running device has to set false itself.
    bass::NullSetManual(true);
    ASSERT_TRUE(BASS_Init(0, 48000, 0, nullptr, nullptr));
  }
  // The result is not checked, so a test that has already freed the device does not fail here.
  void TearDown() override { BASS_Free(); }

  // Several tests pass a temporary vector and play the stream afterwards, so the stream must not
  // depend on the caller's bytes once this returns.
  HSTREAM Create(const std::vector<uint8_t>& bytes) {
    return BASS_StreamCreateFile(TRUE, bytes.data(), 0, bytes.size(), 0);
  }
  // Gives interleaved stereo at the mix rate: left of frame f is out[2 * f], so 1000 frames are
  // 2000 floats. NullRender appends to the vector, and a fresh one here keeps each result to its
  // own block.
  std::vector<float> Render(size_t frames) {
    std::vector<float> out;
    EXPECT_TRUE(bass::NullRender(frames, &out));
    return out;
  }
};

TEST_F(Api, InitTwiceIsRefusedAndFreeTwiceToo) {
  EXPECT_FALSE(BASS_Init(0, 48000, 0, nullptr, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  EXPECT_TRUE(BASS_Free());
  EXPECT_FALSE(BASS_Free());
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  // Opening again after a free must work, here at another rate, and it leaves a device for
  // TearDown to free.
  EXPECT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
}

TEST_F(Api, DeviceInfoListsTheNullDeviceOnly) {
  BASS_DEVICEINFO info = {};
  ASSERT_TRUE(BASS_GetDeviceInfo(0, &info));
  EXPECT_STREQ(info.name, "No sound");
  EXPECT_EQ(info.flags, static_cast<DWORD>(BASS_DEVICE_ENABLED | BASS_DEVICE_INIT));
  // Filled with recognisable values, so the checks below show that a refused call leaves the
  // caller's struct alone.
  BASS_DEVICEINFO untouched = {"x", "y", 77};
  EXPECT_FALSE(BASS_GetDeviceInfo(1, &untouched));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
  EXPECT_STREQ(untouched.name, "x");
  EXPECT_EQ(untouched.flags, 77u);
  EXPECT_FALSE(BASS_Init(5, 44100, 0, nullptr, nullptr));
}

TEST_F(Api, HandleZeroAndFreedHandlesAreRefused) {
  HSTREAM h = Create(ToneWav(48000, 1000, 4800));
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(BASS_StreamFree(h));
  // Three kinds of bad handle: zero, one that was valid until it was freed, and one that was never
  // given out.
  for (DWORD bad : {0u, h, 12345u}) {
    float v = 5.0f;
    EXPECT_FALSE(BASS_ChannelPlay(bad, TRUE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(BASS_ChannelStop(bad));
    EXPECT_FALSE(BASS_ChannelPause(bad));
    EXPECT_FALSE(BASS_StreamFree(bad));
    EXPECT_FALSE(BASS_ChannelSetAttribute(bad, BASS_ATTRIB_VOL, 0.5f));
    EXPECT_FALSE(BASS_ChannelGetAttribute(bad, BASS_ATTRIB_VOL, &v));
    EXPECT_EQ(v, 5.0f);
    // Failure is all bits set, because 0 is a valid length and a valid position.
    EXPECT_EQ(BASS_ChannelGetLength(bad, BASS_POS_BYTE), static_cast<QWORD>(-1));
    EXPECT_EQ(BASS_ChannelGetPosition(bad, BASS_POS_BYTE), static_cast<QWORD>(-1));
    EXPECT_FALSE(BASS_ChannelSetPosition(bad, 0, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelIsActive(bad), 0u);
    EXPECT_EQ(BASS_ChannelGetTags(bad, 0), nullptr);
    float fft[128] = {};
    EXPECT_EQ(BASS_ChannelGetData(bad, fft, BASS_DATA_FFT256), static_cast<DWORD>(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  }
}

TEST_F(Api, BadFilesAreRefusedWithCodes) {
  std::string missing = TempPath("missing.wav");
  EXPECT_EQ(BASS_StreamCreateFile(FALSE, missing.c_str(), 0, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
  std::string empty = TempPath("empty.wav");
  ASSERT_TRUE(WriteFile(empty, {}));
  EXPECT_EQ(BASS_StreamCreateFile(FALSE, empty.c_str(), 0, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_EMPTY);
  std::remove(empty.c_str());
  std::vector<uint8_t> garbage(5000);
  // The text is 17 characters long, so i % 17 repeats it without reaching its terminating zero.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>("not audio at all "[i % 17]);
  EXPECT_EQ(Create(garbage), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
  auto wav = ToneWav(48000, 1000, 4800);
  // The header is 44 bytes: cutting at 40 keeps the data chunk's name but loses its size.
  wav.resize(40);
  EXPECT_EQ(Create(wav), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
  EXPECT_EQ(BASS_StreamCreateFile(TRUE, nullptr, 0, 10, 0), 0u);
  EXPECT_NE(BASS_ErrorGetCode(), 0);
}

TEST_F(Api, NotInitialisedRefusesStreams) {
  BASS_Free();
  auto wav = ToneWav(48000, 1000, 4800);
  EXPECT_EQ(Create(wav), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  // Volume 0 is a valid setting, so a negative value reports the missing device.
  EXPECT_EQ(BASS_GetVolume(), -1.0f);
  ASSERT_TRUE(BASS_Init(0, 48000, 0, nullptr, nullptr));
}

TEST_F(Api, FileAndMemoryGiveTheSameStream) {
  auto wav = ToneWav(44100, 440, 44100, 0.5, 1);
  std::string path = TempPath("tone.wav");
  ASSERT_TRUE(WriteFile(path, wav));
  HSTREAM a = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0);
  HSTREAM b = Create(wav);
  std::remove(path.c_str());
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(BASS_ChannelGetLength(a, BASS_POS_BYTE), 44100u * 2);  // 16-bit mono
  EXPECT_EQ(BASS_ChannelGetLength(b, BASS_POS_BYTE), 44100u * 2);
  // Byte positions count the source format: one mono 16-bit frame is 2 bytes, so 88200 bytes are
  // 44100 frames, or 1 s.
  EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(a, 44100 * 2), 1.0);
  EXPECT_EQ(BASS_ChannelSeconds2Bytes(a, 0.5), 22050u * 2);
}

TEST_F(Api, PlaysToTheEndThenStops) {
  HSTREAM h = Create(ToneWav(48000, 1000, 4800));  // 0.1 s at the mix rate
  ASSERT_NE(h, 0u);
  EXPECT_EQ(BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  EXPECT_EQ(BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
  auto out = Render(2400);
  // The stride of 2 measures the left channel alone. A sine of amplitude 0.5 has an RMS of 0.5 /
  // sqrt(2), about 0.354, and 2400 frames hold 50 whole periods of it.
  EXPECT_NEAR(Rms(out.data(), 2400, 2), 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), 2400u * 4);
  Render(2400);
  // The two blocks of 2400 use up all 4800 frames; a few more let the mixer run past the end
  // before the state is checked.
  Render(10);
  EXPECT_EQ(BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  auto after = Render(100);
  EXPECT_EQ(Rms(after.data(), 200), 0.0);
  ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));  // an ended stream starts again from the beginning
  EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), 0u);
}

TEST_F(Api, VolumeAttributeScalesTheOutput) {
  HSTREAM h = Create(ToneWav(48000, 1000, 48000));
  // Set before playing, so the level is expected to hold from the first frame, with no ramp to
  // leave out of the measurement.
  ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.37f));
  float v = 0;
  ASSERT_TRUE(BASS_ChannelGetAttribute(h, BASS_ATTRIB_VOL, &v));
  EXPECT_FLOAT_EQ(v, 0.37f);
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  auto out = Render(4800);
  EXPECT_NEAR(Rms(out.data(), 4800, 2), 0.37 * 0.5 / std::sqrt(2.0), 0.002);
  // While playing: the change is ramped over one block, then exact.
  ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 1.0f));
  // These 10 ms are thrown away so that the ramp does not enter the measurement.
  Render(480);
  out = Render(4800);
  EXPECT_NEAR(Rms(out.data(), 4800, 2), 0.5 / std::sqrt(2.0), 0.002);
  EXPECT_FALSE(BASS_ChannelSetAttribute(h, 99, 1.0f));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
}

TEST_F(Api, MasterVolumeAndMixingOfSeveralStreams) {
  EXPECT_EQ(BASS_GetVolume(), 1.0f);
  ASSERT_TRUE(BASS_SetVolume(0.5f));
  EXPECT_EQ(BASS_GetVolume(), 0.5f);
  // A refused value must leave the master at 0.5: the mix below depends on it, 8 * 0.1 * 0.5 =
  // 0.4.
  EXPECT_FALSE(BASS_SetVolume(2.0f));
  std::vector<HSTREAM> hs;
  for (int i = 0; i < 8; ++i) {
    hs.push_back(Create(MakeWav(48000, 1, 16, false, 48000, [](uint32_t, uint16_t) { return 0.1; })));
    ASSERT_TRUE(BASS_ChannelPlay(hs.back(), TRUE));
  }
  auto out = Render(1000);
  EXPECT_NEAR(out[1000], 8 * 0.1 * 0.5, 1e-3);  // 8 constant streams at master 0.5
  ASSERT_TRUE(BASS_ChannelPause(hs[0]));
  EXPECT_EQ(BASS_ChannelIsActive(hs[0]), static_cast<DWORD>(BASS_ACTIVE_PAUSED));
  EXPECT_FALSE(BASS_ChannelPause(hs[0]));
  ASSERT_TRUE(BASS_ChannelStop(hs[1]));
  out = Render(1000);
  // Index 1000 is the left sample of frame 500. One stream is paused and one stopped, so six
  // remain: 6 * 0.1 * 0.5 = 0.3.
  EXPECT_NEAR(out[1000], 6 * 0.1 * 0.5, 1e-3);
}

TEST_F(Api, ResamplesToTheMixRate) {
  HSTREAM h = Create(ToneWav(44100, 1000, 44100));
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  auto out = Render(48000);
  std::vector<float> left;
  // Keeps the left channel from 0.1 s to 0.9 s, so the start and end of the stream do not count as
  // distortion.
  for (size_t i = 4800; i < 43200; ++i) left.push_back(out[2 * i]);
  EXPECT_LT(SpuriousDb(left, 48000, 1000), -60.0);
  QWORD pos = BASS_ChannelGetPosition(h, BASS_POS_BYTE);
  // The position is in source bytes, not mixed ones: 44100 frames of 4 bytes, give or take 40
  // frames.
  EXPECT_NEAR(static_cast<double>(pos), 44100.0 * 4, 4.0 * 40);
}

TEST_F(Api, SetPositionSeeks) {
  // Silent in the first half and 0.5 in the second, so a single sample tells which half is
  // playing.
  HSTREAM h = Create(MakeWav(48000, 1, 16, false, 48000, [](uint32_t f, uint16_t) { return f < 24000 ? 0.0 : 0.5; }));
  // 48000 * 2 is exactly the stream's length, so seeking to the very end is already out of range.
  EXPECT_FALSE(BASS_ChannelSetPosition(h, 48000 * 2, BASS_POS_BYTE));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
  ASSERT_TRUE(BASS_ChannelSetPosition(h, 24000 * 2, BASS_POS_BYTE));
  EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), 24000u * 2);
  // FALSE keeps the position just set; a restart would play the silent half.
  ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
  auto out = Render(100);
  EXPECT_NEAR(out[10], 0.5, 1e-3);
}

TEST_F(Api, FftOfAPlayingToneShowsItsBin) {
  // 48000 / 256 = 187.5 Hz per bin: a 3000 Hz tone sits on bin 16.
  HSTREAM h = Create(ToneWav(48000, 3000, 48000, 0.5, 1));
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  Render(4800);
  float fft[128];
  // The result is a byte count: 128 bins of 4-byte floats.
  ASSERT_EQ(BASS_ChannelGetData(h, fft, BASS_DATA_FFT256), 512u);
  EXPECT_EQ(std::max_element(fft, fft + 128) - fft, 16);
  // The bins are scaled to amplitude, so a tone of 0.5 reads about 0.5 in its own bin.
  EXPECT_NEAR(fft[16], 0.5, 0.02);
  EXPECT_EQ(BASS_ChannelGetData(h, fft, 1000), static_cast<DWORD>(-1));
}

TEST_F(Api, TagsAreNullForWav) {
  HSTREAM h = Create(ToneWav(48000, 1000, 480));
  EXPECT_EQ(BASS_ChannelGetTags(h, BASS_TAG_ID3), nullptr);
}

TEST_F(Api, FreeWhilePlayingAndConcurrentCallsAreSafe) {
  auto wav = ToneWav(48000, 1000, 48000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        HSTREAM h = Create(wav);
        BASS_ChannelPlay(h, TRUE);
        BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.5f);
        std::vector<float> out;
        bass::NullRender(64, &out);
        // Odd rounds free their stream. The other 25 of each thread, 100 in all, are left for
        // BASS_Free to clear, many of them still playing.
        if (i % 2) BASS_StreamFree(h);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(BASS_Free());
  EXPECT_TRUE(BASS_Init(0, 48000, 0, nullptr, nullptr));
}

// A file stream is read and decoded ahead on the library's own thread: what it plays, where it seeks to and
// where it ends are those of the same data played from memory. The blocks are rendered no faster than a
// device would ask for them: the mixer never waits for the decoding thread, so a render loop running far
// ahead of real time would hear the silence of a stream whose data has not been decoded yet.
TEST_F(Api, FileStreamDecodedAheadPlaysLikeMemory) {
  auto render_paced = [](uint32_t frames, std::vector<float>* out) {
    bass::NullRender(frames, out);
    // 480 frames wait 10000 microseconds. The ull matters: 4800 * 1000000 does not fit in 32 bits.
    std::this_thread::sleep_for(std::chrono::microseconds(frames * 1000000ull / 48000));
  };
  auto wav = MakeWav(44100, 2, 16, false, 3 * 44100,
                     [](uint32_t f, uint16_t c) { return std::sin(f * (c ? 0.01 : 0.013)) * 0.5; });
  std::string path = TempPath("ahead.wav");
  ASSERT_TRUE(WriteFile(path, wav));
  auto play = [&](HSTREAM h, std::vector<QWORD> seeks) {
    std::vector<float> out;
    EXPECT_TRUE(BASS_ChannelPlay(h, TRUE));
    for (QWORD at : seeks) {
      // A 0 means play on from the start, where BASS_ChannelPlay with TRUE has just put the
      // stream.
      if (at) EXPECT_TRUE(BASS_ChannelSetPosition(h, at, BASS_POS_BYTE));
      for (int i = 0; i < 40; ++i) render_paced(480, &out);
    }
    EXPECT_TRUE(BASS_ChannelStop(h));
    return out;
  };
  // Byte offsets of 4-byte frames: from the start, ahead to frame 100000, back to 20000, then to
  // 130000. Each part renders 19200 frames, 0.4 s; the last has only 2300 of the 132300 source
  // frames left, so the end of the stream is compared too.
  const std::vector<QWORD> seeks = {0, 4 * 100000, 4 * 20000, 4 * 130000};
  HSTREAM file = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0);
  ASSERT_NE(file, 0u);
  auto from_file = play(file, seeks);
  HSTREAM mem = Create(wav);
  auto from_memory = play(mem, seeks);
  ASSERT_EQ(from_file.size(), from_memory.size());
  // Exact equality, since both streams hold the same samples and go through the same steps; a late
  // block from the decoding thread would show up as a difference.
  for (size_t i = 0; i < from_file.size(); ++i) ASSERT_EQ(from_file[i], from_memory[i]) << i;
  // Played to the end, then again from the start.
  ASSERT_TRUE(BASS_ChannelPlay(file, TRUE));
  std::vector<float> all;
  // The cap of 400 blocks, 40 s of sound, stops the loop if the stream never ends.
  for (int i = 0; i < 400 && BASS_ChannelIsActive(file) == BASS_ACTIVE_PLAYING; ++i) render_paced(4800, &all);
  EXPECT_EQ(BASS_ChannelIsActive(file), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  // The state is looked at between blocks, so the total may be off by one block of 4800 frames.
  EXPECT_NEAR(static_cast<double>(all.size() / 2), 48000 * 3.0, 4800);
  EXPECT_TRUE(BASS_ChannelPlay(file, FALSE));
  EXPECT_EQ(BASS_ChannelGetPosition(file, BASS_POS_BYTE), 0u);
  std::remove(path.c_str());
}

// Several threads create, play, seek and free file streams while the mixer runs: run under ThreadSanitizer too.
TEST(ApiThreads, FileStreamsUnderConcurrentCalls) {
  bass::NullSetManual(false);
  ASSERT_TRUE(BASS_Init(0, 48000, 0, nullptr, nullptr));
  std::string path = TempPath("threads.wav");
  ASSERT_TRUE(WriteFile(path, ToneWav(44100, 500, 44100)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0);
        BASS_ChannelPlay(h, TRUE);
        // Scatters the seeks over frames 0 to 39999, inside the 44100 of the file: i = 6, t = 1
        // gives 47515 % 40000 = 7515, byte 30060.
        BASS_ChannelSetPosition(h, static_cast<QWORD>((i * 7919 + t) % 40000) * 4, BASS_POS_BYTE);
        BASS_ChannelGetPosition(h, BASS_POS_BYTE);
        BASS_ChannelGetLength(h, BASS_POS_BYTE);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Rounds 0, 3, 6 up to 18 keep their stream, 7 for each thread, so BASS_Free below has 21
        // file streams to close.
        if (i % 3) BASS_StreamFree(h);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(BASS_Free());
  // Removed after BASS_Free, when no stream should still have the file open.
  std::remove(path.c_str());
}

TEST(ApiRealtime, NullDeviceAdvancesOnItsOwnThread) {
  bass::NullSetManual(false);
  ASSERT_TRUE(BASS_Init(0, 48000, 0, nullptr, nullptr));
  auto wav = ToneWav(48000, 1000, 2400);  // 50 ms
  HSTREAM h = BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  // Waits up to about 1 s for 50 ms of sound, so a slow machine does not fail the test.
  for (int i = 0; i < 100 && BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  HSTREAM h2 = BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
  ASSERT_TRUE(BASS_ChannelPlay(h2, TRUE));
  EXPECT_TRUE(BASS_Free());  // while playing
  EXPECT_FALSE(BASS_ChannelIsActive(h2));
  // With no device open the code is BASS_ERROR_INIT, not the BASS_ERROR_HANDLE that a stale handle
  // gives while one is open.
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
}

}  // namespace
