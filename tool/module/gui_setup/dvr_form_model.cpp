// DVR form decisions without widgets.
#include "tool/module/gui_setup/dvr_form_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/foundation/config/utils.h"
#include "tool/module/gui_setup/setup_checks.h"

// Rows are matched on their written text, so row 0 is found by "TALVE8" and not by the "MW-1306KB"
// it shows. The channels text is what a new line records, while cameras sets how many camera names
// the form offers; in row 3 these are 4 and 16. A null video port leaves the typed port unchanged
// when the row is chosen.
const DvrModelRow kDvrModelRows[kNumDvrModels] = {
    {"MW-1306KB", "TALVE8", "1", 1, "2200"},
    {"MW-2606QTR14", "MW-2606QTR14", "4", 4, "2200"},
    {"MW-2608QTR28", "MW-2608QTR28", "8", 8, nullptr},
    {"MW-2606QA14", "MW-2606QA14", "4", 16, "9010"},
};

// Five rows: the four model rows and kStoredModelRow at index 4. Each row holds 16 cells of 131
// bytes (130 characters and the terminator), so names typed under one model stay apart from
// another model's.
char camera_name_table[kStoredModelRow + 1][DVR_MAX_CAMERAS][131];

namespace {
// Per row, how many names the stored line load_dvr_camera_names copied there held (16
// after init_camera_name_table).
int camera_names_held[kStoredModelRow + 1];
}  // namespace

// The match is exact and case-sensitive on the written text, and null or unknown text gives
// kDefaultDvrModelRow (1). Example: "TALVE8" gives 0, but "MW-1306KB" gives 1 because that is only
// the shown text.
int dvr_model_row(const char* stored_model) {
  if (!stored_model) return kDefaultDvrModelRow;
  for (int r = 0; r < kNumDvrModels; ++r)
    if (strcmp(stored_model, kDvrModelRows[r].written) == 0) return r;
  return kDefaultDvrModelRow;
}

namespace {
// A line counts as read whole when the snapshot has no damage note for it, and every index past
// the end of dvr_damaged_line counts as whole.
bool read_whole(const SetupSnapshot& s, size_t i) {
  return i >= s.dvr_damaged_line.size() || s.dvr_damaged_line[i].empty();
}
}  // namespace

int dvr_edit_model_row(const SetupSnapshot& s, size_t i) {
  // An index past the snapshot's records gets the default row rather than reading out of range.
  if (i >= s.dvr.size()) return kDefaultDvrModelRow;
  const char* model = s.dvr[i].model;
  const int row = dvr_model_row(model);
  // A line read in part keeps none of its values on an edit: its model is the list's.
  if (strcmp(model, kDvrModelRows[row].written) == 0 || !model[0] || !read_whole(s, i)) return row;
  return kStoredModelRow;
}

int dvr_model_cameras(int row, int stored_channels) {
  if (row >= 0 && row < kNumDvrModels) return kDvrModelRows[row].cameras;
  // Any row outside the list, the stored row included, takes the stored channel count clamped to
  // 1..16. A count of 0 offers 1 camera and 40 offers 16.
  return std::clamp(stored_channels, 1, int{DVR_MAX_CAMERAS});
}

const char* dvr_host_type(int mode_row) {
  // Every row other than 0 and 1 writes "DDNS". That covers each DDNS row appended to the mode
  // combo, and a negative row too.
  return mode_row == kModeIp ? "IP" : mode_row == kModeName ? "NAME" : "DDNS";
}

int dvr_mode_row(const char* host_type) {
  // Null, empty or any other text gives -1. The compare is case-sensitive, so "ip" is not IP.
  if (!host_type) return -1;
  if (strcmp(host_type, "IP") == 0) return kModeIp;
  if (strcmp(host_type, "NAME") == 0) return kModeName;
  if (strcmp(host_type, "DDNS") == 0) return kModeDdns;
  return -1;
}

namespace {
void default_camera_name(int row, int c, char* cell, size_t size) {
  // Passing DVR_MAX_CAMERAS as the stored count names all 16 cells of the stored row. Example on
  // row 1 (4 cameras): slot 3 gets "CHANNEL  4" and slot 4 gets "NULL". Row 0 names only slot 0.
  if (row == 0)
    snprintf(cell, size, "%s", c == 0 ? "CHANNEL ALL" : "NULL");
  else if (c < dvr_model_cameras(row, DVR_MAX_CAMERAS))
    snprintf(cell, size, "CHANNEL %2d", c + 1);
  else
    snprintf(cell, size, "NULL");
}
}  // namespace

void init_camera_name_table() {
  for (int r = 0; r <= kStoredModelRow; ++r) {
    for (int c = 0; c < DVR_MAX_CAMERAS; ++c)
      default_camera_name(r, c, camera_name_table[r][c], sizeof camera_name_table[r][c]);
    // Marking all 16 as held means dvr_camera_names fills no gaps in a row that was never loaded.
    camera_names_held[r] = DVR_MAX_CAMERAS;
  }
}

void load_dvr_camera_names(const RC_DVR_INFO& dvr, int row) {
  // A row outside 0..kStoredModelRow is ignored, leaving the table and the held counts as they
  // were.
  if (row < 0 || row > kStoredModelRow) return;
  camera_names_held[row] = DVR_MAX_CAMERAS;
  for (int c = 0; c < DVR_MAX_CAMERAS; ++c) {
    // An empty slot (a line that ended early) stays empty: the line keeps its few names.
    char* cell = camera_name_table[row][c];
    // The whole cell is cleared first so no tail of a longer earlier name stays behind the copied
    // one.
    memset(cell, 0, sizeof camera_name_table[row][c]);
    copy_field(cell, sizeof camera_name_table[row][c], dvr.camera_name[c]);
    // Only the first empty slot sets the count. Example: names "A", "B", "", "D" give 2.
    if (!cell[0] && camera_names_held[row] == DVR_MAX_CAMERAS) camera_names_held[row] = c;
  }
}

DvrCameraNames dvr_camera_names(int row) {
  DvrCameraNames out{};
  // Out-of-range rows are clamped, so -1 reads row 0 and 9 reads the stored row.
  row = std::clamp(row, 0, int{kStoredModelRow});
  int last = -1;
  for (int c = 0; c < DVR_MAX_CAMERAS; ++c) {
    copy_field(out[c], sizeof out[c], camera_name_table[row][c]);
    // last ends as the highest non-empty slot, or -1 when every slot is empty.
    if (out[c][0]) last = c;
  }
  // A line ends its names at the first empty one: the slots between the names it held and
  // a camera named since take the names a form without that line writes there.
  for (int c = camera_names_held[row]; c < last; ++c)
    if (!out[c][0]) default_camera_name(row, c, out[c], sizeof out[c]);
  // Slots after the last named one come back empty. Example on row 1 with 2 held: if the operator
  // names slot 5, slots 2, 3 and 4 become "CHANNEL  3", "CHANNEL  4" and "NULL", and slots 6 to 15
  // stay empty.
  return out;
}

int dvr_form_too_long(const DvrFormData& f) {
  // This runs first in check_dvr_form, so an overlong field reports txt_STR_ERROR before any empty
  // field is reported.
  return any_too_long({{f.name, 130},
                       {f.user, 130},
                       {f.address, 128},
                       {f.password, 63},  // what one encoded line holds
                       {f.location, 130},
                       {f.manager, 130},
                       {f.tel, 32},
                       {f.police, 32},
                       {f.fire, 32},
                       {f.video_port, 5}});
}

namespace {

// Every text of the form loads back unchanged; the camera names are those the save writes.
bool form_texts_storable(const DvrFormData& f) {
  // The five contact texts may hold no quote and may not be empty. The name stands before the
  // line's '=', so it may hold no '=' or bracket and may not end in a blank. Address, user and
  // camera names may hold no comma, since commas separate the fields.
  const unsigned q = kNoQuote | kNotEmpty;
  if (!is_storable_text(f.name, kNoEquals | kNoBracket | kNoTrailingBlank) ||
      !is_storable_text(f.address, kNoComma) || !is_storable_text(f.user, kNoComma) ||
      !is_storable_text(f.password) || !is_storable_text(f.location, q) ||
      !is_storable_text(f.manager, q) || !is_storable_text(f.tel, q) ||
      !is_storable_text(f.police, q) || !is_storable_text(f.fire, q))
    return false;
  // A line ends its names at the first empty one: a name after a cleared one would be lost.
  bool ended = false;
  for (const auto& cam : dvr_camera_names(f.model_row)) {
    // ended follows the previous slot, so any name after an empty slot fails. Example: "A", "",
    // "C" is refused.
    if (ended && cam[0]) return false;
    ended = !cam[0];
    if (!is_storable_text(cam, kNoComma)) return false;
  }
  return true;
}

}  // namespace

std::optional<LabelKey> check_dvr_form(const DvrFormData& f, const SetupSnapshot& s) {
  // Each failing check hides the ones after it. The empty-user check comes after the address in an
  // add but after the fire number in an edit. An edit reports empty contact fields with other
  // keys.
  if (dvr_form_too_long(f)) return LabelKey("txt_STR_ERROR");
  if (f.video_port.empty()) return LabelKey("txt_NO_VIDEO_STREAM");
  if (f.name.empty()) return LabelKey("txt_NO_DVR_NAME");
  if (f.address.empty()) return LabelKey("txt_NO_IP");
  if (!f.edit && f.user.empty()) return LabelKey("txt_NO_USERNAME");
  if (f.location.empty()) return LabelKey("txt_INSERT_LOCATION");
  if (f.manager.empty())
    return f.edit ? LabelKey("txt_NO_MANAGERNAME") : LabelKey("txt_NO_MGR_NAME");
  if (f.tel.empty()) return f.edit ? LabelKey("txt_NO_TELNO") : LabelKey("txt_NO_TEL_NO");
  if (f.police.empty()) return f.edit ? LabelKey("txt_NO_POLICENO") : LabelKey("txt_NO_POLICE_NO");
  if (f.fire.empty())
    return f.edit ? LabelKey("txt_NO_FIREDEPTNO") : LabelKey("txt_NO_FIREDEPT_NO");
  if (f.edit && f.user.empty()) return LabelKey("txt_NO_USERNAME");
  for (const RC_DVR_INFO& d : s.dvr) {
    // In an edit, every record still carrying the old name is skipped. Keeping the name therefore
    // passes, while taking another DVR's name fails.
    if (f.edit && f.old_name == d.name) continue;
    if (f.name == d.name) return LabelKey("txt_DVR_EXIST");
  }
  for (const SetupGroup& g : s.group)
    if (f.name == g.name) return LabelKey("txt_DVR_UNIQUE");
  if (!is_valid_port_text(f.video_port.c_str())) return LabelKey("txt_ERROR_VIDEO");
  // The address format is checked only in IP mode; host names and DDNS text pass as typed.
  if (f.mode_row == kModeIp && !is_valid_ipv4(f.address.c_str())) return LabelKey("txt_ERROR_IP");
  if (!is_digit_string(f.tel.c_str())) return LabelKey("txt_ERROR_TEL_NO");
  if (!is_digit_string(f.police.c_str())) return LabelKey("txt_ERROR_POLICE_NO");
  if (!is_digit_string(f.fire.c_str())) return LabelKey("txt_ERROR_FIREDEPT_NO");
  // Storability runs last, after every format check has passed.
  if (!form_texts_storable(f)) return LabelKey("txt_STR_ERROR");
  return std::nullopt;
}

std::string dvr_form_line(const DvrFormData& f, const RC_DVR_INFO* stored) {
  const int row = std::clamp(f.model_row, 0, int{kStoredModelRow});
  // The stored record is kept only when one is given and either the stored row is chosen or the
  // chosen row still writes the stored model. Example: editing a "TALVE8" line on row 0 keeps its
  // record, but switching to row 1 starts from row 1's defaults.
  const bool keep =
      stored && (row == kStoredModelRow || strcmp(stored->model, kDvrModelRows[row].written) == 0);
  RC_DVR_INFO d = keep ? *stored : RC_DVR_INFO{};
  if (!keep) {
    // The stored row without its record: the list's default model.
    const DvrModelRow& m = kDvrModelRows[row == kStoredModelRow ? kDefaultDvrModelRow : row];
    copy_field(d.model, m.written);
    // The channel text is converted with atoi, so "8" gives 8.
    d.num_video = static_cast<uint8_t>(atoi(m.channels));
    for (int p = 0; p < DVR_NUM_PORTS; ++p) d.port[p] = static_cast<uint16_t>(kFormPorts[p]);
  }
  copy_field(d.name, f.name.c_str());
  copy_field(d.ipaddress, f.address.c_str());
  copy_field(d.host_type, dvr_host_type(f.mode_row));
  // atoi drops leading zeros, so "0080" gives 80; the typed text is put back into the line below.
  d.port[DVR_PORT_VIDEO] = static_cast<uint16_t>(atoi(f.video_port.c_str()));
  copy_field(d.location, f.location.c_str());
  copy_field(d.manager, f.manager.c_str());
  copy_field(d.tel_no, f.tel.c_str());
  copy_field(d.police_no, f.police.c_str());
  copy_field(d.fire_dept_no, f.fire.c_str());
  const DvrCameraNames cams = dvr_camera_names(row);
  for (int c = 0; c < DVR_MAX_CAMERAS; ++c) copy_field(d.camera_name[c], cams[c]);
  copy_field(d.username, f.user.c_str());
  copy_field(d.password, f.password.c_str());
  std::string line;
  append_dvr_line(line, d);
  // The video port as typed (leading zeros stay): the fifth field, after the name's '=' and
  // the model, address and connection port, none of which holds a comma.
  size_t at = line.find('=');
  // After the '=', three commas are passed, leaving at on the comma before the video port. In
  // "N=M,A,P,V,..." that is the comma after P.
  for (int k = 0; k < 3 && at != std::string::npos; ++k) at = line.find(',', at + 1);
  if (at != std::string::npos) {
    const size_t end = line.find(',', at + 1);
    // Without a comma after the port field, the line keeps the number append_dvr_line wrote.
    if (end != std::string::npos) line.replace(at + 1, end - at - 1, f.video_port);
  }
  return line;
}

namespace {
// The DVR form's text for the first comment line, as one line.
std::string comment_line(const char* comment) {
  std::string line = comment ? comment : "";
  // Null and "" stay empty; a newline is added only to non-empty text that lacks one.
  if (!line.empty() && line.back() != '\n') line += '\n';
  return line;
}
}  // namespace

std::string compose_dvr_add(const DvrFormData& f, const SetupSnapshot& s, const char* comment) {
  std::string dvr;
  // The head counts one record more than the snapshot. The form line goes last without a stored
  // record, so it takes its model's defaults.
  append_dvr_head(dvr, comment_line(comment).c_str(), static_cast<int>(s.dvr.size()) + 1);
  for (size_t i = 0; i < s.dvr.size(); ++i) append_snapshot_dvr_line(dvr, s, i);
  dvr += dvr_form_line(f);
  // Only the [DVR] text is handed over.
  return compose_setup_cfg(s, {.dvr = dvr});
}

std::string compose_dvr_edit(const DvrFormData& f, const SetupSnapshot& s, const char* comment) {
  std::string dvr;
  // The count is unchanged because matching records are replaced in place.
  append_dvr_head(dvr, comment_line(comment).c_str(), static_cast<int>(s.dvr.size()));
  for (size_t i = 0; i < s.dvr.size(); ++i) {
    if (f.old_name == s.dvr[i].name)
      dvr += dvr_form_line(f, read_whole(s, i) ? &s.dvr[i] : nullptr);
    else
      append_snapshot_dvr_line(dvr, s, i);
  }
  std::string group;
  append_group_head(group, static_cast<int>(s.group.size()));
  int k = 0;
  for (const SetupGroup& g : s.group) {
    std::vector<std::string> member = g.member;
    for (std::string& m : member)
      if (m == f.old_name) m = f.name;
    append_group(group, ++k, g.name, member, g.mask);
  }
  return compose_setup_cfg(s, {.dvr = dvr, .group = group});
}

std::string compose_dvr_delete(const std::vector<int>& keep, const SetupSnapshot& s,
                               const char* comment) {
  std::string body;
  int written = 0;
  for (int i : keep) {
    // Indexes outside the snapshot are skipped and not counted, so the head's count matches the
    // lines written.
    if (i < 0 || static_cast<size_t>(i) >= s.dvr.size()) continue;
    append_snapshot_dvr_line(body, s, static_cast<size_t>(i));
    ++written;
  }
  std::string dvr;
  append_dvr_head(dvr, comment_line(comment).c_str(), written);
  dvr += body;
  return compose_setup_cfg(s, {.dvr = dvr});
}
