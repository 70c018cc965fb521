// setup.cfg text in the reader's format, and its all-or-nothing save.
#include "tool/module/gui_setup/setup_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/foundation/config/setup_dvr_line.h"
#include "client/foundation/config/utils.h"
#include "platform/system/file_replace.h"

const char* const kDvrCommentLine =
    "#dvr_name=model,ip address,connection,video,listening,"
    "control,playback,http,audio,host type,channels,location,manager name,tel No.,police "
    "station No.,firedept No.,username,password\n";
const char* const kNoBlankLine = "#no blank spaces between items please!\n";

namespace {

// A line the reader must not take for a section header: a text that opens a line (an
// account id, a language or resolution name) could make one of it, and its '[' is then
// written as '('. Texts inside a line are written as they stand, since a header counts only
// as a line of its own (setup_line_header).
std::string not_header(std::string line) {
  if (setup_line_header(line.c_str(), nullptr)) line[line.find('[')] = '(';
  return line;
}

// A DVR name also names group members, whose lines end at any '['.
std::string storable_dvr_name(const char* name) {
  std::string t = name ? name : "";
  for (char& c : t)
    if (c == '[') c = '(';
  return t;
}

}  // namespace

void append_dvr_head(std::string& out, const char* comment, int count) {
  out += comment ? comment : "";
  out += kNoBlankLine;
  out += "[DVR]\n";
  appendf(out, "num_dvr=%d\n", count);
}

namespace {

// What a [DVR] line holds of its record's camera names, user and password.
struct LineHolds {
  int names = 0;
  bool user = false;
};

// The [DVR] line of a record, its camera names and user each after `name_separator`.
std::string dvr_line(const RC_DVR_INFO& d, const char* name_separator, LineHolds& holds) {
  std::string out;
  // The reader takes the fields in order and stops at the first it cannot read; a record
  // read from a short line keeps only that prefix. Its line ends before the first empty
  // text, since an empty text between separators would shift every later field.
  struct Field {
    const char* text;  // null: the number below
    int number;
    bool quoted;
  };
  const Field fields[] = {
      {d.model, 0, false},         {d.ipaddress, 0, false},       {nullptr, d.port[0], false},
      {nullptr, d.port[1], false}, {nullptr, d.port[2], false},   {nullptr, d.port[3], false},
      {nullptr, d.port[4], false}, {nullptr, d.port[5], false},   {nullptr, d.port[6], false},
      {d.host_type, 0, false},     {nullptr, d.num_video, false}, {d.location, 0, true},
      {d.manager, 0, true},        {d.tel_no, 0, true},           {d.police_no, 0, true},
      {d.fire_dept_no, 0, true},
  };
  appendf(out, "%s=", storable_dvr_name(d.name).c_str());
  bool first = true;
  const char* separator = ",";
  auto text_field = [&](const char* text, bool quoted) {
    if (!text[0]) return false;
    appendf(out, quoted ? "%s\"%s\"" : "%s%s", first ? "" : separator, text);
    first = false;
    return true;
  };
  bool whole = true;
  for (const Field& f : fields) {
    if (f.text) {
      if (!(whole = text_field(f.text, f.quoted))) break;
    } else {
      appendf(out, ",%d", f.number);
    }
  }
  // The names go up to the first empty one. A line with fewer than 16 names is read from its
  // end, so the user and password still follow them.
  int& names = holds.names;
  separator = name_separator;
  while (whole && names < DVR_MAX_CAMERAS && text_field(d.camera_name[names], false)) ++names;
  if (whole && text_field(d.username, false)) {
    holds.user = true;
    // Older readers skip every separator before the password, and a 12-byte password's
    // length character is ','. 'l' stands for the same length ((c - 32) & 63) and survives.
    std::string password = uuencode_line(d.password);
    if (!password.empty() && password[0] == ',') password[0] = 'l';
    // A line read from its end needs a password to end in: "`" is the empty one.
    if (password.empty() && names < DVR_MAX_CAMERAS) password = "`";
    appendf(out, ",%s", password.c_str());
  }
  return out;
}

}  // namespace

void append_dvr_line(std::string& out, const RC_DVR_INFO& d) {
  // A line is read from its end when it ends in a password after fewer than 16 names, and
  // names and a user may happen to read as a password there. Two separators before each
  // name and the user leave the password the only field that can: the reader skips runs of
  // separators between fields, so the line reads as the record.
  LineHolds holds;
  std::string line = dvr_line(d, ",", holds);
  RC_DVR_INFO back{};
  parse_dvr_line(line.c_str(), back, 0);
  bool same =
      strcmp(back.username, holds.user ? d.username : "") == 0 &&
      strcmp(back.password, holds.user ? uudecode_line(uuencode_line(d.password)) : "") == 0;
  for (int c = 0; c < DVR_MAX_CAMERAS; ++c)
    same = same && strcmp(back.camera_name[c], c < holds.names ? d.camera_name[c] : "") == 0;
  if (!same) line = dvr_line(d, ",,", holds = {});
  out += line;
  out += '\n';
}

void append_snapshot_dvr_line(std::string& out, const SetupSnapshot& s, size_t i) {
  if (i >= s.dvr.size()) return;
  const std::string* kept = i < s.dvr_damaged_line.size() ? &s.dvr_damaged_line[i] : nullptr;
  if (!kept || kept->empty()) {
    append_dvr_line(out, s.dvr[i]);
    return;
  }
  // The rest of the line reads as it did; the name is written as group members name it.
  const size_t name_end = std::min(kept->find_first_of("\t="), kept->size());
  std::string line = storable_dvr_name(kept->substr(0, name_end).c_str());
  line.append(*kept, name_end);
  // Blanks and tabs alone before a '[' would make a section header of the line.
  const size_t first = line.find_first_not_of(" \t");
  if (first != std::string::npos && line[first] == '[') line[first] = '(';
  out += line;
  out += '\n';
}

std::string damaged_dvr_notice(const SetupSnapshot& s) {
  std::string names;
  for (size_t i = 0; i < s.dvr.size() && i < s.dvr_damaged_line.size(); ++i)
    if (!s.dvr_damaged_line[i].empty())
      appendf(names, "%s\"%s\"", names.empty() ? "" : ", ", s.dvr[i].name);
  if (names.empty()) return "";
  return "setup.cfg holds DVR lines that could not be read whole (" + names +
         "). Each is saved as it stands in the file until its DVR is edited.";
}

std::string kept_text_notice(const SetupSnapshot& s) {
  std::string notice = damaged_dvr_notice(s);
  auto add = [&notice](const std::string& text) { notice += (notice.empty() ? "" : " ") + text; };
  if (!s.dvr_extra_sections.empty()) {
    // The DVR lines: neither headers nor the count, nor comments.
    std::string names;
    for (size_t at = 0; at < s.dvr_extra_sections.size();) {
      const size_t end = s.dvr_extra_sections.find('\n', at);
      const std::string line = s.dvr_extra_sections.substr(at, end - at);
      at = end == std::string::npos ? end : end + 1;
      const size_t key = line.find_first_not_of(" \t");
      if (setup_line_header(line.c_str(), nullptr) || key == std::string::npos ||
          line[key] == '#' || line.compare(key, 7, "num_dvr") == 0)
        continue;
      appendf(names, "%s\"%s\"", names.empty() ? "" : ", ",
              line.substr(0, line.find_first_of("\t=")).c_str());
    }
    add("setup.cfg holds a [DVR] section after the first (" + names +
        "), which is not read. It is saved as it stands in the file.");
  }
  std::string keys;
  for (const SetupSnapshot::CutValue& c : s.cut_value)
    appendf(keys, "%s%s of %s", keys.empty() ? "" : ", ", c.key.c_str(), c.section.c_str());
  if (!keys.empty())
    add("setup.cfg holds values too long for their fields (" + keys +
        "). Each is saved as it stands in the file until it is changed.");
  return notice;
}

std::string unfit_number_notice(const SetupSnapshot& s) {
  std::string keys;
  for (const SetupSnapshot::CutValue& u : s.unfit_number)
    appendf(keys, "%s%s=%s of %s read as %s", keys.empty() ? "" : ", ", u.key.c_str(),
            u.whole.c_str(), u.section.c_str(), u.held.c_str());
  if (keys.empty()) return "";
  return "setup.cfg holds numbers that do not fit their fields (" + keys +
         "). The save writes the values read; a count, the lines read.";
}

void append_group_head(std::string& out, int count) {
  out += "\n[GROUP]\n";
  appendf(out, "num_group=%d\n", count);
}

void append_group(std::string& out, int number, const std::string& name,
                  const std::vector<std::string>& member, const std::vector<uint32_t>& mask) {
  appendf(out, "\n[GROUP_%d]\n", number);
  appendf(out, "group_name=%s\n", name.c_str());
  appendf(out, "num_dvr=%d\n", static_cast<int>(static_cast<int8_t>(member.size())));
  for (size_t m = 0; m < member.size() && m < mask.size(); ++m)
    appendf(out, "%s=%X\n", storable_dvr_name(member[m].c_str()).c_str(), mask[m]);
}

void append_user_head(std::string& out, int count) {
  out += "\n[USER]\n";
  appendf(out, "num_user=%d\n", count);
}

void append_user_line(std::string& out, const RC_USER_INFO& u) {
  char hex[16];
  // An empty password (a field that did not decode) is written as the encoded empty line,
  // which reads back empty; nothing at all would shift every later field.
  std::string password = u.password[0] ? uuencode_line(u.password) : "`";
  // Each number whole and unsigned, as its field holds it: the bits of rights mask 1 past
  // the ten rights are the file's, and a level of 200 is 200, not a byte's -56.
  snprintf(hex, sizeof hex, "%X", u.rights_mask1);
  std::string mask1 = uuencode_line(hex);
  snprintf(hex, sizeof hex, "%X", u.rights_mask2);
  std::string mask2 = uuencode_line(hex);
  std::string line;
  appendf(line, "%s=%s, %s ,%u, %s , %s ,%s\n", u.user, u.fullname, password.c_str(),
          static_cast<unsigned>(u.level), mask1.c_str(), mask2.c_str(), u.note);
  out += not_header(std::move(line));
}

void write_dvr_section(std::string& out, const SetupSnapshot& s) {
  append_dvr_head(out, kDvrCommentLine, static_cast<int>(s.dvr.size()));
  for (size_t i = 0; i < s.dvr.size(); ++i) append_snapshot_dvr_line(out, s, i);
}

void write_group_section(std::string& out, const SetupSnapshot& s) {
  append_group_head(out, static_cast<int>(s.group.size()));
  int k = 0;
  for (const SetupGroup& g : s.group) append_group(out, ++k, g.name, g.member, g.mask);
}

void write_user_section(std::string& out, const SetupSnapshot& s) {
  append_user_head(out, static_cast<int>(s.user.size()));
  for (const RC_USER_INFO& u : s.user) append_user_line(out, u);
}

void write_system_section(std::string& out, const RC_SYSTEM_INFO& y) {
  // Each number as its field holds it, so the file reads back the same value.
  auto u8 = [](uint8_t v) { return static_cast<unsigned>(v); };
  out += "\n[SYSTEM]\n";
  appendf(out, "num_decoder=%d\n", y.num_decoder);
  appendf(out, "cycle_time=%d\n", y.cycle_time);
  appendf(out, "rec_path=%s\n", y.rec_path);
  appendf(out, "buf_level=%5.2f\n", static_cast<double>(y.buf_level));
  appendf(out, "enable_debug=%u\n", u8(y.enable_debug));
  appendf(out, "enable_log=%u\n", u8(y.enable_log));
  appendf(out, "enable_mail=%u\n", u8(y.enable_mail));
  appendf(out, "log_path=%s\n", y.log_path);
  appendf(out, "enable_alarm=%u\n", u8(y.enable_alarm));
  appendf(out, "max_select=%d\n", y.max_select);
  appendf(out, "motion_wav=%s\n", y.motion_wav);
  appendf(out, "sensor_wav=%s\n", y.sensor_wav);
  appendf(out, "language=%s\n", y.language);
  appendf(out, "resolution=%s\n", y.resolution);
  appendf(out, "watchdog=%u\n", u8(y.watchdog));
  appendf(out, "event_popup_type=%d\n", y.event_popup_type);
  appendf(out, "event_popup_time=%u\n", y.event_popup_time);
  appendf(out, "check_update=%d\n", y.check_update);
  appendf(out, "relay_duration=%u\n", y.relay_duration);
}

void write_email_section(std::string& out, const RC_EMAIL_INFO& m, const char* delay_text) {
  out += "\n[EMAIL]\n";
  appendf(out, "from=%s\n", m.from);
  appendf(out, "receipient=%s\n", m.receipient);
  appendf(out, "cc=%s\n", m.cc);
  appendf(out, "bcc=%s\n", m.bcc);
  appendf(out, "subject=%s\n", m.subject);
  appendf(out, "attachment=%u\n", static_cast<unsigned>(m.attachment));
  appendf(out, "inline_msg=%s\n", m.inline_msg);
  appendf(out, "replyto=%s\n", m.replyto);
  appendf(out, "username=%s\n", m.username);
  appendf(out, "password=%s\n", m.password);
  appendf(out, "smtpserver=%s\n", m.smtpserver);
  appendf(out, "domain=%s\n", m.domain);
  if (delay_text)
    appendf(out, "delay=%s\n", delay_text);
  else
    appendf(out, "delay=%u\n", m.delay);
}

namespace {
void write_file_table(std::string& out, const char* header, const char* count_key,
                      const std::vector<RC_FILE_INFO>& table) {
  appendf(out, "\n%s\n", header);
  appendf(out, "%s=%d\n", count_key, static_cast<int>(table.size()));
  for (const RC_FILE_INFO& f : table) out += not_header(std::string(f.name) + "=" + f.path + "\n");
}
}  // namespace

void write_language_section(std::string& out, const SetupSnapshot& s) {
  write_file_table(out, "[LANGUAGE]", "num_language", s.language);
}

void write_resolution_section(std::string& out, const SetupSnapshot& s) {
  write_file_table(out, "[RESOLUTION]", "num_resolution", s.resolution);
}

namespace {
// Replaces the first `held` in out[from, to) by `whole`; false when there is none.
bool replace_in(std::string& out, size_t from, size_t to, const std::string& held,
                const std::string& whole) {
  const size_t at = out.find(held, from);
  if (at == std::string::npos || at + held.size() > to) return false;
  out.replace(at, held.size(), whole);
  return true;
}

// A cut value's line, wherever its section's writer wrote what the field holds, is written
// with the value the file holds: a [SYSTEM] or [EMAIL] key's line, or the field of an
// account line ("id=full name, ... ,e-mail") that still holds what the field kept. A
// group's name goes with its group (with_group_lines).
void keep_cut_values(std::string& out, const SetupSnapshot& s) {
  for (const SetupSnapshot::CutValue& c : s.cut_value) {
    if (c.section.compare(0, 7, "[GROUP_") == 0) continue;
    const size_t from = out.find("\n" + c.section + "\n");
    if (from == std::string::npos) continue;
    const size_t to = std::min(out.find("\n[", from + 1), out.size());
    std::string before = "\n" + c.key + "=", after = "\n";
    if (c.section == "[USER]") {
      if (c.key == "user") before = "\n", after = "=";
      if (c.key == "fullname") before = "=", after = ", ";
      if (c.key == "note") before = " ,", after = "\n";
    }
    replace_in(out, from + c.section.size() + 1, to, before + c.held + after,
               before + c.whole + after);
  }
}
}  // namespace

namespace {
// The lines the load took into no table that stood in section `after`.
std::string kept_lines(const SetupSnapshot& s, const char* after) {
  std::string out;
  for (const auto& [section, lines] : s.kept_lines)
    if (section == after) out += lines;
  return out;
}

// The lines that stood before the first header go just before "[DVR]", after the head the
// writer writes; a line of that head the file held already is not written twice.
void keep_top_lines(std::string& dvr, const SetupSnapshot& s) {
  const std::string top = kept_lines(s, "");
  if (top.empty()) return;
  size_t at = dvr.compare(0, 6, "[DVR]\n") == 0 ? std::string::npos : dvr.find("\n[DVR]\n");
  at = at == std::string::npos ? 0 : at + 1;
  const std::string head = "\n" + dvr.substr(0, at);
  std::string keep;
  for (size_t from = 0; from < top.size();) {
    const size_t end = top.find('\n', from) + 1;
    const std::string line = top.substr(from, end - from);
    if (head.find("\n" + line) == std::string::npos) keep += line;
    from = end;
  }
  dvr.insert(at, keep);
}
}  // namespace

namespace {
// The group text with each group's kept lines (a comment, a line past its count) after its
// members: a group's lines stay with it wherever a save writes it, and those of a deleted
// group after the last group. Group n of the text
// writes s.group[(*from)[n - 1]] (s.group[n - 1] when there is no `from`).
std::string with_group_lines(const std::string& group, const SetupSnapshot& s,
                             const std::optional<std::vector<int>>& from) {
  std::vector<size_t> starts;  // where each "\n[GROUP_n]" line starts
  for (size_t at = group.find("\n[GROUP_"); at != std::string::npos;
       at = group.find("\n[GROUP_", at + 1))
    starts.push_back(at);
  std::string out = group.substr(0, starts.empty() ? group.size() : starts[0]);
  for (size_t n = 0; n < starts.size(); ++n) {
    const size_t end = n + 1 < starts.size() ? starts[n + 1] : group.size();
    const size_t at = out.size();
    out.append(group, starts[n], end - starts[n]);
    const int index = !from ? static_cast<int>(n) : n < from->size() ? (*from)[n] : -1;
    if (index < 0) continue;
    const std::string section = "[GROUP_" + std::to_string(index + 1) + "]";
    // A name its field cut is written whole while the group still holds what was kept.
    for (const SetupSnapshot::CutValue& c : s.cut_value)
      if (c.section == section && c.key == "group_name")
        replace_in(out, at, out.size(), "\ngroup_name=" + c.held + "\n",
                   "\ngroup_name=" + c.whole + "\n");
    out += kept_lines(s, section.c_str());
  }
  // Those of a deleted group stay in the file, after the last group.
  for (size_t i = 0; from && i < s.group.size(); ++i)
    if (std::find(from->begin(), from->end(), static_cast<int>(i)) == from->end())
      out += kept_lines(s, ("[GROUP_" + std::to_string(i + 1) + "]").c_str());
  return out;
}
}  // namespace

std::string compose_setup_cfg(const SetupSnapshot& s, const SetupSections& c) {
  std::string out;
  if (c.dvr) {
    out += *c.dvr;
  } else {
    write_dvr_section(out, s);
  }
  keep_top_lines(out, s);
  out += kept_lines(s, "[DVR]");
  if (!s.dvr_extra_sections.empty()) out += "\n" + s.dvr_extra_sections;
  std::string group;
  if (c.group) {
    group = *c.group;
  } else {
    write_group_section(group, s);
  }
  out += with_group_lines(group, s, c.group ? c.group_from : std::nullopt);
  out += kept_lines(s, "[GROUP]");
  // clang-format off
  if (c.user) out += *c.user; else write_user_section(out, s);
  out += kept_lines(s, "[USER]");
  if (c.system) out += *c.system; else write_system_section(out, s.sys);
  out += kept_lines(s, "[SYSTEM]");
  if (c.email) out += *c.email; else write_email_section(out, s.mail);
  out += kept_lines(s, "[EMAIL]");
  // clang-format on
  write_language_section(out, s);
  out += kept_lines(s, "[LANGUAGE]");
  write_resolution_section(out, s);
  out += kept_lines(s, "[RESOLUTION]");
  out += kept_lines(s, "$");
  keep_cut_values(out, s);
  return out;
}

std::vector<int> records_after_delete(const std::vector<std::string>& keys,
                                      const std::vector<RowKey>& left,
                                      const std::vector<RowKey>& deleted) {
  auto index_of = [&keys](const RowKey& row) {
    int seen = 0;
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == row.key && seen++ == row.nth) return static_cast<int>(i);
    return -1;
  };
  std::vector<bool> taken(keys.size(), false);
  for (const RowKey& row : deleted)
    if (int i = index_of(row); i >= 0) taken[static_cast<size_t>(i)] = true;
  std::vector<int> out;
  for (const RowKey& row : left) {
    const int i = index_of(row);
    if (i < 0 || taken[static_cast<size_t>(i)]) continue;
    taken[static_cast<size_t>(i)] = true;
    out.push_back(i);
  }
  for (size_t i = 0; i < keys.size(); ++i)
    if (!taken[i]) out.push_back(static_cast<int>(i));
  return out;
}

int save_setup_cfg(const std::string& text, std::string* why) {
  if (last_setup_load() < 0) {
    if (why) *why = "it could not be read, so it is not rewritten from what was left of it";
    return -5;
  }
  int rc = replace_file(kSetupPath, text, why);
  if (rc != 0) return rc;
  reload_setup_cfg();
  return 0;
}
