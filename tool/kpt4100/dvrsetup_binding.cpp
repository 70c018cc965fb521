// The DVR Setup pages bound to the edata record: widgets to page values and back (the
// values themselves go to and from the record in edata_model), the sub-page loaders and
// storers, and the handlers that keep the pages consistent.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tool/kpt4100/client/dvrsetup_client.h"
#include "tool/kpt4100/dvrsetup_internal.h"
#include "tool/kpt4100/dvrsetup_window.h"
#include "tool/kpt4100/eeprom_file.h"
#include "tool/language.h"

namespace {

// Counts nested scopes in dvr_ui.quiet: while any Quiet is alive, the change handlers below return
// at once, so filling widgets from the record does not set off their cascades. A counter rather
// than a flag keeps nested scopes correct.
struct Quiet {
  Quiet() { ++dvr_ui.quiet; }
  ~Quiet() { --dvr_ui.quiet; }
};

// A null combo reads as -1, the same value GTK gives for a combo with no item chosen.
int active(GtkWidget* combo) { return combo ? gtk_combo_box_get_active(GTK_COMBO_BOX(combo)) : -1; }
// Values below -1 leave the combo as it was, so a negative code other than -1 from a page value
// changes nothing.
void set_active(GtkWidget* combo, int item) {
  if (combo && item >= -1) gtk_combo_box_set_active(GTK_COMBO_BOX(combo), item);
}
std::string entry_text(GtkWidget* e) { return e ? gtk_entry_get_text(GTK_ENTRY(e)) : ""; }
// A null entry is skipped, like a null combo in set_active.
void set_entry(GtkWidget* e, const std::string& text) {
  if (!e) return;
  // The DVR's bytes may not be UTF-8: show what is valid of them.
  gchar* shown = g_utf8_make_valid(text.c_str(), -1);
  gtk_entry_set_text(GTK_ENTRY(e), shown);
  g_free(shown);
}

// Removes from the last item down, so each index still exists when it is removed. `count` must be
// the number of items the combo holds, which callers track in res_items and fps_items.
void clear_combo(GtkWidget* combo, int count) {
  for (int i = count - 1; i >= 0; --i) gtk_combo_box_text_remove(GTK_COMBO_BOX_TEXT(combo), i);
}

// The resolution combos' items for a video format (0 NTSC, 1 PAL).
void fill_resolution_items(int video_format) {
  // Index 0 of each table is the smallest picture. Without has_480 only the first two items are
  // added, so the largest resolution is never offered.
  static const char* const kNtsc[3] = {"lbl_352x240", "lbl_720x240", "lbl_720x480"};
  static const char* const kPal[3] = {"lbl_352x288", "lbl_720x288", "lbl_720x576"};
  const int items = dvr_ui.has_480 ? 3 : 2;
  for (RecordRowUi& r : dvr_ui.rec) {
    clear_combo(r.res, dvr_ui.res_items);
    for (int i = 0; i < items; ++i)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(r.res),
                                     lookup_label_text((video_format ? kPal : kNtsc)[i]));
  }
  // Remembered so the next call removes exactly the items added here.
  dvr_ui.res_items = items;
}

// Every row's frame-rate combo gets the list of (resolution item, format) and shows the
// all-cameras default.
void refill_fps(int res, int pal) {
  // Row 0 (every camera) gets list.all_count values, the other rows list.count values. Every row
  // then shows item all_count - 1.
  const FpsList& list = fps_list(res, pal);
  for (size_t row = 0; row < dvr_ui.rec.size(); ++row) {
    RecordRowUi& r = dvr_ui.rec[row];
    clear_combo(r.fps, r.fps_items);
    const int count = row == 0 ? list.all_count : list.count;
    for (int i = 0; i < count; ++i)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(r.fps),
                                     std::to_string(list.values[i]).c_str());
    r.fps_items = count;
    gtk_combo_box_set_active(GTK_COMBO_BOX(r.fps), list.all_count - 1);
  }
  // Stores the list the combos were filled from, for read_main_pages. A resolution outside 0..2 is
  // kept as 0, and any nonzero pal as 1; for example res 5 becomes 0.
  dvr_ui.list_res = res < 0 || res > 2 ? 0 : res;
  dvr_ui.list_pal = pal ? 1 : 0;
}

// The network page's text entries and the values they show.
struct NetEntry {
  // Pairs a widget member with the value string it shows. read_main_pages and load_network_page
  // both walk kNetEntries, so an entry added here is read and loaded the same way.
  GtkWidget* DvrSetupUi::*widget;
  std::string NetworkPageValues::*value;
};
const NetEntry kNetEntries[] = {{&DvrSetupUi::ip, &NetworkPageValues::ip},
                                {&DvrSetupUi::netmask, &NetworkPageValues::netmask},
                                {&DvrSetupUi::gateway, &NetworkPageValues::gateway},
                                {&DvrSetupUi::name_server, &NetworkPageValues::name_server},
                                {&DvrSetupUi::pppoe_user, &NetworkPageValues::pppoe_user},
                                {&DvrSetupUi::pppoe_pass, &NetworkPageValues::pppoe_pass},
                                {&DvrSetupUi::ddns_host, &NetworkPageValues::ddns_host},
                                {&DvrSetupUi::ddns_user, &NetworkPageValues::ddns_user},
                                {&DvrSetupUi::ddns_pass, &NetworkPageValues::ddns_pass}};

// Starts from blank pages and overwrites them with what the widgets show. Rows the pages have but
// the widgets lack keep their blank values. The loaders use the result as a base, so pages they do
// not load keep the values the widgets already show.
MainPages read_main_pages() {
  MainPages p = blank_pages(dvr_ui.n, dvr_ui.has_480);
  p.sys.language = active(dvr_ui.sys_language);
  p.sys.video_format = active(dvr_ui.sys_video);
  p.sys.screen_saver = active(dvr_ui.sys_saver);
  for (size_t row = 0; row < p.cam.size() && row < dvr_ui.cam.size(); ++row) {
    const CameraRowUi& u = dvr_ui.cam[row];
    CameraRowValues& v = p.cam[row];
    v.name = entry_text(u.name);
    v.hide = active(u.hide);
    v.audio = active(u.audio);
  }
  for (size_t row = 0; row < p.rec.size() && row < dvr_ui.rec.size(); ++row) {
    const RecordRowUi& u = dvr_ui.rec[row];
    RecordRowValues& v = p.rec[row];
    v.mode = active(u.mode);
    v.resolution = active(u.res);
    v.quality = active(u.quality);
    v.fps = active(u.fps);
    v.audio = active(u.audio);
  }
  p.rec_list_res = dvr_ui.list_res;
  p.rec_list_pal = dvr_ui.list_pal;
  NetworkPageValues& n = p.net;
  n.ip_mode = active(dvr_ui.ip_mode);
  n.port = entry_text(dvr_ui.port);
  for (const NetEntry& e : kNetEntries) n.*e.value = entry_text(dvr_ui.*e.widget);
  // Any status text other than the DISABLE label counts as enabled.
  n.pppoe_enabled = entry_text(dvr_ui.pppoe_status) != get_label_text("def_DISABLE");
  n.ddns_server = active(dvr_ui.ddns_server);
  return p;
}

// True while a status is shown (an exchange is running) or no record is loaded; stores and
// sub-page openers then do nothing.
bool busy_or_empty() { return is_dvrsetup_busy() || !get_edata(); }

// Row 0 is the all-cameras row and maps to channel dvr_ui.n, one past the last camera; row r maps
// to r - 1. With n = 16, row 0 gives 16 and row 3 gives 2.
int channel_of(int row) { return row == 0 ? dvr_ui.n : row - 1; }

}  // namespace

// ---- main pages ---------------------------------------------------------------------------

void load_system_page() {
  Quiet q;
  MainPages p = read_main_pages();
  const int before = p.sys.video_format;
  load_system_values(get_edata(), &p);
  // The format is read straight from the record. A value above 1 leaves the video combo and the
  // resolution items as they were.
  const uint8_t format = get_edata()[ED_VIDEO_FORMAT];
  if (format <= 1) {
    set_active(dvr_ui.sys_video, p.sys.video_format);
    fill_resolution_items(format);
  }
  (void)before;
  set_active(dvr_ui.sys_language, p.sys.language);
  set_active(dvr_ui.sys_saver, p.sys.screen_saver);
}

void load_camera_page() {
  Quiet q;
  MainPages p = read_main_pages();
  load_camera_values(get_edata(), &p);
  for (size_t row = 0; row < dvr_ui.cam.size(); ++row) {
    const CameraRowUi& u = dvr_ui.cam[row];
    const CameraRowValues& v = p.cam[row];
    set_active(u.hide, v.hide);
    set_active(u.audio, v.audio);
    // Row 0 has only the hide and audio combos to set; its name and PTZ button are not touched.
    if (row == 0) continue;
    set_entry(u.name, v.name);
    gtk_button_set_label(GTK_BUTTON(u.ptz),
                         get_label_text(v.ptz_on ? LabelKey("def_ON") : LabelKey("def_OFF")));
  }
}

void load_record_page() {
  Quiet q;
  MainPages p = read_main_pages();
  load_record_values(get_edata(), &p);
  // The frame-rate lists are filled before any row's fps index is chosen, because that index
  // refers to the refilled list.
  refill_fps(p.rec_list_res, p.rec_list_pal);
  for (size_t row = 0; row < dvr_ui.rec.size(); ++row) {
    const RecordRowUi& u = dvr_ui.rec[row];
    const RecordRowValues& v = p.rec[row];
    set_active(u.res, v.resolution);
    set_active(u.fps, v.fps);
    set_active(u.quality, v.quality);
    set_active(u.mode, v.mode);
    set_active(u.audio, v.audio);
  }
}

void load_network_page() {
  MainPages p = read_main_pages();
  load_network_values(get_edata(), &p);
  const NetworkPageValues& n = p.net;
  set_active(dvr_ui.ip_mode, n.ip_mode);
  // atoi gives 0 for a port text that is not a number.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(dvr_ui.port), atoi(n.port.c_str()));
  for (const NetEntry& e : kNetEntries) set_entry(dvr_ui.*e.widget, n.*e.value);
  gtk_entry_set_text(
      GTK_ENTRY(dvr_ui.pppoe_status),
      get_label_text(n.pppoe_enabled ? LabelKey("def_ENABLE") : LabelKey("def_DISABLE")));
  set_active(dvr_ui.ddns_server, n.ddns_server);
}

int load_edata_to_pages() {
  // A result of -2 (damaged record) fills no page. Any other result still loads the pages, but the
  // OK buttons are enabled only for 0 and only after this run fetched the settings from the DVR.
  const int rc = read_eeprom_file(kEepromFile);
  if (rc == -2) return rc;  // a damaged record fills nothing
  load_system_page();
  load_camera_page();
  load_record_page();
  load_network_page();
  set_ok_buttons_sensitive(rc == 0 && dvrsetup_fetched());
  return rc;
}

int store_pages_to_edata() {
  uint8_t* ed = get_edata();
  // Refuses while busy or with no record, leaving the record unchanged.
  if (busy_or_empty()) return -1;
  const char* error = nullptr;
  const int rc = store_all_values(read_main_pages(), ed, &error);
  fflush(stdout);
  // The error is a label key, turned into text for the modal box. The store's code is returned
  // whether or not a box was shown.
  if (rc < 0 && error) {
    const std::string text = lookup_label_text(error);
    show_dvrsetup_error(text.c_str());
  }
  return rc;
}

void set_ok_buttons_sensitive(int flag) {
  for (GtkWidget* ok : dvr_ui.ok)
    if (ok) gtk_widget_set_sensitive(ok, flag != 0);
}

// ---- sub-pages ----------------------------------------------------------------------------

void open_ptz_page(GtkWidget*, int row) {
  if (busy_or_empty()) return;
  show_page(PG_PTZ);
  const std::string all = get_label_text("def_ALL");
  set_channel_title(PG_PTZ, "PTZ", row, all.c_str());
  load_ptz_page(row);
}

void open_color_page(GtkWidget*, int row) {
  if (busy_or_empty()) return;
  show_page(PG_COLOR);
  set_channel_title(PG_COLOR, "COLOR", row, "All");
  load_color_page(row);
}

// Sets dvr_ui.selected, which the store functions of every sub-page write to. A store therefore
// writes to the channel of the last sub-page loaded.
void load_ptz_page(int row) {
  if (!get_edata()) return;
  dvr_ui.selected = channel_of(row);
  PtzValues v;
  load_ptz_values(get_edata(), dvr_ui.selected, &v);
  set_radio(dvr_ui.ptz_protocol, 4, v.protocol);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(dvr_ui.ptz_address), v.address);
  set_radio(dvr_ui.ptz_speed, 4, v.speed);
}

int store_ptz_page() {
  if (!get_edata()) return -1;
  PtzValues v;
  v.protocol = active_radio(dvr_ui.ptz_protocol, 4);
  // Rounds rather than truncates, so a spin value read as 3.9999 stores as 4.
  v.address = int(std::lround(gtk_spin_button_get_value(GTK_SPIN_BUTTON(dvr_ui.ptz_address))));
  v.speed = active_radio(dvr_ui.ptz_speed, 4);
  store_ptz_values(v, get_edata(), dvr_ui.selected, dvr_ui.n);
  return 0;
}

void load_color_page(int row) {
  if (!get_edata()) return;
  dvr_ui.selected = channel_of(row);
  ColorValues v;
  // The levels start from the radios' current state, so any level load_color_values leaves alone
  // shows as it was.
  for (int i = 0; i < 4; ++i) v.level[i] = active_radio(dvr_ui.color_level[i], 5);
  load_color_values(get_edata(), dvr_ui.selected, &v);
  for (int i = 0; i < 4; ++i) set_radio(dvr_ui.color_level[i], 5, v.level[i]);
  set_radio(dvr_ui.color_sharp, 2, v.sharpness);
}

int store_color_page() {
  if (!get_edata()) return -1;
  ColorValues v;
  for (int i = 0; i < 4; ++i) v.level[i] = active_radio(dvr_ui.color_level[i], 5);
  v.sharpness = active_radio(dvr_ui.color_sharp, 2);
  store_color_values(v, get_edata(), dvr_ui.selected, dvr_ui.n);
  return 0;
}

void load_sensor_page(int row) {
  if (!get_edata()) return;
  dvr_ui.selected = channel_of(row);
  SensorValues v;
  // As with colours, the post-record and alarm combos seed the values before the record is read.
  v.post_record = active(dvr_ui.sensor_post);
  v.alarm_time = active(dvr_ui.sensor_alarm);
  load_sensor_values(get_edata(), dvr_ui.selected, &v);
  // Radio index 1 is the NC sensor type; for popup and pre-record, index 0 means on.
  set_radio(dvr_ui.sensor_type, 2, v.nc ? 1 : 0);
  set_radio(dvr_ui.sensor_popup, 2, v.popup ? 0 : 1);
  set_radio(dvr_ui.sensor_pre, 2, v.pre_record ? 0 : 1);
  set_active(dvr_ui.sensor_post, v.post_record);
  set_active(dvr_ui.sensor_alarm, v.alarm_time);
}

// Unlike the PTZ and colour stores, this one also refuses while an exchange is running.
int store_sensor_page() {
  if (busy_or_empty()) return -1;
  SensorValues v;
  v.nc = active_radio(dvr_ui.sensor_type, 2) == 1;
  v.popup = active_radio(dvr_ui.sensor_popup, 2) == 0;
  v.pre_record = active_radio(dvr_ui.sensor_pre, 2) == 0;
  v.post_record = active(dvr_ui.sensor_post);
  v.alarm_time = active(dvr_ui.sensor_alarm);
  store_sensor_values(v, get_edata(), dvr_ui.selected, dvr_ui.n);
  return 0;
}

int store_motion_page() {
  // A grid without exactly MOTION_CELLS cells returns -1 before anything is written.
  if (busy_or_empty() || dvr_ui.motion_grid.cells.size() != size_t(MOTION_CELLS)) return -1;
  MotionValues v;
  v.sensitivity = active(dvr_ui.motion_sens);
  v.popup = active_radio(dvr_ui.motion_popup, 2) == 0;
  v.trace = active_radio(dvr_ui.motion_trace, 2) == 0;
  v.pre_record = active_radio(dvr_ui.motion_pre, 2) == 0;
  v.post_record = active(dvr_ui.motion_post);
  v.alarm_time = active(dvr_ui.motion_alarm);
  read_motion_area(v.area);
  store_motion_values(v, get_edata(), dvr_ui.selected, dvr_ui.n);
  return 0;
}

int store_schedule_page() {
  if (busy_or_empty() || dvr_ui.sched_grid.cells.size() != size_t(SCHED_CELLS)) return -1;
  uint8_t cells[SCHED_CELLS];
  for (int i = 0; i < SCHED_CELLS; ++i)
    cells[i] = uint8_t(dvr_ui.sched_grid.cells[size_t(i)].state);
  store_schedule_cells(cells, get_edata(), dvr_ui.selected, dvr_ui.n);
  return 0;
}

// ---- consistency handlers -------------------------------------------------------------------

namespace {
// The All check box of a camera table: while it is on, row 0 (every camera) is edited and the
// camera rows take its `copied` columns; while it is off, each camera row is edited.
template <class Row>
void switch_all_rows(std::vector<Row>& rows, bool all,
                     std::initializer_list<GtkWidget * Row::*> columns,
                     std::initializer_list<GtkWidget * Row::*> copied) {
  // Only the `columns` widgets change sensitivity: row 0 is editable while All is on, and the
  // camera rows while it is off. Turning All on also copies row 0's chosen item into the `copied`
  // columns of every camera row; turning it off copies nothing.
  if (rows.empty()) return;
  for (GtkWidget* Row::*c : columns) gtk_widget_set_sensitive(rows[0].*c, all);
  for (size_t row = 1; row < rows.size(); ++row) {
    for (GtkWidget* Row::*c : columns) gtk_widget_set_sensitive(rows[row].*c, !all);
    if (!all) continue;
    for (GtkWidget* Row::*c : copied) set_active(rows[row].*c, active(rows[0].*c));
  }
}
}  // namespace

// On the camera page only the hide column follows row 0; PTZ, colour and audio are only switched
// in sensitivity.
void on_camera_allsel_toggled(GtkWidget* toggle, gpointer) {
  const bool all = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle));
  switch_all_rows(dvr_ui.cam, all,
                  {&CameraRowUi::ptz, &CameraRowUi::hide, &CameraRowUi::color, &CameraRowUi::audio},
                  {&CameraRowUi::hide});
  // One camera carries audio at a time: the all-cameras row never sets it.
  if (!dvr_ui.cam.empty()) gtk_widget_set_sensitive(dvr_ui.cam[0].audio, FALSE);
}

void on_camera_all_hide_changed(GtkWidget* combo, gpointer) {
  // Row 0's hide choice spreads to the camera rows only while All is checked and no load is
  // running.
  if (dvr_ui.quiet || !dvr_ui.cam_allsel ||
      !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(dvr_ui.cam_allsel)))
    return;
  for (size_t row = 1; row < dvr_ui.cam.size(); ++row)
    set_active(dvr_ui.cam[row].hide, active(combo));
}

// `row` carries the row index of the changed combo. Choosing item 1 sets item 0 on every other
// camera row that had item 1; row 0 is never changed here.
void on_camera_audio_changed(GtkWidget* combo, gpointer row) {
  if (dvr_ui.quiet || active(combo) != 1) return;
  // At most one camera carries audio.
  for (size_t r = 1; r < dvr_ui.cam.size(); ++r)
    if (int(r) != GPOINTER_TO_INT(row) && active(dvr_ui.cam[r].audio) == 1)
      set_active(dvr_ui.cam[r].audio, 0);
}

// Type and resolution are switched but not copied; resolution is kept equal across rows by
// on_resolution_changed.
void on_record_allsel_toggled(GtkWidget* toggle, gpointer) {
  const bool all = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle));
  switch_all_rows(
      dvr_ui.rec, all,
      {&RecordRowUi::mode, &RecordRowUi::type, &RecordRowUi::res, &RecordRowUi::quality,
       &RecordRowUi::fps, &RecordRowUi::audio},
      {&RecordRowUi::quality, &RecordRowUi::fps, &RecordRowUi::mode, &RecordRowUi::audio});
}

void on_resolution_changed(GtkWidget* combo, gpointer) {
  if (dvr_ui.quiet) return;
  // Quiet keeps the handlers on the other rows' combos from firing while they are set here.
  Quiet q;
  const int item = active(combo);
  for (RecordRowUi& r : dvr_ui.rec) set_active(r.res, item);
  // The frame-rate lists follow row 1's resolution, or the chosen item when there is only one row,
  // and PAL when the video combo shows item 1. Refilling resets every row's frame rate to the
  // all-cameras default.
  const int row1 = dvr_ui.rec.size() > 1 ? active(dvr_ui.rec[1].res) : item;
  refill_fps(row1, active(dvr_ui.sys_video) == 1);
}

namespace {
// Copies row 0's item in `column` to every camera row, but only while All is checked and no load
// is running.
void follow_all_row(GtkWidget* RecordRowUi::*column) {
  if (dvr_ui.quiet || dvr_ui.rec.empty() || !dvr_ui.rec_allsel ||
      !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(dvr_ui.rec_allsel)))
    return;
  const int item = active(dvr_ui.rec[0].*column);
  for (size_t row = 1; row < dvr_ui.rec.size(); ++row) set_active(dvr_ui.rec[row].*column, item);
}
}  // namespace

void on_all_fps_changed(GtkWidget*, gpointer) { follow_all_row(&RecordRowUi::fps); }
void on_all_quality_changed(GtkWidget*, gpointer) { follow_all_row(&RecordRowUi::quality); }
void on_all_rec_mode_changed(GtkWidget*, gpointer) { follow_all_row(&RecordRowUi::mode); }
void on_all_audio_changed(GtkWidget*, gpointer) { follow_all_row(&RecordRowUi::audio); }
