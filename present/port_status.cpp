/*
 * Describes the chosen COM port for the status line: the port map's description, made printable,
 * then the device's maker and product when PortInfoOf finds a device there. MakerAndProduct also
 * filters both USB strings and drops the maker when the product already begins with it. That
 * prefix test is case-insensitive for ASCII letters only.
 */
#include "present/port_status.h"

#include <optional>

#include "present/printable_text.h"
#include "serial/port_map.h"

namespace tavrel::present {

namespace window_status {

namespace {

// Only A to Z are folded; every other byte, UTF-8 bytes included, is compared as it is.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

std::string MakerAndProduct(const tavrel::serial::PortInfo& device) {
  const std::string maker = PrintableText(device.manufacturer);
  const std::string product = PrintableText(device.product);
  if (maker.empty()) return product;
  if (product.empty()) return maker;
  // Compared after filtering: maker "arduino" and product "Arduino Uno" give "Arduino Uno".
  if (StartsWithNoCase(product, maker)) return product;
  return maker + " " + product;
}

std::string ChosenPort(int comNumber, const std::string& root) {
  const serial::PortTarget target = serial::Resolve(comNumber);
  // The port map's words name a path or a folder entry the user made, which may hold anything.
  std::string text = PrintableText(target.Describe());
  if (const std::optional<tavrel::serial::PortInfo> device =
          tavrel::serial::PortInfoOf(target, root)) {
    // The colon is added only when the maker or product is non-empty, so a device with neither
    // leaves the port map's text alone.
    if (const std::string named = MakerAndProduct(*device); !named.empty()) text += ": " + named;
  }
  return text;
}

}  // namespace window_status

}  // namespace tavrel::present
