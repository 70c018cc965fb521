// setup.cfg's counted sections read on the file format's own terms, for the writer's
// round-trip generator: its reference is the format, not the store's reader.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool/setup_snapshot.h"

// The lines of a text that ends in '\n'.
inline std::vector<std::string> lines_of(const std::string& t) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < t.size(); at = t.find('\n', at) + 1)
    lines.push_back(t.substr(at, t.find('\n', at) - at));
  return lines;
}

// setup.cfg's counted sections read on the file format's own terms, not by the store: a
// section opens at the first line that is its header; its head lines (a group's name and
// count, a count) pass over comment lines; after them each line up to the next header of a
// section the store reads is a record when it has a name and then '=' (or a DVR's tab),
// whatever its first character. The count gives how many are read; once it is reached, a
// header of any name ends the section, and the names before it are counted apart. An
// indented line is read as its name, and names are cut to their fields.
struct FormatSection {
  int count = -1;  // -1: the section or its count is missing
  std::vector<std::string> names;
  int past = 0;       // records after the count's
  std::string title;  // a group's name
};
struct FormatRecords {
  FormatSection dvr, user;
  std::vector<FormatSection> group;
  // Per line of the text (from 0): the group section it stands in ("" outside one), by name.
  std::vector<std::string> group_of_line;
};

inline bool format_header(const std::string& line, std::string* name) {
  const size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '[') return false;
  const size_t end = line.find_first_of("[]=", at + 1);
  if (end == std::string::npos || line[end] != ']' || end == at + 1) return false;
  const size_t rest = line.find_first_not_of(" \t", end + 1);
  if (rest != std::string::npos && line[rest] != ';' && line[rest] != '#') return false;
  if (name) *name = line.substr(at, end + 1 - at);
  return true;
}

inline bool format_known(const std::string& h) {
  for (const char* k :
       {"[DVR]", "[GROUP]", "[USER]", "[SYSTEM]", "[EMAIL]", "[LANGUAGE]", "[RESOLUTION]"})
    if (h == k) return true;
  return h.size() > 8 && h.compare(0, 7, "[GROUP_") == 0 &&
         h.find_first_not_of("0123456789", 7) == h.size() - 1;
}

// `stops`: the name ends at any of these; a record needs '=' (or a tab) after a name.
inline FormatSection format_section(const std::vector<std::string>& lines,
                                    const std::string& header, int heads, const char* stops) {
  FormatSection out;
  size_t i = 0;
  std::string h;
  while (i < lines.size() && !(format_header(lines[i], &h) && h == header)) ++i;
  std::vector<std::string> head;
  for (++i; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const size_t at = l.find_first_not_of(" \t");
    if (at == std::string::npos) continue;
    if (format_header(l, &h)) {
      if (format_known(h) || (out.count >= 0 && std::ssize(out.names) >= out.count)) break;
      continue;
    }
    const std::string t = l.substr(at);
    if (static_cast<int>(head.size()) < heads) {
      if (t[0] != '#') head.push_back(t);
      if (static_cast<int>(head.size()) == heads) {
        const std::string& c = head.back();
        const size_t v = c.find_first_not_of("\t =", c.find_first_of("\t ="));
        if (v == std::string::npos || !isdigit(static_cast<unsigned char>(c[v]))) break;
        out.count = atoi(c.c_str() + v);
        if (heads == 2)
          out.title =
              head[0].substr(head[0].find_first_not_of("\t =", head[0].find_first_of("\t =")));
      }
      continue;
    }
    const size_t sep = t.find_first_of("=\t");
    if (sep == std::string::npos || t.find_first_not_of(' ') >= sep) continue;  // no record
    std::string name = t.substr(0, std::min(sep, t.find_first_of(stops)));
    if (header.compare(0, 7, "[GROUP_") == 0) name.erase(name.find_last_not_of(' ') + 1);
    if (static_cast<int>(out.names.size()) < out.count)
      out.names.push_back(name.substr(0, 130));
    else
      ++out.past;
  }
  return out;
}

inline FormatRecords format_records(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string l : lines_of(text)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  FormatRecords r;
  r.dvr = format_section(lines, "[DVR]", 1, "=\t");
  r.user = format_section(lines, "[USER]", 1, "=\t ");
  const FormatSection groups = format_section(lines, "[GROUP]", 1, "=");
  std::vector<std::string> title(lines.size());
  for (int n = 1; n <= groups.count && n <= 127; ++n) {
    const std::string header = "[GROUP_" + std::to_string(n) + "]";
    r.group.push_back(format_section(lines, header, 2, "="));
    std::string h;
    bool in = false, seen = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (format_header(lines[i], &h) && format_known(h)) {
        in = h == header && !seen;
        seen = seen || in;
      }
      if (in) title[i] = r.group.back().title;
    }
  }
  r.group_of_line = title;
  return r;
}

// The names the records of a load hold, as the format reads them.
inline FormatRecords records_of(const SetupSnapshot& s) {
  FormatRecords r;
  for (const RC_DVR_INFO& d : s.dvr) r.dvr.names.emplace_back(d.name);
  for (const RC_USER_INFO& u : s.user) r.user.names.emplace_back(u.user);
  for (const SetupGroup& g : s.group) {
    r.group.emplace_back();
    r.group.back().names = g.member;
  }
  return r;
}

// Whether a line put before line `i` stands where a count gives records: in [DVR] or [USER]
// after the count line, in a [GROUP_n] after its name and count, or in [SYSTEM] or [EMAIL].
inline bool records_at(const std::vector<std::string>& lines, size_t i) {
  int heads = 0;
  std::string h;
  for (size_t k = i; k-- > 0;) {
    if (format_header(lines[k], &h) && format_known(h)) {
      if (h == "[SYSTEM]" || h == "[EMAIL]") return true;
      if (h == "[DVR]" || h == "[USER]") return heads >= 1;
      return h.compare(0, 7, "[GROUP_") == 0 && heads >= 2;
    }
    const size_t at = lines[k].find_first_not_of(" \t");
    if (at != std::string::npos && lines[k][at] != '#' && lines[k][at] != '[') ++heads;
  }
  return false;
}

// Edits record `picked` (modulo their number) of those the count of [DVR] (`dvr`) or [USER]
// gives: with `added` empty its name is given `prefix` (a DVR's in the member lines of the
// groups too), else a copy named `prefix` + `added` follows it and the count grows by one.
// The index of the edited line, npos when the section has no record.
inline size_t name_edit(std::vector<std::string>& lines, bool dvr, size_t picked, char prefix,
                        const std::string& added) {
  const std::string header = dvr ? "[DVR]" : "[USER]";
  std::vector<size_t> records;
  size_t count_line = 0;
  std::string h;
  for (size_t k = 0, in = 0; k < lines.size(); ++k) {
    if (format_header(lines[k], &h) && format_known(h)) {
      in = h == header ? in + 1 : (in ? 2 : 0);
      continue;
    }
    const size_t at = lines[k].find_first_not_of(" \t");
    if (in != 1 || at == std::string::npos || lines[k][at] == '[') continue;
    if (!count_line) {
      if (lines[k][at] != '#') count_line = k;
    } else if (lines[k].find('=') != std::string::npos) {
      records.push_back(k);
    }
  }
  const size_t v = count_line ? lines[count_line].find_first_of("0123456789") : 0;
  if (!count_line || v == std::string::npos) return std::string::npos;
  const int count = atoi(lines[count_line].c_str() + v);
  if (count >= 0 && records.size() > static_cast<size_t>(count)) records.resize(count);
  if (records.empty()) return std::string::npos;
  const size_t i = records[picked % records.size()];
  const std::string line = lines[i].substr(lines[i].find_first_not_of(" \t"));
  const size_t name_end = line.find_first_of(dvr ? "=\t" : "=\t ");
  const std::string old = line.substr(0, name_end);
  if (!added.empty()) {
    lines.insert(lines.begin() + static_cast<long>(i) + 1, prefix + added + line.substr(name_end));
    lines[count_line] = lines[count_line].substr(0, v) + std::to_string(count + 1);
    return i;
  }
  lines[i] = prefix + line;
  // The member lines of the groups (after a group's name and count) name it too.
  bool group = false;
  for (size_t k = 0; dvr && k < lines.size(); ++k) {
    if (format_header(lines[k], &h) && format_known(h)) group = h.compare(0, 7, "[GROUP_") == 0;
    const size_t at = lines[k].find_first_not_of(" \t");
    if (group && records_at(lines, k) && at != std::string::npos &&
        lines[k].compare(at, old.size() + 1, old + "=") == 0)
      lines[k].insert(at, 1, prefix);
  }
  return i;
}
