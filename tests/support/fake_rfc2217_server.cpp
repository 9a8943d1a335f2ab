/*
 * Serves a scripted Telnet COM-PORT-OPTION peer. A thread started by the constructor accepts one
 * loopback client at a time and serves it until it closes, fails, is dropped or the server stops.
 * Client bytes wait in incoming_ until their delayed arrival; TakeArrived then records them and
 * runs them through Parse, which queues the replies that Parse and Answer build. Data from a
 * served line reaches the client through TakeFromLine. Everything bound for the client waits in
 * outgoing_ with a due time, and mutex_ guards the state shared with the test's thread.
 */
#include "tests/support/fake_rfc2217_server.h"

#include <algorithm>
#include <utility>

namespace test_support {
namespace {

constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                       kSe = 240, kComPort = 44;

}  // namespace

FakeRfc2217Server::FakeRfc2217Server(Behaviour behaviour, Family family)
    : behaviour_(std::move(behaviour)), family_(family), delay_(behaviour_.delay) {
  // If sockets do not start or no port can be listened on, no thread is started, Listening() is
  // false and the destructor has nothing to join.
  started_ = loopback::Start();
  if (!started_) return;
  listener_ = loopback::Listen(family, &port_);
  if (listener_ == loopback::kNoSocket) return;
  thread_ = std::thread(&FakeRfc2217Server::Run, this);
}

FakeRfc2217Server::~FakeRfc2217Server() {
  // Both Run's and Serve's loops check stop_, so the join ends within a short poll wait. The
  // listener closes only after the thread has finished.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (listener_ != loopback::kNoSocket) loopback::Close(listener_);
  if (started_) loopback::Stop();
}

std::string FakeRfc2217Server::Url() const {
  const std::string host = family_ == Family::V6 ? "[::1]" : "127.0.0.1";
  return "rfc2217://" + host + ":" + std::to_string(port_);
}

void FakeRfc2217Server::Send(const Bytes& bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  Post(bytes);
}

void FakeRfc2217Server::Drop() {
  std::lock_guard<std::mutex> guard(mutex_);
  dropRequested_ = true;
}

void FakeRfc2217Server::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> guard(mutex_);
  delay_ = delay;
}

void FakeRfc2217Server::Post(Bytes bytes) {
  if (bytes.empty()) return;
  // Called with mutex_ held; an empty chunk is never queued. Only the front of outgoing_ is
  // checked when sending, so a chunk queued after SetDelay lowers the delay still waits behind
  // earlier chunks.
  outgoing_.emplace_back(Clock::now() + delay_, std::move(bytes));
}

Bytes FakeRfc2217Server::Data() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return data_;
}

Bytes FakeRfc2217Server::Raw() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return raw_;
}

std::vector<ComRequest> FakeRfc2217Server::Requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

std::vector<Bytes> FakeRfc2217Server::Negotiations() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return negotiations_;
}

// done() runs without mutex_ held, so it may call Data(), Requests() or the other locking getters.
bool FakeRfc2217Server::WaitFor(const std::function<bool()>& done,
                                std::chrono::milliseconds deadline) const {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void FakeRfc2217Server::Run() {
  while (!stop_.load()) {
    // The 10 ms wait keeps stop_ checked often while no client connects.
    if (!loopback::Readable(listener_, 10)) continue;
    const loopback::Socket client = loopback::Accept(listener_);
    if (client == loopback::kNoSocket) continue;
    Serve(client);
    loopback::Close(client);
  }
}

void FakeRfc2217Server::Serve(loopback::Socket client) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    dropRequested_ = false;
    state_ = State::Data;
    incoming_.clear();
  }
  connected_.store(true);
  while (!stop_.load()) {
    Bytes pending;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (dropRequested_) break;
      const Clock::time_point now = Clock::now();
      TakeArrived(now);
      TakeFromLine();
      // What is due goes out, the rest keeps its place in line.
      while (!outgoing_.empty() && outgoing_.front().first <= now) {
        pending.insert(pending.end(), outgoing_.front().second.begin(),
                       outgoing_.front().second.end());
        outgoing_.pop_front();
      }
    }
    // The bytes are sent outside the lock, so the test's calls are not held up by the socket.
    std::size_t sent = 0;
    while (sent < pending.size() && !stop_.load()) {
      const long n = loopback::Send(client, pending.data() + sent, pending.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        bytesSent_.fetch_add(static_cast<std::size_t>(n));
      } else if (n < 0) {
        break;
      } else {
        // The client reads nothing now: keep what is left for later, and go on reading.
        std::lock_guard<std::mutex> guard(mutex_);
        // The unsent rest goes back to the front with the epoch as its due time. It is then due at
        // once on the next pass and still goes out before later chunks.
        outgoing_.emplace_front(Clock::time_point{},
                                Bytes(pending.begin() + static_cast<long>(sent), pending.end()));
        break;
      }
    }

    // The 2 ms wait for client bytes also paces the loop.
    if (!loopback::Readable(client, 2)) continue;
    std::uint8_t buffer[4096];
    const long n = loopback::Receive(client, buffer, sizeof buffer);
    if (n == 0) break;
    if (n == loopback::kNothingYet) continue;
    if (n < 0) break;
    std::lock_guard<std::mutex> guard(mutex_);
    // A chunk is stamped with delay_ and handled at once if it is already due, so with no delay a
    // request is answered within the same pass.
    incoming_.emplace_back(Clock::now() + delay_, Bytes(buffer, buffer + n));
    TakeArrived(Clock::now());
  }
  connected_.store(false);
}

// A request is recorded and its answer queued as soon as it arrives, so that what a test queues
// after seeing the request goes out after the answer.
void FakeRfc2217Server::TakeArrived(Clock::time_point now) {
  // Data bytes parsed from a chunk, found by how much data_ grew, are written to the line. With
  // silent set, requests and data are still recorded, but the replies are thrown away.
  while (!incoming_.empty() && incoming_.front().first <= now) {
    const Bytes chunk = std::move(incoming_.front().second);
    incoming_.pop_front();
    raw_.insert(raw_.end(), chunk.begin(), chunk.end());
    Bytes reply;
    const std::size_t dataBefore = data_.size();
    for (std::uint8_t byte : chunk) Parse(byte, &reply);
    if (behaviour_.line != nullptr && data_.size() > dataBefore) {
      behaviour_.line->Write(Bytes(data_.begin() + static_cast<long>(dataBefore), data_.end()));
    }
    if (!behaviour_.silent) Post(std::move(reply));
  }
}

void FakeRfc2217Server::TakeFromLine() {
  if (behaviour_.line == nullptr) return;
  Bytes data;
  Bytes errors;
  behaviour_.line->Read(&data, &errors);
  Bytes out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    constexpr std::uint8_t kParityAndFraming = 0x04 | 0x08;
    // 0x04 and 0x08 are the parity-error and framing-error bits. A byte that came with an error is
    // preceded by a NOTIFY-LINESTATE (106) carrying only the bits the client enabled, and only
    // when it enabled one of them. A data 0xFF is doubled.
    if (i < errors.size() && errors[i] != 0 && (lineStateMask_ & kParityAndFraming) != 0) {
      out.insert(out.end(),
                 {kIac, kSb, kComPort, 106,
                  static_cast<std::uint8_t>(lineStateMask_ & kParityAndFraming), kIac, kSe});
    }
    out.push_back(data[i]);
    if (data[i] == kIac) out.push_back(kIac);
  }
  Post(std::move(out));
}

void FakeRfc2217Server::Parse(std::uint8_t byte, Bytes* reply) {
  // After IAC, a second IAC is a data 0xFF, and 251 to 254 wait for an option byte. SB starts
  // collecting a subnegotiation, and any other command is dropped.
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
    case State::Verb: {
      state_ = State::Data;
      negotiations_.push_back({kIac, verb_, byte});
      // WILL COM-PORT-OPTION gets DO or DONT according to agreeComPort, and any other WILL gets
      // DO. DO for options 0 to 3 gets WILL, any other DO or any DONT gets WONT, and WONT gets no
      // reply.
      if (verb_ == kWill && byte == kComPort) {
        reply->insert(reply->end(), {kIac, behaviour_.agreeComPort ? kDo : kDont, kComPort});
      } else if (verb_ == kWill) {
        reply->insert(reply->end(), {kIac, kDo, byte});
      } else if (verb_ == kDo && byte <= 3) {
        reply->insert(reply->end(), {kIac, kWill, byte});
      } else if (verb_ == kDo || verb_ == kDont) {
        reply->insert(reply->end(), {kIac, kWont, byte});
      }
      return;
    }
    case State::Sb:
      if (byte == kIac) {
        state_ = State::SbIac;
      } else {
        sb_.push_back(byte);
      }
      return;
    case State::SbIac:
      // Inside a subnegotiation, IAC IAC is a literal 0xFF. IAC SE ends it and, when it holds
      // COM-PORT-OPTION and a code, the request is recorded and answered. Any other byte after IAC
      // ends the subnegotiation without a request.
      if (byte == kIac) {
        sb_.push_back(kIac);
        state_ = State::Sb;
        return;
      }
      state_ = State::Data;
      if (byte == kSe && sb_.size() >= 2 && sb_[0] == kComPort) {
        const ComRequest request{sb_[1], Bytes(sb_.begin() + 2, sb_.end())};
        requests_.push_back(request);
        Answer(request, reply);
      }
      return;
  }
}

// Answers as ser2net 4 does: the command plus 100 with the value in force, which is the value
// asked for (or, for a query, the server's own).
void FakeRfc2217Server::Answer(const ComRequest& request, Bytes* reply) {
  // Code 10 sets the mask that TakeFromLine uses, and a code 12 purge with value 1 or 3 empties
  // the line. Both happen even when the code is in unanswered.
  if (request.code == 10 && !request.value.empty()) lineStateMask_ = request.value[0];
  ServedLine* line = behaviour_.line;
  if (line != nullptr && request.code == 12 && !request.value.empty() &&
      (request.value[0] == 1 || request.value[0] == 3)) {
    line->PurgeReceived();
  }
  if (behaviour_.unanswered.count(request.code) != 0) return;
  const auto before = behaviour_.sendBefore.find(request.code);
  if (before != behaviour_.sendBefore.end()) {
    reply->insert(reply->end(), before->second.begin(), before->second.end());
  }
  Bytes value = request.value;
  const auto forced = behaviour_.answerWith.find(request.code);
  if (forced != behaviour_.answerWith.end()) {
    value = forced->second;
  } else if (line != nullptr && request.code >= 1 && request.code <= 4) {
    value = line->Apply(request.code, request.value);
  } else if (std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; })) {
    // A query: 9600 None 8 1.
    static const std::map<std::uint8_t, Bytes> kInForce = {
        {1, {0, 0, 0x25, 0x80}}, {2, {8}}, {3, {1}}, {4, {1}}};
    const auto known = kInForce.find(request.code);
    if (known != kInForce.end()) value = known->second;
  }
  if (request.code == 10) {  // SET-LINESTATE-MASK: ser2net answers with a line state
    reply->insert(reply->end(), {kIac, kSb, kComPort, 106, 0, kIac, kSe});
    return;
  }
  // For example, code 1 is answered IAC SB 44 101, then the value with any 0xFF doubled, then IAC
  // SE.
  reply->insert(reply->end(), {kIac, kSb, kComPort, static_cast<std::uint8_t>(request.code + 100)});
  for (std::uint8_t b : value) {
    reply->push_back(b);
    if (b == kIac) reply->push_back(kIac);
  }
  reply->insert(reply->end(), {kIac, kSe});
}

}  // namespace test_support
