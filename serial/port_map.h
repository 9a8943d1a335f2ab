// What "COM n" means on this machine: a serial device (by a link in the user's ports folder, or
// the OS's own default) or a network serial server speaking RFC 2217. Every part of the program
// that needs the answer asks here, so the platform files, the simulator and what the windows
// show cannot disagree.
//
// The ports folder ($XDG_CONFIG_HOME/tavrel/ports, ~/.config/tavrel/ports, or
// %APPDATA%\tavrel\ports on Windows) may hold one entry per port, named comN (lower case):
//   - on POSIX, a symbolic link comN names the device, e.g. com3 -> /dev/ttyUSB0;
//   - a regular file comN holding one line rfc2217://HOST:PORT puts the port on that server; a
//     file holding anything else makes the port unusable, with the reason, on either OS: the
//     user meant a network port, and opening a local device instead would hide the mistake.
// On Windows the entry is named comN-rfc2217.txt instead: Windows keeps com1 to com9 (with any
// extension) for its own ports in every folder. Without an entry, COM n is /dev/ttyS{n-1} on
// POSIX and \\.\COMn on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel::serial {

// The port number a port name holds: "COM1" ... "COM9", "\\.\COM10" ... (either form for any
// number, "com" in any case). 0 when the name names no COM port: no digits, a leading zero,
// anything after the digits, a number above 9999.
int ComNumber(const char* name);

inline constexpr int kMaxComNumber = 9999;

// Whose rules map a number: the POSIX ones (links, /dev/ttyS{n-1}) or the Windows ones
// (\\.\COMn). The host's own is kHostConvention; the other can be asked for, so that both sets
// of rules are testable on either OS.
enum class PortConvention : std::uint8_t { Posix, Windows };

#ifdef _WIN32
inline constexpr PortConvention kHostConvention = PortConvention::Windows;
#else
inline constexpr PortConvention kHostConvention = PortConvention::Posix;
#endif

// The user's configuration folder under the convention's environment variables: POSIX
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; Windows %APPDATA%. Empty when
// the variables it needs are unset or empty.
std::string ConfigFolder(PortConvention convention = kHostConvention);

// The ports folder under the convention's environment variables: POSIX $XDG_CONFIG_HOME/tavrel/
// ports when XDG_CONFIG_HOME is an absolute path, else $HOME/.config/tavrel/ports; Windows
// %APPDATA%\tavrel\ports. Empty when the variables it needs are unset or empty.
std::string PortsFolder(PortConvention convention = kHostConvention);

// The ports folder under the configuration folder configDir (what $XDG_CONFIG_HOME or %APPDATA%
// would name): configDir/tavrel/ports.
std::string PortsFolderUnder(const std::string& configDir,
                             PortConvention convention = kHostConvention);

// Where the ports folder is, in a few words for help texts: "$XDG_CONFIG_HOME/tavrel/ports, else
// ~/.config/tavrel/ports"; on Windows "%APPDATA%\tavrel\ports".
std::string PortsFolderWhere(PortConvention convention = kHostConvention);

// The ports folder where most users have it, written as they would type it: ~/.config/tavrel/ports
// (Windows: %APPDATA%\tavrel\ports). For examples in help texts and hints.
std::string UsualPortsFolder(PortConvention convention = kHostConvention);

// The path of COM number's entry in folder: folder/comN, or folder/comN-rfc2217.txt under the
// Windows rules.
std::string PortEntryPath(const std::string& folder, int number,
                          PortConvention convention = kHostConvention);

// What an entry puts its port on.
struct PortEntry {
  enum class Kind : std::uint8_t {
    Link,     // a symbolic link to the device at `target` (POSIX)
    Network,  // a file holding the one line `target`, an rfc2217://HOST:PORT
  };
  Kind kind = Kind::Link;
  std::string target;
};

// Puts COM number on entry in the ports folder under configDir, making configDir, its tavrel
// folder and the ports folder as needed (readable by the user alone). Refuses to replace a file,
// or a link that still leads somewhere; a link whose device has gone is replaced. The entry's
// path, or empty with *error set (in lower case, to follow "cannot ...: ").
std::string WritePortEntry(const std::string& configDir, int number, const PortEntry& entry,
                           std::string* error, PortConvention convention = kHostConvention);

struct PortTarget {
  enum class Kind : std::uint8_t {
    Device,   // a serial device at `device`
    Network,  // an RFC 2217 server at `host`:`tcpPort`
    Invalid,  // the port cannot be used; `problem` says why
  };

  int number = 0;
  Kind kind = Kind::Invalid;
  std::string device;          // Device: the path to open (a link's target, made absolute)
  std::string host;            // Network: name or address (an IPv6 address without brackets)
  std::uint16_t tcpPort = 0;   // Network
  std::string source;          // the link or file that decided, "default", or the override's
                               // origin (e.g. "--device")
  bool overridden = false;     // set by SetPortOverride, not by the ports folder
  bool exists = false;         // Device: the path was seen to exist; Network: true
  bool existsChecked = false;  // false where existence cannot be seen without opening (\\.\COMn)
  std::string problem;         // Invalid: one sentence for the user

  // One line for users, e.g. "COM 3 → /dev/ttyUSB0 (link ~/.config/tavrel/ports/com3)",
  // "COM 4 → rfc2217://10.0.0.5:4001", "COM 1 → /dev/ttyS0 (no such device)".
  std::string Describe() const;
};

// Resolves COM `number`: its override when one is set, else the host's ports folder with the
// host's rules.
PortTarget Resolve(int number);

// Makes Resolve(comNumber) answer `target` (with number set to comNumber and overridden to
// true) until ClearPortOverride, whatever the ports folder holds: for a program told on its
// command line which device a port is. An empty target.source becomes "override". Both are
// safe to call from any thread; a port opened already keeps what it was opened on.
void SetPortOverride(int comNumber, PortTarget target);
void ClearPortOverride(int comNumber);

// Resolves COM `number` in `folder` (empty: no folder, so the default) with `convention`'s rules.
PortTarget ResolveIn(int number, const std::string& folder, PortConvention convention);

// Reads "rfc2217://HOST:PORT": HOST an IPv4 address, an IPv6 address in brackets or a host
// name; PORT 1 to 65535; no user, path, query or fragment; the scheme in any case. On success
// sets host (IPv6 without brackets) and port; otherwise sets problem (a phrase such as "the TCP
// port is missing") and leaves host and port alone.
bool ParseRfc2217Url(std::string_view text, std::string* host, std::uint16_t* port,
                     std::string* problem);

// "rfc2217://HOST:PORT", with brackets around an IPv6 address.
std::string FormatRfc2217Url(const std::string& host, std::uint16_t port);

}  // namespace tavrel::serial
