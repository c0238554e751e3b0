// bass.dll under Wine: undecorated exports, enumeration of the test sinks, playback, stop, free, device change.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audiolib/bass.h"

namespace {

struct Bass {
    HMODULE dll = nullptr;
#define BASS_FN(name) decltype(&::name) name = nullptr;
    BASS_FN(BASS_Init) BASS_FN(BASS_Free) BASS_FN(BASS_GetDeviceInfo) BASS_FN(BASS_ErrorGetCode)
    BASS_FN(BASS_StreamCreateFile) BASS_FN(BASS_StreamFree) BASS_FN(BASS_ChannelPlay) BASS_FN(BASS_ChannelStop)
    BASS_FN(BASS_ChannelIsActive) BASS_FN(BASS_ChannelSetAttribute) BASS_FN(BASS_ChannelGetAttribute)
    BASS_FN(BASS_ChannelGetPosition) BASS_FN(BASS_ChannelGetLength)
#undef BASS_FN
    bool Load() {
        // BASS_DLL names the library; else beside the test, else the build tree's audiolib folder.
        char path[MAX_PATH] = {};
        if (GetEnvironmentVariableA("BASS_DLL", path, MAX_PATH)) dll = LoadLibraryA(path);
        if (!dll) dll = LoadLibraryA("bass.dll");
        if (!dll) {
            GetModuleFileNameA(nullptr, path, MAX_PATH);
            std::string p(path);
            p = p.substr(0, p.find_last_of('\\')) + "\\..\\..\\audiolib\\bass.dll";
            dll = LoadLibraryA(p.c_str());
        }
        if (!dll) return false;
#define BASS_GET(name) name = reinterpret_cast<decltype(name)>(GetProcAddress(dll, #name)); if (!name) return false;
        BASS_GET(BASS_Init) BASS_GET(BASS_Free) BASS_GET(BASS_GetDeviceInfo) BASS_GET(BASS_ErrorGetCode)
        BASS_GET(BASS_StreamCreateFile) BASS_GET(BASS_StreamFree) BASS_GET(BASS_ChannelPlay) BASS_GET(BASS_ChannelStop)
        BASS_GET(BASS_ChannelIsActive) BASS_GET(BASS_ChannelSetAttribute) BASS_GET(BASS_ChannelGetAttribute)
        BASS_GET(BASS_ChannelGetPosition) BASS_GET(BASS_ChannelGetLength)
#undef BASS_GET
        return true;
    }
};

Bass& B() {
    static Bass b;
    static bool loaded = b.Load();
    EXPECT_TRUE(loaded) << "bass.dll or one of its undecorated exports is missing";
    return b;
}

std::vector<uint8_t> ToneWav(uint32_t rate, double freq, uint32_t frames) {
    std::vector<uint8_t> w(44 + frames * 4);
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) w[at + i] = static_cast<uint8_t>(v >> (8 * i)); };
    std::memcpy(&w[0], "RIFF", 4); put32(4, 36 + frames * 4); std::memcpy(&w[8], "WAVEfmt ", 8); put32(16, 16);
    put32(20, 1 | (2 << 16)); put32(24, rate); put32(28, rate * 4); put32(32, 4 | (16 << 16)); std::memcpy(&w[36], "data", 4);
    put32(40, frames * 4);
    for (uint32_t f = 0; f < frames; ++f) {
        int16_t s = static_cast<int16_t>(16000 * std::sin(2 * 3.141592653589793 * freq * f / rate));
        for (int c = 0; c < 2; ++c) { w[44 + f * 4 + c * 2] = s & 0xFF; w[45 + f * 4 + c * 2] = (s >> 8) & 0xFF; }
    }
    return w;
}

// Device numbers of "Test Sink A/B/C", or empty when the test audio server is not there.
std::vector<int> TestSinks() {
    std::vector<int> found(3, 0);
    for (DWORD n = 1; n <= 10; ++n) {
        BASS_DEVICEINFO info;
        if (!B().BASS_GetDeviceInfo(n, &info)) break;
        for (int k = 0; k < 3; ++k)
            if (std::string(info.name).find(std::string("Test Sink ") + static_cast<char>('A' + k)) != std::string::npos) found[k] = static_cast<int>(n);
    }
    for (int n : found) if (!n) return {};
    return found;
}

#define NEED_SINKS(s) auto s = TestSinks(); if (s.empty()) GTEST_SKIP() << "SKIPPED LOUDLY: no PulseAudio with the three null sinks 'Test Sink A/B/C'"

TEST(BassDll, ExportsAreUndecoratedAndLoad) { ASSERT_NE(B().dll, nullptr); }

TEST(BassDll, EnumerationListsTheSinksWithStableNumbers) {
    NEED_SINKS(first);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(TestSinks(), first);
    EXPECT_LT(first[0], first[1]);  // sorted by name
    EXPECT_LT(first[1], first[2]);
    BASS_DEVICEINFO info = {};
    EXPECT_FALSE(B().BASS_GetDeviceInfo(99, &info));
    EXPECT_EQ(B().BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
}

TEST(BassDll, PlaysInRealTimeStopsAndFrees) {
    NEED_SINKS(sinks);
    ASSERT_TRUE(B().BASS_Init(sinks[1], 44100, 0, nullptr, nullptr)) << B().BASS_ErrorGetCode();
    auto wav = ToneWav(44100, 1000, 13230);  // 0.3 s
    HSTREAM h = B().BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(B().BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.37f));
    float v = 0;
    ASSERT_TRUE(B().BASS_ChannelGetAttribute(h, BASS_ATTRIB_VOL, &v));
    EXPECT_FLOAT_EQ(v, 0.37f);
    DWORD start = GetTickCount();
    ASSERT_TRUE(B().BASS_ChannelPlay(h, TRUE));
    while (B().BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING && GetTickCount() - start < 3000) Sleep(5);
    DWORD took = GetTickCount() - start;
    EXPECT_EQ(B().BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
    EXPECT_GE(took, 250u);  // the device consumed it at its pace
    EXPECT_LT(took, 1000u);
    ASSERT_TRUE(B().BASS_ChannelPlay(h, TRUE));
    Sleep(50);
    EXPECT_TRUE(B().BASS_ChannelStop(h));
    EXPECT_EQ(B().BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
    EXPECT_TRUE(B().BASS_StreamFree(h));
    EXPECT_FALSE(B().BASS_StreamFree(h));
    EXPECT_EQ(B().BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_TRUE(B().BASS_Free());
}

TEST(BassDll, DeviceChangeWhilePlaying) {
    NEED_SINKS(sinks);
    auto wav = ToneWav(44100, 1000, 44100);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(B().BASS_Init(sinks[round], 44100, 0, nullptr, nullptr));
        HSTREAM h = B().BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
        ASSERT_TRUE(B().BASS_ChannelPlay(h, TRUE));
        Sleep(100);
        EXPECT_GT(B().BASS_ChannelGetPosition(h, BASS_POS_BYTE), 0u);
        ASSERT_TRUE(B().BASS_Free());  // while playing
        EXPECT_FALSE(B().BASS_ChannelStop(h));
        EXPECT_EQ(B().BASS_ErrorGetCode(), BASS_ERROR_INIT);
    }
    ASSERT_TRUE(B().BASS_Init(-1, 44100, 0, nullptr, nullptr));
    EXPECT_TRUE(B().BASS_Free());
}

}  // namespace
