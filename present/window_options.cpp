/*
 * Reads and rewrites a small INI text line by line, so the Win32 windows keep the quick scan
 * choice in the file the Qt windows read. IniValue and WithIniValue split the text into lines and
 * track whether each line lies in the wanted section. ReadQuickScan and WriteQuickScan add the
 * file access; the write goes to a temporary file, which is then renamed over the old one.
 */
#include "present/window_options.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "serial/port_map.h"

namespace tavrel::present {

namespace window_options {

namespace fs = std::filesystem;

namespace {

std::string Trimmed(const std::string& s) {
  // Only spaces, tabs and carriage returns are trimmed; a line made only of those gives an empty
  // string.
  const auto begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  const auto end = s.find_last_not_of(" \t\r");
  return s.substr(begin, end - begin + 1);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline splits on '\n' alone, so a CRLF line's '\r' is dropped here; WithIniValue writes
    // '\n' endings back.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// "[name]" gives name; anything else nothing.
std::optional<std::string> SectionOf(const std::string& line) {
  const std::string t = Trimmed(line);
  // '[]' gives an empty name; ' [scan] ' gives 'scan'.
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  return t.substr(1, t.size() - 2);
}

bool IsKey(const std::string& line, const std::string& key) {
  const auto eq = line.find('=');
  // The key is whatever precedes the first '=', so a value may itself contain '='.
  return eq != std::string::npos && Trimmed(line.substr(0, eq)) == key;
}

}  // namespace

std::string FilePath() {
  const std::string config = serial::ConfigFolder();
  if (config.empty()) return {};
  return (fs::path(config) / "tavrel" / "tavrel.ini").string();
}

std::optional<std::string> IniValue(const std::string& text, const std::string& section,
                                    const std::string& key) {
  bool inSection = false;
  for (const std::string& line : Lines(text)) {
    if (const auto name = SectionOf(line)) {
      inSection = *name == section;
    } else if (inSection && IsKey(line, key)) {
      return Trimmed(line.substr(line.find('=') + 1));
    }
  }
  return std::nullopt;
}

std::string WithIniValue(const std::string& text, const std::string& section,
                         const std::string& key, const std::string& value) {
  const std::string entry = key + "=" + value;
  std::vector<std::string> lines = Lines(text);
  bool inSection = false;
  bool replaced = false;
  std::optional<std::size_t> sectionEnd;  // after the section's last line that is not blank
  // Stops at the first replacement, so a duplicate key further on keeps its old value.
  for (std::size_t i = 0; i < lines.size() && !replaced; ++i) {
    if (const auto name = SectionOf(lines[i])) {
      inSection = *name == section;
      // Set just below the header, so an empty section gets the entry there; blank lines after the
      // section's last text do not move it. If the section appears twice, the last one is used.
      if (inSection) sectionEnd = i + 1;
    } else if (inSection && IsKey(lines[i], key)) {
      lines[i] = entry;
      replaced = true;
    } else if (inSection && !Trimmed(lines[i]).empty()) {
      sectionEnd = i + 1;
    }
  }
  if (!replaced && sectionEnd) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*sectionEnd), entry);
  } else if (!replaced) {
    // A blank line goes between an old last line that has text and the new section.
    if (!lines.empty() && !Trimmed(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + section + "]");
    lines.push_back(entry);
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

bool ReadQuickScan(const std::string& file) {
  std::ifstream in(fs::path(file), std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  // A missing file, a missing key or any value other than exactly 'true' reads as false.
  return IniValue(text.str(), kScanSection, kQuickScanName).value_or("") == "true";
}

bool WriteQuickScan(const std::string& file, bool quick) {
  if (file.empty()) return false;
  const fs::path path(file);
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  std::string text;
  // The old text is read first so that other sections and keys survive the rewrite; with no file
  // it starts empty.
  if (std::ifstream in(path, std::ios::binary); in) {
    std::ostringstream old;
    old << in.rdbuf();
    text = old.str();
  }
  const fs::path temporary = path.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << WithIniValue(text, kScanSection, kQuickScanName, quick ? "true" : "false");
    // On a failed write the old file is left as it was.
    if (!out.flush()) return false;
  }
  fs::rename(temporary, path, error);
  return !error;
}

}  // namespace window_options

}  // namespace tavrel::present
