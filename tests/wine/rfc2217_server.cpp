/*
 * Runs a Telnet server with the COM-PORT-OPTION on the loopback interface, on a background thread.
 * The constructor binds a free port and starts Run, which accepts one client at a time and hands
 * it to Serve. Each round of Serve first sends what the test queued in outgoing_, then waits
 * briefly for input. Each received byte goes to Parse, a state machine that sorts it into data,
 * option negotiations or subnegotiations; Answer builds the reply to a COM-PORT-OPTION request.
 * All recorded state and outgoing_ are guarded by mutex_, and the test thread reads copies. stop_
 * ends both loops.
 */
#include "rfc2217_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace wine_test {
namespace {

// Telnet command bytes (IAC, DONT, DO, WONT, WILL, SB, SE) and option 44, COM-PORT-OPTION.
constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                       kSe = 240, kComPort = 44;

SOCKET AsSocket(std::uintptr_t s) { return static_cast<SOCKET>(s); }

// Waits up to ms for the socket to be readable.
bool Readable(SOCKET s, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval timeout{0, ms * 1000};
  // Winsock ignores select's first argument; a result above zero means the one socket is readable.
  return select(0, &set, nullptr, nullptr, &timeout) > 0;
}

}  // namespace

Rfc2217Server::Rfc2217Server() : listener_(static_cast<std::uintptr_t>(INVALID_SOCKET)) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  started_ = true;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0 so the system picks a free one; getsockname then reads back the port chosen.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), size) != 0 || listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    closesocket(s);
    return;
  }
  listener_ = static_cast<std::uintptr_t>(s);
  port_ = ntohs(address.sin_port);
  // The thread starts last, once listener_ and port_ are set, because Run reads listener_.
  thread_ = std::thread(&Rfc2217Server::Run, this);
}

Rfc2217Server::~Rfc2217Server() {
  // Run and Serve check stop_ on every round (every 10 ms or 2 ms at most), so the join returns
  // soon after.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  // The listener closes only after the join, so the thread never uses a closed socket.
  if (AsSocket(listener_) != INVALID_SOCKET) closesocket(AsSocket(listener_));
  if (started_) WSACleanup();
}

void Rfc2217Server::Send(const Bytes& raw) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The bytes go out on the server thread's next round with a client. Bytes queued with no client
  // wait for the next connection.
  outgoing_.insert(outgoing_.end(), raw.begin(), raw.end());
}

void Rfc2217Server::Drop() {
  std::lock_guard<std::mutex> guard(mutex_);
  dropRequested_ = true;
}

Bytes Rfc2217Server::Data() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return data_;
}

Bytes Rfc2217Server::Raw() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return raw_;
}

std::vector<ComRequest> Rfc2217Server::Requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

std::vector<Bytes> Rfc2217Server::Negotiations() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return negotiations_;
}

// The predicate usually reads state through the locked getters; the wait sleeps 2 ms between
// checks.
bool Rfc2217Server::WaitFor(const std::function<bool()>& done, int ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void Rfc2217Server::Run() {
  while (!stop_.load()) {
    // The short wait lets the loop see stop_ within about 10 ms.
    if (!Readable(AsSocket(listener_), 10)) continue;
    const SOCKET client = accept(AsSocket(listener_), nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    u_long nonBlocking = 1;
    // Non-blocking, so send and recv return at once; a full or empty buffer shows as
    // WSAEWOULDBLOCK.
    ioctlsocket(client, FIONBIO, &nonBlocking);
    // Serve runs on this thread, so a second client waits in the listen backlog until this one
    // ends.
    Serve(static_cast<std::uintptr_t>(client));
    closesocket(client);
  }
}

void Rfc2217Server::Serve(std::uintptr_t client) {
  const SOCKET s = AsSocket(client);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Parsing restarts in Data and an old drop request is forgotten. data_, raw_, requests_ and
    // negotiations_ keep growing across connections.
    dropRequested_ = false;
    state_ = State::Data;
  }
  connected_.store(true);
  while (!stop_.load()) {
    Bytes pending;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (dropRequested_) break;
      // The whole queue is taken under the lock and sent without it, so Send never waits on the
      // socket.
      pending.swap(outgoing_);
    }
    std::size_t sent = 0;
    while (sent < pending.size()) {
      const int n = send(s, reinterpret_cast<const char*>(pending.data() + sent),
                         static_cast<int>(pending.size() - sent), 0);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (sent < pending.size()) {
      // The client reads nothing now: what is left goes first next time round.
      std::lock_guard<std::mutex> guard(mutex_);
      // The unsent rest goes in front of anything queued in the meantime, keeping the byte order.
      outgoing_.insert(outgoing_.begin(), pending.begin() + static_cast<long>(sent), pending.end());
    }

    if (!Readable(s, 2)) continue;
    std::uint8_t buffer[4096];
    const int n = recv(s, reinterpret_cast<char*>(buffer), sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) {
      if (WSAGetLastError() == WSAEWOULDBLOCK) continue;
      break;
    }
    // A request is recorded and its answer queued at once, so that what a test queues after
    // seeing the request goes out after the answer.
    std::lock_guard<std::mutex> guard(mutex_);
    Bytes reply;
    raw_.insert(raw_.end(), buffer, buffer + n);
    // state_ lasts across recv calls, so a command split over two reads is still parsed whole.
    for (int i = 0; i < n; ++i) Parse(buffer[i], &reply);
    outgoing_.insert(outgoing_.end(), reply.begin(), reply.end());
  }
  connected_.store(false);
}

void Rfc2217Server::Parse(std::uint8_t byte, Bytes* reply) {
  switch (state_) {
    case State::Data:
      if (byte == kIac) {
        state_ = State::Iac;
      } else {
        data_.push_back(byte);
      }
      return;
    case State::Iac:
      state_ = State::Data;
      if (byte == kIac) {
        data_.push_back(kIac);
      } else if (byte >= kWill) {
        verb_ = byte;
        state_ = State::Verb;
      } else if (byte == kSb) {
        sb_.clear();
        state_ = State::Sb;
      }
      return;
    case State::Verb:
      state_ = State::Data;
      // For example, IAC WILL 44 is recorded as {255, 251, 44} and answered IAC DO 44. WONT is
      // recorded but gets no answer.
      negotiations_.push_back({kIac, verb_, byte});
      if (verb_ == kWill) {
        reply->insert(reply->end(), {kIac, kDo, byte});
      } else if (verb_ == kDo) {
        // BINARY, ECHO, SUPPRESS-GO-AHEAD: this server has them; nothing else.
        reply->insert(reply->end(), {kIac, byte <= 3 ? kWill : kWont, byte});
      } else if (verb_ == kDont) {
        reply->insert(reply->end(), {kIac, kWont, byte});
      }
      return;
    case State::Sb:
      if (byte == kIac) {
        state_ = State::SbIac;
      } else {
        sb_.push_back(byte);
      }
      return;
    case State::SbIac:
      // A doubled IAC inside a subnegotiation is a data 255.
      if (byte == kIac) {
        sb_.push_back(kIac);
        state_ = State::Sb;
        return;
      }
      state_ = State::Data;
      // Only a subnegotiation closed by IAC SE, for option 44 with a code byte, becomes a request;
      // others are dropped. For example, IAC SB 44 1 0 0 0x25 0x80 IAC SE gives code 1 with value
      // {0, 0, 0x25, 0x80}.
      if (byte == kSe && sb_.size() >= 2 && sb_[0] == kComPort) {
        const ComRequest request{sb_[1], Bytes(sb_.begin() + 2, sb_.end())};
        requests_.push_back(request);
        Answer(request, reply);
      }
      return;
  }
}

void Rfc2217Server::Answer(const ComRequest& request, Bytes* reply) {
  Bytes value = request.value;
  // An empty or all-zero value counts as a query. Codes 1 to 4 then get the values in force; any
  // other code gets its zeros back.
  if (std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; })) {
    // A query of the settings in force: 9600 None 8 1.
    static const std::map<std::uint8_t, Bytes> kInForce = {
        {1, {0, 0, 0x25, 0x80}}, {2, {8}}, {3, {1}}, {4, {1}}};
    const auto known = kInForce.find(request.code);
    if (known != kInForce.end()) value = known->second;
  }
  // The server's answer uses the client's code plus 100, e.g. 101 for code 1.
  reply->insert(reply->end(), {kIac, kSb, kComPort, static_cast<std::uint8_t>(request.code + 100)});
  for (std::uint8_t b : value) {
    reply->push_back(b);
    // A value byte of 255 is doubled so the client does not take it for IAC.
    if (b == kIac) reply->push_back(kIac);
  }
  reply->insert(reply->end(), {kIac, kSe});
}

}  // namespace wine_test
