// The setup.cfg section readers: the line cursor, count lines, [DVR], [GROUP] and [GROUP_n],
// [USER], [SYSTEM] and [EMAIL], [LANGUAGE] and [RESOLUTION], the [DVR] sections after the
// first and the lines no table took.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/foundation/config/setup_config.h"
#include "client/foundation/config/setup_keys.h"
#include "client/foundation/config/setup_tables_internal.h"
#include "client/foundation/config/utils.h"

// One [DVR] line into its record.
#include "client/foundation/config/setup_dvr_line.h"
// Which lines a section's count gives are records.
#include "client/foundation/config/setup_sections.h"

const char* setup_line_header(const char* line, size_t* len) {
  if (!line) return nullptr;
  const char* at = line + strspn(line, " \t");
  if (*at != '[') return nullptr;
  const size_t name = strcspn(at + 1, "[]=\r\n");
  if (name == 0 || at[1 + name] != ']') return nullptr;
  const char* rest = at + 2 + name;
  rest += strspn(rest, " \t");
  if (*rest != '\0' && *rest != '\r' && *rest != '\n' && *rest != ';' && *rest != '#')
    return nullptr;
  if (len) *len = name + 2;
  return at;
}

namespace setup_internal {

std::vector<bool>* taken_lines = nullptr;
SetupTables* building = nullptr;

namespace {

bool is_known_header(const char* line);

// Walks the lines of a private copy of the text from a header on. Line ends are "\n" or
// "\r\n" (or a stray "\r"); a run of them counts as one, so empty lines never show.
class LineCursor {
 public:
  // ok() is false when the header is missing; the copy failing throws std::bad_alloc.
  LineCursor(const char* text, const char* header) {
    const char* at = text ? find_header(text, header) : nullptr;
    if (!at) return;
    copy_.assign(at);
    text_ = text;
    base_ = static_cast<size_t>(at - text);
    pos_ = 0;
    found_ = true;
  }
  bool ok() const { return found_; }
  // Next non-empty line, NUL-terminated inside the copy; nullptr at the end of the text.
  char* next() {
    if (!found_) return nullptr;
    while (pos_ < copy_.size() && (copy_[pos_] == '\n' || copy_[pos_] == '\r')) ++pos_;
    if (pos_ >= copy_.size()) return nullptr;
    size_t start = pos_;
    last_ = start;
    while (pos_ < copy_.size() && copy_[pos_] != '\n' && copy_[pos_] != '\r') ++pos_;
    if (pos_ < copy_.size()) copy_[pos_++] = '\0';
    return copy_.data() + start;
  }
  // The next line of the section's own, after its blanks and tabs (a line may be indented
  // like a key); nullptr at the header of a section the store reads, or at the end, and
  // from then on. Lines of blanks and headers of sections the store does not read (a
  // hand-written "[NOTES]") are passed over: they neither end the section nor take the
  // place of one of its lines. So are comment lines ('#'), except where a count gives
  // records (`counted`): there a line is data whatever its first character, as the file
  // format has it.
  char* data(bool counted = false) {
    while (char* line = ended_ ? nullptr : next()) {
      line += strspn(line, " \t");
      if (*line == '\0' || (*line == '#' && !counted)) continue;
      if (is_known_header(line) || (any_header_ends_ && setup_line_header(line, nullptr))) break;
      if (setup_line_header(line, nullptr)) continue;
      return line;
    }
    ended_ = true;
    return nullptr;
  }
  // Once a count has given all its records, a header of any name ends the section: the
  // lines under a hand-written "[NOTES]" are that section's, not records past the count.
  void end_at_any_header() { any_header_ends_ = true; }
  // data(), taken into a table: a line of a record.
  char* record() {
    char* line = data();
    if (line) take();
    return line;
  }
  // Marks the line last returned as taken into a table, so a save does not keep it again.
  void take() {
    if (taken_lines && base_ + last_ < taken_lines->size()) (*taken_lines)[base_ + last_] = true;
  }
  // The line last returned: its number in the file (from 1) and its text.
  int line_no() const {
    return 1 + static_cast<int>(std::count(text_, text_ + base_ + last_, '\n'));
  }
  const char* line_text() const { return copy_.c_str() + last_; }

 private:
  // The header's line when it stands as a line of its own (setup_line_header), else null:
  // the same text inside a line (a password's encoding, a camera name) is data of that line.
  static const char* find_header(const char* text, const char* header) {
    const size_t want = strlen(header);
    // A byte-order mark may open the file.
    const char* line = strncmp(text, "\xEF\xBB\xBF", 3) == 0 ? text + 3 : text;
    while (*line) {
      size_t len = 0;
      const char* at = setup_line_header(line, &len);
      if (at && len == want && memcmp(at, header, want) == 0) return at;
      line += strcspn(line, "\r\n");
      line += strspn(line, "\r\n");
    }
    return nullptr;
  }

  std::string copy_;
  const char* text_ = nullptr;
  size_t base_ = 0;  // where the copy starts in the text
  size_t pos_ = 0;
  size_t last_ = 0;  // start of the line last returned, in the copy
  bool found_ = false;
  bool ended_ = false;  // data() met the section's end
  bool any_header_ends_ = false;
};

// A header of a section the store reads. Lines of a section stop there even when its count
// promised more, so the next section is never read as data.
bool is_known_header(const char* line) {
  size_t len = 0;
  const char* at = setup_line_header(line, &len);
  if (!at) return false;
  const std::string name(at, len);
  for (const char* known :
       {"[DVR]", "[GROUP]", "[USER]", "[SYSTEM]", "[EMAIL]", "[LANGUAGE]", "[RESOLUTION]"})
    if (name == known) return true;
  return name.size() > 8 && name.compare(0, 7, "[GROUP_") == 0 &&
         name.find_first_not_of("0123456789", 7) == name.size() - 1;
}

// A key line may stand after blanks and tabs, as a header may.
const char* skip_blanks(const char* line) { return line + strspn(line, " \t"); }

// Scratch fields for sscanf: each as long as the line, so no conversion can overrun it.
struct Scratch {
  explicit Scratch(size_t count, const char* line)
      : bufs(count, std::string(strlen(line) + 1, '\0')) {}
  char* operator[](size_t i) { return bufs[i].data(); }
  std::vector<std::string> bufs;
};

// A number past its field's range, noted for the setup tool's notice.
void note_unfit(const char* section, const char* key, const char* whole, const std::string& held) {
  if (!building || held.empty()) return;
  std::string number = whole;
  number.erase(number.find_last_not_of(' ') + 1);
  building->unfit.push_back({section, key, number, held});
}

// A number of setup.cfg read within its field (read_setup_number) and, when it did not fit,
// noted for the setup tool; `text` starts at the number, blanks before it allowed.
double read_noted_number(const char* section, const char* key, const char* text, NumberField kind) {
  std::string held;
  const double value = read_setup_number(section, key, text, kind, &held);
  const char* whole = text + strspn(text, " \t");
  note_unfit(section, key, std::string(whole, strcspn(whole, " \t")).c_str(), held);
  return value;
}

// A text of a record line its field had to cut (a group's name, an account's id, full name or
// e-mail), kept whole for the writer.
void note_cut(const char* section, const char* key, const char* whole, const char* held) {
  if (building) building->line_cut.push_back({section, key, whole, held});
}

// Parses a "key<sep>number" count line of `section`, the count held as a field of `kind`
// (read_setup_number); 2 when both are there.
int parse_count(const char* line, const char* section, NumberField kind, std::string& key,
                int& value) {
  if (!line) return 0;
  line = skip_blanks(line);
  Scratch s(1, line);
  int at = 0;
  int got = sscanf(line, "%[^\t =]%*[\t =]%n", s[0], &at);
  key = s[0];
  if (got < 1) return 0;
  // A number as %d takes it: blanks, a sign, at least one digit.
  const char* number = at > 0 ? line + at : "";
  const char* digits = number + strspn(number, " \t\v\f");
  if (*digits == '+' || *digits == '-') ++digits;
  if (!isdigit(static_cast<unsigned char>(*digits))) return 1;
  value = static_cast<int>(read_noted_number(section, s[0], number, kind));
  return 2;
}

// The fatal box about `line`, the line the cursor gave last (none when null): the first
// such line of a load is kept, so that a program can name it (get_fatal_setup_line).
void fatal_line_box(const LineCursor& cur, const char* line, const char* msg) {
  fatal_box(msg);
  if (building && line && building->fatal_line_no == 0) {
    building->fatal_line_no = cur.line_no();
    building->fatal_line = cur.line_text();
  }
}

void report_cut(const char* section, int line_no, int cuts) {
  if (cuts > 0)
    printf("setup.cfg: %d field(s) of %s line %d too long for the record, cut.\n", cuts, section,
           line_no);
}

void report_short(const char* section, int read, int counted) {
  if (read < counted)
    printf("setup.cfg: %s holds %d of the %d lines its count gives.\n", section, read, counted);
}

// The opening of a section whose count line says how many lines follow: its header, then
// "<count_key>=<n>". 0 with `count` set and the count line taken; -2 no header, -3 no count
// (box `scan_msg`) or one below 0 (box `negative_msg`, or "<count_key> is negative"), -4
// another key, each after its box.
int open_counted(LineCursor& cur, const char* header, const char* count_key, const char* scan_msg,
                 const char* negative_msg, int& count) {
  const std::string invalid = "Invalid setup.cfg:";
  if (!cur.ok()) {
    fatal_box((invalid + "strstr(cfg, " + header + ") failed.\n").c_str());
    return -2;
  }
  cur.next();  // the header line
  cur.take();
  std::string key;
  const char* line = cur.data();
  if (parse_count(line, header, NumberField::s32, key, count) < 2) {
    fatal_line_box(cur, line, scan_msg);
    return -3;
  }
  if (key != count_key) {
    fatal_line_box(cur, line, (invalid + "strcmp(item, " + count_key + ") failed.\n").c_str());
    return -4;
  }
  if (count < 0) {
    fatal_line_box(cur, line,
                   negative_msg ? negative_msg : (invalid + count_key + " is negative.\n").c_str());
    return -3;
  }
  cur.take();
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// [DVR]

int read_dvr(SetupTables& t, const char* text) {
  t.dvr.clear();
  t.dvr_damaged_line.clear();
  LineCursor cur(text, "[DVR]");
  int count = 0;
  if (const int rc = open_counted(cur, "[DVR]", "num_dvr", "Invalid setup.cfg:sscanf() failed.\n",
                                  nullptr, count))
    return rc;
  const CountedSection counted{"[DVR]", "num_dvr", count, cur.line_no(), &t.notes};
  int read = 0;
  for (; read < count; ++read) {
    char* line = next_record(cur, counted, setup_record_line);
    if (!line) break;
    RC_DVR_INFO d{};
    std::vector<DvrLineNumber> unfit;
    const bool whole = parse_dvr_line(line, d, read + 1, &unfit);
    for (const DvrLineNumber& n : unfit)
      note_unfit("[DVR]", n.key.c_str(), n.whole.c_str(), n.held);
    d.protocol = get_protocol_code(d.model);
    d.num_video1 = d.num_video;
    d.num_video2 = d.num_video;
    d.flag = 1;
    t.dvr.push_back(d);
    t.dvr_damaged_line.emplace_back(whole ? "" : line);
  }
  counted.short_of(read);
  note_past_count(cur, counted, setup_record_line);
  return 0;
}

// ---------------------------------------------------------------------------------------
// [GROUP] and [GROUP_n]

int read_group_details(SetupTables& t, const char* text, int n) {
  char header[32];
  snprintf(header, sizeof header, "[GROUP_%d]", n + 1);
  LineCursor cur(text, header);
  if (!cur.ok()) {
    fatal_box("Invalid setup.cfg:strstr(cfg, item) failed.\n");
    return -2;
  }
  RC_GROUP_INFO& g = t.group[static_cast<size_t>(n)];
  auto& members = t.group_members[static_cast<size_t>(n)];
  auto& filters = t.group_filters[static_cast<size_t>(n)];
  members.clear();
  filters.clear();
  cur.next();  // the header line
  cur.take();
  char* line = cur.data();
  {
    if (!line) {
      fatal_box("Invalid setup.cfg:sscanf(item, group name) failed.\n");
      return -3;
    }
    Scratch s(2, line);
    if (sscanf(line, "%[^\t =]%*[\t =]%[^\t\r\n]", s[0], s[1]) < 2) {
      fatal_line_box(cur, line, "Invalid setup.cfg:sscanf(item, group name) failed.\n");
      return -3;
    }
    cur.take();
    if (copy_field(g.name, s[1])) {
      report_cut("[GROUP]", n + 1, 1);
      note_cut(header, "group_name", s[1], g.name);
    }
  }
  std::string key;
  int count = 0;
  line = cur.data();
  if (parse_count(line, header, NumberField::s8, key, count) < 2) {
    fatal_line_box(cur, line, "Invalid setup.cfg:sscanf(item, num_dvr) failed.\n");
    return -3;
  }
  if (count == 0) return -9;
  if (count < 0) {
    fatal_line_box(cur, line, "Invalid setup.cfg:group num_dvr out of range.\n");
    return -3;
  }
  cur.take();
  // DVR names may hold blanks, and the setup tool writes "name=filter": with a '=' the name
  // runs up to it, otherwise a blank also ends it.
  // `at` (when given) gets where the filter's text starts.
  auto parse_member = [](const char* line, char* name, unsigned& filter, int* at = nullptr) {
    int from = 0;
    int got = strchr(line, '=') ? sscanf(line, "%[^\t=]%*[\t =]%n%x", name, &from, &filter)
                                : sscanf(line, "%[^\t =]%*[\t =]%n%x", name, &from, &filter);
    if (got >= 1) {
      size_t len = strlen(name);
      while (len > 0 && name[len - 1] == ' ') name[--len] = '\0';
    }
    if (at) *at = from;
    return got;
  };
  // A member line names a DVR and its filter; one with a name and '=' whose filter does not
  // read is a member all the same, and fails the load below.
  auto is_member = [&parse_member](const char* line) {
    if (setup_record_line(line)) return true;
    Scratch s(1, line);
    unsigned filter = 0;
    return parse_member(line, s[0], filter) == 2;
  };
  const CountedSection counted{header, "num_dvr", count, cur.line_no(), &t.notes};
  for (int i = 0; i < count; ++i) {
    line = next_record(cur, counted, is_member);
    if (!line) break;
    Scratch s(1, line);
    unsigned filter = 0;
    int at = 0;
    int got = parse_member(line, s[0], filter, &at);
    if (got < 2) {
      fatal_line_box(cur, line, "Invalid setup.cfg:sscanf(dvr_name, channel_filter) failed.\n");
      return -6;
    }
    // A filter past 32 bits keeps every camera it can name, never wraps to none.
    const std::string text(line + at, strcspn(line + at, "\t\r\n"));
    filter = static_cast<uint32_t>(read_noted_number(header, s[0], text.c_str(), NumberField::x32));
    // Cut like the DVR names were, so an overlong name still finds its DVR.
    char name[sizeof(RC_DVR_INFO::name)];
    copy_field(name, s[0]);
    const RC_DVR_INFO* found = nullptr;
    for (const auto& d : t.dvr)
      if (strcmp(d.name, name) == 0) {
        found = &d;
        break;
      }
    if (!found) {
      fatal_line_box(cur, line, "Invalid setup.cfg:group member not found in dvr list.\n");
      return -7;
    }
    members.push_back(*found);
    filters.push_back(filter);
  }
  // Only members actually listed count: a shorter list leaves no empty member records.
  counted.short_of(static_cast<int>(members.size()));
  note_past_count(cur, counted, is_member);
  if (members.empty()) return -9;
  g.num_dvr = static_cast<int8_t>(members.size());
  return 0;
}

int read_group(SetupTables& t, const char* text) {
  t.group.clear();
  t.group_members.clear();
  t.group_filters.clear();
  LineCursor cur(text, "[GROUP]");
  int count = 0;
  if (const int rc =
          open_counted(cur, "[GROUP]", "num_group",
                       "Invalid setup.cfg:sscanf(item, num_group) failed.\n", nullptr, count))
    return rc;
  for (int n = 0; n < count; ++n) {
    // Grown one group at a time: a huge count fails at the first missing header instead
    // of allocating for it.
    t.group.push_back(RC_GROUP_INFO{});
    t.group_members.emplace_back();
    t.group_filters.emplace_back();
    if (read_group_details(t, text, n) != 0) {
      fatal_box("load_group_details() failed.\n");
      t.group.clear();
      t.group_members.clear();
      t.group_filters.clear();
      return -6;
    }
  }
  t.fix_group_pointers();
  return 0;
}

// ---------------------------------------------------------------------------------------
// [USER]

int read_user(SetupTables& t, const char* text) {
  t.user.clear();
  LineCursor cur(text, "[USER]");
  int count = 0;
  if (const int rc =
          open_counted(cur, "[USER]", "num_user",
                       "Invalid setup.cfg:sscanf(item, num_user) failed.\n", nullptr, count))
    return rc;
  auto parse_user = [](const char* line, Scratch& s, int& level) {
    return sscanf(line,
                  "%[^\t =]%*[\t =]%[^\t,]%*[\t,]%*[\t ]%[^\t ]%*[\t ]%*[\t,]%d%*[\t,]"
                  "%*[\t ]%[^\t ]%*[\t ]%*[\t,]%*[\t ]%[^\t ]%*[\t ]%*[\t,]%[^\t ,]",
                  s[0], s[1], s[2], &level, s[3], s[4], s[5]);
  };
  // An account line: an id, full name and password, or at least an id and '=' (whose line
  // then fails the load below, as it always did).
  auto is_account = [&parse_user](const char* line) {
    if (setup_record_line(line)) return true;
    Scratch s(6, line);
    int level = 0;
    return parse_user(line, s, level) >= 3;
  };
  // The same line with its level as a text (s[6]): a level that is no number is told, and
  // the fields after it are read all the same.
  auto parse_user_words = [](const char* line, Scratch& s) {
    return sscanf(line,
                  "%[^\t =]%*[\t =]%[^\t,]%*[\t,]%*[\t ]%[^\t ]%*[\t ]%*[\t,] %[^\t ,]%*[\t,]"
                  "%*[\t ]%[^\t ]%*[\t ]%*[\t,]%*[\t ]%[^\t ]%*[\t ]%*[\t,]%[^\t ,]",
                  s[0], s[1], s[2], s[6], s[3], s[4], s[5]);
  };
  // The level of a normal user, whom the setup tool restricts.
  constexpr uint16_t kNormalUserLevel = 2;
  const CountedSection counted{"[USER]", "num_user", count, cur.line_no(), &t.notes};
  int read = 0;
  for (; read < count; ++read) {
    char* line = next_record(cur, counted, is_account);
    if (!line) break;
    RC_USER_INFO u{};
    u.rights_mask1 = 0x0000FFFF;
    u.rights_mask2 = 0xFFFFFFFF;
    Scratch s(6, line);
    int level = 0;
    int got = parse_user(line, s, level);
    if (got < 3) {
      fatal_line_box(cur, line, "Invalid setup.cfg:sscanf(user, fullname, password) failed.\n");
      t.user.clear();
      return -3;
    }
    Scratch w(7, line);
    const int words = parse_user_words(line, w);
    // A level that is no number must not leave the account every right: it gets the fewest,
    // a normal user's level and no right at all.
    const bool no_level = got == 3 && words > 3;
    if (no_level) got = words;
    Scratch& f = no_level ? w : s;
    const std::string id = f[0];
    int cuts = 0;
    auto text = [&](char* field, size_t cap, const char* key, const char* whole) {
      if (!copy_field(field, cap, whole)) return;
      ++cuts;
      note_cut("[USER]", key, whole, field);
    };
    text(u.user, sizeof u.user, "user", f[0]);
    text(u.fullname, sizeof u.fullname, "fullname", f[1]);
    if (no_level) {
      const std::string held = std::to_string(kNormalUserLevel) + " with no rights";
      printf("setup.cfg: [USER] %s level=%s is not a number, read as %s.\n", id.c_str(), w[6],
             held.c_str());
      note_unfit("[USER]", (id + " level").c_str(), w[6], held);
      u.level = kNormalUserLevel;
      u.rights_mask1 = 0;
      u.rights_mask2 = 0;
    } else if (got > 3) {
      const std::string whole = words > 3 ? w[6] : std::to_string(level);
      u.level = static_cast<uint16_t>(
          read_noted_number("[USER]", (id + " level").c_str(), whole.c_str(), NumberField::level));
    }
    // A rights text that does not decode to a hexadecimal number keeps the default.
    auto mask = [&](const char* encoded, const char* name, uint32_t& out) {
      char plain[128];
      unsigned hex = 0;
      if (uudecode_to(plain, sizeof plain, encoded) < 0 || sscanf(plain, "%X", &hex) != 1) return;
      out = static_cast<uint32_t>(
          read_noted_number("[USER]", (id + " " + name).c_str(), plain, NumberField::x32));
    };
    if (!no_level && got > 4) mask(f[3], "rights_mask1", u.rights_mask1);
    if (!no_level && got > 5) mask(f[4], "rights_mask2", u.rights_mask2);
    if (got > 6) text(u.note, sizeof u.note, "note", f[5]);
    if (uudecode_to(u.password, sizeof u.password, f[2]) < 0) u.password[0] = '\0';
    report_cut("[USER]", read + 1, cuts);
    t.user.push_back(u);
  }
  counted.short_of(read);
  note_past_count(cur, counted, is_account);
  return 0;
}

// ---------------------------------------------------------------------------------------
// [SYSTEM] and [EMAIL]

namespace {

// The key = value loop shared by [SYSTEM] and [EMAIL]: "key=" reads as an empty value, a
// key may stand after blanks, and the loop ends at the header of the next section the store
// reads, so a missing key never takes a line of another section. Any other header (a
// hand-written "[NOTES]") is passed over like an unknown key: the keys after it keep their
// values. A key written twice keeps its first value, so every later key is still read. A
// line with no key at all is the fatal box about that line; the keys after it are read all
// the same. Each value its field had to cut goes to `cut` whole, so a save can keep it; a
// number past its field's range is noted with what was read.
template <typename Record, typename Store>
int read_keys(Record& rec, std::vector<CutValue>& cut, const char* text, const char* header,
              const char* missing_msg, Store store) {
  cut.clear();
  LineCursor cur(text, header);
  if (!cur.ok()) {
    fatal_box(missing_msg);
    return -2;
  }
  cur.next();  // the header line
  cur.take();
  std::vector<std::string> seen;
  while (char* line = cur.data()) {
    Scratch s(2, line);
    if (sscanf(line, "%[^\t =]%*[\t =]%[^\t]", s[0], s[1]) < 1) {
      fatal_line_box(cur, line, "Invalid setup.cfg:sscanf(item, value) failed.\n");
      continue;
    }
    if (std::find(seen.begin(), seen.end(), s[0]) != seen.end()) continue;
    const char* held = nullptr;
    std::string number;
    if (!store(rec, s[0], s[1], &held, &number)) continue;
    seen.emplace_back(s[0]);
    cur.take();
    if (held) cut.push_back({s[0], s[1], held});
    note_unfit(header, s[0], s[1], number);
  }
  return 0;
}

}  // namespace

int read_system(SetupTables& t, const char* text) {
  t.sys = system_defaults();
  return read_keys(t.sys, t.sys_cut, text, "[SYSTEM]",
                   "Invalid setup.cfg:strstr(cfg, [SYSTEM]) failed.\n", store_system_key);
}

int read_email(SetupTables& t, const char* text) {
  t.mail = email_defaults();
  return read_keys(t.mail, t.mail_cut, text, "[EMAIL]",
                   "Invalid setup.cfg:strstr(cfg, [EMAIL]) failed.\n", store_email_key);
}

// ---------------------------------------------------------------------------------------
// [LANGUAGE] and [RESOLUTION]

namespace {

int read_file_table(std::vector<RC_FILE_INFO>& table, const char* text, const char* header,
                    const char* count_key) {
  table.clear();
  LineCursor cur(text, header);
  const char* scan_msg = "Invalid setup.cfg:sscanf(item, value) failed.\n";
  int count = 0;
  if (const int rc = open_counted(cur, header, count_key, scan_msg, scan_msg, count)) return rc;
  int read = 0;
  for (; read < count; ++read) {
    char* line = cur.record();
    if (!line) break;
    Scratch s(2, line);
    int got = sscanf(line, "%[^\t =]%*[\t =]%[^\t]", s[0], s[1]);
    RC_FILE_INFO f{};
    int cuts = 0;
    if (got > 0) cuts += copy_field(f.name, s[0]);
    if (got > 1) cuts += copy_field(f.path, s[1]);
    report_cut(header, read + 1, cuts);
    table.push_back(f);
  }
  report_short(header, read, count);
  return 0;
}

}  // namespace

int read_language(SetupTables& t, const char* text) {
  return read_file_table(t.language, text, "[LANGUAGE]", "num_language");
}

int read_resolution(SetupTables& t, const char* text) {
  return read_file_table(t.resolution, text, "[RESOLUTION]", "num_resolution");
}

// ---------------------------------------------------------------------------------------
// [DVR] sections after the first

namespace {

// Calls fn(line, offset) for each line of the whole text (a byte-order mark may open it):
// the line without its end, and where it starts in the text.
template <typename Fn>
void for_each_line(const char* text, Fn fn) {
  const char* line = strncmp(text, "\xEF\xBB\xBF", 3) == 0 ? text + 3 : text;
  while (*line) {
    const std::string one(line, strcspn(line, "\r\n"));
    const size_t offset = static_cast<size_t>(line - text);
    line += one.size();
    line += strspn(line, "\r\n");
    fn(one, offset);
  }
}

}  // namespace

// A hand edit may add DVRs in a [DVR] section of their own; the store reads DVRs from the
// first section only. Every later one is kept as the file holds it, from its header to the
// next header (empty lines left out), so a save writes it again, and stdout names it.
int read_extra_dvr_sections(SetupTables& t, const char* text) {
  t.dvr_extra_sections.clear();
  int headers = 0;
  bool inside = false;
  std::string names;
  for_each_line(text, [&](const std::string& one, size_t offset) {
    size_t len = 0;
    const char* at = setup_line_header(one.c_str(), &len);
    if (at && is_known_header(at)) {  // a "[NOTES]" inside it does not end it
      inside = len == 5 && memcmp(at, "[DVR]", 5) == 0 && headers++ > 0;
    } else if (!at && inside && !one.empty()) {
      const char* key = skip_blanks(one.c_str());
      if (*key != '#' && strncmp(key, "num_dvr", 7) != 0)
        names += (names.empty() ? "" : ", ") + one.substr(0, strcspn(one.c_str(), "\t="));
    }
    if (inside && !one.empty()) {
      t.dvr_extra_sections += one + "\n";
      if (taken_lines && offset < taken_lines->size()) (*taken_lines)[offset] = true;
    }
  });
  if (headers > 1)
    printf(
        "setup.cfg: %d [DVR] section(s) after the first not read (DVRs: %s), kept as they "
        "stand.\n",
        headers - 1, names.c_str());
  return 0;
}

// The lines no reader took, as the file holds them, each after the header of the section it
// stands in, so a save writes them back there: comments, headers of sections the store does
// not read and their lines, repeated keys, lines with no key, lines past a count. A repeated
// header of a section the store reads (a second [SYSTEM]) and the lines after it go to the
// end ("$"), after every section the writer writes, so they never take a section's place.
// Lines of blanks alone hold nothing and are left out. The last step of a whole-file load.
int read_kept_lines(SetupTables& t, const char* text) {
  t.kept.clear();
  if (!taken_lines) return 0;
  std::string after;
  for_each_line(text, [&](const std::string& one, size_t offset) {
    size_t len = 0;
    const char* header = setup_line_header(one.c_str(), &len);
    if (offset < taken_lines->size() && (*taken_lines)[offset]) {
      if (header) after = std::string(header, len);
      return;
    }
    if (one.find_first_not_of(" \t") == std::string::npos) return;
    if (header && is_known_header(header)) after = "$";
    if (t.kept.empty() || t.kept.back().first != after) t.kept.emplace_back(after, "");
    t.kept.back().second += one + "\n";
  });
  return 0;
}

}  // namespace setup_internal
