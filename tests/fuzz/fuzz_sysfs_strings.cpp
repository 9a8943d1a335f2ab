// Feeds the Linux serial device listing arbitrary sysfs attribute files (a USB adapter's ids
// and strings, a UART's type) in a fake sysfs tree, and checks what must hold whatever a device
// or its driver puts there:
//   - a string read is the file's first line without its trailing white space;
//   - USB ids are taken only when both are one to four hex digits, and are then their value;
//   - the UART is listed exactly when its type is there and not 0, its description one line;
//   - each string made printable holds no control character (C0, DEL, C1) and stays as it is
//     when made printable again, and a string that had none and was valid UTF-8 is unchanged.
//
// Input layout: repeated [n][field bytes] for idVendor, idProduct, manufacturer, product, serial
// and the UART's type, in that order; a field is n bytes long, cut short at the end of the
// input; a field the input does not reach is no file at all.
#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "present/printable_text.h"
#include "serial/platform/os_port_info.h"
#include "tests/support/fake_sysfs.h"

namespace {

namespace fs = std::filesystem;
namespace sp = tavrel::serial::platform;
using tavrel::present::PrintableText;

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr char kUsb[] = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
constexpr char kUart[] = "sys/devices/pci0000:00/0000:00:1c.0/0000:03:00.0";
enum Field { kVendor, kProduct, kManufacturer, kProductName, kSerial, kType, kFieldCount };

// The files each field goes to.
const std::string kFiles[kFieldCount] = {
    std::string(kUsb) + "/idVendor",     std::string(kUsb) + "/idProduct",
    std::string(kUsb) + "/manufacturer", std::string(kUsb) + "/product",
    std::string(kUsb) + "/serial",       std::string(kUart) + "/tty/ttyS4/type"};

// An FTDI adapter on ttyUSB0 and a PCI card's UART on ttyS4, as the listing's tests build them.
const test_support::FakeTree& Tree() {
  static const test_support::FakeTree tree;
  static const bool built = [] {
    tree.UsbDevice(kUsb, "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
    tree.UsbSerialPort(std::string(kUsb).substr(4) + "/1-2:1.0", "ttyUSB0", "ftdi_sio");
    tree.File("dev/ttyUSB0");
    tree.Dir("sys/bus/pci/drivers/serial");
    tree.Link(std::string(kUart) + "/driver", "../../../../bus/pci/drivers/serial");
    tree.File(std::string(kUart) + "/tty/ttyS4/type", "4\n");
    tree.Link(std::string(kUart) + "/tty/ttyS4/device", "../../../0000:03:00.0");
    tree.Link("sys/class/tty/ttyS4", "../../" + std::string(kUart).substr(4) + "/tty/ttyS4");
    tree.File("dev/ttyS4");
    return true;
  }();
  Check(built);
  return tree;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// What the listing should read from a file holding `bytes`: its first line without trailing
// white space; empty for no file.
std::string FirstLine(const std::optional<std::string>& bytes) {
  if (!bytes) return {};
  std::string line = bytes->substr(0, bytes->find('\n'));
  while (!line.empty() && IsSpace(line.back())) line.pop_back();
  return line;
}

// One to four hex digits: a USB id as sysfs writes it.
bool UsbIdText(const std::string& text, std::uint16_t* value) {
  if (text.empty() || text.size() > 4) return false;
  unsigned sum = 0;
  for (char c : text) {
    const std::size_t digit =
        std::string_view("0123456789abcdef")
            .find(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (digit == std::string_view::npos) return false;
    sum = sum * 16 + static_cast<unsigned>(digit);
  }
  *value = static_cast<std::uint16_t>(sum);
  return true;
}

bool HasControlOrC1(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Valid UTF-8 as the C library's own decoder sees it, up to U+10FFFF.
bool ValidUtf8(std::string_view text) {
  std::mbstate_t state{};
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    wchar_t ignored = 0;
    const std::size_t n = std::mbrtowc(&ignored, at, static_cast<std::size_t>(end - at), &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return false;
    // glibc decodes sequences beyond U+10FFFF too, which UTF-8 no longer has.
    if (static_cast<std::uint32_t>(ignored) > 0x10FFFF) return false;
    at += n == 0 ? 1 : n;
  }
  return true;
}

void CheckPrintable(const std::string& text) {
  const std::string shown = PrintableText(text);
  Check(!HasControlOrC1(shown));
  Check(ValidUtf8(shown));
  Check(PrintableText(shown) == shown);
  if (ValidUtf8(text) && !HasControlOrC1(text)) Check(shown == text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The checker's decoder reads UTF-8 whatever the fuzzer's environment says.
  Check(std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  const test_support::FakeTree& tree = Tree();
  std::optional<std::string> fields[kFieldCount];
  std::size_t at = 0;
  for (int f = 0; f < kFieldCount && at < size; ++f) {
    const std::size_t length = std::min<std::size_t>(input[at], size - at - 1);
    fields[f] = std::string(reinterpret_cast<const char*>(input) + at + 1, length);
    at += 1 + length;
  }
  for (int f = 0; f < kFieldCount; ++f) {
    std::error_code ignored;
    fs::remove(tree.root() / kFiles[f], ignored);
    if (fields[f]) tree.File(kFiles[f], *fields[f]);
  }

  const std::vector<sp::OsPortInfo> devices = sp::os::ListDevices(tree.root().string());
  const auto usb = std::find_if(devices.begin(), devices.end(),
                                [](const sp::OsPortInfo& d) { return d.path == "/dev/ttyUSB0"; });
  const auto uart = std::find_if(devices.begin(), devices.end(),
                                 [](const sp::OsPortInfo& d) { return d.path == "/dev/ttyS4"; });
  Check(devices.size() == (uart == devices.end() ? 1u : 2u));

  // The adapter is listed whatever its strings; a USB device is one with an idVendor file.
  Check(usb != devices.end());
  Check(usb->kind == (fields[kVendor] ? sp::PortKind::Usb : sp::PortKind::Uart));
  if (fields[kVendor]) {
    Check(usb->manufacturer == FirstLine(fields[kManufacturer]));
    Check(usb->product == FirstLine(fields[kProductName]));
    Check(usb->serialNumber == FirstLine(fields[kSerial]));
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    const bool ids = UsbIdText(FirstLine(fields[kVendor]), &vendor) &&
                     UsbIdText(FirstLine(fields[kProduct]), &product);
    Check(usb->hasUsbIds == ids);
    Check(usb->vendorId == (ids ? vendor : 0) && usb->productId == (ids ? product : 0));
  }

  const std::string type = FirstLine(fields[kType]);
  Check((uart != devices.end()) == (!fields[kType] ? false : !type.empty() && type != "0"));
  if (uart != devices.end()) Check(uart->description.find('\n') == std::string::npos);

  for (const sp::OsPortInfo& d : devices) {
    for (const std::string* text :
         {&d.manufacturer, &d.product, &d.serialNumber, &d.description, &d.driver, &d.path}) {
      CheckPrintable(*text);
    }
  }
  // The strings as they are in the files too: the listing hands on a line, a window or a JSON
  // string may get any of their bytes.
  for (const std::optional<std::string>& field : fields) {
    if (field) CheckPrintable(*field);
  }
  return 0;
}
