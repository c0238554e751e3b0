// The local HTTP server of the download tests.
#include "tests/wine/support/test_server.h"

#include <winsock2.h>
#include <windows.h>

namespace {
// The Wine tests link only the program's libraries, so Winsock is reached by name.
struct Winsock {
  // Must stay the first member: members are initialised in declaration order, and each Get below
  // reads it.
  HMODULE module = LoadLibraryA("ws2_32.dll");
  template <typename Fn>
  Fn Get(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  // decltype only borrows the signature from the header, so no import of the function is needed at
  // link time.
  decltype(&::WSAStartup) startup = Get<decltype(&::WSAStartup)>("WSAStartup");
  decltype(&::socket) socket = Get<decltype(&::socket)>("socket");
  decltype(&::bind) bind = Get<decltype(&::bind)>("bind");
  decltype(&::listen) listen = Get<decltype(&::listen)>("listen");
  decltype(&::accept) accept = Get<decltype(&::accept)>("accept");
  decltype(&::recv) recv = Get<decltype(&::recv)>("recv");
  decltype(&::send) send = Get<decltype(&::send)>("send");
  decltype(&::shutdown) shutdown = Get<decltype(&::shutdown)>("shutdown");
  decltype(&::closesocket) close = Get<decltype(&::closesocket)>("closesocket");
  decltype(&::getsockname) name = Get<decltype(&::getsockname)>("getsockname");
  decltype(&::setsockopt) option = Get<decltype(&::setsockopt)>("setsockopt");
};

Winsock& Sockets() {
  static Winsock sockets;
  return sockets;
}
}  // namespace

// The accept thread starts last, once listener_ and port_ are set. When binding or listening
// fails, port_ stays 0 and no thread runs, which the destructor allows for with joinable().
TestServer::TestServer(std::map<std::string, std::string> routes)
    : routes_(std::move(routes)), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), listener_(INVALID_SOCKET) {
  Winsock& ws = Sockets();
  WSADATA data;
  ws.startup(MAKEWORD(2, 2), &data);
  listener_ = ws.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.S_un.S_un_b = {127, 0, 0, 1};
  int length = sizeof address;
  // sin_port is still zero here, so the system picks a free port, and getsockname then reads back
  // which one.
  if (ws.bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ws.listen(listener_, 8) != 0 ||
      ws.name(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  // Port 8080 is 0x1F90 and reads here as 0x901F; swapping the two bytes restores it.
  port_ = ((address.sin_port & 0xFF) << 8) | (address.sin_port >> 8);  // network byte order
  acceptor_ = std::thread([this] { Accept(); });
}

// The event goes first to release answers that are being held open. The acceptor is joined before
// clients_ is walked, so no thread can still be added, and stop_ is closed only after the last
// client that may wait on it.
TestServer::~TestServer() {
  SetEvent(stop_);
  Sockets().close(listener_);  // ends the accept loop
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& client : clients_) client.join();
  CloseHandle(stop_);
}

void TestServer::Accept() {
  for (;;) {
    SOCKET client = Sockets().accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    std::lock_guard<std::mutex> hold(lock_);
    // Finished threads stay in the list until the destructor joins them.
    clients_.emplace_back([this, client] { Answer(client); });
  }
}

void TestServer::Answer(uintptr_t socket) {
  Winsock& ws = Sockets();
  const SOCKET client = socket;
  // A client that gives up may leave its connection open without reading: no send or receive
  // here waits on it for longer than this, so the server always ends.
  const DWORD waitMs = 3000;
  ws.option(client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&waitMs), sizeof waitMs);
  ws.option(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waitMs), sizeof waitMs);
  std::string request;
  char buffer[2048];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    int n = ws.recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  // "GET /a HTTP/1.1" gives start 4 and end 6, so "/a". With no space at all, npos + 1 wraps to 0,
  // which the next line turns into an empty path.
  size_t start = request.find(' ') + 1, end = request.find(' ', start);
  std::string path = start > 0 && end != std::string::npos ? request.substr(start, end - start) : std::string();
  std::string response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  auto route = routes_.find(path);
  if (route != routes_.end()) response = route->second;
  const bool stall = response.compare(0, kStall.size(), kStall) == 0;
  const bool trickle = response.compare(0, kTrickle.size(), kTrickle) == 0;
  if (stall) response.erase(0, kStall.size());
  if (trickle) response.erase(0, kTrickle.size());
  // send may take only part of the data, so the loop goes on from the first unsent byte.
  for (size_t sent = 0; sent < response.size();) {
    int n = ws.send(client, response.data() + sent, static_cast<int>(response.size() - sent), 0);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (stall) WaitForSingleObject(stop_, 30000);
  // 150 waits of 200 ms limit the trickle to about 30 s; a set event or a failed send ends it
  // sooner.
  for (int i = 0; trickle && i < 150 && WaitForSingleObject(stop_, 200) == WAIT_TIMEOUT; ++i) {
    if (ws.send(client, "x", 1, 0) != 1) break;
  }
  // Ends the sending side, then reads until the client closes or stays silent past the timeout.
  // Closing with unread input could reset the connection and cost the client the end of the
  // response.
  ws.shutdown(client, SD_SEND);
  while (ws.recv(client, buffer, sizeof buffer, 0) > 0) {
  }
  ws.close(client);
}

std::string Response(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

std::string BinaryBody(size_t size) {
  std::string body(size, '\0');
  // As 7 is odd, i * 7 runs through all 256 values in each block, and i / 256 shifts every block
  // by one: byte 0 is 0, byte 256 is 1.
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return body;
}

int ClosedPort() {
  // The port is read before probe is destroyed, which closes the listener; it is 0 if probe could
  // not listen.
  TestServer probe({});
  return probe.Port();
}
