// The audio library's URL download within its bounds: the body whole, too large, too slow, or refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "audiolib/bass.h"
#include "audiolib/core/backend.h"
#include "tests/wine/support/test_server.h"

namespace {

using bass::platform::DownloadLimits;

struct Outcome {
  bool ok = false;
  int error = -1;
  std::string body;
};

// Download on a thread of its own; a call that has not returned within 20 s is reported as a hang
// (and still waited for: the test server lets its held connections go after 30 s at most).
Outcome Download(const std::string& url, const DownloadLimits& limits) {
  Outcome outcome;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread caller([&] {
    std::vector<uint8_t> body;
    outcome.ok = bass::platform::Download(url.c_str(), limits, &body, &outcome.error);
    outcome.body.assign(body.begin(), body.end());
    SetEvent(done);
  });
  EXPECT_EQ(WaitForSingleObject(done, 20000), WAIT_OBJECT_0) << url << " did not return within 20 s";
  caller.join();
  CloseHandle(done);
  return outcome;
}

// Small bounds, so that each case ends within a second or two. The wait on the server is longer than
// the whole download: a server that stalls is ended by the total time.
DownloadLimits SmallLimits() {
  DownloadLimits limits;
  limits.max_bytes = 100000;  // several reads
  limits.connect_ms = 3000;
  limits.receive_ms = 5000;
  limits.total_ms = 1000;
  return limits;
}

TEST(Download, ABodyWithinTheBoundsIsReturnedWhole) {
  const std::string atLimit = BinaryBody(100000), unsized = BinaryBody(3001);
  TestServer server({
      {"/at-limit", Response("200 OK", atLimit)},
      // No length: the body ends when the server closes the connection.
      {"/unsized", "HTTP/1.0 200 OK\r\n\r\n" + unsized},
      {"/empty", Response("200 OK", "")},
  });
  ASSERT_NE(server.Port(), 0) << "the test server could not listen on 127.0.0.1";
  struct Case {
    const char* path;
    const std::string& body;
  };
  const std::string empty;
  for (const Case& c : {Case{"/at-limit", atLimit}, Case{"/unsized", unsized}, Case{"/empty", empty}}) {
    SCOPED_TRACE(c.path);
    const Outcome got = Download(server.Url(c.path), SmallLimits());
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.error, BASS_OK);
    EXPECT_EQ(got.body.size(), c.body.size());
    EXPECT_TRUE(got.body == c.body);
  }
}

// Each failure leaves the body empty, whatever was read before it.
TEST(Download, ABodyTooLargeOrANetworkThatRefusesFails) {
  TestServer server({
      {"/over-limit", Response("200 OK", BinaryBody(100001))},
      {"/huge-unsized", "HTTP/1.0 200 OK\r\n\r\n" + BinaryBody(3 << 20)},
  });
  ASSERT_NE(server.Port(), 0) << "the test server could not listen on 127.0.0.1";
  struct Case {
    std::string url;
    int error;
  };
  const Case cases[] = {
      {server.Url("/over-limit"), BASS_ERROR_MEM},
      {server.Url("/huge-unsized"), BASS_ERROR_MEM},
      {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/clip.mp3", BASS_ERROR_NONET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Outcome got = Download(c.url, SmallLimits());
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.body.size(), 0u);
  }
}

// A server that sends its headers and then stalls, or sends a byte now and then, is given up at the
// total time.
TEST(Download, AServerThatStallsOrTricklesTimesOut) {
  TestServer server({
      {"/stalled", kStall + "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nRIFF"},
      {"/trickling", kTrickle + "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"},
  });
  ASSERT_NE(server.Port(), 0) << "the test server could not listen on 127.0.0.1";
  for (const char* path : {"/stalled", "/trickling"}) {
    SCOPED_TRACE(path);
    const Outcome got = Download(server.Url(path), SmallLimits());
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error, BASS_ERROR_TIMEOUT);
    EXPECT_EQ(got.body.size(), 0u);
  }
}

}  // namespace
