// setup.cfg readers and the published generations of the setup tables.
#include "client/foundation/config/setup_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <shared_mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "client/foundation/config/setup_keys.h"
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

namespace {

// A [SYSTEM] or [EMAIL] value its record field had to cut: the key, the value as the file
// holds it and as the field holds it.
struct CutValue {
  std::string key, whole, held;
};

// A number past its field's range: its section, key, the number as the file holds it and
// the value read.
struct UnfitNumber {
  std::string section, key, whole, held;
};

// One complete load of setup.cfg. Group records point into the member vectors of the same
// generation, so a generation is never copied without re-pointing them (clone()).
struct SetupTables {
  std::vector<RC_DVR_INFO> dvr;
  std::vector<std::string> dvr_damaged_line;  // per DVR: its line when the record lost text
  std::vector<RC_GROUP_INFO> group;
  std::vector<std::vector<RC_DVR_INFO>> group_members;
  std::vector<std::vector<uint32_t>> group_filters;
  std::vector<RC_USER_INFO> user;
  RC_SYSTEM_INFO sys{};
  RC_EMAIL_INFO mail{};
  std::vector<RC_FILE_INFO> language;
  std::vector<RC_FILE_INFO> resolution;
  std::string dvr_extra_sections;  // the [DVR] sections after the first, as the file holds them
  std::vector<CutValue> sys_cut, mail_cut;
  std::vector<UnfitNumber> unfit;
  // Lines no table took, as the file holds them: (the header of the section they follow,
  // "" before the first header, "$" from a repeated header of a read section on; their text).
  std::vector<std::pair<std::string, std::string>> kept;
  int fatal_line_no = 0;   // the first line whose fatal box the load showed and read past
  std::string fatal_line;  // that line as the file holds it
  std::string notes;       // what the load tells of its counted sections, one line each

  void fix_group_pointers() {
    for (size_t i = 0; i < group.size(); ++i) {
      group[i].dvr_info = i < group_members.size() ? group_members[i].data() : nullptr;
      group[i].channel_filter = i < group_filters.size() ? group_filters[i].data() : nullptr;
    }
  }
  std::unique_ptr<SetupTables> clone() const {
    auto t = std::make_unique<SetupTables>(*this);
    t->fix_group_pointers();
    return t;
  }
};

std::shared_mutex published_lock;
std::mutex loader_lock;                // one load at a time
std::shared_ptr<SetupTables> current;  // the published generation; swapped under both locks
std::atomic<int> generations_alive{0};

SetupTables& empty_tables() {
  static SetupTables empty;
  return empty;
}

// The loader's starting point: only a loader (holding loader_lock) changes `current`.
const SetupTables& loader_tables() { return current ? *current : empty_tables(); }

// The generation this thread's table pointers point into. It stays until this thread reads
// the tables again after a load (or ends), so a replaced generation goes once no thread
// still holds it.
thread_local std::shared_ptr<SetupTables> pinned;
thread_local int read_depth = 0;

// The published tables for the calling thread, pinned until its next read after a load.
SetupTables& tables() {
  SetupReadLock lock;
  if (pinned != current) pinned = current;
  return pinned ? *pinned : empty_tables();
}

void publish(std::unique_ptr<SetupTables> t) {
  std::shared_ptr<SetupTables> next(t.release(), [](SetupTables* g) {
    delete g;
    generations_alive.fetch_sub(1);
  });
  generations_alive.fetch_add(1);
  std::shared_ptr<SetupTables> replaced;
  {
    std::unique_lock lock(published_lock);
    replaced = std::move(current);
    current = std::move(next);
  }
  // `replaced` goes here unless a reader's pin still holds it.
}

// Modification time kept by the last load, for setup_changed.
int64_t kept_mtime_ns = 0;
int64_t kept_size = 0;

int64_t mtime_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// Line offsets of the text a whole-file load reads that some table took (the loader sets it
// while it runs, under loader_lock); the lines left are kept for a save.
std::vector<bool>* taken_lines = nullptr;
// The tables a load is filling (set while it runs, under loader_lock), for what the readers
// note beside their tables: numbers past their field's range, the line of the first box.
SetupTables* building = nullptr;
struct Building {
  explicit Building(SetupTables* t) { building = t; }
  ~Building() { building = nullptr; }
};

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
  // like a key); nullptr at the header of a section the store reads, or at the end. Lines
  // of blanks and headers of sections the store does not read (a hand-written "[NOTES]")
  // are passed over: they neither end the section nor take the place of one of its lines.
  // So are comment lines ('#'), except where a count gives records (`counted`): there a
  // line is data whatever its first character, as the file format has it.
  char* data(bool counted = false) {
    while (char* line = next()) {
      line += strspn(line, " \t");
      if (*line == '\0' || (*line == '#' && !counted)) continue;
      if (is_known_header(line)) return nullptr;
      if (setup_line_header(line, nullptr)) continue;
      return line;
    }
    return nullptr;
  }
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
  std::string held;
  value = static_cast<int>(read_setup_number(section, s[0], number, kind, &held));
  note_unfit(section, s[0], std::string(number, strcspn(number, " \t")).c_str(), held);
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
    const bool whole = parse_dvr_line(line, d, read + 1);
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
    report_cut("[GROUP]", n + 1, copy_field(g.name, s[1]));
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
  auto parse_member = [](const char* line, char* name, unsigned& filter) {
    int got = strchr(line, '=') ? sscanf(line, "%[^\t=]%*[\t =]%x", name, &filter)
                                : sscanf(line, "%[^\t =]%*[\t =]%x", name, &filter);
    if (got >= 1) {
      size_t len = strlen(name);
      while (len > 0 && name[len - 1] == ' ') name[--len] = '\0';
    }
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
    int got = parse_member(line, s[0], filter);
    if (got < 2) {
      fatal_line_box(cur, line, "Invalid setup.cfg:sscanf(dvr_name, channel_filter) failed.\n");
      return -6;
    }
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
    int cuts = copy_field(u.user, s[0]) + copy_field(u.fullname, s[1]);
    if (got > 3) u.level = static_cast<uint16_t>(level);
    char plain[128];
    unsigned mask = 0;
    // A rights text that does not decode to a hexadecimal number keeps the default.
    if (got > 4 && uudecode_to(plain, sizeof plain, s[3]) >= 0 && sscanf(plain, "%X", &mask) == 1)
      u.rights_mask1 = mask;
    if (got > 5 && uudecode_to(plain, sizeof plain, s[4]) >= 0 && sscanf(plain, "%X", &mask) == 1)
      u.rights_mask2 = mask;
    if (got > 6) cuts += copy_field(u.note, s[5]);
    if (uudecode_to(u.password, sizeof u.password, s[2]) < 0) u.password[0] = '\0';
    report_cut("[USER]", read + 1, cuts);
    t.user.push_back(u);
  }
  counted.short_of(read);
  note_past_count(cur, counted, is_account);
  return 0;
}

// ---------------------------------------------------------------------------------------
// [SYSTEM] and [EMAIL]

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

int read_language(SetupTables& t, const char* text) {
  return read_file_table(t.language, text, "[LANGUAGE]", "num_language");
}

int read_resolution(SetupTables& t, const char* text) {
  return read_file_table(t.resolution, text, "[RESOLUTION]", "num_resolution");
}

// ---------------------------------------------------------------------------------------
// [DVR] sections after the first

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

// Runs one reader on a copy of the published tables and publishes the result; the copy of
// the text failing is the reader's "Not enough memory." (-1).
template <typename Reader>
int run_reader(Reader reader) {
  std::lock_guard guard(loader_lock);
  std::unique_ptr<SetupTables> t;
  int rc;
  try {
    t = loader_tables().clone();
    rc = reader(*t);
  } catch (const std::bad_alloc&) {
    fatal_box("Not enough memory.");
    return -1;
  }
  publish(std::move(t));
  return rc;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Public readers

int load_dvr_info(const char* text) {
  return run_reader([&](SetupTables& t) { return read_dvr(t, text); });
}
int load_group_info(const char* text) {
  return run_reader([&](SetupTables& t) { return read_group(t, text); });
}
int load_group_details(const char* text, int n) {
  if (n < 0) return -2;
  return run_reader([&](SetupTables& t) {
    size_t need = static_cast<size_t>(n) + 1;
    if (t.group.size() < need) {
      t.group.resize(need);
      t.group_members.resize(need);
      t.group_filters.resize(need);
    }
    int rc = read_group_details(t, text, n);
    t.fix_group_pointers();
    return rc;
  });
}
int load_user_info(const char* text) {
  return run_reader([&](SetupTables& t) { return read_user(t, text); });
}
int load_system_info(const char* text) {
  return run_reader([&](SetupTables& t) { return read_system(t, text); });
}
int load_email_info(const char* text) {
  return run_reader([&](SetupTables& t) { return read_email(t, text); });
}
int load_language_info(const char* text) {
  return run_reader([&](SetupTables& t) { return read_language(t, text); });
}
int load_resolution_info(const char* text) {
  return run_reader([&](SetupTables& t) { return read_resolution(t, text); });
}

namespace {

// The loader. `why` null: the start-up load, whose failed step shows its fatal box, and
// whose sections read before a failure stay replaced. `why` given: a reload, published only
// when the whole file loaded with no fatal box; otherwise nothing is shown or published and
// `why` gets the boxes' texts.
int load_file(const char* path, std::string* why) {
  std::string captured;
  std::optional<FatalBoxCapture> capture;
  if (why) capture.emplace(&captured);
  auto told = [&](int rc) {
    if (why) *why = captured;
    return rc;
  };
  struct stat st {};
  if (!path || stat(path, &st) != 0) {
    fatal_box("Unable to get setup.cfg file information.stat() failed.\n");
    return told(-1);
  }
  // Kept for a failed reload too: it is told once, and the next change of the file reloads.
  kept_mtime_ns = mtime_ns(st);
  kept_size = static_cast<int64_t>(st.st_size);
  // A FIFO or a device would hold the window thread in fopen or fread.
  if (!S_ISREG(st.st_mode)) {
    fatal_box("Unable to open setup.cfg: it is not a regular file.\n");
    return told(-2);
  }

  FILE* fp = fopen(path, "rb");
  if (!fp) {
    fatal_box("Unable to open setup.cfg.fopen() failed.\n");
    return told(-2);
  }
  std::string text;
  try {
    text.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    fclose(fp);
    fatal_box("Not enough memory.");
    return told(-3);
  }
  size_t got = fread(text.data(), 1, text.size(), fp);
  fclose(fp);
  text.resize(got);

  struct Step {
    int (*read)(SetupTables&, const char*);
    const char* msg;
    int code;
  };
  static const Step steps[] = {
      {read_dvr, "load_dvr_info() failed.\n", -5},
      {read_extra_dvr_sections, "load_dvr_info() failed.\n", -5},
      {read_group, "load_group_info() failed.\n", -6},
      {read_user, "load_user_info() failed.\n", -7},
      {read_system, "load_system_info() failed.\n", -8},
      {read_email, "load_email_info() failed.\n", -9},
      {read_language, "load_email_info() failed.\n", -9},
      {read_resolution, "load_resolution_info() failed.\n", -9},
      {read_kept_lines, "load_resolution_info() failed.\n", -9},
  };

  std::lock_guard guard(loader_lock);
  std::unique_ptr<SetupTables> t;
  int rc = 0;
  std::vector<bool> taken;
  struct Unset {
    ~Unset() { taken_lines = nullptr; }
  } unset;
  std::optional<Building> filling;
  try {
    taken.assign(text.size() + 1, false);
    taken_lines = &taken;
    t = loader_tables().clone();
    filling.emplace(t.get());
    t->kept.clear();
    t->unfit.clear();
    t->fatal_line_no = 0;
    t->fatal_line.clear();
    t->notes.clear();
    for (const Step& s : steps) {
      if (s.read(*t, text.c_str()) != 0) {
        fatal_box(s.msg);
        rc = s.code;
        break;
      }
      if (!captured.empty()) {  // a reload: a fatal box of a step that read on
        rc = s.code;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    fatal_box("Not enough memory.");
    return told(-3);
  }
  // A reload that is not published tells the line its first box is about with that box.
  if (why && rc != 0) {
    std::string named;
    for (const std::string& box :
         name_setup_line(captured, t->fatal_line_no, t->fatal_line.c_str()))
      named += box;
    captured = named;
  }
  // A start-up load keeps the sections read before a failure, as a partial load always did.
  filling.reset();
  if (!why || rc == 0) publish(std::move(t));
  return told(rc);
}

}  // namespace

int load_setup_info(const char* path) { return load_file(path, nullptr); }

int reload_setup_file(const char* path, std::string* why) {
  std::string reasons;
  const int rc = load_file(path, &reasons);
  if (why) *why = reasons;
  return rc;
}

uint8_t get_protocol_code(const char* model) {
  if (!model) return PROTOCOL_NONE;
  static const struct {
    const char* model;
    uint8_t code;
  } table[] = {
      {"vantrel", PROTOCOL_I},      {"VANTREL", PROTOCOL_I},      {"Vantrel", PROTOCOL_I},
      {"MW-2606QTR14", PROTOCOL_Q}, {"MW-2608QTR28", PROTOCOL_Q}, {"MW-2606QA14", PROTOCOL_W},
      {"kpt4100", PROTOCOL_Q},      {"KPT4100", PROTOCOL_Q},      {"talve8", PROTOCOL_S},
      {"TALVE8", PROTOCOL_S},
  };
  for (const auto& e : table)
    if (strcmp(model, e.model) == 0) return e.code;
  return PROTOCOL_NONE;
}

int setup_changed(const char* path) {
  struct stat st {};
  if (!path || stat(path, &st) != 0) return -1;
  return mtime_ns(st) != kept_mtime_ns ? 1 : 0;
}

void free_setup_info() {
  std::lock_guard guard(loader_lock);
  std::shared_ptr<SetupTables> last;
  {
    std::unique_lock lock(published_lock);
    last = std::move(current);
  }
  pinned.reset();
}

int free_replaced_setup_info() {
  {
    SetupReadLock lock;
    pinned = current;
  }
  return count_setup_generations() - (current ? 1 : 0);
}

int count_setup_generations() { return generations_alive.load(); }

SetupReadLock::SetupReadLock() {
  if (read_depth++ == 0) published_lock.lock_shared();
}

SetupReadLock::~SetupReadLock() {
  if (--read_depth == 0) published_lock.unlock_shared();
}

// ---------------------------------------------------------------------------------------
// Accessors

RC_DVR_INFO* get_dvr_table() { return tables().dvr.data(); }
RC_GROUP_INFO* get_group_table() { return tables().group.data(); }
RC_USER_INFO* get_user_table() { return tables().user.data(); }
RC_FILE_INFO* get_language_table() { return tables().language.data(); }
RC_FILE_INFO* get_resolution_table() { return tables().resolution.data(); }
int get_num_dvr() { return static_cast<int>(tables().dvr.size()); }
const char* get_damaged_dvr_line(int i) {
  const SetupTables& t = tables();
  if (i < 0 || static_cast<size_t>(i) >= t.dvr_damaged_line.size()) return nullptr;
  const std::string& line = t.dvr_damaged_line[static_cast<size_t>(i)];
  return line.empty() ? nullptr : line.c_str();
}
const char* get_extra_dvr_sections() {
  const std::string& text = tables().dvr_extra_sections;
  return text.empty() ? nullptr : text.c_str();
}
bool get_kept_setup_lines(int i, const char** after, const char** text) {
  const SetupTables& t = tables();
  if (i < 0 || static_cast<size_t>(i) >= t.kept.size()) return false;
  if (after) *after = t.kept[static_cast<size_t>(i)].first.c_str();
  if (text) *text = t.kept[static_cast<size_t>(i)].second.c_str();
  return true;
}
const char* get_setup_load_notes() {
  const std::string& notes = tables().notes;
  return notes.empty() ? nullptr : notes.c_str();
}
int get_fatal_setup_line(const char** text) {
  const SetupTables& t = tables();
  if (text) *text = t.fatal_line_no > 0 ? t.fatal_line.c_str() : nullptr;
  return t.fatal_line_no;
}
std::vector<std::string> name_setup_line(const std::string& boxes, int line, const char* text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < boxes.size();) {
    const size_t end = std::min(boxes.find('\n', at), boxes.size() - 1);
    out.push_back(boxes.substr(at, end + 1 - at));
    if (out.back().back() != '\n') out.back() += '\n';
    at = end + 1;
  }
  if (!out.empty() && line > 0)
    out.front() += "setup.cfg line " + std::to_string(line) + " (\"" +
                   std::string(text ? text : "").substr(0, 80) + "\") could not be read.\n";
  return out;
}
bool get_unfit_setup_number(int i, const char** section, const char** key, const char** whole,
                            const char** held) {
  const SetupTables& t = tables();
  if (i < 0 || static_cast<size_t>(i) >= t.unfit.size()) return false;
  const UnfitNumber& u = t.unfit[static_cast<size_t>(i)];
  if (section) *section = u.section.c_str();
  if (key) *key = u.key.c_str();
  if (whole) *whole = u.whole.c_str();
  if (held) *held = u.held.c_str();
  return true;
}
bool get_cut_setup_value(int i, const char** section, const char** key, const char** whole,
                         const char** held) {
  const SetupTables& t = tables();
  if (i < 0) return false;
  size_t n = static_cast<size_t>(i);
  const bool system = n < t.sys_cut.size();
  if (!system) n -= t.sys_cut.size();
  if (!system && n >= t.mail_cut.size()) return false;
  const CutValue& c = system ? t.sys_cut[n] : t.mail_cut[n];
  if (section) *section = system ? "[SYSTEM]" : "[EMAIL]";
  if (key) *key = c.key.c_str();
  if (whole) *whole = c.whole.c_str();
  if (held) *held = c.held.c_str();
  return true;
}
int get_num_group() { return static_cast<int>(tables().group.size()); }
int get_num_user() { return static_cast<int>(tables().user.size()); }
int get_num_language() { return static_cast<int>(tables().language.size()); }
int get_num_resolution() { return static_cast<int>(tables().resolution.size()); }

RC_SYSTEM_INFO* copy_system_info(RC_SYSTEM_INFO* out) {
  if (out) *out = tables().sys;
  return out;
}
RC_EMAIL_INFO* copy_email_info(RC_EMAIL_INFO* out) {
  if (out) *out = tables().mail;
  return out;
}
uint32_t get_cycle_time() { return tables().sys.cycle_time; }
int get_max_select() { return tables().sys.max_select; }
const char* get_rec_path() { return tables().sys.rec_path; }
uint8_t get_enable_alarm() { return tables().sys.enable_alarm; }
uint8_t get_enable_mail() { return tables().sys.enable_mail; }
uint8_t get_watchdog() { return tables().sys.watchdog; }
double get_buf_level() { return tables().sys.buf_level; }

const char* get_event_wav(const char* kind) {
  if (!kind) return nullptr;
  if (strcmp(kind, "motion") == 0) return tables().sys.motion_wav;
  if (strcmp(kind, "sensor") == 0) return tables().sys.sensor_wav;
  return nullptr;
}
