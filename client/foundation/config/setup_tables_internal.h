// One generation of the setup tables, the state of the load that fills it and the section
// readers, shared by setup_config.cpp (the published generations, the loader and the
// accessors) and setup_readers.cpp (the readers of each section and of the lines no table
// took); only those two files include it. The readers and the load's state run and change
// only inside a load, on the loading thread (vigilo's window loop, the setup tool's main
// thread) under the store's loader lock; a published generation is never changed again, and
// any thread reads it through the accessors. A reader fails as the store does: a fatal box
// and a small negative step number; a failed copy throws std::bad_alloc, which the loader
// catches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/foundation/config/setup_config.h"

namespace setup_internal {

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
  // Texts of [GROUP_n] and [USER] lines their fields had to cut: section, key ("group_name",
  // "user", "fullname", "note"), the text as the file holds it and as the field holds it.
  std::vector<UnfitNumber> line_cut;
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

// Line offsets of the text a whole-file load reads that some table took (the loader sets it
// while it runs, under loader_lock); the lines left are kept for a save.
extern std::vector<bool>* taken_lines;
// The tables a load is filling (set while it runs, under loader_lock), for what the readers
// note beside their tables: numbers past their field's range, the line of the first box.
extern SetupTables* building;
struct Building {
  explicit Building(SetupTables* t) { building = t; }
  ~Building() { building = nullptr; }
};

// The section readers, each over the whole text into its own part of `t`: 0 when read;
// otherwise a negative number, after which the loader shows its step's box (load_file).
int read_dvr(SetupTables& t, const char* text);
int read_group_details(SetupTables& t, const char* text, int n);
int read_group(SetupTables& t, const char* text);
int read_user(SetupTables& t, const char* text);
int read_system(SetupTables& t, const char* text);
int read_email(SetupTables& t, const char* text);
int read_language(SetupTables& t, const char* text);
int read_resolution(SetupTables& t, const char* text);
int read_extra_dvr_sections(SetupTables& t, const char* text);
int read_kept_lines(SetupTables& t, const char* text);

}  // namespace setup_internal
