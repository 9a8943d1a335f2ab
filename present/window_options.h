// The windows' own choices, kept between starts: tavrel.ini in the configuration folder beside
// the ports folder. Both front ends name the file and its keys here, so they read each other's
// choice: the Qt windows through QSettings (IniFormat), the Win32 windows through the reader and
// writer below, which keep that format ("[scan]" then "quick=true").
#pragma once

#include <optional>
#include <string>

namespace tavrel::present {

namespace window_options {

// Options > Quick Scan: section and key, and the key as QSettings names it.
inline constexpr char kScanSection[] = "scan";
inline constexpr char kQuickScanName[] = "quick";
inline constexpr char kQuickScanKey[] = "scan/quick";

// <configuration folder>/tavrel/tavrel.ini; empty when there is no configuration folder.
std::string FilePath();

// The value of key in [section] of the INI text; nothing when absent. Keys and sections are
// matched as written, spaces around "=" and a line's ends are ignored.
std::optional<std::string> IniValue(const std::string& text, const std::string& section,
                                    const std::string& key);
// The INI text with key in [section] set to value: the line replaced where it is, else added at
// the end of its section, else a new section at the end. Every other line is kept.
std::string WithIniValue(const std::string& text, const std::string& section,
                         const std::string& key, const std::string& value);

// The quick scan choice kept in file: true only for "true" (as QSettings writes a bool).
bool ReadQuickScan(const std::string& file);
// Keeps the choice in file (its folder made when missing), replacing the file whole by a rename;
// false when it could not be written.
bool WriteQuickScan(const std::string& file, bool quick);

}  // namespace window_options

}  // namespace tavrel::present
