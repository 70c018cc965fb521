// Copies of the configuration store's tables.
#include "tool/setup_snapshot.h"

#include <cstdio>

uint8_t tool_protocol_code(const char* model) {
  const uint8_t code = get_protocol_code(model);
  // Only PROTOCOL_NONE is replaced by PROTOCOL_S; any other code the store gives passes through
  // unchanged.
  return code == PROTOCOL_NONE ? uint8_t{PROTOCOL_S} : code;
}

SetupSnapshot take_setup_snapshot() {
  SetupSnapshot s;
  // The lock lives until return, so every table below is copied from one generation; only the
  // copies outlive it.
  auto lock = setup_read_lock();
  const RC_DVR_INFO* dvr = get_dvr_table();
  s.dvr.assign(dvr, dvr + get_num_dvr());
  // This rewrites the copies only; the store's own table keeps its codes.
  for (RC_DVR_INFO& d : s.dvr) d.protocol = tool_protocol_code(d.model);
  for (int i = 0; i < get_num_dvr(); ++i) {
    const char* line = get_damaged_dvr_line(i);
    // A null line becomes an empty string, so dvr_damaged_line keeps one entry per DVR,
    // index-aligned with dvr.
    s.dvr_damaged_line.emplace_back(line ? line : "");
  }
  if (const char* extra = get_extra_dvr_sections()) s.dvr_extra_sections = extra;
  const char *section, *key, *whole, *held;
  // Each enumerator runs with rising indexes until it returns false; its out-pointers are copied
  // into strings before the next call.
  for (int i = 0; get_cut_setup_value(i, &section, &key, &whole, &held); ++i)
    s.cut_value.push_back({section, key, whole, held});
  for (int i = 0; get_unfit_setup_number(i, &section, &key, &whole, &held); ++i)
    s.unfit_number.push_back({section, key, whole, held});
  const char *after, *lines;
  for (int i = 0; get_kept_setup_lines(i, &after, &lines); ++i)
    s.kept_lines.emplace_back(after, lines);
  const RC_GROUP_INFO* group = get_group_table();
  for (int i = 0; i < get_num_group(); ++i) {
    SetupGroup g;
    g.name = group[i].name;
    // If the group's member or filter array is null, the group keeps its name but gets no members,
    // and the three member vectors stay the same length.
    for (int m = 0; m < group[i].num_dvr && group[i].dvr_info && group[i].channel_filter; ++m) {
      g.member.emplace_back(group[i].dvr_info[m].name);
      g.member_protocol.push_back(tool_protocol_code(group[i].dvr_info[m].model));
      g.mask.push_back(group[i].channel_filter[m]);
    }
    s.group.push_back(std::move(g));
  }
  const RC_USER_INFO* user = get_user_table();
  s.user.assign(user, user + get_num_user());
  copy_system_info(&s.sys);
  copy_email_info(&s.mail);
  const RC_FILE_INFO* lang = get_language_table();
  s.language.assign(lang, lang + get_num_language());
  const RC_FILE_INFO* reso = get_resolution_table();
  s.resolution.assign(reso, reso + get_num_resolution());
  return s;
}

namespace {
int last_load_rc = 0;
}

int last_setup_load() { return last_load_rc; }

int reload_setup_cfg() {
  int rc = load_setup_info(kSetupPath);
  // The code is stored before the failure check, so a failed load is remembered too.
  last_load_rc = rc;
  if (rc < 0) printf("load_setup_info() failed.\n");
  // This runs after a failed load as well, since the store still keeps what it read.
  free_replaced_setup_info();
  return rc;
}
