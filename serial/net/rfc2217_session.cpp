#include "serial/net/rfc2217_session.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "serial/platform/wait_abort.h"

using namespace tavrel::serial::net;
using namespace tavrel::serial::platform;

namespace tavrel::serial::net::rfc2217 {
namespace {

using Clock = Session::Clock;

// How long one look at the socket lasts while a call waits for the server: short, so that an
// answer taken in by the other thread ends the wait soon after.
constexpr int kWaitSliceMs = 5;
constexpr std::size_t kReadChunk = 4096;
// One pump reads no more than this, so that a flood cannot keep a call in it.
constexpr std::size_t kMaxReadPerPump = 64 * 1024;
// Requests of one kind the server has left unanswered are forgotten beyond this many.
constexpr std::size_t kMaxWaitingPerKind = 16;
constexpr std::size_t kMaxNotes = 8;

int MsBetween(Clock::time_point from, Clock::time_point to) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max()));
}

// "4.5 s", or "4 s" for whole seconds.
std::string Seconds(int ms) {
  char text[32];
  if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "%d s", ms / 1000);
  } else {
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
  }
  return text;
}

// The platform's parity codes (0 none, 1 odd, 2 even, 3 mark, 4 space) are RFC 2217's minus one.
std::uint32_t ParityCode(std::int32_t parity) { return static_cast<std::uint32_t>(parity) + 1; }

std::uint32_t StopCode(std::int32_t stopBits) {
  switch (stopBits) {
    case kOneStopBit:
      return static_cast<std::uint32_t>(StopSize::One);
    case kOne5StopBits:
      return static_cast<std::uint32_t>(StopSize::OneAndHalf);
    default:
      return static_cast<std::uint32_t>(StopSize::Two);
  }
}

bool StopBitsOf(std::uint32_t code, std::int32_t* stopBits) {
  switch (code) {
    case static_cast<std::uint32_t>(StopSize::One):
      *stopBits = kOneStopBit;
      return true;
    case static_cast<std::uint32_t>(StopSize::OneAndHalf):
      *stopBits = kOne5StopBits;
      return true;
    case static_cast<std::uint32_t>(StopSize::Two):
      *stopBits = kTwoStopBits;
      return true;
    default:
      return false;
  }
}

bool ValidLine(const DeviceLine& line) {
  return line.baudRate > 0 && line.byteSize >= 5 && line.byteSize <= 8 && line.parity >= 0 &&
         line.parity <= 4 &&
         (line.stopBits == kOneStopBit || line.stopBits == kOne5StopBits ||
          line.stopBits == kTwoStopBits);
}

// A valid line in RFC 2217's codes, one per settings kind (baud rate, data size, parity, stop
// size).
std::array<std::uint32_t, 4> LineCodes(const DeviceLine& line) {
  return {static_cast<std::uint32_t>(line.baudRate), static_cast<std::uint32_t>(line.byteSize),
          ParityCode(line.parity), StopCode(line.stopBits)};
}

const char* const kKindNames[] = {"baud rate", "data size",   "parity",
                                  "stop size", "break state", "purge"};

// A setting's value as users read it: kind is an index into kKindNames.
std::string ValueText(int kind, std::uint32_t value) {
  static const char* const kParities[] = {"none", "odd", "even", "mark", "space"};
  static const char* const kStops[] = {"1", "2", "1.5"};
  const std::string name = kKindNames[kind];
  if (name == "parity" && value >= 1 && value <= 5) return kParities[value - 1];
  if (name == "stop size" && value >= 1 && value <= 3) return kStops[value - 1];
  return std::to_string(value);
}

}  // namespace

Session::Session(std::unique_ptr<Transport> transport, std::string url, DeviceKind kind)
    : transport_(std::move(transport)), url_(std::move(url)), deviceKind_(kind) {}

Session::~Session() = default;

// ---- Under the mutex ---------------------------------------------------------------------------

void Session::Pump() {
  if (dropped_) return;
  std::uint8_t chunk[kReadChunk];
  for (std::size_t total = 0; total < kMaxReadPerPump;) {
    int error = 0;
    const long n = transport_->Receive(chunk, sizeof chunk, &error);
    if (n < 0) {
      Drop(error);
      return;
    }
    if (n == 0) break;
    heardFromServer_ = true;
    FeedBytes(chunk, static_cast<std::size_t>(n));
    total += static_cast<std::size_t>(n);
  }
  if (dropped_) return;
  if (client_.ComPortOptionWithdrawn()) {
    // Settings asked from now on would go unapplied, and the scan would go on at settings
    // nobody put in force.
    Lose(FailureKind::Gone,
         "The server withdrew RFC 2217 port control (COM-PORT-OPTION) after agreeing to it, so "
         "it no longer takes line settings");
    return;
  }

  const std::size_t pending = client_.PendingData();
  if (pending > kMaxPendingData) {
    std::uint8_t scratch[1024];
    for (std::size_t excess = pending - kMaxPendingData; excess > 0;) {
      excess -= client_.TakeData(scratch, nullptr, std::min(excess, sizeof scratch));
    }
    Note("Data came faster than it was read; the oldest was dropped.");
  }

  const std::vector<std::uint8_t> replies = client_.TakeReplies();
  if (unsentControl_ + replies.size() <= kMaxUnsentControl) Queue(replies, false);

  if (client_.OutputSuspended() != suspended_) {
    suspended_ = !suspended_;
    suspendedSince_ = Clock::now();
  }
  Flush();
}

// Answers are paired with the requests they answer, oldest first, so the stream is fed a byte at
// a time while a request waits: two answers of one kind in one read are then told apart, and a
// purge's answer falls between the data that came before it and the data after.
void Session::FeedBytes(const std::uint8_t* bytes, std::size_t n) {
  bool waiting = false;
  for (const KindState& s : kinds_) waiting = waiting || !s.waiting.empty();
  const std::size_t step = waiting ? 1 : n;
  for (std::size_t i = 0; i < n && !dropped_; i += step) {
    const std::uint64_t before = client_.Generation();
    client_.Feed(bytes + i, std::min(step, n - i));
    if (client_.Generation() == before) continue;
    const Answers& a = client_.answers();
    const std::pair<const Answer<std::uint8_t>*, Kind> small[] = {{&a.dataSize, kDataSize},
                                                                  {&a.parity, kParity},
                                                                  {&a.stopSize, kStopSize},
                                                                  {&a.control, kControl},
                                                                  {&a.purge, kPurge}};
    if (a.baudRate.generation > before && a.baudRate.value) TakeAnswer(kBaud, *a.baudRate.value);
    for (const auto& [answer, kind] : small) {
      if (answer->generation > before && answer->value) TakeAnswer(kind, *answer->value);
    }
  }
}

// Which request an answer belongs to. The server answers in the order it was asked, but may skip
// a request for good (a query of the value in force, a setting it cannot carry out) or answer it
// after its wait has ended; so the queue holds withdrawn requests (waits ended) ahead of awaited
// ones, and an answer is one of these:
//   - the awaited request's, when it carries the value that request asked for and no withdrawn
//     request ahead of it asked for that value too: the withdrawn ones were skipped;
//   - else a withdrawn request's late answer, when one is ahead: the one that asked for this
//     value if any did (those before it were skipped), else the oldest. It confirms nothing;
//   - else the awaited request's, with another value than asked: the server changed it;
//   - else no request's: the server says unasked what is in force.
void Session::TakeAnswer(Kind kind, std::uint32_t value) {
  KindState& s = kinds_[kind];
  s.expected = true;
  s.known = true;
  s.value = value;
  std::deque<Request>& q = s.waiting;
  const auto awaited =
      std::find_if(q.begin(), q.end(), [](const Request& r) { return !r.withdrawn; });
  const auto sameAsked =
      std::find_if(q.begin(), awaited, [value](const Request& r) { return r.asked == value; });
  if (awaited != q.end() && awaited->asked == value && sameAsked == awaited) {
    const Request request = *awaited;
    q.erase(q.begin(), awaited + 1);
    Confirm(kind, request, value);
    return;
  }
  if (awaited != q.begin()) {
    const auto late = sameAsked != awaited ? sameAsked : q.begin();
    s.answeredTicket = late->ticket;
    s.answeredValue = value;
    q.erase(q.begin(), late + 1);
    return;
  }
  if (awaited != q.end()) {
    const Request request = *awaited;
    q.erase(awaited);
    Confirm(kind, request, value);
  }
}

void Session::Confirm(Kind kind, const Request& request, std::uint32_t value) {
  KindState& s = kinds_[kind];
  const Clock::time_point now = Clock::now();
  s.answeredTicket = request.ticket;
  s.answeredValue = value;
  s.answeredAt = now;
  const bool receive = request.asked == static_cast<std::uint32_t>(PurgeWhat::Receive) ||
                       request.asked == static_cast<std::uint32_t>(PurgeWhat::Both);
  if ((kind <= kStopSize && request.asked != 0) || (kind == kPurge && receive)) {
    // Everything before this answer left the server before the change took effect there: at the
    // settings before, or before the purge. A local device's purge at the switch drops it too.
    client_.DiscardData();
    if (kind == kPurge && request.ticket >= holdTicket_) holdTicket_ = 0;
  }
  if (request.timed) {
    const int sample = MsBetween(request.sentAt, now);
    if (sample > kLongestRoundTripMs) {
      TooSlow(sample);
      return;
    }
    samples_[sampleCount_ % samples_.size()] = sample;
    ++sampleCount_;
    const std::size_t count = std::min(sampleCount_, samples_.size());
    roundTripMs_.store(*std::max_element(samples_.begin(), samples_.begin() + count));
  }
}

void Session::Withdraw(const Tickets& tickets) {
  for (int k = 0; k < kKinds; ++k) {
    if (tickets[k] == 0) continue;
    for (Request& r : kinds_[k].waiting) {
      if (r.ticket == tickets[k]) r.withdrawn = true;
    }
  }
}

void Session::WithdrawAll(Kind kind) {
  for (Request& r : kinds_[kind].waiting) r.withdrawn = true;
}

void Session::Queue(const std::vector<std::uint8_t>& bytes, bool data) {
  if (dropped_ || bytes.empty()) return;
  if (out_.empty() || out_.back().data != data) out_.push_back(Segment{{}, 0, data});
  out_.back().bytes.insert(out_.back().bytes.end(), bytes.begin(), bytes.end());
  (data ? unsentData_ : unsentControl_) += bytes.size();
}

void Session::Flush() {
  while (!out_.empty() && !dropped_) {
    Segment& s = out_.front();
    int error = 0;
    const long n = transport_->Send(s.bytes.data() + s.sent, s.bytes.size() - s.sent, &error);
    if (n < 0) {
      Drop(error);
      return;
    }
    if (n == 0) return;
    s.sent += static_cast<std::size_t>(n);
    (s.data ? unsentData_ : unsentControl_) -= static_cast<std::size_t>(n);
    if (s.sent == s.bytes.size()) out_.pop_front();
  }
}

std::uint64_t Session::Ask(Kind kind, const std::vector<std::uint8_t>& request, std::uint32_t asked,
                           bool timed) {
  KindState& s = kinds_[kind];
  if (s.waiting.size() >= kMaxWaitingPerKind) s.waiting.pop_front();
  const Request r{nextTicket_++, asked, Clock::now(), timed};
  s.waiting.push_back(r);
  s.lastTicket = r.ticket;
  Queue(request, false);
  return r.ticket;
}

Session::Tickets Session::AskLine(const std::array<std::uint32_t, 4>& codes, bool timed) {
  Tickets tickets{};
  tickets[kBaud] = Ask(kBaud, SetBaudRate(codes[kBaud]), codes[kBaud], timed);
  tickets[kDataSize] = Ask(kDataSize, SetDataSize(static_cast<std::uint8_t>(codes[kDataSize])),
                           codes[kDataSize], timed);
  tickets[kParity] =
      Ask(kParity, SetParity(static_cast<Parity>(codes[kParity])), codes[kParity], timed);
  tickets[kStopSize] =
      Ask(kStopSize, SetStopSize(static_cast<StopSize>(codes[kStopSize])), codes[kStopSize], timed);
  return tickets;
}

void Session::DropUnsentData() {
  for (auto it = out_.begin(); it != out_.end();) {
    if (!it->data) {
      ++it;
      continue;
    }
    // A segment that has begun to go keeps the rest of its last byte: half of a doubled 0xFF
    // would make the server take the next byte as a Telnet command.
    std::size_t end = 0;
    while (end < it->sent) end += it->bytes[end] == kIac ? 2 : 1;
    unsentData_ -= it->bytes.size() - end;
    it->bytes.resize(end);
    it = it->sent == it->bytes.size() ? out_.erase(it) : std::next(it);
  }
}

void Session::CheckHold(Clock::time_point now) {
  if (!Holding() || now < holdUntil_) return;
  KindState& purge = kinds_[kPurge];
  for (Request& r : purge.waiting) {
    if (r.ticket == holdTicket_) r.withdrawn = true;
  }
  holdTicket_ = 0;
  if (purge.known && purge.expected) {
    Unanswered("a receive purge", holdMs_);
    return;
  }
  purge.expected = false;
  Note("The server does not confirm purges; data it sent before a purge may still be read.");
}

void Session::Drop(int error) {
  dropped_ = true;
  out_.clear();
  unsentData_ = unsentControl_ = 0;
  holdTicket_ = 0;
  failure_ = {FailureKind::Gone, error,
              error == 0 ? "The server closed the connection" : transport_->ErrorText(error), url_};
}

void Session::Lose(FailureKind kind, const std::string& text) {
  dropped_ = true;
  out_.clear();
  unsentData_ = unsentControl_ = 0;
  holdTicket_ = 0;
  failure_ = {kind, 0, text, url_};
}

void Session::TooSlow(int roundTripMs) {
  Lose(FailureKind::TimedOut, "The network round trip of " + Seconds(roundTripMs) +
                                  " is longer than " + Seconds(kLongestRoundTripMs) +
                                  ", the most the scan can wait");
}

void Session::Unanswered(const std::string& what, int waitedMs) {
  Lose(FailureKind::TimedOut,
       "The server, which has answered such requests, left " + what + " unanswered for " +
           Seconds(waitedMs) + ": the network round trip is longer than " +
           Seconds(kLongestRoundTripMs) +
           ", the most the scan can wait, or the server has stopped answering");
}

void Session::Note(const std::string& text) {
  if (std::find(notes_.begin(), notes_.end(), text) != notes_.end()) return;
  if (notes_.size() >= kMaxNotes) return;
  notes_.push_back(text);
  if (failure_.kind != FailureKind::None) return;
  std::string all;
  for (const std::string& note : notes_) all += (all.empty() ? "" : " ") + note;
  failure_ = {FailureKind::None, 0, all, url_};
}

void Session::Fail(FailureKind kind, const std::string& text) { failure_ = {kind, 0, text, url_}; }

DeviceLine Session::LineInForce() const {
  DeviceLine line;  // what nothing known leaves: 9600 and the defaults below
  line.baudRate = 9600;
  line.parity = 0;
  line.byteSize = 8;
  line.stopBits = kOneStopBit;
  // A field whose last request has its answer takes the server's word; one still waiting takes
  // what was asked.
  auto unanswered = [this](Kind kind) {
    return askedAny_ && kinds_[kind].answeredTicket < kinds_[kind].lastTicket;
  };
  const KindState& baud = kinds_[kBaud];
  if (unanswered(kBaud)) {
    line.baudRate = asked_.baudRate;
  } else if (baud.known && baud.value > 0 &&
             baud.value <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    line.baudRate = static_cast<std::int32_t>(baud.value);
  }
  const KindState& size = kinds_[kDataSize];
  if (unanswered(kDataSize)) {
    line.byteSize = asked_.byteSize;
  } else if (size.known && size.value >= 5 && size.value <= 8) {
    line.byteSize = static_cast<std::int32_t>(size.value);
  }
  const KindState& parity = kinds_[kParity];
  if (unanswered(kParity)) {
    line.parity = asked_.parity;
  } else if (parity.known && parity.value >= 1 && parity.value <= 5) {
    line.parity = static_cast<std::int32_t>(parity.value) - 1;
  }
  const KindState& stop = kinds_[kStopSize];
  if (unanswered(kStopSize)) {
    line.stopBits = asked_.stopBits;
  } else if (stop.known) {
    StopBitsOf(stop.value, &line.stopBits);
  }
  return line;
}

int Session::RoundTripEstimateMs() const {
  const int measured = roundTripMs_.load();
  if (measured >= 0) return measured;
  return std::max(agreementMs_.load(), kUnknownRoundTripMs);
}

int Session::AnswerWaitMs(const Tickets& tickets) const {
  if (AlwaysAnswered(tickets)) return kLongestRoundTripMs + kAnswerMarginMs;
  // Before anything is measured the estimate is the agreement's time, which may be longer than
  // the longest round trip: waiting that long still brings the answer, whose round trip then
  // says whether the link is too slow, rather than a guess going on unchecked.
  return std::min(kAnswerWaitMs + 2 * RoundTripEstimateMs(), kAgreeWaitMs);
}

template <typename Done>
Session::Waited Session::WaitFor(int ms, Done done) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (done()) return Waited::Done;
    }
    if (WaitAborted()) return Waited::Aborted;
    const Clock::time_point now = Clock::now();
    if (now >= until) return Waited::TimedOut;
    transport_->Wait(std::clamp(MsBetween(now, until), 1, kWaitSliceMs), false);
  }
}

// ---- The device operations -------------------------------------------------------------------

bool Session::Open(Failure* failure) {
  const Clock::time_point startedAt = Clock::now();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    Queue(client_.Start(), false);
    Flush();
  }
  const Waited agreement = WaitFor(kAgreeWaitMs, [this, startedAt] {
    Pump();
    if (client_.ComPortOptionAgreed() && agreementMs_.load() < 0) {
      // One round trip, plus whatever a busy server took to take the connection up.
      agreementMs_.store(MsBetween(startedAt, Clock::now()));
    }
    return dropped_ || client_.ComPortOptionAgreed() || client_.ServerRefusedComPortOption();
  });

  Tickets tickets{};
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (agreement == Waited::Aborted) {
      Fail(FailureKind::Other, "The open was given up while waiting for the server to agree");
    } else if (!dropped_ && !client_.ComPortOptionAgreed()) {
      if (client_.ServerRefusedComPortOption()) {
        Fail(FailureKind::Unsupported,
             "The server refuses RFC 2217 port control (COM-PORT-OPTION), so it cannot take "
             "line settings");
      } else if (!heardFromServer_) {
        Fail(FailureKind::TimedOut,
             "The server did not agree to RFC 2217 port control (COM-PORT-OPTION) within " +
                 Seconds(kAgreeWaitMs) +
                 ": it took the connection but has sent nothing since (a server that serves "
                 "one client at a time may still be busy with another); is it a Telnet RFC 2217 "
                 "port?");
      } else {
        Fail(FailureKind::TimedOut,
             "The server did not agree to RFC 2217 port control (COM-PORT-OPTION) within " +
                 Seconds(kAgreeWaitMs) + "; is it a Telnet RFC 2217 port?");
      }
    }
    if (agreement == Waited::Aborted || dropped_ || !client_.ComPortOptionAgreed()) {
      *failure = failure_;
      return false;
    }
    // Line-state notifications of the errors that damage data bytes are how received bytes get
    // their error marks; a server that sends none leaves every byte unmarked.
    Queue(SetLineStateMask(kLineDataErrors), false);
    tickets[kBaud] = Ask(kBaud, QueryBaudRate(), 0, true);
    tickets[kDataSize] = Ask(kDataSize, QueryDataSize(), 0, true);
    tickets[kParity] = Ask(kParity, QueryParity(), 0, true);
    tickets[kStopSize] = Ask(kStopSize, QueryStopSize(), 0, true);
    Flush();
  }
  const Waited queries = WaitForAnswers(tickets);

  std::lock_guard<std::mutex> guard(mutex_);
  if (queries == Waited::Aborted) {
    Withdraw(tickets);
    Fail(FailureKind::Other, "The open was given up while waiting for the server's settings");
  }
  if (queries == Waited::Aborted || dropped_) {
    *failure = failure_;
    return false;
  }
  // A query left unanswered says nothing of the settings: some servers answer every setting
  // but no query, so the kind is still waited for when it is set.
  std::string silent;
  for (int k = kBaud; k <= kStopSize; ++k) {
    if (kinds_[k].answeredTicket < tickets[k]) {
      silent += std::string(silent.empty() ? "" : ", ") + kKindNames[k];
    }
  }
  Withdraw(tickets);
  if (!silent.empty()) Note("The server did not say which " + silent + " is in force.");
  if (!client_.BinaryAgreed()) {
    Note("The server has not agreed to binary transmission both ways; bytes may be altered.");
  }
  return true;
}

bool Session::AnswersIn(const Tickets& tickets, bool all) const {
  for (int k = 0; k < kKinds; ++k) {
    if (tickets[k] != 0 && (all || kinds_[k].expected) && kinds_[k].answeredTicket < tickets[k]) {
      return false;
    }
  }
  return true;
}

bool Session::AlwaysAnswered(const Tickets& tickets) const {
  for (int k = 0; k < kKinds; ++k) {
    if (tickets[k] != 0 && kinds_[k].known && kinds_[k].expected) return true;
  }
  return false;
}

bool Session::NoneAnswered(const Tickets& tickets) const {
  for (int k = 0; k < kKinds; ++k) {
    if (tickets[k] != 0 && kinds_[k].answeredTicket >= tickets[k]) return false;
  }
  return true;
}

Session::Waited Session::WaitForAnswers(const Tickets& tickets) {
  int waitMs = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    waitMs = AnswerWaitMs(tickets);
  }
  const Waited waited = WaitFor(waitMs, [&] {
    Pump();
    if (dropped_ || AnswersIn(tickets, false)) return true;
    // Once one answer of the batch is in, the rest are due with it: one still missing a little
    // later was skipped, and waiting on to the longest round trip would not bring it.
    Clock::time_point latest{};
    for (int k = 0; k < kKinds; ++k) {
      if (tickets[k] != 0 && kinds_[k].answeredTicket >= tickets[k]) {
        latest = std::max(latest, kinds_[k].answeredAt);
      }
    }
    return latest != Clock::time_point{} &&
           Clock::now() - latest >= std::chrono::milliseconds(kBatchGraceMs);
  });
  if (waited == Waited::Aborted) return waited;
  // Kinds the server has left unanswered before are not waited for in full, but an answer that
  // comes with the others still counts.
  const int roundTrip = roundTripMs_.load();
  const int graceMs = roundTrip < 0 ? 0 : std::clamp(2 * roundTrip + 20, 20, kBatchGraceMs);
  const Waited grace = WaitFor(graceMs, [&] {
    Pump();
    return dropped_ || AnswersIn(tickets, true);
  });
  return grace == Waited::Aborted ? grace : Waited::Done;
}

bool Session::GetLine(DeviceLine* line) {
  std::lock_guard<std::mutex> guard(mutex_);
  Pump();
  if (dropped_) return false;
  *line = LineInForce();
  return true;
}

bool Session::SetLine(const DeviceLine& line) {
  Tickets tickets{};
  DeviceLine previous;
  std::array<std::uint32_t, 4> wanted{};
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!ValidLine(line)) {
      Fail(FailureKind::Unsupported, "No serial line can take these settings");
      return false;
    }
    Pump();
    if (dropped_) return false;
    previous = LineInForce();
    // Requests nobody waits for any more (the settings put back after a refusal) confirm
    // nothing from here on: their answers must not be taken for these.
    for (Kind kind : {kBaud, kDataSize, kParity, kStopSize}) WithdrawAll(kind);
    wanted = LineCodes(line);
    tickets = AskLine(wanted, true);
    asked_ = line;
    askedAny_ = true;
    Flush();
    if (dropped_) return false;
  }
  const Waited waited = WaitForAnswers(tickets);

  std::lock_guard<std::mutex> guard(mutex_);
  if (dropped_) return false;
  if (waited == Waited::Aborted) {
    // The caller has given up on the port: the settings went out, and whatever the server says
    // to them now is late.
    Withdraw(tickets);
    return true;
  }
  if (NoneAnswered(tickets) && AlwaysAnswered(tickets)) {
    Unanswered("the line settings", AnswerWaitMs(tickets));
    return false;
  }
  std::string changed;
  std::string silent;
  for (int k = kBaud; k <= kStopSize; ++k) {
    KindState& s = kinds_[k];
    if (s.answeredTicket < tickets[k]) {
      s.expected = false;
      silent += std::string(silent.empty() ? "" : ", ") + kKindNames[k] + " (" +
                ValueText(k, wanted[k]) + ")";
    } else if (s.answeredTicket == tickets[k] && s.answeredValue != wanted[k]) {
      changed += std::string(changed.empty() ? "" : ", ") + kKindNames[k] + " " +
                 ValueText(k, s.answeredValue) + " instead of " + ValueText(k, wanted[k]);
    }
  }
  // Their waits are over: an answer that comes now is late, and is taken for no other request.
  Withdraw(tickets);
  if (!changed.empty()) {
    // As a local device keeps its old settings when it cannot take new ones.
    AskLine(LineCodes(previous), false);
    asked_ = previous;
    Flush();
    Fail(FailureKind::Unsupported,
         "The server cannot take these line settings: it set the " + changed);
    return false;
  }
  if (!silent.empty()) Note("The server has not confirmed the " + silent + ".");
  return true;
}

bool Session::Purge(bool rx, bool tx) {
  std::lock_guard<std::mutex> guard(mutex_);
  Pump();
  if (dropped_) return false;
  if (!rx && !tx) return true;
  if (rx) client_.DiscardData();
  if (tx) DropUnsentData();
  const PurgeWhat what = rx && tx ? PurgeWhat::Both : rx ? PurgeWhat::Receive : PurgeWhat::Transmit;
  const std::uint64_t ticket =
      Ask(kPurge, PurgeData(what), static_cast<std::uint32_t>(what), false);
  if (rx && kinds_[kPurge].expected) {
    Tickets purge{};
    purge[kPurge] = ticket;
    holdMs_ = AnswerWaitMs(purge);
    holdTicket_ = ticket;
    holdUntil_ = Clock::now() + std::chrono::milliseconds(holdMs_);
  }
  Flush();
  return !dropped_;
}

bool Session::SetBreak(bool on) {
  std::lock_guard<std::mutex> guard(mutex_);
  Pump();
  if (dropped_) return false;
  // Not waited for: the caller holds the port while the break lasts, and servers answer a
  // break request unreliably (ser2net answers the end of a break with "on").
  Ask(kControl, rfc2217::SetBreak(on), on ? kControlBreakOn : kControlBreakOff, false);
  Flush();
  return !dropped_;
}

bool Session::Status(DeviceStatus* status) {
  std::lock_guard<std::mutex> guard(mutex_);
  Pump();
  CheckHold(Clock::now());
  if (dropped_) return false;
  const std::size_t pending = Holding() ? 0 : client_.PendingData();
  status->inQueue = static_cast<std::uint32_t>(std::min<std::size_t>(pending, UINT32_MAX));
  status->outQueue = static_cast<std::uint32_t>(std::min<std::size_t>(unsentData_, UINT32_MAX));
  status->writeUnfinished = false;
  return true;
}

int Session::Read(std::uint8_t* buffer, int maxCount, std::uint8_t* errors) {
  if (maxCount < 0) return -1;
  if (maxCount == 0) return 0;
  std::lock_guard<std::mutex> guard(mutex_);
  if (client_.PendingData() == 0) Pump();
  CheckHold(Clock::now());
  if (!Holding()) {
    const std::size_t n = client_.TakeData(buffer, errors, static_cast<std::size_t>(maxCount));
    if (n > 0) return static_cast<int>(n);
  }
  return dropped_ ? -1 : 0;
}

int Session::Write(const std::uint8_t* data, int count) {
  if (count < 0) return -1;
  if (count == 0) return 0;
  for (int attempt = 0;; ++attempt) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      Pump();
      if (dropped_) return -1;
      const bool held = suspended_ && MsBetween(suspendedSince_, Clock::now()) < kMaxSuspendMs;
      const std::size_t room =
          held || unsentData_ >= kMaxUnsentData ? 0 : kMaxUnsentData - unsentData_;
      const std::size_t take = std::min(static_cast<std::size_t>(count), room);
      if (take > 0) {
        std::vector<std::uint8_t> encoded;
        EncodeData(data, take, &encoded);
        Queue(encoded, true);
        Flush();
        return dropped_ ? -1 : static_cast<int>(take);
      }
    }
    // The I/O thread must not wait; a direct write is given a little time for room to appear.
    if (deviceKind_ == DeviceKind::Buffered || attempt > 0) return 0;
    transport_->Wait(10, true);
  }
}

bool Session::WaitInput(int timeoutMs) {
  bool ready = false;
  WaitFor(timeoutMs, [&] {
    Pump();
    CheckHold(Clock::now());
    ready = !Holding() && client_.PendingData() > 0;
    return ready || dropped_;
  });
  return ready;
}

int Session::InputLatencyMs() const { return RoundTripEstimateMs() + kServerDeviceLatencyMs; }

Failure Session::LastFailure() {
  std::lock_guard<std::mutex> guard(mutex_);
  return failure_;
}

}  // namespace tavrel::serial::net::rfc2217
