// Feeds the RFC 2217 client arbitrary server streams, cut into chunks the input chooses, and
// checks what must hold whatever a server sends:
//   - the chunking changes nothing: data, marks, replies, answers and counters equal those of
//     the same stream fed whole (a reader that takes data only at the end);
//   - data out never exceeds bytes in and replies never exceed twice the bytes in, so the client
//     holds nothing beyond what its caller has yet to take (sub-negotiations go to a fixed
//     buffer);
//   - marks are 0 or 1, and none without a line-error notification;
//   - a reader that takes data after every chunk gets the same bytes in the same order;
//   - the stream's bytes as data, escaped with EncodeData, come back unchanged.
//
// Input layout: repeated [h][chunk bytes]; the chunk is h + 1 bytes long, cut short at the end
// of the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "serial/net/rfc2217.h"

namespace {

namespace rfc = tavrel::serial::net::rfc2217;
using Bytes = std::vector<std::uint8_t>;

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Taken {
  Bytes data;
  Bytes marks;
};

void TakeInto(rfc::Rfc2217Client& client, Taken* taken, std::size_t max) {
  const std::size_t at = taken->data.size();
  taken->data.resize(at + max);
  taken->marks.resize(at + max, 0xAA);
  const std::size_t n = client.TakeData(taken->data.data() + at, taken->marks.data() + at, max);
  Check(n <= max);
  taken->data.resize(at + n);
  taken->marks.resize(at + n);
}

template <typename T>
bool SameAnswer(const rfc::Answer<T>& a, const rfc::Answer<T>& b) {
  return a.value == b.value && a.generation == b.generation;
}

bool SameAnswers(const rfc::Answers& a, const rfc::Answers& b) {
  return SameAnswer(a.baudRate, b.baudRate) && SameAnswer(a.dataSize, b.dataSize) &&
         SameAnswer(a.parity, b.parity) && SameAnswer(a.stopSize, b.stopSize) &&
         SameAnswer(a.control, b.control) && SameAnswer(a.lineStateMask, b.lineStateMask) &&
         SameAnswer(a.modemStateMask, b.modemStateMask) && SameAnswer(a.purge, b.purge) &&
         SameAnswer(a.lineState, b.lineState) && SameAnswer(a.modemState, b.modemState);
}

bool SameState(const rfc::Rfc2217Client& a, const rfc::Rfc2217Client& b) {
  for (int option = 0; option < 256; ++option) {
    const auto o = static_cast<std::uint8_t>(option);
    if (a.Us(o) != b.Us(o) || a.Him(o) != b.Him(o)) return false;
  }
  return SameAnswers(a.answers(), b.answers()) && a.Generation() == b.Generation() &&
         a.LineErrorNotifications() == b.LineErrorNotifications() &&
         a.IgnoredSubnegotiations() == b.IgnoredSubnegotiations() &&
         a.OutputSuspended() == b.OutputSuspended() && a.ServerSignature() == b.ServerSignature() &&
         a.ServerRefusedComPortOption() == b.ServerRefusedComPortOption() &&
         a.ErrorWindowOpen() == b.ErrorWindowOpen();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  Bytes stream;
  std::vector<std::size_t> chunks;
  for (std::size_t at = 0; at < size;) {
    const std::size_t length = std::min<std::size_t>(input[at] + 1u, size - at - 1);
    stream.insert(stream.end(), input + at + 1, input + at + 1 + length);
    chunks.push_back(length);
    at += 1 + length;
  }

  rfc::Rfc2217Client whole;
  whole.Start();
  whole.Feed(stream.data(), stream.size());
  const Bytes wholeReplies = whole.TakeReplies();
  Taken wholeTaken;
  TakeInto(whole, &wholeTaken, whole.PendingData());

  rfc::Rfc2217Client chunked;  // reads data only at the end, as `whole` does
  rfc::Rfc2217Client reader;   // takes data after every chunk
  chunked.Start();
  reader.Start();
  Bytes chunkedReplies;
  Taken readerTaken;
  std::size_t from = 0;
  for (std::size_t length : chunks) {
    chunked.Feed(stream.data() + from, length);
    reader.Feed(stream.data() + from, length);
    from += length;
    const Bytes r = chunked.TakeReplies();
    chunkedReplies.insert(chunkedReplies.end(), r.begin(), r.end());
    Check(chunkedReplies.size() <= 2 * from);
    Check(chunked.PendingData() <= from);
    Check(reader.TakeReplies() == r);
    TakeInto(reader, &readerTaken, (length % 3 == 0) ? reader.PendingData() : length / 2);
  }
  TakeInto(reader, &readerTaken, reader.PendingData());
  Taken chunkedTaken;
  TakeInto(chunked, &chunkedTaken, chunked.PendingData());

  Check(wholeTaken.data.size() <= stream.size());
  Check(wholeReplies.size() <= 2 * stream.size());
  Check(chunkedReplies == wholeReplies);
  Check(chunkedTaken.data == wholeTaken.data);
  Check(chunkedTaken.marks == wholeTaken.marks);
  Check(SameState(chunked, whole));
  Check(readerTaken.data == wholeTaken.data);
  for (const Taken* t : {&wholeTaken, &readerTaken}) {
    for (std::uint8_t mark : t->marks) {
      Check(mark == 0 || mark == 1);
      if (mark == 1) Check(whole.LineErrorNotifications() > 0);
    }
  }
  Check(whole.PendingData() == 0 && reader.PendingData() == 0);

  // The stream as data: escaped by EncodeData, fed in the same chunks to a client whose options
  // are agreed, it must come back byte for byte and unmarked.
  rfc::Rfc2217Client agreed;
  agreed.Start();
  const Bytes yes = {rfc::kIac, rfc::kDo,  rfc::kOptionComPort, rfc::kIac, rfc::kDo,
                     0,         rfc::kIac, rfc::kWill,          0};
  agreed.Feed(yes.data(), yes.size());
  Check(agreed.TakeReplies().empty());
  Bytes wire;
  rfc::EncodeData(stream.data(), stream.size(), &wire);
  Taken echoed;
  for (std::size_t at = 0, i = 0; at < wire.size(); ++i) {
    const std::size_t length = std::min(wire.size() - at, chunks[i % chunks.size()]);
    agreed.Feed(wire.data() + at, length);
    at += length;
  }
  TakeInto(agreed, &echoed, agreed.PendingData());
  Check(echoed.data == stream);
  for (std::uint8_t mark : echoed.marks) Check(mark == 0);
  Check(agreed.TakeReplies().empty());
  return 0;
}
