// The audio library's WASAPI output and capture, driven directly under Wine: an exception thrown by
// what their threads call ends that thread alone, and the device then reads as lost and still closes;
// an output and a capture opened one after the other keep apart.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/backend.h"

namespace {
using bass::OutputDevice;

struct Calls {
  volatile LONG made = 0;
  volatile LONG lost = 0;
};

bool ThrowingRender(void* ctx, float*, uint32_t) {
  InterlockedIncrement(&static_cast<Calls*>(ctx)->made);
  throw std::runtime_error("render failed");
}
void ThrowingDeliver(void* ctx, const float*, uint32_t, double) {
  InterlockedIncrement(&static_cast<Calls*>(ctx)->made);
  throw 7;  // not even a std::exception
}
void CountLost(void* ctx) { InterlockedIncrement(&static_cast<Calls*>(ctx)->lost); }

template <typename Pred>
bool WaitUntil(Pred pred, DWORD ms) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(10))
    if (pred()) return true;
  return pred();
}

// The endpoint whose name contains `name`; fails the test when the test environment's sinks are missing.
OutputDevice Endpoint(const std::vector<OutputDevice>& all, const std::string& name) {
  for (const OutputDevice& d : all)
    if (d.name.find(name) != std::string::npos) return d;
  ADD_FAILURE() << "no endpoint \"" << name << "\": run inside the test environment (tests/env.sh)";
  return {};
}

TEST(WasapiThreads, AThrowingRenderEndsTheOutputAsLost) {
  const OutputDevice sink = Endpoint(bass::platform::EnumerateOutputs(), "Test Sink A");
  ASSERT_FALSE(sink.id.empty());
  const bass::BackendOps* ops = bass::platform::OutputBackend();
  Calls calls;
  uint32_t rate = 0;
  int error = -1;
  void* out = ops->open(&sink, 48000, bass::RenderTarget{&calls, ThrowingRender, CountLost}, &rate, &error);
  ASSERT_NE(out, nullptr) << "error " << error;
  EXPECT_TRUE(ops->alive(out));
  ops->wake(out);
  ASSERT_TRUE(WaitUntil([&] { return !ops->alive(out); }, 5000)) << "the output still reads alive";
  EXPECT_TRUE(ops->gone(out));
  EXPECT_EQ(calls.made, 1);
  ops->wake(out);  // a later play is not rendered by the ended loop
  Sleep(200);
  EXPECT_EQ(calls.made, 1);
  ops->close(out);
}

TEST(WasapiThreads, AThrowingDeliveryEndsTheCaptureAsLost) {
  const OutputDevice source = Endpoint(bass::platform::EnumerateCaptures(), "Test Sink A");
  ASSERT_FALSE(source.id.empty());
  const bass::CaptureOps* ops = bass::platform::CaptureBackend();
  Calls calls;
  uint32_t rate = 0;
  int error = -1;
  void* in = ops->open(source, bass::CaptureTarget{&calls, ThrowingDeliver, CountLost}, &rate, &error);
  ASSERT_NE(in, nullptr) << "error " << error;
  ASSERT_TRUE(WaitUntil([&] { return !ops->alive(in); }, 5000)) << "the capture still reads alive";
  EXPECT_EQ(calls.made, 1);
  ops->close(in);
}

void CountDelivered(void* ctx, const float*, uint32_t frames, double) {
  if (frames) InterlockedIncrement(&static_cast<Calls*>(ctx)->made);
}
bool Silence(void*, float* out, uint32_t frames) {
  std::fill(out, out + 2 * frames, 0.0f);
  return false;
}
void Ignore(void*) {}

// An output's open primes a client of its own and lets it go; a capture opened right after (as the
// microphone is, once the main output is up) goes on delivering: no handle of the primed client's,
// closed and given to the capture, is signalled by that client on its way out.
TEST(WasapiThreads, ACaptureOpenedRightAfterAnOutputKeepsDelivering) {
  const OutputDevice sink = Endpoint(bass::platform::EnumerateOutputs(), "Test Sink A");
  const OutputDevice source = Endpoint(bass::platform::EnumerateCaptures(), "Test Sink B");
  ASSERT_FALSE(sink.id.empty() || source.id.empty());
  const bass::BackendOps* out_ops = bass::platform::OutputBackend();
  const bass::CaptureOps* in_ops = bass::platform::CaptureBackend();
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Calls calls;
    uint32_t rate = 0, in_rate = 0;
    int error = -1;
    void* out = out_ops->open(&sink, 48000, bass::RenderTarget{nullptr, Silence, Ignore}, &rate, &error);
    ASSERT_NE(out, nullptr) << "error " << error;
    Sleep(10 * round);  // the capture opens at another point of the priming each round
    void* in = in_ops->open(source, bass::CaptureTarget{&calls, CountDelivered, CountLost}, &in_rate, &error);
    ASSERT_NE(in, nullptr) << "error " << error;
    Sleep(300);
    const LONG early = calls.made;
    Sleep(300);
    EXPECT_GT(early, 0) << "the capture delivered nothing";
    EXPECT_GT(calls.made, early) << "the capture stopped delivering";
    EXPECT_TRUE(in_ops->alive(in));
    in_ops->close(in);
    out_ops->close(out);
  }
}

}  // namespace
