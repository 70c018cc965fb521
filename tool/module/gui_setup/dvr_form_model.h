// What the DVR page and form decide without widgets: the model and connection tables, the
// form's camera-name table, the checks of a save in their order, and the [DVR] texts of
// add, edit and delete. No GTK; GTK main thread only (camera_name_table is shared with
// the form's handlers).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tool/language_keys.h"
#include "tool/module/gui_setup/setup_writer.h"

// One row of the form's model list.
struct DvrModelRow {
  const char* shown;       // text of the list row
  const char* written;     // model written to setup.cfg
  const char* channels;    // channel count written
  int cameras;             // cameras offered in the form (camera-name row)
  const char* video_port;  // video port set on choosing it; null: unchanged
};
constexpr int kNumDvrModels = 4;
extern const DvrModelRow kDvrModelRows[kNumDvrModels];
constexpr int kDefaultDvrModelRow = 1;
// Row of a stored model ("TALVE8" is row 0); a model no row names gives the default row.
int dvr_model_row(const char* stored_model);
// The row after the list's rows: in an edit, the stored model that no row names, shown and
// written as it is. It offers the stored channel count's cameras.
constexpr int kStoredModelRow = kNumDvrModels;
// The row the edit form of s.dvr[i] shows: the row naming its model exactly, else
// kStoredModelRow; the default row for a line read in part or without a model.
int dvr_edit_model_row(const SetupSnapshot& s, size_t i);
// Cameras the form offers for a model row (the stored row: `stored_channels`, 1 to 16).
int dvr_model_cameras(int row, int stored_channels);

// Connection modes: row 0 "IP", row 1 host name, rows from 2 the DDNS service.
enum DvrHostMode { kModeIp = 0, kModeName = 1, kModeDdns = 2 };
constexpr const char* kDdnsModeText = "VELKARA DDNS";
constexpr const char* kDdnsServerAddress = "192.0.2.10";
constexpr const char* kDdnsPort = "1800";
// Host type written for a mode row, and the mode row of a stored host type (-1: none).
const char* dvr_host_type(int mode_row);
int dvr_mode_row(const char* host_type);
// Fixed ports of a DVR saved by the form, in [DVR] order; the video port is typed.
constexpr int kFormPorts[DVR_NUM_PORTS] = {3490, 0, 3492, 9205, 9203, 80, 9202};

// The form's working copy of camera names: one row per model row and the stored row, 16
// names each.
extern char camera_name_table[kStoredModelRow + 1][DVR_MAX_CAMERAS][131];
// Row 0: "CHANNEL ALL" and 15 "NULL"; the other rows "CHANNEL %2d" for their cameras and
// "NULL" for the rest.
void init_camera_name_table();
// Copies the stored camera names of `dvr` into the camera-name row `row` (the row of the
// model the edit form shows), all 16 of them and the empty ones of a line that holds fewer,
// so that a save writes back what was stored whatever the channel count says.
void load_dvr_camera_names(const RC_DVR_INFO& dvr, int row);
// The 16 camera names a save writes from row `row`: the table's, with the empty slots past
// the names the loaded line held and before a camera named since given the row's default
// names ("CHANNEL %2d", "NULL"); the slots after the last name stay empty.
using DvrCameraNames = std::array<char[131], DVR_MAX_CAMERAS>;
DvrCameraNames dvr_camera_names(int row);

// The form's fields as the operator left them.
struct DvrFormData {
  bool edit = false;
  std::string old_name;  // edit: the name the DVR had when the form opened
  int model_row = kDefaultDvrModelRow;
  int mode_row = kModeIp;
  std::string name, address, user, password, video_port;
  std::string location, manager, tel, police, fire;
};

// 1 when a field is longer than the form allows (name, user, address, password,
// location, manager, the three numbers, video port), else 0.
int dvr_form_too_long(const DvrFormData& f);
// The first check of a save that fails, in the form's order, or nothing. Texts the
// reader would not give back unchanged fail last, with txt_STR_ERROR.
std::optional<LabelKey> check_dvr_form(const DvrFormData& f, const SetupSnapshot& s);

// The form's [DVR] line as the writer writes a record, the video port as typed, camera
// names from the model's row of camera_name_table. Without `stored` (an add) the model's
// defaults: its model text, channel count and the fixed ports. With the record an edit was
// filled from, read whole, and the model row still its model's: what the form does not
// show (the model text, channel count, the six other ports) is written as stored.
std::string dvr_form_line(const DvrFormData& f, const RC_DVR_INFO* stored = nullptr);
// setup.cfg after adding, editing or deleting; `comment` is the first line's text
// (txt_DVR_WRITE_FORMAT), given a line end when it has none. Edit replaces every DVR named
// like the old name, each keeping what the form leaves alone of its own record, and renames
// its group member lines. Delete writes the records `keep` (indexes into s.dvr) in that order.
std::string compose_dvr_add(const DvrFormData& f, const SetupSnapshot& s, const char* comment);
std::string compose_dvr_edit(const DvrFormData& f, const SetupSnapshot& s, const char* comment);
std::string compose_dvr_delete(const std::vector<int>& keep, const SetupSnapshot& s,
                               const char* comment);
