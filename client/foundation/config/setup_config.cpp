// The published generations of the setup tables, the loader and the accessors; the section
// readers are in setup_readers.cpp.
#include "client/foundation/config/setup_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <shared_mutex>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "client/foundation/config/setup_tables_internal.h"
#include "client/foundation/config/utils.h"

using namespace setup_internal;

namespace {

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
    t->line_cut.clear();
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
  if (!system && n >= t.mail_cut.size()) {
    n -= t.mail_cut.size();
    if (n >= t.line_cut.size()) return false;
    const UnfitNumber& c = t.line_cut[n];
    if (section) *section = c.section.c_str();
    if (key) *key = c.key.c_str();
    if (whole) *whole = c.whole.c_str();
    if (held) *held = c.held.c_str();
    return true;
  }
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
