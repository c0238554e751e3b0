// An HTTP server of the test's own on 127.0.0.1, for the glue that downloads over WinINet.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A route's response that starts with one of these markers is sent without it, and then the
// connection is held open until the server ends: without another byte (a stalled server), or with
// one byte every 200 ms (a trickling one).
inline const std::string kStall = "\x01stall", kTrickle = "\x01trickle";

// Each path answers with its raw response; an unknown path gets a bare 404. One request per
// connection, each connection served on its own thread, so one held open delays no other.
class TestServer {
 public:
  explicit TestServer(std::map<std::string, std::string> routes);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // 0 when the server could not listen.
  int Port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void Accept();
  void Answer(uintptr_t client);

  std::map<std::string, std::string> routes_;
  void* stop_;          // a manual-reset event, set when the server ends
  uintptr_t listener_;  // a SOCKET
  int port_ = 0;
  std::thread acceptor_;
  std::mutex lock_;  // guards clients_
  std::vector<std::thread> clients_;
};

// A response with its length and Connection: close.
std::string Response(const std::string& status, const std::string& body);

// `size` bytes taking every value, in an order that shows a byte lost or moved.
std::string BinaryBody(size_t size);

// A port on which nothing listens: bound once to learn a free number, then closed.
int ClosedPort();
