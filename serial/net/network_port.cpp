#include "serial/net/network_port.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "serial/net/bounded_call.h"
#include "serial/net/rfc2217_session.h"
#include "serial/platform/socket.h"
#include "serial/platform/wait_abort.h"

namespace tavrel::serial::net {

using namespace tavrel::serial::platform;
namespace {

using Clock = std::chrono::steady_clock;
using os_socket::Socket;

// A connection is waited for in slices this long, so that a caller who gives up is heard soon.
constexpr int kConnectSliceMs = 20;

// A network port's device: every call goes to its session, which owns the socket.
class NetworkDevice final : public Device {
 public:
  NetworkDevice(Socket s, const std::string& url, DeviceKind kind)
      : session_(os_socket::TransportOf(s), url, kind) {}

  bool Open(Failure* failure) { return session_.Open(failure); }

  Failure LastFailure() override { return session_.LastFailure(); }
  // The queues are the session's and the socket's.
  bool SetupQueues(std::int32_t inSize, std::int32_t outSize) override {
    return inSize >= 0 && outSize >= 0;
  }
  bool GetLine(DeviceLine* line) override { return line != nullptr && session_.GetLine(line); }
  bool SetLine(const DeviceLine& line) override { return session_.SetLine(line); }
  // Reads return at once already, and writes never wait on the line.
  bool SetTimeouts() override { return true; }
  bool Purge(bool rx, bool tx) override { return session_.Purge(rx, tx); }
  bool ClearError(DeviceStatus* status) override {
    return status != nullptr && session_.Status(status);
  }
  int Read(std::uint8_t* buffer, int maxCount, std::uint8_t* errors) override {
    if (buffer == nullptr || maxCount < 0) return -1;
    return session_.Read(buffer, maxCount, errors);
  }
  // The round trip to the server, and its own device's latency (rfc2217_session.h).
  int InputLatencyMs() override { return session_.InputLatencyMs(); }
  int Write(const std::uint8_t* data, int count) override {
    if (count < 0 || (count > 0 && data == nullptr)) return -1;
    return session_.Write(data, count);
  }
  bool WaitInput(int timeoutMs) override { return session_.WaitInput(timeoutMs); }
  bool SetBreak(bool on) override { return session_.SetBreak(on); }
  bool Close() override { return true; }  // the session closes its socket when the device goes

 private:
  rfc2217::Session session_;
};

int MsUntil(Clock::time_point until) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, kConnectWaitMs));
}

Failure GivenUp(const char* step, const std::string& url) {
  return {FailureKind::Other, 0, std::string("The open was given up during the ") + step, url};
}

// A numeric address needs no lookup.
bool NumericHost(const std::string& host) {
  return host.find(':') != std::string::npos ||
         host.find_first_not_of("0123456789.") == std::string::npos;
}

using AddressList = std::unique_ptr<os_socket::AddressList, decltype(&os_socket::Free)>;

// Resolves host:port into addresses to connect to. A host name is looked up on a thread of its
// own, so that a resolver that does not answer holds the open no longer than kLookupWaitMs.
// Empty, with *failure set, when the lookup failed.
AddressList LookUp(const PortTarget& target, const std::string& url, Failure* failure) {
  const bool numeric = NumericHost(target.host);
  const std::optional<os_socket::Lookup> answer = CallWithBound<os_socket::Lookup>(
      [host = target.host, port = target.tcpPort, numeric] {
        return os_socket::LookUp(host, port, numeric);
      },
      std::chrono::milliseconds(kLookupWaitMs),
      [](os_socket::Lookup& late) { os_socket::Free(late.addresses); }, numeric, WaitAborted);
  if (!answer && WaitAborted()) {
    *failure = GivenUp("name lookup", url);
    return AddressList(nullptr, os_socket::Free);
  }
  if (!answer) {
    *failure = {FailureKind::TimedOut, os_socket::TimedOutCode(),
                "The host name was not resolved within " + std::to_string(kLookupWaitMs) + " ms",
                url};
    return AddressList(nullptr, os_socket::Free);
  }
  if (answer->status != 0) {
    *failure = os_socket::LookupFailure(*answer, url);
    return AddressList(nullptr, os_socket::Free);
  }
  return AddressList(answer->addresses, os_socket::Free);
}

// Connects to one address without blocking past `until`, or past the caller's giving up. The
// socket, or kNoSocket with *error set (TimedOutCode() when time ran out, 0 when given up).
Socket ConnectOne(const os_socket::AddressList& addresses, std::size_t index,
                  Clock::time_point until, int* error) {
  bool pending = false;
  const Socket s = os_socket::StartConnect(addresses, index, &pending, error);
  if (s == os_socket::kNoSocket || !pending) return s;
  for (;;) {
    switch (os_socket::WaitConnected(s, std::min(MsUntil(until), kConnectSliceMs), error)) {
      case os_socket::ConnectWait::Connected:
        return s;
      case os_socket::ConnectWait::Pending:
        if (WaitAborted()) {
          *error = 0;
          break;
        }
        if (Clock::now() < until) continue;
        *error = os_socket::TimedOutCode();
        break;
      case os_socket::ConnectWait::Interrupted:
        continue;
      case os_socket::ConnectWait::Failed:
        break;
    }
    os_socket::Close(s);
    return os_socket::kNoSocket;
  }
}

}  // namespace

Device* OpenNetwork(const PortTarget& target, DeviceKind kind, Failure* failure) {
  const std::string url = FormatRfc2217Url(target.host, target.tcpPort);
  if (!os_socket::Start(url, failure)) return nullptr;
  Failure lookupFailure;
  const AddressList addresses = LookUp(target, url, &lookupFailure);
  if (!addresses) {
    *failure = lookupFailure;
    return nullptr;
  }

  // Each address in turn (a name may have an IPv6 and an IPv4 one), all within one time-out.
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kConnectWaitMs);
  const std::size_t count = os_socket::Count(*addresses);
  Socket s = os_socket::kNoSocket;
  int error = os_socket::TimedOutCode();
  for (std::size_t k = 0; k < count && s == os_socket::kNoSocket; ++k) {
    if (Clock::now() >= until || WaitAborted()) break;
    s = ConnectOne(*addresses, k, until, &error);
  }
  if (s == os_socket::kNoSocket && WaitAborted()) {
    *failure = GivenUp("connection", url);
    return nullptr;
  }
  if (s == os_socket::kNoSocket) {
    *failure = os_socket::ConnectFailure(error, url);
    if (error == os_socket::TimedOutCode()) {
      failure->text += " (no answer within " + std::to_string(kConnectWaitMs) + " ms)";
    }
    return nullptr;
  }
  os_socket::Tune(s);

  std::unique_ptr<NetworkDevice> device(new (std::nothrow) NetworkDevice(s, url, kind));
  if (!device) {
    os_socket::Close(s);
    *failure = os_socket::NoMemory(url);
    return nullptr;
  }
  if (!device->Open(failure)) return nullptr;
  return device.release();
}

}  // namespace tavrel::serial::net
