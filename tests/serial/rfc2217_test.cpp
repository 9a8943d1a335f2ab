// The RFC 2217 client against recorded server byte streams: what it answers, what it sends for
// each setting, what it reads out of the server's answers, and which data bytes it marks.
#include "serial/net/rfc2217.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rfc = tavrel::serial::net::rfc2217;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t IAC = rfc::kIac;
constexpr std::uint8_t WILL = rfc::kWill;
constexpr std::uint8_t WONT = rfc::kWont;
constexpr std::uint8_t DO = rfc::kDo;
constexpr std::uint8_t DONT = rfc::kDont;
constexpr std::uint8_t SB = rfc::kSb;
constexpr std::uint8_t SE = rfc::kSe;
constexpr std::uint8_t COM = rfc::kOptionComPort;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// What ser2net 4.3 sends on connect, before the client says anything (recorded on loopback).
const Bytes kSer2netHello = {IAC, WILL, 3,  IAC, DO,  3,    IAC, WILL, 1,  IAC, DONT,
                             1,   IAC,  DO, 0,   IAC, WILL, 0,   IAC,  DO, COM};

// The server side of a session in which every option we ask for is agreed.
const Bytes kAgreeAll = {IAC, DO, COM, IAC, DO, 0, IAC, DO, 3, IAC, WILL, 0, IAC, WILL, 3};

struct Received {
  Bytes data;
  Bytes marks;
  bool operator==(const Received&) const = default;
};

Received TakeAll(rfc::Rfc2217Client& client) {
  Received r;
  r.data.resize(client.PendingData());
  r.marks.resize(r.data.size());
  const std::size_t n = client.TakeData(r.data.data(), r.marks.data(), r.data.size());
  r.data.resize(n);
  r.marks.resize(n);
  return r;
}

void Feed(rfc::Rfc2217Client& client, const Bytes& bytes) {
  client.Feed(bytes.data(), bytes.size());
}

// A client that has sent Start() and heard the server agree; its replies are taken.
rfc::Rfc2217Client Agreed() {
  rfc::Rfc2217Client client;
  client.Start();
  Feed(client, kAgreeAll);
  client.TakeReplies();
  return client;
}

Bytes ComPort(std::uint8_t code, Bytes value) {
  return Cat({{IAC, SB, COM, code}, value, {IAC, SE}});
}

// ---------------------------------------------------------------------------------------------
// Negotiation

TEST(Rfc2217Negotiation, StartOffersComPortAndBinaryAndAsksForBinaryAndSuppressGoAhead) {
  // Start answers with its own requests: WILL for COM-PORT-OPTION, binary (0) and
  // suppress-go-ahead (3), then DO for binary and suppress-go-ahead. That is fifteen bytes, five
  // three-byte commands.
  rfc::Rfc2217Client client;
  EXPECT_EQ(client.Start(),
            (Bytes{IAC, WILL, COM, IAC, WILL, 0, IAC, WILL, 3, IAC, DO, 0, IAC, DO, 3}));
  // After the first Start every option is already requested and waiting, so a second call has no
  // new bytes to produce.
  EXPECT_EQ(client.Start(), Bytes{}) << "a second Start asks again";
}

TEST(Rfc2217Negotiation, AnswersAreStateChangesOnly) {
  // One negotiation scenario. The server bytes are fed to a fresh client, and the exact reply
  // bytes and the three state flags are checked afterwards.
  struct Case {
    const char* name;
    bool start;     // the client sent Start() first
    Bytes server;   // what the server sends
    Bytes replies;  // what the client must answer
    bool comPort;   // ComPortOptionAgreed() afterwards
    bool refused;   // ServerRefusedComPortOption() afterwards
    bool binary;    // BinaryAgreed() afterwards
  };
  const Case cases[] = {
      {"server agrees to what we asked: nothing to answer", true, kAgreeAll, {}, true, false, true},
      {"server speaks first (ser2net): agree to ours, refuse echo",
       false,
       kSer2netHello,
       {IAC, DO, 3, IAC, WILL, 3, IAC, DONT, 1, IAC, WILL, 0, IAC, DO, 0, IAC, WILL, COM},
       true,
       false,
       true},
      {"ser2net's hello after our Start: only echo needs an answer",
       true,
       kSer2netHello,
       {IAC, DONT, 1},
       true,
       false,
       true},
      {"server refuses COM-PORT-OPTION", true, {IAC, DONT, COM}, {}, false, true, false},
      {"server withdraws COM-PORT-OPTION after agreeing",
       true,
       {IAC, DO, COM, IAC, DONT, COM},
       {IAC, WONT, COM},
       false,
       true,
       false},
      {"server agrees again after refusing",
       true,
       {IAC, DONT, COM, IAC, DO, COM},
       {IAC, WILL, COM},
       true,
       false,
       false},
      {"unknown options refused both ways",
       true,
       {IAC, DO, 24, IAC, WILL, 1, IAC, DO, 1, IAC, WILL, 31},
       {IAC, WONT, 24, IAC, DONT, 1, IAC, WONT, 1, IAC, DONT, 31},
       false,
       false,
       false},
      {"repeated agreement is not answered",
       true,
       Cat({kAgreeAll, kAgreeAll, {IAC, DO, COM, IAC, DO, COM}}),
       {},
       true,
       false,
       true},
      {"refusals of what is already off are not answered",
       true,
       {IAC, DONT, 24, IAC, WONT, 24, IAC, DONT, 1, IAC, WONT, 1},
       {},
       false,
       false,
       false},
      {"server turns binary off once: one answer",
       true,
       Cat({kAgreeAll, {IAC, WONT, 0, IAC, WONT, 0, IAC, DONT, 0, IAC, DONT, 0}}),
       {IAC, DONT, 0, IAC, WONT, 0},
       true,
       false,
       false},
      // RFC 1143 answers each request it refuses: the server is asking, not answering.
      {"a refused request repeated is refused again",
       true,
       {IAC, DO, 24, IAC, DO, 24},
       {IAC, WONT, 24, IAC, WONT, 24},
       false,
       false,
       false},
  };
  // Each case builds its own client, so option state from one scenario never carries into the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rfc::Rfc2217Client client;
    if (c.start) client.Start();
    Feed(client, c.server);
    // Replies are compared as one concatenated byte string, so their order matters as well as
    // their content.
    EXPECT_EQ(client.TakeReplies(), c.replies);
    EXPECT_EQ(client.ComPortOptionAgreed(), c.comPort);
    EXPECT_EQ(client.ServerRefusedComPortOption(), c.refused);
    EXPECT_EQ(client.BinaryAgreed(), c.binary);
    // Negotiation commands are consumed by the parser and never reach the data queue, in every
    // scenario.
    EXPECT_EQ(client.PendingData(), 0u);
  }
}

// The server agrees only to binary, and 'x' is plain data. COM-PORT-OPTION stays requested but
// unanswered, so both the agreed and the refused queries must report false.
TEST(Rfc2217Negotiation, NotConfirmedIsNeitherAgreedNorRefused) {
  rfc::Rfc2217Client client;
  client.Start();
  Feed(client, {IAC, DO, 0, 'x'});
  EXPECT_FALSE(client.ComPortOptionAgreed());
  EXPECT_FALSE(client.ServerRefusedComPortOption());
  // WantYes is the state between sending WILL and hearing the server's DO or DONT.
  EXPECT_EQ(client.Us(COM), rfc::OptionState::WantYes);
}

// Answering the ser2net hello already settles every option Start would ask for, so Start has
// nothing left to send.
TEST(Rfc2217Negotiation, StartAfterTheServerAgreedAsksForNothing) {
  rfc::Rfc2217Client client;
  Feed(client, kSer2netHello);
  client.TakeReplies();
  EXPECT_EQ(client.Start(), Bytes{});
}

// A server that agreed to the COM-PORT-OPTION and then says DONT (or WONT) has taken it back; a
// refusal before any agreement, or a WONT that only answers our refusal of the server's own WILL,
// has not.
TEST(Rfc2217Negotiation, WithdrawalOfTheComPortOptionIsToldApartFromARefusal) {
  // Each case gives the server bytes after Start and whether the client should report the option
  // as taken back.
  const struct {
    const char* name;
    Bytes server;
    bool withdrawn;
  } cases[] = {
      {"agreed, then DONT", {IAC, DO, COM, IAC, DONT, COM}, true},
      {"agreed, then WONT", {IAC, DO, COM, IAC, WONT, COM}, true},
      {"refused from the start", {IAC, DONT, COM}, false},
      {"agreed only", {IAC, DO, COM}, false},
      {"the server's own WILL refused, its WONT acknowledging that",
       {IAC, WILL, COM, IAC, DO, COM, IAC, WONT, COM},
       false},
      {"withdrawn, then agreed again", {IAC, DO, COM, IAC, DONT, COM, IAC, DO, COM}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rfc::Rfc2217Client client;
    client.Start();
    Feed(client, c.server);
    // The last case shows the withdrawn flag stays set even after the server agrees again.
    EXPECT_EQ(client.ComPortOptionWithdrawn(), c.withdrawn);
  }
}

// ---------------------------------------------------------------------------------------------
// Requests

TEST(Rfc2217Requests, ExactBytes) {
  // Each case pairs the bytes a request builder returns with the exact bytes expected on the wire.
  struct Case {
    const char* name;
    Bytes sent;
    Bytes expected;
  };
  // Baud values go out as four big-endian bytes: 4800 is 0x000012C0, and 115200 is 0x0001C200. In
  // 0x00FFFF10 each 0xFF byte is doubled, giving 00 FF FF FF FF 10. A query sends the same code
  // with a zero value, and the signature request sends code 0 with no text.
  const Case cases[] = {
      {"baud 4800", rfc::SetBaudRate(4800), {IAC, SB, COM, 1, 0x00, 0x00, 0x12, 0xC0, IAC, SE}},
      {"baud 115200", rfc::SetBaudRate(115200), {IAC, SB, COM, 1, 0x00, 0x01, 0xC2, 0x00, IAC, SE}},
      {"baud with 0xFF bytes doubled",
       rfc::SetBaudRate(0x00FFFF10),
       {IAC, SB, COM, 1, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, IAC, SE}},
      {"ask baud", rfc::QueryBaudRate(), {IAC, SB, COM, 1, 0, 0, 0, 0, IAC, SE}},
      {"data size 7", rfc::SetDataSize(7), {IAC, SB, COM, 2, 7, IAC, SE}},
      {"ask data size", rfc::QueryDataSize(), {IAC, SB, COM, 2, 0, IAC, SE}},
      {"parity none", rfc::SetParity(rfc::Parity::None), {IAC, SB, COM, 3, 1, IAC, SE}},
      {"parity odd", rfc::SetParity(rfc::Parity::Odd), {IAC, SB, COM, 3, 2, IAC, SE}},
      {"parity even", rfc::SetParity(rfc::Parity::Even), {IAC, SB, COM, 3, 3, IAC, SE}},
      {"parity mark", rfc::SetParity(rfc::Parity::Mark), {IAC, SB, COM, 3, 4, IAC, SE}},
      {"parity space", rfc::SetParity(rfc::Parity::Space), {IAC, SB, COM, 3, 5, IAC, SE}},
      {"ask parity", rfc::QueryParity(), {IAC, SB, COM, 3, 0, IAC, SE}},
      {"one stop bit", rfc::SetStopSize(rfc::StopSize::One), {IAC, SB, COM, 4, 1, IAC, SE}},
      {"two stop bits", rfc::SetStopSize(rfc::StopSize::Two), {IAC, SB, COM, 4, 2, IAC, SE}},
      {"one and a half",
       rfc::SetStopSize(rfc::StopSize::OneAndHalf),
       {IAC, SB, COM, 4, 3, IAC, SE}},
      {"ask stop size", rfc::QueryStopSize(), {IAC, SB, COM, 4, 0, IAC, SE}},
      {"break on", rfc::SetBreak(true), {IAC, SB, COM, 5, 5, IAC, SE}},
      {"break off", rfc::SetBreak(false), {IAC, SB, COM, 5, 6, IAC, SE}},
      {"line-state mask",
       rfc::SetLineStateMask(rfc::kLineDataErrors),
       {IAC, SB, COM, 10, 0x1C, IAC, SE}},
      {"line-state mask 0xFF doubled",
       rfc::SetLineStateMask(0xFF),
       {IAC, SB, COM, 10, 0xFF, 0xFF, IAC, SE}},
      {"purge receive", rfc::PurgeData(rfc::PurgeWhat::Receive), {IAC, SB, COM, 12, 1, IAC, SE}},
      {"purge transmit", rfc::PurgeData(rfc::PurgeWhat::Transmit), {IAC, SB, COM, 12, 2, IAC, SE}},
      {"purge both", rfc::PurgeData(rfc::PurgeWhat::Both), {IAC, SB, COM, 12, 3, IAC, SE}},
      {"ask signature", rfc::QuerySignature(), {IAC, SB, COM, 0, IAC, SE}},
  };
  // Request builders are pure functions, so each case only compares two byte strings and needs no
  // client.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.sent, c.expected);
  }
}

TEST(Rfc2217Requests, DataDoublesEveryIac) {
  const Bytes data = {0x00, 0xFF, 'A', 0xFF, 0xFF, 0xFE};
  // The 0x42 already in the buffer checks that EncodeData appends after existing content instead
  // of clearing the buffer.
  Bytes out = {0x42};  // appended to, not replaced
  rfc::EncodeData(data.data(), data.size(), &out);
  // Each 0xFF becomes FF FF, so the two adjacent 0xFF bytes become four. 0xFE, which is not IAC,
  // passes through unchanged.
  EXPECT_EQ(out, (Bytes{0x42, 0x00, 0xFF, 0xFF, 'A', 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
}

// ---------------------------------------------------------------------------------------------
// Server answers

TEST(Rfc2217Answers, EachAnswerLandsInItsOwnField) {
  using Field = std::function<const rfc::Answer<std::uint8_t>&(const rfc::Answers&)>;
  // One case per answer code. The field accessor returns a reference into Answers, so one loop can
  // check any single-byte answer.
  struct Case {
    const char* name;
    Bytes server;
    Field field;
    std::uint8_t value;
  };
  // Each server answer code is the client's command code plus 100, for example 102 for data size
  // (client code 2) and 110 for the line-state mask (client code 10). The modem-state mask value
  // FF FF is the doubled form of one 0xFF.
  const Case cases[] = {
      {"data size", ComPort(102, {7}), [](const rfc::Answers& a) -> auto& {return a.dataSize;
}
, 7
}  // namespace
, {"parity", ComPort(103, {3}), [](const rfc::Answers& a) -> auto& {return a.parity;
}
, 3
}
, {"stop size", ComPort(104, {2}), [](const rfc::Answers& a) -> auto& {return a.stopSize;
}
, 2
}
, {"control", ComPort(105, {5}), [](const rfc::Answers& a) -> auto& {return a.control;
}
, 5
}
, {"line-state mask", ComPort(110, {0x1C}),
   [](const rfc::Answers& a) -> auto& {return a.lineStateMask;
}
, 0x1C
}
, {"modem-state mask", ComPort(111, {0xFF, 0xFF}),
   [](const rfc::Answers& a) -> auto& {return a.modemStateMask;
}
, 0xFF
}
, {"purge", ComPort(112, {3}), [](const rfc::Answers& a) -> auto& {return a.purge;
}
, 3
}
, {"line state", ComPort(106, {0x60}), [](const rfc::Answers& a) -> auto& {return a.lineState;
}
, 0x60
}
, {"modem state", ComPort(107, {0x30}), [](const rfc::Answers& a) -> auto& {return a.modemState;
}
, 0x30
}
,
}
;
for (const Case& c : cases) {
  SCOPED_TRACE(c.name);
  rfc::Rfc2217Client client = Agreed();
  // Generation before the feed. Every accepted answer must move the client's generation past this
  // value.
  const std::uint64_t before = client.Generation();
  Feed(client, c.server);
  const rfc::Answer<std::uint8_t>& answer = c.field(client.answers());
  ASSERT_TRUE(answer.value.has_value());
  EXPECT_EQ(*answer.value, c.value);
  // The answer carries the generation at which it arrived, so a caller can tell a fresh answer
  // from an old one.
  EXPECT_GT(answer.generation, before);
  // The client's current generation equals the stamp of the newest answer, here the only one fed.
  EXPECT_EQ(client.Generation(), answer.generation);
  // The baud rate is never fed in this loop, so a value there would mean the answer was stored in
  // the wrong field.
  EXPECT_FALSE(client.answers().baudRate.value.has_value()) << "another field was written";
  EXPECT_EQ(client.PendingData(), 0u);
  // A well-formed answer after agreement is never counted as ignored.
  EXPECT_EQ(client.IgnoredSubnegotiations(), 0u);
}
}

// The baud answer is read after undoubling 0xFF bytes, as a big-endian 32-bit value. For example
// 00 0E 10 00 is 0x000E1000, which is 921600.
TEST(Rfc2217Answers, BaudRateIsBigEndianWithIacUndoubled) {
  struct Case {
    Bytes value;
    std::uint32_t baud;
  };
  // The third value is six bytes on the wire but four after undoubling, so it must still be
  // accepted as a baud rate.
  const Case cases[] = {
      {{0x00, 0x00, 0x12, 0xC0}, 4800},
      {{0x00, 0x0E, 0x10, 0x00}, 921600},
      {{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x10}, 0x00FFFF10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    rfc::Rfc2217Client client = Agreed();
    Feed(client, ComPort(101, c.value));
    EXPECT_EQ(client.answers().baudRate.value, c.baud);
  }
}

TEST(Rfc2217Answers, CallerSeesWhichAnswerIsNewAndWhatTheServerSet) {
  rfc::Rfc2217Client client = Agreed();
  // 0x2580 is 9600. This answer stands in for one received before the caller's new requests.
  Feed(client, ComPort(101, {0, 0, 0x25, 0x80}));  // 9600, an earlier answer
  // Generations above this value mark answers that came after the caller asked.
  const std::uint64_t asked = client.Generation();
  // Asked for 1.5 stop bits and 4800; the server keeps one stop bit and says so, then sets 4800.
  Feed(client, Cat({ComPort(104, {1}), ComPort(101, {0, 0, 0x12, 0xC0})}));
  EXPECT_GT(client.answers().stopSize.generation, asked);
  EXPECT_EQ(client.answers().stopSize.value, std::uint8_t{1});
  // Answers processed in one Feed still get increasing generations in stream order, so the baud
  // answer is newer than the stop-size answer.
  EXPECT_GT(client.answers().baudRate.generation, client.answers().stopSize.generation);
  EXPECT_EQ(client.answers().baudRate.value, 4800u);
  // A field that was never answered keeps generation 0 and no value.
  EXPECT_EQ(client.answers().parity.generation, 0u) << "never answered";
}

// Each case is one bad sub-negotiation followed by "ok". The client must drop exactly that
// message, count it once, store nothing, and still deliver the data after it.
TEST(Rfc2217Answers, MalformedOrMisplacedMessagesChangeNothing) {
  struct Case {
    const char* name;
    bool agreed;
    Bytes server;
  };
  // Lengths are checked per code: baud needs exactly four bytes after undoubling, and the
  // single-byte answers need exactly one. Code 3 is a client command code, not a server answer, so
  // it is rejected.
  const Case cases[] = {
      {"baud with three bytes", true, ComPort(101, {0, 0x12, 0xC0})},
      {"baud with five bytes", true, ComPort(101, {0, 0, 0, 0x12, 0xC0})},
      {"data size with two bytes", true, ComPort(102, {7, 8})},
      {"parity without a value", true, ComPort(103, {})},
      {"line state with two bytes", true, ComPort(106, {0x04, 0x04})},
      {"a client's command from the server", true, ComPort(3, {3})},
      {"an unknown answer code", true, ComPort(150, {1})},
      {"option and nothing else", true, {IAC, SB, COM, IAC, SE}},
      {"empty sub-negotiation", true, {IAC, SB, IAC, SE}},
      {"another option's sub-negotiation", true, {IAC, SB, 24, 103, 3, IAC, SE}},
      {"a notification before COM-PORT-OPTION was agreed", false, ComPort(106, {0x04})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rfc::Rfc2217Client client;
    // Without Agreed the client never sent Start, so COM-PORT-OPTION is not agreed and even a
    // well-formed notification must be ignored.
    if (c.agreed) client = Agreed();
    Feed(client, Cat({c.server, Text("ok")}));
    // Generation 0 shows that no answer field was written.
    EXPECT_EQ(client.Generation(), 0u);
    EXPECT_EQ(client.LineErrorNotifications(), 0u);
    EXPECT_EQ(client.IgnoredSubnegotiations(), 1u);
    EXPECT_EQ(TakeAll(client).data, Text("ok"));
  }
}

TEST(Rfc2217Answers, SignatureIsAnsweredWhenAskedAndKeptWhenGiven) {
  rfc::Rfc2217Client client = Agreed();
  // An empty code-100 message is the server asking for the client's signature. The reply goes out
  // under client code 0 with the client's own text.
  Feed(client, ComPort(100, {}));
  EXPECT_EQ(client.TakeReplies(), Cat({{IAC, SB, COM, 0}, Text("Tavrel"), {IAC, SE}}));
  // A code-100 message with text is the server's own signature. It is stored and not answered.
  Feed(client, ComPort(100, Text("ser2net")));
  EXPECT_EQ(client.ServerSignature(), "ser2net");
  EXPECT_EQ(client.TakeReplies(), Bytes{});
}

TEST(Rfc2217Answers, FlowControlSuspendAndResume) {
  rfc::Rfc2217Client client = Agreed();
  // Code 108 suspends output and code 109 resumes it. The flag follows whichever arrived last.
  Feed(client, ComPort(108, {}));
  EXPECT_TRUE(client.OutputSuspended());
  Feed(client, ComPort(109, {}));
  EXPECT_FALSE(client.OutputSuspended());
}

// ---------------------------------------------------------------------------------------------
// Data and line-state marks

TEST(Rfc2217Data, LineStateNotificationsMarkTheBytesThatFollow) {
  // One step feeds bytes, or takes bytes and checks them with their marks.
  struct Step {
    Bytes feed;
    // A take of 0 means the step only feeds bytes and checks nothing.
    std::size_t take = 0;
    Bytes data = {};
    Bytes marks = {};
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::uint64_t notifications;
  };
  // Line-state notifications for each error kind. Framing is combined with 0x60 so the test also
  // shows that extra bits do not hide the error bit.
  const Bytes parity = ComPort(106, {rfc::kLineParityError});
  const Bytes framing = ComPort(106, {rfc::kLineFramingError | 0x60});
  const Bytes brk = ComPort(106, {rfc::kLineBreak});
  // A notification opens an error window. Data bytes queued after it are marked until the caller
  // takes a marked byte. Bytes already queued keep the marks they were given, and a notification
  // carrying only overrun or other non-error bits opens nothing and is not counted.
  const Case cases[] = {
      {"bytes after a parity error, in the same chunk",
       {{Cat({Text("ab"), parity, Text("cd")}), 4, Text("abcd"), {0, 0, 1, 1}}},
       1},
      {"framing error at the end of a chunk marks the next chunk's bytes",
       {{Cat({Text("a"), framing})}, {Text("bc"), 3, Text("abc"), {0, 1, 1}}},
       1},
      {"break", {{Cat({brk, Text("x")}), 1, Text("x"), {1}}}, 1},
      {"overrun and register bits alone mark nothing",
       {{Cat({ComPort(106, {rfc::kLineOverrun | 0x60 | 0x01}), Text("x")}), 1, Text("x"), {0}}},
       0},
      {"the window closes once a marked byte is taken",
       {{Cat({parity, Text("a")}), 1, Text("a"), {1}}, {Text("b"), 1, Text("b"), {0}}},
       1},
      {"taking only unmarked bytes leaves the window open",
       {{Cat({Text("a"), parity}), 1, Text("a"), {0}}, {Text("b"), 1, Text("b"), {1}}},
       1},
      {"bytes still waiting keep their marks when the window closes",
       {{Cat({parity, Text("ab")}), 1, Text("a"), {1}}, {Text("c"), 2, Text("bc"), {1, 0}}},
       1},
      {"each notification is counted and reopens the window",
       {{Cat({parity, Text("a")}), 1, Text("a"), {1}},
        {Cat({Text("b"), framing, Text("c")}), 2, Text("bc"), {0, 1}}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rfc::Rfc2217Client client = Agreed();
    for (const Step& step : c.steps) {
      Feed(client, step.feed);
      if (step.take == 0) continue;
      Bytes data(step.take);
      // Marks start as 0xAA so any mark that TakeData failed to write would show up as a mismatch.
      Bytes marks(step.take, 0xAA);
      // TakeData returns how many bytes it copied. Both vectors are trimmed to that count before
      // comparing.
      const std::size_t n = client.TakeData(data.data(), marks.data(), step.take);
      data.resize(n);
      marks.resize(n);
      EXPECT_EQ(data, step.data);
      EXPECT_EQ(marks, step.marks);
    }
    // The count covers only notifications that opened a window, across all steps of the case.
    EXPECT_EQ(client.LineErrorNotifications(), c.notifications);
  }
}

TEST(Rfc2217Data, DiscardDropsWaitingBytesAndClosesTheWindow) {
  rfc::Rfc2217Client client = Agreed();
  // "old" is queued unmarked, then the parity notification opens the window for whatever comes
  // next.
  Feed(client, Cat({Text("old"), ComPort(106, {rfc::kLineParityError})}));
  // DiscardData empties the queue and closes the window, so the notification must not mark bytes
  // that arrive later.
  client.DiscardData();
  EXPECT_EQ(client.PendingData(), 0u);
  EXPECT_FALSE(client.ErrorWindowOpen());
  Feed(client, Text("new"));
  const Received r = TakeAll(client);
  EXPECT_EQ(r.data, Text("new"));
  EXPECT_EQ(r.marks, (Bytes{0, 0, 0}));
}

TEST(Rfc2217Data, EveryByteValueSurvivesEncodeAndFeed) {
  Bytes all;
  // Every byte value 0 to 255, then a run of three 0xFF bytes, so the doubled IAC sequences meet
  // each other on the wire.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  all.insert(all.end(), {0xFF, 0xFF, 0xFF});  // runs of IAC
  Bytes wire;
  rfc::EncodeData(all.data(), all.size(), &wire);
  rfc::Rfc2217Client client = Agreed();
  Feed(client, wire);
  // Encoding followed by parsing must give back the original bytes exactly, with no IAC left
  // doubled or lost.
  EXPECT_EQ(TakeAll(client).data, all);
  // Doubled IACs are data, so they must not produce any negotiation reply.
  EXPECT_EQ(client.TakeReplies(), Bytes{});
}

TEST(Rfc2217Data, TakeDataHandsOutInOrderAcrossManyCalls) {
  rfc::Rfc2217Client client = Agreed();
  Bytes sent;
  // The pattern repeats every 251 bytes, a length that lines up with neither 256 nor the 7-byte
  // chunk, so a misplaced or repeated chunk would be caught.
  for (int i = 0; i < 20000; ++i) sent.push_back(static_cast<std::uint8_t>(i % 251));
  Feed(client, sent);
  Bytes got;
  std::uint8_t chunk[7];
  // A null marks pointer is passed to skip marks. The loop ends when TakeData returns 0, once the
  // queue is empty.
  while (std::size_t n = client.TakeData(chunk, nullptr, sizeof chunk)) {
    got.insert(got.end(), chunk, chunk + n);
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(client.PendingData(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Telnet commands, split sequences, broken streams

TEST(Rfc2217Stream, TelnetCommandsAreNotData) {
  struct Case {
    const char* name;
    Bytes server;
    Bytes data;
    Bytes replies;
  };
  // Telnet commands between data bytes are removed from the data. Only are-you-there gets a reply,
  // IAC NOP, and IAC with a code that is not a command is dropped together with that code.
  const Case cases[] = {
      {"NOP, GA, DM, BRK, IP, AO, EC, EL",
       {'a', IAC, rfc::kNop, IAC, rfc::kGa, IAC, rfc::kDm, IAC, rfc::kBrk, IAC, rfc::kIp, IAC,
        rfc::kAo, IAC, rfc::kEc, IAC, rfc::kEl, 'b'},
       Text("ab"),
       {}},
      {"are-you-there gets a NOP, not text on the line",
       {'a', IAC, rfc::kAyt, 'b'},
       Text("ab"),
       {IAC, rfc::kNop}},
      {"stray SE", {'a', IAC, SE, 'b'}, Text("ab"), {}},
      {"IAC and a code that is no command",
       {'a', IAC, 0x00, IAC, 'Q', IAC, 239, 'b'},
       Text("ab"),
       {}},
      {"IAC IAC is one 0xFF", {IAC, IAC, 'a', IAC, IAC, IAC, IAC}, {0xFF, 'a', 0xFF, 0xFF}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rfc::Rfc2217Client client = Agreed();
    Feed(client, c.server);
    EXPECT_EQ(TakeAll(client).data, c.data);
    EXPECT_EQ(client.TakeReplies(), c.replies);
  }
}

// Everything a client reads out of a stream, for comparing two ways of feeding it.
struct Outcome {
  // Data and marks taken after the whole stream has been fed.
  Received received;
  // Replies gathered after every piece, in the order they were produced.
  Bytes replies;
  std::uint64_t generation = 0;
  std::optional<std::uint32_t> baud;
  std::optional<std::uint8_t> parity;
  std::uint64_t notifications = 0;
  std::uint64_t ignored = 0;
  bool operator==(const Outcome&) const = default;
};

// Cuts are increasing positions inside the stream, and each piece runs from the previous cut to
// the next. For a 10-byte stream with cuts {3}, bytes 0–2 are fed, then bytes 3–9. An empty cut
// list feeds the stream in one call. The bytes returned by Start are not recorded.
Outcome FeedInChunks(const Bytes& stream, const std::vector<std::size_t>& cuts) {
  rfc::Rfc2217Client client;
  client.Start();
  std::size_t from = 0;
  Outcome o;
  // The loop runs one step past the last cut so the piece from the final cut to the end of the
  // stream is fed too.
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
    client.Feed(stream.data() + from, to - from);
    // Replies are taken after every piece, so a reply produced mid-stream is collected regardless
    // of where the cut falls.
    const Bytes r = client.TakeReplies();
    o.replies.insert(o.replies.end(), r.begin(), r.end());
    from = to;
  }
  o.received = TakeAll(client);
  o.generation = client.Generation();
  o.baud = client.answers().baudRate.value;
  o.parity = client.answers().parity.value;
  o.notifications = client.LineErrorNotifications();
  o.ignored = client.IgnoredSubnegotiations();
  return o;
}

TEST(Rfc2217Stream, AnySplitGivesTheSameResult) {
  // A recorded ser2net session, with data holding 0xFF, an answer whose value holds 0xFF, a
  // notification between data bytes and an overlong sub-negotiation.
  const Bytes stream = Cat({kSer2netHello,
                            ComPort(107, {0}),
                            {'a', IAC, IAC, 'b'},
                            ComPort(101, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x10}),
                            ComPort(103, {3}),
                            {'c'},
                            ComPort(106, {rfc::kLineFramingError}),
                            {'d', IAC, rfc::kAyt, 'e'},
                            ComPort(100, {}),
                            ComPort(100, Bytes(80, 'x')),
                            {IAC, IAC}});
  const Outcome whole = FeedInChunks(stream, {});
  // The final IAC IAC in the stream gives the trailing 0xFF, and the AYT between 'd' and 'e' adds
  // no data.
  EXPECT_EQ(whole.received.data, (Bytes{'a', 0xFF, 'b', 'c', 'd', 'e', 0xFF}));
  // 'c' arrives before the framing notification and is unmarked. 'd', 'e' and the final 0xFF come
  // after it, and no marked byte is taken before the end, so the window stays open and all three
  // are marked.
  EXPECT_EQ(whole.received.marks, (Bytes{0, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(whole.baud, 0x00FFFF10u);
  EXPECT_EQ(whole.parity, std::uint8_t{3});
  // Of the two code-100 messages only the 80-byte one is dropped. The empty one is a signature
  // request.
  EXPECT_EQ(whole.ignored, 1u);
  // Every single cut position, including cuts inside IAC pairs and inside sub-negotiations. ASSERT
  // stops at the first split that gives a different result.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ASSERT_EQ(FeedInChunks(stream, {cut}), whole);
  }
  std::vector<std::size_t> everyByte;
  for (std::size_t cut = 1; cut < stream.size(); ++cut) everyByte.push_back(cut);
  // One byte per Feed is the extreme split: every parser state has to survive the boundary between
  // calls.
  EXPECT_EQ(FeedInChunks(stream, everyByte), whole) << "one byte per Feed";
}

TEST(Rfc2217Stream, IacAtTheEndOfOneFeedAndSeInTheNext) {
  rfc::Rfc2217Client client = Agreed();
  // The trailing IAC may begin IAC SE or IAC IAC, so the client cannot finish the answer until the
  // next byte comes.
  Feed(client, {IAC, SB, COM, 103, 2, IAC});
  EXPECT_FALSE(client.answers().parity.value.has_value());
  // SE completes the parity answer, and the 'z' after it is plain data.
  Feed(client, {SE, 'z'});
  EXPECT_EQ(client.answers().parity.value, std::uint8_t{2});
  EXPECT_EQ(TakeAll(client).data, Text("z"));
}

TEST(Rfc2217Stream, OverlongSubnegotiationIsDroppedWholeAndTheStreamGoesOn) {
  struct Case {
    const char* name;
    Bytes filler;
  };
  // Both fillers push the baud answer past kMaxSubnegotiation. The second does so even if the
  // limit is counted after undoubling, since 2·k 0xFF bytes undouble to k bytes.
  const Case cases[] = {
      {"plain bytes", Bytes(rfc::Rfc2217Client::kMaxSubnegotiation, 0x12)},
      {"doubled IACs", Bytes(2 * rfc::Rfc2217Client::kMaxSubnegotiation, 0xFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rfc::Rfc2217Client client = Agreed();
    Feed(client, Cat({ComPort(101, Cat({{0, 0, 0x12, 0xC0}, c.filler})), Text("ok")}));
    // Dropping the message whole means the valid-looking first four baud bytes are not stored
    // either.
    EXPECT_FALSE(client.answers().baudRate.value.has_value());
    EXPECT_EQ(client.IgnoredSubnegotiations(), 1u);
    EXPECT_EQ(TakeAll(client).data, Text("ok"));
  }
}

TEST(Rfc2217Stream, UnterminatedSubnegotiationHoldsNoDataAndEndsAtItsSe) {
  rfc::Rfc2217Client client = Agreed();
  Feed(client, {IAC, SB, COM, 101});
  const Bytes filler(4096, 'x');
  // 256 × 4096 bytes, one MiB, inside one open sub-negotiation. None of it may become data or
  // produce replies.
  for (int i = 0; i < 256; ++i) Feed(client, filler);  // 1 MiB inside the sub-negotiation
  EXPECT_EQ(client.PendingData(), 0u);
  EXPECT_EQ(client.TakeReplies(), Bytes{});
  // Only IAC SE ends the sub-negotiation. The bytes after it are data again, and the dropped
  // message is counted once.
  Feed(client, {IAC, SE, 'o', 'k'});
  EXPECT_EQ(TakeAll(client).data, Text("ok"));
  EXPECT_EQ(client.IgnoredSubnegotiations(), 1u);
}

TEST(Rfc2217Stream, SubnegotiationCutShortByACommandDropsOnlyItself) {
  rfc::Rfc2217Client client = Agreed();
  // IAC WILL 1 inside the parity message ends that message without SE. The WILL is still handled
  // as a command and refused with DONT 1, "ok" becomes data, and the stop-size answer after it is
  // accepted.
  Feed(client, Cat({{IAC, SB, COM, 103, 3, IAC, WILL, 1}, Text("ok"), ComPort(104, {2})}));
  EXPECT_FALSE(client.answers().parity.value.has_value());
  EXPECT_EQ(client.answers().stopSize.value, std::uint8_t{2});
  EXPECT_EQ(client.TakeReplies(), (Bytes{IAC, DONT, 1}));
  EXPECT_EQ(TakeAll(client).data, Text("ok"));
  EXPECT_EQ(client.IgnoredSubnegotiations(), 1u);
}

TEST(Rfc2217Stream, SubnegotiationSplitAcrossManyFeeds) {
  rfc::Rfc2217Client client = Agreed();
  // Baud 0x0001FF00 sent with its 0xFF doubled, one byte per Feed, so sub-negotiation state and
  // the doubled IAC both cross call boundaries.
  for (std::uint8_t byte : ComPort(101, {0x00, 0x01, 0xFF, 0xFF, 0x00})) Feed(client, {byte});
  EXPECT_EQ(client.answers().baudRate.value, 0x0001FF00u);
  EXPECT_EQ(client.PendingData(), 0u);
}

}  // namespace
