#include "serial/port_map.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "serial/platform/regular_file.h"

namespace tavrel::serial {

using namespace tavrel::serial::platform;
namespace {

namespace fs = std::filesystem;

// A mapping file holds one short line; anything longer is not one, and reading no further keeps a
// huge or binary file from costing time or memory. Only regular files are read, and they are
// opened without blocking, so no device or pipe can block the read.
constexpr std::size_t kMaxMappingFile = 512;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// A decimal number without sign or leading zero, at most `max`; -1 otherwise.
long ParseDecimal(std::string_view digits, long max) {
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return -1;
  long value = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return -1;
    value = value * 10 + (c - '0');
    if (value > max) return -1;
  }
  return value;
}

bool ValidIpv4(std::string_view text) {
  int parts = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    if (ParseDecimal(text.substr(0, dot), 255) < 0) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// Counts the colon-separated groups of one side of "::"; -1 when a group is malformed. The last
// group of the address may be a dotted IPv4 address, which fills two groups.
int Ipv6Groups(std::string_view side, bool mayEndInIpv4) {
  if (side.empty()) return 0;
  int groups = 0;
  while (true) {
    const std::size_t colon = side.find(':');
    const std::string_view group = side.substr(0, colon);
    if (colon == std::string_view::npos && mayEndInIpv4 &&
        group.find('.') != std::string_view::npos) {
      return ValidIpv4(group) ? groups + 2 : -1;
    }
    if (group.empty() || group.size() > 4) return -1;
    for (char c : group) {
      if (!IsHexDigit(c)) return -1;
    }
    ++groups;
    if (colon == std::string_view::npos) return groups;
    side.remove_prefix(colon + 1);
  }
}

bool ValidIpv6(std::string_view text) {
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) return Ipv6Groups(text, true) == 8;
  const int left = Ipv6Groups(text.substr(0, gap), false);
  const int right = Ipv6Groups(text.substr(gap + 2), true);
  return left >= 0 && right >= 0 && left + right <= 7;
}

// RFC 1123 host names: dot-separated labels of letters, digits and inner hyphens.
bool ValidHostName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view label = text.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!IsAlpha(c) && !IsDigit(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

bool OnlyDigitsAndDots(std::string_view text) {
  for (char c : text) {
    if (!IsDigit(c) && c != '.') return false;
  }
  return true;
}

// The entry for COM n. Windows keeps the names com1 to com9 (with any extension) for its own
// ports in every folder, so no file can have them there: its entries are comN-rfc2217.txt.
std::string ComEntryName(int number, PortConvention convention) {
  const std::string name = "com" + std::to_string(number);
  return convention == PortConvention::Windows ? name + "-rfc2217.txt" : name;
}

// Replaces the home folder at the front of a POSIX path with "~", as users write it.
std::string Abbreviated(const std::string& path, PortConvention convention) {
  if (convention != PortConvention::Posix) return path;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return path;
  std::string prefix(home);
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (prefix.size() > 1 && path.size() > prefix.size() &&
      path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/') {
    return "~" + path.substr(prefix.size());
  }
  return path;
}

// Why an entry cannot map its port: it is neither a link (POSIX) nor a file.
std::string NeitherLinkNorFile(const std::string& shown, PortConvention convention) {
  return shown + (convention == PortConvention::Posix ? " is neither a link to a device nor a file."
                                                      : " is not a file.");
}

// Reads a mapping file's address, or says in one sentence why it holds none. The file was seen to
// be a regular one, but it is opened without blocking and looked at again: something else put in
// its place meanwhile (a FIFO, a device) must not hold the caller.
void ReadMappingFile(const fs::path& file, PortConvention convention, PortTarget* target) {
  const std::string shown = Abbreviated(file.string(), convention);
  std::string content;
  std::string why;
  // POSIX looked at the entry itself: a link that appears in its place now is not followed.
  switch (ReadRegularFile(file, convention != PortConvention::Posix, kMaxMappingFile + 1, &content,
                          &why)) {
    case RegularFileRead::Read:
      break;
    case RegularFileRead::NotRegular:
      target->problem = NeitherLinkNorFile(shown, convention);
      return;
    case RegularFileRead::Failed:
      target->problem = "The file " + shown + " cannot be read.";
      return;
  }
  const std::size_t count = content.size();
  if (count > kMaxMappingFile) {
    target->problem = "The file " + shown + " is too long to be one line rfc2217://HOST:PORT.";
    return;
  }
  std::string_view text(content);
  // Editors on Windows may start a UTF-8 file with a byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  if (text.empty()) {
    target->problem =
        "The file " + shown + " is empty; it should hold one line rfc2217://HOST:PORT.";
    return;
  }
  if (text.find('\n') != std::string_view::npos) {
    target->problem = "The file " + shown + " holds more than one line rfc2217://HOST:PORT.";
    return;
  }
  std::string urlProblem;
  if (!ParseRfc2217Url(text, &target->host, &target->tcpPort, &urlProblem)) {
    target->problem =
        "The file " + shown + " does not hold a usable rfc2217://HOST:PORT: " + urlProblem + ".";
    return;
  }
  target->kind = PortTarget::Kind::Network;
  target->exists = true;
  target->existsChecked = true;
}

void SetDefaultDevice(PortTarget* target, PortConvention convention) {
  target->kind = PortTarget::Kind::Device;
  target->source = "default";
  if (convention == PortConvention::Windows) {
    // Windows shows a COM device only to CreateFile; whether it exists is known at open.
    target->device = "\\\\.\\COM" + std::to_string(target->number);
    return;
  }
  target->device = "/dev/ttyS" + std::to_string(target->number - 1);
  std::error_code error;
  target->exists = fs::exists(target->device, error);
  target->existsChecked = true;
}

// The overrides SetPortOverride made, by COM number.
std::mutex overridesLock;
std::map<int, PortTarget>& Overrides() {
  static std::map<int, PortTarget> overrides;
  return overrides;
}

}  // namespace

int ComNumber(const char* name) {
  if (name == nullptr) return 0;
  std::string_view text(name);
  if (text.starts_with("\\\\.\\")) text.remove_prefix(4);
  if (!StartsWithNoCase(text, "com")) return 0;
  const long number = ParseDecimal(text.substr(3), kMaxComNumber);
  return number > 0 ? static_cast<int>(number) : 0;
}

std::string ConfigFolder(PortConvention convention) {
  if (convention == PortConvention::Windows) {
    const char* appData = std::getenv("APPDATA");
    if (appData == nullptr || appData[0] == '\0') return {};
    return appData;
  }
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config";
  return {};
}

std::string PortsFolder(PortConvention convention) {
  const std::string config = ConfigFolder(convention);
  return config.empty() ? std::string() : PortsFolderUnder(config, convention);
}

std::string PortsFolderUnder(const std::string& configDir, PortConvention convention) {
  if (convention == PortConvention::Windows) {
    return (fs::path(configDir) / "tavrel" / "ports").string();
  }
  return configDir + "/tavrel/ports";
}

std::string PortsFolderWhere(PortConvention convention) {
  if (convention == PortConvention::Windows) return UsualPortsFolder(convention);
  return PortsFolderUnder("$XDG_CONFIG_HOME", convention) + ", else " +
         UsualPortsFolder(convention);
}

std::string UsualPortsFolder(PortConvention convention) {
  if (convention == PortConvention::Windows) return "%APPDATA%\\tavrel\\ports";
  return PortsFolderUnder("~/.config", convention);
}

std::string PortEntryPath(const std::string& folder, int number, PortConvention convention) {
  return (fs::path(folder) / ComEntryName(number, convention)).string();
}

std::string WritePortEntry(const std::string& configDir, int number, const PortEntry& entry,
                           std::string* error, PortConvention convention) {
  auto fail = [error](const std::string& why) {
    if (error != nullptr) *error = why;
    return std::string();
  };
  // Each folder in turn, so that a configuration folder whose parent is missing fails as such.
  const std::string tavrel = convention == PortConvention::Windows
                                 ? (fs::path(configDir) / "tavrel").string()
                                 : configDir + "/tavrel";
  const std::string folder = PortsFolderUnder(configDir, convention);
  for (const std::string& dir : {configDir, tavrel, folder}) {
    std::error_code made;
    if (fs::create_directory(dir, made)) {
      fs::permissions(dir, fs::perms::owner_all, made);
    } else if (made && made != std::errc::file_exists) {
      return fail("cannot make " + dir + ": " + made.message());
    }
  }
  const std::string path = PortEntryPath(folder, number, convention);
  std::error_code looked;
  const fs::file_status status = fs::symlink_status(path, looked);
  if (fs::exists(status)) {
    if (!fs::is_symlink(status) || fs::exists(path, looked)) {
      return fail(path + " already exists; not replacing it");
    }
    fs::remove(path, looked);  // a link left behind by a device that is gone
  }
  std::error_code written;
  if (entry.kind == PortEntry::Kind::Link) {
    fs::create_symlink(entry.target, path, written);
    if (written) return fail("cannot make the link " + path + ": " + written.message());
    return path;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << entry.target << '\n';
  file.close();
  if (!file) return fail("cannot write the file " + path);
  return path;
}

PortTarget Resolve(int number) {
  {
    std::lock_guard<std::mutex> guard(overridesLock);
    const auto found = Overrides().find(number);
    if (found != Overrides().end()) return found->second;
  }
  return ResolveIn(number, PortsFolder(kHostConvention), kHostConvention);
}

void SetPortOverride(int comNumber, PortTarget target) {
  target.number = comNumber;
  target.overridden = true;
  if (target.source.empty()) target.source = "override";
  std::lock_guard<std::mutex> guard(overridesLock);
  Overrides()[comNumber] = std::move(target);
}

void ClearPortOverride(int comNumber) {
  std::lock_guard<std::mutex> guard(overridesLock);
  Overrides().erase(comNumber);
}

PortTarget ResolveIn(int number, const std::string& folder, PortConvention convention) {
  PortTarget target;
  target.number = number;
  if (number < 1 || number > kMaxComNumber) {
    target.problem = "COM port numbers run from 1 to " + std::to_string(kMaxComNumber) + ".";
    return target;
  }
  if (folder.empty()) {
    SetDefaultDevice(&target, convention);
    return target;
  }

  const fs::path entry = PortEntryPath(folder, number, convention);
  const std::string shown = Abbreviated(entry.string(), convention);
  std::error_code error;
  // POSIX looks at the entry itself, so that a link whose device is missing still counts.
  const fs::file_status status = convention == PortConvention::Posix
                                     ? fs::symlink_status(entry, error)
                                     : fs::status(entry, error);
  if (status.type() == fs::file_type::not_found) {
    SetDefaultDevice(&target, convention);
    return target;
  }
  target.source = entry.string();
  if (status.type() == fs::file_type::none) {
    target.problem = "Cannot look at " + shown + ": " + error.message() + ".";
    return target;
  }
  if (status.type() == fs::file_type::regular) {
    ReadMappingFile(entry, convention, &target);
    return target;
  }
  if (convention == PortConvention::Posix && status.type() == fs::file_type::symlink) {
    // The link names the device even when the device is missing now (unplugged): the user chose
    // it for this port, and another device in its place would be a surprise.
    fs::path device = fs::read_symlink(entry, error);
    if (error) {
      target.problem = "Cannot read the link " + shown + ": " + error.message() + ".";
      return target;
    }
    if (device.is_relative()) device = fs::path(folder) / device;
    target.kind = PortTarget::Kind::Device;
    target.device = device.string();
    target.exists = fs::exists(entry, error);
    target.existsChecked = true;
    return target;
  }
  target.problem = NeitherLinkNorFile(shown, convention);
  return target;
}

std::string PortTarget::Describe() const {
  const std::string port = "COM " + std::to_string(number);
  switch (kind) {
    case Kind::Network:
      return port + " → " + FormatRfc2217Url(host, tcpPort);
    case Kind::Device: {
      std::string remarks = overridden ? source
                            : source == "default"
                                ? ""
                                : "link " + Abbreviated(source, PortConvention::Posix);
      if (existsChecked && !exists) {
        remarks += remarks.empty() ? "no such device" : "; no such device";
      }
      return port + " → " + device + (remarks.empty() ? "" : " (" + remarks + ")");
    }
    case Kind::Invalid:
      break;
  }
  return port + " → not usable: " + problem;
}

bool ParseRfc2217Url(std::string_view text, std::string* host, std::uint16_t* port,
                     std::string* problem) {
  auto fail = [problem](const char* why) {
    *problem = why;
    return false;
  };
  constexpr std::string_view kScheme = "rfc2217://";
  if (!StartsWithNoCase(text, kScheme)) return fail("it does not start with rfc2217://");
  std::string_view rest = text.substr(kScheme.size());
  if (rest.find('@') != std::string_view::npos) return fail("a user name is not allowed");
  if (rest.find_first_of("/?#") != std::string_view::npos) {
    return fail("a path, query or fragment after the port is not allowed");
  }

  std::string_view hostText;
  std::string_view portText;
  bool hasPort = false;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return fail("the IPv6 address has no closing bracket");
    hostText = rest.substr(1, close - 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty() && after.front() != ':') {
      return fail("only :PORT may follow the IPv6 address");
    }
    hasPort = !after.empty();
    if (hasPort) portText = after.substr(1);
    if (hostText.empty()) return fail("the host is missing");
    if (!ValidIpv6(hostText)) return fail("the IPv6 address in brackets is malformed");
  } else {
    const std::size_t colon = rest.find(':');
    hostText = rest.substr(0, colon);
    hasPort = colon != std::string_view::npos;
    if (hasPort) portText = rest.substr(colon + 1);
    if (portText.find(':') != std::string_view::npos) {
      return fail("an IPv6 address must be written in brackets");
    }
    if (hostText.empty()) return fail("the host is missing");
    if (OnlyDigitsAndDots(hostText)) {
      if (!ValidIpv4(hostText)) return fail("the IPv4 address is malformed");
    } else if (!ValidHostName(hostText)) {
      return fail("the host name is malformed");
    }
  }
  if (!hasPort || portText.empty()) return fail("the TCP port is missing");
  const long number = ParseDecimal(portText, 65535);
  if (number < 1) return fail("the TCP port must be a number from 1 to 65535");

  host->assign(hostText);
  *port = static_cast<std::uint16_t>(number);
  return true;
}

std::string FormatRfc2217Url(const std::string& host, std::uint16_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return "rfc2217://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace tavrel::serial
