// Feeds the port map's entry reader arbitrary mapping files (the input is the file comN holds,
// as POSIX names it, and comN-rfc2217.txt, as Windows names it) and the address reader and the
// port-name reader arbitrary text, and checks what must hold whatever a user's file holds:
//   - a regular file never maps its port to a local device: it names a network port or makes
//     the port unusable, with a reason that is one sentence without a control character (it is
//     shown on a terminal as it is);
//   - an address that is read, written back as rfc2217://HOST:PORT, reads back as the same host
//     and port; one that is refused leaves host and port alone and says why;
//   - a port name read as COM n is 1 to 9999, and "COMn" reads back as n.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "serial/port_map.h"

namespace {

namespace fs = std::filesystem;
namespace sp = tavrel::serial;

void Check(bool condition) {
  if (!condition) std::abort();
}

// One ports folder for the whole run, removed when the fuzzer exits.
class PortsFolder {
 public:
  PortsFolder() {
    std::string pattern = (fs::temp_directory_path() / "tavrel-fuzz-ports-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr);
    path_ = pattern;
  }
  ~PortsFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  PortsFolder(const PortsFolder&) = delete;
  PortsFolder& operator=(const PortsFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool HasControl(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

void CheckUrlRoundTrip(std::string_view text) {
  std::string host = "unchanged";
  std::uint16_t port = 7;
  std::string problem;
  if (!sp::ParseRfc2217Url(text, &host, &port, &problem)) {
    Check(!problem.empty() && !HasControl(problem));
    Check(host == "unchanged" && port == 7);
    return;
  }
  Check(!host.empty() && port >= 1);
  const std::string written = sp::FormatRfc2217Url(host, port);
  std::string host2;
  std::uint16_t port2 = 0;
  std::string problem2;
  Check(sp::ParseRfc2217Url(written, &host2, &port2, &problem2));
  Check(host2 == host && port2 == port);
  Check(sp::FormatRfc2217Url(host2, port2) == written);
}

void CheckEntry(const std::string& folder, std::string_view bytes, sp::PortConvention convention) {
  constexpr int kNumber = 7;
  const std::string file = sp::PortEntryPath(folder, kNumber, convention);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Check(static_cast<bool>(out));
  }
  const sp::PortTarget target = sp::ResolveIn(kNumber, folder, convention);
  Check(target.number == kNumber);
  Check(target.source == file);
  Check(target.kind != sp::PortTarget::Kind::Device);
  if (target.kind == sp::PortTarget::Kind::Network) {
    Check(target.problem.empty() && !target.host.empty() && target.tcpPort >= 1);
    Check(target.exists);
    CheckUrlRoundTrip(sp::FormatRfc2217Url(target.host, target.tcpPort));
  } else {
    Check(!target.problem.empty() && target.problem.back() == '.');
    Check(!HasControl(target.problem));
    Check(target.host.empty() && target.tcpPort == 0);
  }
  Check(!target.Describe().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  static const PortsFolder folder;
  const std::string_view bytes(reinterpret_cast<const char*>(input), size);

  CheckEntry(folder.path(), bytes, sp::PortConvention::Posix);
  CheckEntry(folder.path(), bytes, sp::PortConvention::Windows);
  CheckUrlRoundTrip(bytes);

  const std::string name(bytes.substr(0, bytes.find('\0')));
  const int number = sp::ComNumber(name.c_str());
  Check(number >= 0 && number <= sp::kMaxComNumber);
  if (number > 0) Check(sp::ComNumber(("COM" + std::to_string(number)).c_str()) == number);
  return 0;
}
