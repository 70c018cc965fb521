// The "ZOL DVR Setup" window: its nine pages, the navigation between pages and sub-pages,
// the network page's sensitivity rules and Save.
#include "tool/kpt4100/dvrsetup_window.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client/foundation/config/setup_lookup.h"
#include "client/foundation/config/utils.h"
#include "tool/kpt4100/client/dvrsetup_client.h"
#include "tool/kpt4100/dvrsetup_internal.h"
#include "tool/kpt4100/eeprom_file.h"
#include "tool/language.h"

// The one instance that the page builders, the record binding and the grids all share through the
// extern in dvrsetup_internal.h.
DvrSetupUi dvr_ui;

namespace {

// Returns a std::string copy, so the text still holds after later label lookups.
std::string text_of(LabelKey key) { return get_label_text(key); }

// Page title keys indexed by DvrPage. kTab holds each page's notebook tab text, so the sub-pages
// carry the tab text of the main page they belong to.
const char* const kPageTitle[PG_COUNT] = {"lbl_CAMERA", "lbl_PTZ",     "lbl_COLOR",
                                          "lbl_DVRREC", "lbl_MOTION",  "lbl_SENSOR",
                                          "lbl_SCHED",  "lbl_NETWORK", "lbl_SYSTEM"};
const char* const kTab[PG_COUNT] = {"lbl_CAMERA", "lbl_CAMERA",  "lbl_CAMERA",
                                    "lbl_DVRREC", "lbl_DVRREC",  "lbl_DVRREC",
                                    "lbl_DVRREC", "lbl_NETWORK", "lbl_SYSTEM"};

// Texts of keys chosen from a table, copied (the lookup's buffer is reused).
std::vector<std::string> texts(std::initializer_list<const char*> keys) {
  // One copied string per key, in key order. Copying matters because the lookup's buffer is
  // reused.
  std::vector<std::string> out;
  for (const char* k : keys) out.emplace_back(lookup_label_text(k));
  return out;
}
std::vector<const char*> c_strs(const std::vector<std::string>& v) {
  // The pointers point into v, so they stay valid only while v lives unchanged. combo_of and
  // radios_of keep both vectors alive through the builder call.
  std::vector<const char*> out;
  for (const std::string& s : v) out.push_back(s.c_str());
  return out;
}
GtkWidget* combo_of(GtkWidget* fixed, std::initializer_list<const char*> keys, int x, int y, int w,
                    int h) {
  const std::vector<std::string> t = texts(keys);
  const std::vector<const char*> c = c_strs(t);
  return dvr_combo(fixed, c.data(), int(c.size()), x, y, w, h);
}
GtkWidget* radios_of(GtkWidget* fixed, std::initializer_list<const char*> keys, GtkWidget** out,
                     int x, int y, int w, int h) {
  const std::vector<std::string> t = texts(keys);
  const std::vector<const char*> c = c_strs(t);
  return dvr_radio_box(fixed, c.data(), int(c.size()), out, x, y, w, h);
}

// Order matters: ON is index 0 and OFF is index 1, which is how load_motion_page maps true to
// radio 0.
const std::initializer_list<const char*> kOnOffKeys = {"def_ON", "def_OFF"};
// The combo index is the position in this list, e.g. index 3 is the 10-second entry.
const std::initializer_list<const char*> kDurationKeys = {"lbl_0_SECOND",   "lbl_1_SECOND",
                                                          "lbl_5_SECONDS",  "lbl_10_SECONDS",
                                                          "lbl_30_SECONDS", "lbl_60_SECONDS"};

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  // Closing is left to on_dvrsetup_close.
  on_dvrsetup_close();
  return TRUE;  // the widgets stay until the process ends: the fetch thread may look at them
}
void on_save_clicked(GtkWidget*, gpointer) { on_dvrsetup_save(); }
void on_close_clicked(GtkWidget*, gpointer) { on_dvrsetup_close(); }
// `which` is an int carried by GINT_TO_POINTER: 1, 2 or 3 from a sub-page's OK button, and 0 from
// its Close button.
void on_record_done(GtkWidget* b, gpointer which) {
  on_record_subpage_done(b, GPOINTER_TO_INT(which));
}
void on_camera_done(GtkWidget* b, gpointer which) {
  on_camera_subpage_done(b, GPOINTER_TO_INT(which));
}
// The row number arrives as the signal data; row 0 is the all row.
void on_setting(GtkWidget* b, gpointer row) { on_record_setting_clicked(b, GPOINTER_TO_INT(row)); }
void on_ptz(GtkWidget* b, gpointer row) { open_ptz_page(b, GPOINTER_TO_INT(row)); }
void on_color(GtkWidget* b, gpointer row) { open_color_page(b, GPOINTER_TO_INT(row)); }

// The frame every page has: title, separator, OK and Close, status.
void page_frame(int page, GCallback ok, GCallback close, gpointer ok_data, gpointer close_data) {
  GtkWidget* f = dvr_ui.page[page];
  // The frame's lower parts follow the window height. For example, at 430 the OK/Close box sits at
  // y 330 and the status label at y 340.
  const int h = dvr_ui.height;
  GtkWidget* title = dvr_label(f, "", 10, 0, 690, 50, 0.0f);
  // The title text is escaped into the markup, so any markup characters in a translated title show
  // as plain text.
  gchar* markup = g_markup_printf_escaped("<big><big><big><big><b>%s</b></big></big></big></big>",
                                          lookup_label_text(kPageTitle[page]));
  gtk_label_set_markup(GTK_LABEL(title), markup);
  g_free(markup);
  dvr_ui.title[page] = title;
  dvr_put(f, gtk_hseparator_new(), 10, 40, 690, 10);
  GtkWidget* box = gtk_hbutton_box_new();
  gtk_box_set_spacing(GTK_BOX(box), 1);
  gtk_box_set_homogeneous(GTK_BOX(box), TRUE);
  dvr_ui.ok[page] = gtk_button_new_with_label(get_label_text("def_OK"));
  dvr_ui.close[page] = gtk_button_new_with_label(get_label_text("def_CLOSE"));
  gtk_box_pack_start(GTK_BOX(box), dvr_ui.ok[page], TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), dvr_ui.close[page], TRUE, TRUE, 0);
  // Main pages pass null data; sub-pages pass the numbers that on_record_done and on_camera_done
  // decode.
  g_signal_connect(dvr_ui.ok[page], "clicked", ok, ok_data);
  g_signal_connect(dvr_ui.close[page], "clicked", close, close_data);
  dvr_put(f, box, 530, h - 100, 160, 30);
  // Every page starts showing "Connecting...", whatever the state of the connection.
  dvr_ui.status[page] = dvr_label(f, "Connecting...", 5, h - 90, 500, 20, 0.0f);
}

void main_frame(int page) {
  page_frame(page, G_CALLBACK(on_save_clicked), G_CALLBACK(on_close_clicked), nullptr, nullptr);
}

// What a cell of a camera table row holds: the row's camera name, the camera's name entry
// (8 characters), a button (its text key in row 0, then in the others) or a combo box of
// the item keys.
enum CellKind { CELL_ROW_NAME, CELL_NAME_ENTRY, CELL_BUTTON, CELL_COMBO };
template <class Row>
struct Column {
  LabelKey key;  // the column's title
  int x, width;
  // A pointer to a member: table_page stores each created cell widget into this field of the row's
  // struct.
  GtkWidget* Row::*slot;
  CellKind kind;
  // For CELL_BUTTON, row 0 uses the first key and the other rows use the last. With a single key,
  // every row shows the same text.
  std::initializer_list<const char*> items = {};
  GCallback clicked = nullptr;  // a button's handler, given the row
  // 0 means the cell takes the column's width.
  int cell_width = 0;           // the cell's width when narrower than its title
};

// A page of one row per camera after row 0, which stands for all of them (no camera name,
// every cell insensitive): the main frame, the column titles and the rows' cells into
// `rows` (none without channels).
template <class Row>
void table_page(int page, std::vector<Row>* rows, std::initializer_list<Column<Row>> columns) {
  GtkWidget* f = dvr_ui.page[page];
  // Main pages get Save/Close as their OK/Close.
  main_frame(page);
  for (const Column<Row>& c : columns)
    dvr_label(f, get_label_text(c.key), c.x, 50, c.width, 20, 0.0f);
  // With n channels there are n + 1 rows, row 0 standing for all. With n 0 there are none, which
  // is why the callers check for an empty vector.
  rows->assign(dvr_ui.n > 0 ? size_t(dvr_ui.n) + 1 : 0, {});
  for (int row = 0; row < int(rows->size()); ++row) {
    // Rows are 30 px apart from y 90, e.g. row 2 sits at y 150. Row 0 at y 90 lines up with
    // all_rows_switch.
    const int y = (row + 3) * 30;
    for (const Column<Row>& c : columns) {
      const int w = c.cell_width > 0 ? c.cell_width : c.width;
      GtkWidget* cell = nullptr;
      // In row 0 the name columns create nothing, so their slots stay null.
      if (c.kind == CELL_ROW_NAME && row > 0) {
        char text[160];
        // For example "<camera text> 2" for row 2. snprintf cuts anything past 159 characters.
        snprintf(text, sizeof text, "%s %d", get_label_text("lbl_CAMERA"), row);
        cell = dvr_label(f, text, c.x, y, w, 23, 0.0f);
      } else if (c.kind == CELL_NAME_ENTRY && row > 0) {
        cell = dvr_put(f, gtk_entry_new(), c.x, y, w, 23);
        gtk_entry_set_max_length(GTK_ENTRY(cell), 8);
      } else if (c.kind == CELL_BUTTON) {
        const char* key = row == 0 ? *c.items.begin() : *(c.items.end() - 1);
        cell = dvr_put(f, gtk_button_new_with_label(lookup_label_text(key)), c.x, y, w, 23);
        // Each button gets its row number as data, so one handler serves every row.
        g_signal_connect(cell, "clicked", c.clicked, GINT_TO_POINTER(row));
      } else if (c.kind == CELL_COMBO) {
        cell = combo_of(f, c.items, c.x, y, w, 23);
      }
      // Row 0 is created insensitive, and table_page never re-enables it.
      if (cell && row == 0) gtk_widget_set_sensitive(cell, FALSE);
      (*rows)[size_t(row)].*c.slot = cell;
    }
  }
}
// The check box beside row 0 that switches between editing all cameras and each one.
GtkWidget* all_rows_switch(GtkWidget* f, GCallback toggled) {
  GtkWidget* b =
      dvr_put(f, gtk_check_button_new_with_label(get_label_text("def_ALLSEL")), 35, 90, -1, -1);
  g_signal_connect(b, "clicked", toggled, nullptr);
  return b;
}

void create_camera_page() {
  using R = CameraRowUi;
  table_page<R>(
      PG_CAMERA, &dvr_ui.cam,
      {{"lbl_CAMERA", 45, 90, &R::label, CELL_ROW_NAME},
       {"lbl_CAMNAME", 140, 110, &R::name, CELL_NAME_ENTRY, {}, nullptr, 100},
       {"lbl_PTZ", 260, 80, &R::ptz, CELL_BUTTON, {"lbl_SETTING", "def_OFF"}, G_CALLBACK(on_ptz)},
       {"lbl_CAMERA_HIDE", 360, 80, &R::hide, CELL_COMBO, {"def_OFF", "def_ON"}},
       {"lbl_COLOR", 460, 80, &R::color, CELL_BUTTON, {"lbl_SETTING"}, G_CALLBACK(on_color)},
       {"lbl_AUDIO", 560, 80, &R::audio, CELL_COMBO, {"def_OFF", "def_ON"}}});
  // Without channels, no handlers are connected and cam_allsel stays null.
  if (dvr_ui.cam.empty()) return;
  // Only row 0 gets the hide handler. Every other row's audio combo gets one, with its row number
  // as data.
  g_signal_connect(dvr_ui.cam[0].hide, "changed", G_CALLBACK(on_camera_all_hide_changed), nullptr);
  for (size_t row = 1; row < dvr_ui.cam.size(); ++row)
    g_signal_connect(dvr_ui.cam[row].audio, "changed", G_CALLBACK(on_camera_audio_changed),
                     GINT_TO_POINTER(int(row)));
  dvr_ui.cam_allsel = all_rows_switch(dvr_ui.page[PG_CAMERA], G_CALLBACK(on_camera_allsel_toggled));
}

void create_ptz_page() {
  GtkWidget* f = dvr_ui.page[PG_PTZ];
  // OK passes 1, so on_camera_done stores the PTZ page; Close passes 0 and stores nothing.
  page_frame(PG_PTZ, G_CALLBACK(on_camera_done), G_CALLBACK(on_camera_done), GINT_TO_POINTER(1),
             GINT_TO_POINTER(0));
  dvr_label(f, get_label_text("lbl_PTZ_PROTOCOL"), 60, 93, 90, 20, 1.0f);
  dvr_label(f, get_label_text("lbl_PTZ_ADDRESS"), 60, 133, 90, 20, 1.0f);
  dvr_label(f, get_label_text("lbl_PTZ_SPEED"), 60, 173, 90, 20, 1.0f);
  radios_of(f, {"def_OFF", "lbl_PELCO_D", "lbl_PELCO_P", "lbl_WONWOO"}, dvr_ui.ptz_protocol, 170,
            90, 300, 23);
  // Addresses range from 0 to 255, so the entry accepts at most 3 characters.
  dvr_ui.ptz_address = dvr_put(f, gtk_spin_button_new_with_range(0, 255, 1), 170, 130, 50, 23);
  gtk_entry_set_max_length(GTK_ENTRY(dvr_ui.ptz_address), 3);
  radios_of(f, {"lbl_2400", "lbl_4800", "lbl_9600", "lbl_19200"}, dvr_ui.ptz_speed, 170, 170, 300,
            23);
}

void create_color_page() {
  GtkWidget* f = dvr_ui.page[PG_COLOR];
  page_frame(PG_COLOR, G_CALLBACK(on_camera_done), G_CALLBACK(on_camera_done), GINT_TO_POINTER(2),
             GINT_TO_POINTER(0));
  const char* const keys[5] = {"lbl_CONTRAST", "lbl_BRIGHTNESS", "lbl_HUE", "lbl_SATURATION",
                               "lbl_SHARPNESS"};
  for (int i = 0; i < 5; ++i)
    dvr_label(f, lookup_label_text(keys[i]), 40, 93 + 40 * i, 100, 20, 0.0f);
  const char* const levels[5] = {"0%", "25%", "50%", "75%", "100%"};
  // Only the first four keys get five-level radio groups. The fifth row (sharpness) gets an on/off
  // group at y 250 instead.
  for (int i = 0; i < 4; ++i)
    dvr_radio_box(f, levels, 5, dvr_ui.color_level[i], 150, 90 + 40 * i, 300, 23);
  radios_of(f, {"def_ON", "def_OFF"}, dvr_ui.color_sharp, 150, 250, 300, 23);
}

void create_record_page() {
  using R = RecordRowUi;
  const std::initializer_list<const char*> modes = {"lbl_FULLTIME", "lbl_RM_MOTION",
                                                    "lbl_RM_SCHEDULE", "lbl_RM_SENSOR"};
  const std::initializer_list<const char*> qualities = {"lbl_LOW", "lbl_STANDARD", "lbl_HIGH",
                                                        "lbl_HIGHEST"};
  table_page<R>(
      PG_RECORD, &dvr_ui.rec,
      {{"lbl_CAMERA", 45, 88, &R::label, CELL_ROW_NAME},
       {"lbl_REC_MODE", 135, 105, &R::mode, CELL_COMBO, modes},
       {"lbl_TYPE", 245, 60, &R::type, CELL_BUTTON, {"lbl_SETTING"}, G_CALLBACK(on_setting)},
       {"lbl_RESOLUTION", 310, 110, &R::res, CELL_COMBO},
       {"lbl_QUALITY", 425, 105, &R::quality, CELL_COMBO, qualities},
       {"lbl_FPS", 535, 85, &R::fps, CELL_COMBO, {}, nullptr, 60},
       {"lbl_AUDIO", 625, 60, &R::audio, CELL_COMBO, {"def_OFF", "def_ON"}}});
  // Every row, row 0 included, starts on the first record mode.
  for (const RecordRowUi& r : dvr_ui.rec) gtk_combo_box_set_active(GTK_COMBO_BOX(r.mode), 0);
  if (!dvr_ui.rec.empty())
    dvr_ui.rec_allsel =
        all_rows_switch(dvr_ui.page[PG_RECORD], G_CALLBACK(on_record_allsel_toggled));
  // The window's delete-event goes to on_delete; its TRUE return keeps the window from being
  // destroyed.
  g_signal_connect(dvr_ui.window, "delete-event", G_CALLBACK(on_delete), nullptr);
}

// A line of a form: its title at label_y, and at y a radio group of the item keys into
// out[], a combo box of them into *out, an address entry (15 characters) into *out, or
// (FORM_OWN) nothing the form builds.
enum FormKind { FORM_RADIOS, FORM_COMBO, FORM_ENTRY, FORM_OWN };
struct FormRow {
  LabelKey key;
  int label_y, y;
  FormKind kind;
  // FORM_RADIOS needs an array with one slot per item. FORM_COMBO and FORM_ENTRY need a single
  // widget pointer, and FORM_OWN ignores it.
  GtkWidget** out = nullptr;
  std::initializer_list<const char*> items = {};
};
void form_rows(GtkWidget* f, int label_x, int label_width, int x, int width,
               std::initializer_list<FormRow> rows) {
  for (const FormRow& r : rows) {
    dvr_label(f, get_label_text(r.key), label_x, r.label_y, label_width, 20, 0.0f);
    if (r.kind == FORM_RADIOS) {
      radios_of(f, r.items, r.out, x, r.y, width, 23);
    } else if (r.kind == FORM_COMBO) {
      *r.out = combo_of(f, r.items, x, r.y, width, 23);
    } else if (r.kind == FORM_ENTRY) {
      *r.out = dvr_put(f, gtk_entry_new(), x, r.y, width, 23);
      gtk_entry_set_max_length(GTK_ENTRY(*r.out), 15);
    }
  }
}

void create_motion_page() {
  GtkWidget* f = dvr_ui.page[PG_MOTION];
  page_frame(PG_MOTION, G_CALLBACK(on_record_done), G_CALLBACK(on_record_done), GINT_TO_POINTER(1),
             GINT_TO_POINTER(0));
  dvr_label(f, get_label_text("lbl_SENSITIVITY"), 20, 63, 105, 20, 0.0f);
  const char* const levels[5] = {"LEVEL 1", "LEVEL 2", "LEVEL 3", "LEVEL 4", "LEVEL 5"};
  // Five sensitivity levels, stored as combo indexes 0..4.
  dvr_ui.motion_sens = dvr_combo(f, levels, 5, 130, 60, 130, 23);
  gtk_combo_box_set_active(GTK_COMBO_BOX(dvr_ui.motion_sens), 0);
  form_rows(f, 20, 105, 130, 130,
            {{"lbl_EVENT_POPUP", 90, 90, FORM_RADIOS, dvr_ui.motion_popup, kOnOffKeys},
             {"lbl_MOTION_TRACE", 120, 120, FORM_RADIOS, dvr_ui.motion_trace, kOnOffKeys},
             {"lbl_REC_PRE", 150, 150, FORM_RADIOS, dvr_ui.motion_pre, kOnOffKeys},
             {"lbl_REC_POST", 181, 180, FORM_COMBO, &dvr_ui.motion_post, kDurationKeys},
             {"lbl_ALA_TIME", 211, 210, FORM_COMBO, &dvr_ui.motion_alarm, kDurationKeys}});
  // The frame surrounds the grid area that build_motion_grid places at 325, 60.
  dvr_put(f, gtk_frame_new(get_label_text("lbl_MOTION_AREA")), 320, 45, 310, 260);
  // When the motion tables fail to load, this adds no grid, and the rest of the page stays.
  build_motion_grid(f);
}

void create_sensor_page() {
  GtkWidget* f = dvr_ui.page[PG_SENSOR];
  page_frame(PG_SENSOR, G_CALLBACK(on_record_done), G_CALLBACK(on_record_done), GINT_TO_POINTER(2),
             GINT_TO_POINTER(0));
  form_rows(
      f, 110, 150, 270, 230,
      {{"lbl_SENSOR_TYPE", 70, 70, FORM_RADIOS, dvr_ui.sensor_type, {"lbl_ST_NO", "lbl_ST_NC"}},
       {"lbl_EVENT_POPUP", 110, 110, FORM_RADIOS, dvr_ui.sensor_popup, kOnOffKeys},
       {"lbl_REC_PRE", 150, 150, FORM_RADIOS, dvr_ui.sensor_pre, kOnOffKeys},
       {"lbl_REC_PO_TIME", 190, 190, FORM_COMBO, &dvr_ui.sensor_post, kDurationKeys},
       {"lbl_ALA_TIME", 230, 230, FORM_COMBO, &dvr_ui.sensor_alarm, kDurationKeys}});
}

void create_schedule_page() {
  GtkWidget* f = dvr_ui.page[PG_SCHEDULE];
  // On failure the page gets only a title and separator: there are no OK/Close buttons, so
  // dvr_ui.ok and close stay null for this page.
  if (rs_sched_ini() != 0) {
    printf("rs_sched_ini() failed.\n");
    GtkWidget* title = dvr_label(f, "", 10, 0, 690, 50, 0.0f);
    dvr_ui.title[PG_SCHEDULE] = title;
    dvr_put(f, gtk_hseparator_new(), 10, 40, 690, 10);
    return;
  }
  // The grid is built before the frame, and its return value is not checked.
  build_schedule_grid(f);
  page_frame(PG_SCHEDULE, G_CALLBACK(on_record_done), G_CALLBACK(on_record_done),
             GINT_TO_POINTER(3), GINT_TO_POINTER(0));
}

void create_network_page() {
  GtkWidget* f = dvr_ui.page[PG_NETWORK];
  main_frame(PG_NETWORK);
  dvr_put(f, gtk_frame_new(get_label_text("lbl_GENERAL")), 90, 60, 250, 250);
  dvr_put(f, gtk_frame_new(get_label_text("lbl_PPPOE")), 370, 60, 250, 110);
  dvr_put(f, gtk_frame_new(get_label_text("lbl_DDNS")), 370, 170, 250, 140);
  const std::initializer_list<const char*> ip_modes = {"lbl_IM_STATIC", "lbl_IM_DHCP", "lbl_PPPOE"};
  // FORM_OWN puts only the port label here. The spin button placed below takes the matching y of
  // 160.
  form_rows(f, 100, 108, 210, 110,
            {{"lbl_IP_MODE", 93, 90, FORM_COMBO, &dvr_ui.ip_mode, ip_modes},
             {"lbl_IP", 128, 125, FORM_ENTRY, &dvr_ui.ip},
             {"lbl_PORT", 163, 160, FORM_OWN},
             {"lbl_NETMASK", 198, 195, FORM_ENTRY, &dvr_ui.netmask},
             {"lbl_GATEWAY", 233, 230, FORM_ENTRY, &dvr_ui.gateway},
             {"lbl_NAME_SERVER", 268, 265, FORM_ENTRY, &dvr_ui.name_server}});
  // Ports range from 0 to 65535 (at most 5 characters) and start at 2200.
  dvr_ui.port = dvr_put(f, gtk_spin_button_new_with_range(0, 65535, 1), 210, 160, 110, 23);
  gtk_entry_set_max_length(GTK_ENTRY(dvr_ui.port), 5);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(dvr_ui.port), 2200);
  form_rows(
      f, 390, 80, 490, 110,
      {{"lbl_STATUS", 83, 80, FORM_OWN},
       {"lbl_USER_NAME", 113, 110, FORM_ENTRY, &dvr_ui.pppoe_user},
       {"lbl_PASSWORD", 143, 140, FORM_ENTRY, &dvr_ui.pppoe_pass},
       {"lbl_SERVER", 193, 190, FORM_COMBO, &dvr_ui.ddns_server, {"def_DISABLE", "def_ENABLE"}},
       {"lbl_HOST_NAME", 223, 220, FORM_ENTRY, &dvr_ui.ddns_host},
       {"lbl_USER_NAME", 253, 250, FORM_ENTRY, &dvr_ui.ddns_user},
       {"lbl_PASSWORD", 283, 280, FORM_ENTRY, &dvr_ui.ddns_pass}});
  dvr_ui.pppoe_status = dvr_put(f, gtk_entry_new(), 490, 80, 110, 23);
  // The status entry is read-only; its text comes from on_ip_mode_changed.
  gtk_editable_set_editable(GTK_EDITABLE(dvr_ui.pppoe_status), FALSE);
  // Each change of the status text then sets whether the PPPoE user and password can be edited.
  g_signal_connect(dvr_ui.pppoe_status, "changed", G_CALLBACK(on_pppoe_status_changed), nullptr);
  g_signal_connect(dvr_ui.ddns_server, "changed", G_CALLBACK(on_ddns_server_changed), nullptr);
  g_signal_connect(dvr_ui.ip_mode, "changed", G_CALLBACK(on_ip_mode_changed), nullptr);
  // The handlers are connected before this call, so choosing index 0 runs on_ip_mode_changed. That
  // sets the status text, which in turn runs on_pppoe_status_changed, giving the page its first
  // sensitivity. The DDNS combo gets no active item here.
  gtk_combo_box_set_active(GTK_COMBO_BOX(dvr_ui.ip_mode), 0);
}

void create_system_page() {
  GtkWidget* f = dvr_ui.page[PG_SYSTEM];
  main_frame(PG_SYSTEM);
  const std::initializer_list<const char*> savers = {"def_NONE", "lbl_10MIN", "lbl_30MIN",
                                                     "lbl_60MIN"};
  form_rows(
      f, 30, 100, 140, 120,
      {{"lbl_LANGUAGE", 93, 90, FORM_COMBO, &dvr_ui.sys_language, {"lbl_ENGLISH"}},
       {"lbl_VIDEO_FORMAT", 143, 140, FORM_COMBO, &dvr_ui.sys_video, {"lbl_VF_NTSC", "lbl_VF_PAL"}},
       {"lbl_SCREENSAVER", 193, 190, FORM_COMBO, &dvr_ui.sys_saver, savers}});
  // The video-format combo is left without an active item.
  gtk_combo_box_set_active(GTK_COMBO_BOX(dvr_ui.sys_language), 0);
  gtk_combo_box_set_active(GTK_COMBO_BOX(dvr_ui.sys_saver), 0);
}

}  // namespace

// ---- helpers -------------------------------------------------------------------------------

GtkWidget* dvr_put(GtkWidget* fixed, GtkWidget* w, int x, int y, int width, int height) {
  // -1 in either dimension keeps the widget's natural size in that direction.
  gtk_widget_set_size_request(w, width, height);
  gtk_fixed_put(GTK_FIXED(fixed), w, x, y);
  return w;
}

GtkWidget* dvr_label(GtkWidget* fixed, const char* text, int x, int y, int width, int height,
                     float xalign) {
  GtkWidget* l = gtk_label_new(text);
  // xalign 0 aligns left and 1 aligns right. The text is always centred vertically.
  gtk_misc_set_alignment(GTK_MISC(l), xalign, 0.5f);
  return dvr_put(fixed, l, x, y, width, height);
}

GtkWidget* dvr_radio_box(GtkWidget* fixed, const char* const* texts, int count, GtkWidget** out,
                         int x, int y, int width, int height) {
  GtkWidget* box = gtk_hbox_new(FALSE, 0);
  // The group starts empty. Each new radio joins the group of the one before, so the first button
  // created starts active. `out` needs `count` slots.
  GSList* group = nullptr;
  for (int i = 0; i < count; ++i) {
    GtkWidget* r = gtk_radio_button_new_with_label(group, texts[i]);
    group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(r));
    gtk_box_pack_start(GTK_BOX(box), r, TRUE, TRUE, 0);
    out[i] = r;
  }
  return dvr_put(fixed, box, x, y, width, height);
}

GtkWidget* dvr_combo(GtkWidget* fixed, const char* const* texts, int count, int x, int y, int width,
                     int height) {
  GtkWidget* c = gtk_combo_box_text_new();
  for (int i = 0; i < count; ++i) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(c), texts[i]);
  // Less height than the theme asks for cuts the text's feet ("Hiah" for "High"): a taller
  // combo box keeps its own height, centred on the row's.
  dvr_put(fixed, c, x, y, width, -1);
  GtkRequisition want{};
  gtk_widget_size_request(c, &want);
  if (want.height <= height)
    gtk_widget_set_size_request(c, width, height);
  else
    gtk_fixed_move(GTK_FIXED(fixed), c, x, y - (want.height - height) / 2);
  return c;
}

int active_radio(GtkWidget* const* radios, int count) {
  // Null entries are skipped.
  for (int i = 0; i < count; ++i)
    if (radios[i] && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radios[i]))) return i;
  return -1;
}

void set_radio(GtkWidget* const* radios, int count, int index) {
  // An out-of-range index or a null radio changes nothing. Making a radio active turns the others
  // in its group off.
  if (index >= 0 && index < count && radios[index])
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radios[index]), TRUE);
}

void set_channel_title(int page, const char* what, int row, const char* all_text) {
  // A page without a title label, such as one never built, is left alone.
  if (!dvr_ui.title[page]) return;
  // Row 0 shows all_text and any other row its number, e.g. "MOTION CHANNEL 3".
  std::string which = row == 0 ? std::string(all_text) : std::to_string(row);
  gchar* markup = g_markup_printf_escaped(
      "<big><big><big><big><b>%s CHANNEL %s</b></big></big></big></big>", what, which.c_str());
  gtk_label_set_markup(GTK_LABEL(dvr_ui.title[page]), markup);
  g_free(markup);
}

void show_page(int page) {
  static const int kCameraGroup[] = {PG_CAMERA, PG_PTZ, PG_COLOR};
  static const int kRecordGroup[] = {PG_RECORD, PG_MOTION, PG_SENSOR, PG_SCHEDULE};
  // Pages up to PG_COLOR belong to the camera group. Every later page is handled with the record
  // group's list.
  const bool camera = page <= PG_COLOR;
  for (int p : camera ? std::vector<int>(std::begin(kCameraGroup), std::end(kCameraGroup))
                      : std::vector<int>(std::begin(kRecordGroup), std::end(kRecordGroup)))
    if (p != page) gtk_widget_hide(dvr_ui.page[p]);
  gtk_widget_show(dvr_ui.page[page]);
  // The notebook page number equals the DvrPage value because the pages were appended in enum
  // order.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(dvr_ui.notebook), page);
}

// ---- the window ----------------------------------------------------------------------------

void create_dvrsetup_window(const char* dvr_name) {
  // The path is relative to the working directory. A missing file gives null, and the window keeps
  // its default icon.
  GdkPixbuf* icon = gdk_pixbuf_new_from_file("./images/icon.bmp", nullptr);
  copy_field(dvr_ui.dvr_name, dvr_name ? dvr_name : "");
  const int count = get_dvr_num_video(dvr_ui.dvr_name);
  dvr_ui.n = edata_channels(count);
  // 16 channels give a height of 720, 8 give 480, and anything else gives 430.
  dvr_ui.height = dvr_ui.n == 16 ? 720 : (dvr_ui.n == 8 ? 480 : 430);
  // The sub-pages start out aimed at the all row.
  dvr_ui.selected = dvr_ui.n;
  const RC_DVR_INFO* info = find_dvr_info(dvr_ui.dvr_name);
  // has_480 is false only for the one model string compared here, and true when no info is found.
  dvr_ui.has_480 = !(info && strcmp(info->model, "MW-2606QTR14") == 0);

  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  dvr_ui.window = w;
  gtk_widget_set_size_request(w, 740, dvr_ui.height);
  gtk_window_set_title(GTK_WINDOW(w), kDvrSetupTitle);
  gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(w), FALSE);
  if (icon) {
    gtk_window_set_icon(GTK_WINDOW(w), icon);
    g_object_unref(icon);
  }
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(w), fixed);

  // The name is converted from the locale encoding to UTF-8 for the markup. A failed conversion
  // gives null and an empty heading.
  gchar* name = g_locale_to_utf8(dvr_ui.dvr_name, -1, nullptr, nullptr, nullptr);
  gchar* markup = g_markup_printf_escaped(
      "<big><big><big><big><big><big><b>%s</b></big></big></big></big></big></big>",
      name ? name : "");
  GtkWidget* heading = dvr_label(fixed, "", 5, 0, 720, 40, 1.0f);
  gtk_label_set_markup(GTK_LABEL(heading), markup);
  g_free(markup);
  g_free(name);

  GtkWidget* table = gtk_table_new(3, 6, FALSE);
  gtk_fixed_put(GTK_FIXED(fixed), table, 5, 15);
  dvr_ui.notebook = gtk_notebook_new();
  gtk_container_set_border_width(GTK_CONTAINER(dvr_ui.notebook), 5);
  gtk_notebook_set_tab_pos(GTK_NOTEBOOK(dvr_ui.notebook), GTK_POS_TOP);
  gtk_table_attach_defaults(GTK_TABLE(table), dvr_ui.notebook, 0, 6, 0, 1);
  // Each page is a fixed container appended in DvrPage order, with its tab text from kTab.
  for (int p = 0; p < PG_COUNT; ++p) {
    dvr_ui.page[p] = gtk_fixed_new();
    gtk_container_set_border_width(GTK_CONTAINER(dvr_ui.page[p]), 10);
    gtk_notebook_append_page(GTK_NOTEBOOK(dvr_ui.notebook), dvr_ui.page[p],
                             gtk_label_new(lookup_label_text(kTab[p])));
  }
  // The builders read dvr_ui.page, dvr_ui.n and dvr_ui.height, so they must run after those are
  // set above.
  create_camera_page();
  create_ptz_page();
  create_color_page();
  create_record_page();
  create_motion_page();
  create_sensor_page();
  create_schedule_page();
  create_network_page();
  create_system_page();
  // Runs after every page is built, so the OK buttons it handles already exist (except the
  // schedule page's when rs_sched_ini fails).
  set_ok_buttons_sensitive(0);

  // Every row's resolution combo, row 0 included, shares one handler without data.
  for (const RecordRowUi& r : dvr_ui.rec)
    g_signal_connect(r.res, "changed", G_CALLBACK(on_resolution_changed), nullptr);
  if (!dvr_ui.rec.empty()) {
    const RecordRowUi& all = dvr_ui.rec[0];
    g_signal_connect(all.fps, "changed", G_CALLBACK(on_all_fps_changed), nullptr);
    g_signal_connect(all.quality, "changed", G_CALLBACK(on_all_quality_changed), nullptr);
    g_signal_connect(all.audio, "changed", G_CALLBACK(on_all_audio_changed), nullptr);
    g_signal_connect(all.mode, "changed", G_CALLBACK(on_all_rec_mode_changed), nullptr);
  }
  gtk_widget_show_all(w);
  // show_all shows everything, so the sub-pages are hidden afterward, leaving only the main pages
  // visible at first.
  for (int p : {PG_PTZ, PG_COLOR, PG_MOTION, PG_SENSOR, PG_SCHEDULE})
    gtk_widget_hide(dvr_ui.page[p]);
}

// ---- navigation ----------------------------------------------------------------------------

void on_record_setting_clicked(GtkWidget*, int row) {
  // Clicks do nothing while busy, for a row outside dvr_ui.rec, or before any record data exists.
  if (is_dvrsetup_busy() || row < 0 || size_t(row) >= dvr_ui.rec.size() || !get_edata()) return;
  gchar* active =
      gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(dvr_ui.rec[size_t(row)].mode));
  const std::string mode = active ? active : "";
  g_free(active);
  const std::string all = get_label_text("def_ALL");
  // The combo's text is compared with the translated labels, so the check works in the current
  // language. The full-time mode matches nothing and opens no sub-page.
  if (mode == text_of("lbl_RM_MOTION")) {
    show_page(PG_MOTION);
    set_channel_title(PG_MOTION, "MOTION", row, all.c_str());
    load_motion_page(row);
  } else if (mode == text_of("lbl_RM_SENSOR")) {
    show_page(PG_SENSOR);
    set_channel_title(PG_SENSOR, "SENSOR", row, all.c_str());
    load_sensor_page(row);
  } else if (mode == text_of("lbl_RM_SCHEDULE")) {
    show_page(PG_SCHEDULE);
    set_channel_title(PG_SCHEDULE, "SCHEDULE", row, all.c_str());
    load_schedule_grid(row);
  }
}

void on_record_subpage_done(GtkWidget*, int which) {
  // which 0 (Close) stores nothing and only returns to the record page.
  if (which == 1) store_motion_page();
  if (which == 2) store_sensor_page();
  if (which == 3) store_schedule_page();
  show_page(PG_RECORD);
}

void on_camera_subpage_done(GtkWidget*, int which) {
  const uint8_t* ed = get_edata();
  // The PTZ button labels are refreshed only when the PTZ page was stored successfully and record
  // data exists.
  if (which == 1 && store_ptz_page() == 0 && ed) {
    auto set_button = [&](int k) {
      // Camera k's button sits in table row k + 1, because row 0 is the all row.
      const bool on = ed[camera_at(k) + CR_PTZ_PROTOCOL] != PTZ_OFF;
      gtk_button_set_label(GTK_BUTTON(dvr_ui.cam[size_t(k + 1)].ptz),
                           get_label_text(on ? LabelKey("def_ON") : LabelKey("def_OFF")));
    };
    // selected == n means the sub-page was opened from the all row, so every camera's button is
    // refreshed.
    if (dvr_ui.selected == dvr_ui.n) {
      for (int k = 0; k < dvr_ui.n; ++k) set_button(k);
    } else if (dvr_ui.selected >= 0 && dvr_ui.selected < dvr_ui.n) {
      set_button(dvr_ui.selected);
    }
  }
  if (which == 2) store_color_page();
  show_page(PG_CAMERA);
}

void load_motion_page(int row) {
  const uint8_t* ed = get_edata();
  if (!ed) return;
  // Row 0 selects n; row r selects channel r-1.
  dvr_ui.selected = row == 0 ? dvr_ui.n : row - 1;
  MotionValues v;
  // The current combo values go in as defaults, which load_motion_values may replace.
  v.sensitivity = gtk_combo_box_get_active(GTK_COMBO_BOX(dvr_ui.motion_sens));
  v.post_record = gtk_combo_box_get_active(GTK_COMBO_BOX(dvr_ui.motion_post));
  v.alarm_time = gtk_combo_box_get_active(GTK_COMBO_BOX(dvr_ui.motion_alarm));
  load_motion_values(ed, dvr_ui.selected, &v);
  gtk_combo_box_set_active(GTK_COMBO_BOX(dvr_ui.motion_sens), v.sensitivity);
  // true picks radio 0 (ON) and false picks radio 1 (OFF), following kOnOffKeys.
  set_radio(dvr_ui.motion_popup, 2, v.popup ? 0 : 1);
  set_radio(dvr_ui.motion_trace, 2, v.trace ? 0 : 1);
  set_radio(dvr_ui.motion_pre, 2, v.pre_record ? 0 : 1);
  gtk_combo_box_set_active(GTK_COMBO_BOX(dvr_ui.motion_post), v.post_record);
  gtk_combo_box_set_active(GTK_COMBO_BOX(dvr_ui.motion_alarm), v.alarm_time);
  show_motion_area(v.area);
}

// ---- network page ---------------------------------------------------------------------------

void on_ip_mode_changed(GtkWidget* combo) {
  // The mode follows ip_modes order: 0 static, 1 DHCP, 2 PPPoE, and -1 when nothing is chosen.
  const int mode = gtk_combo_box_get_active(GTK_COMBO_BOX(combo));
  gtk_entry_set_text(GTK_ENTRY(dvr_ui.pppoe_status),
                     get_label_text(mode == 2 ? LabelKey("def_ENABLE") : LabelKey("def_DISABLE")));
  gtk_widget_set_sensitive(dvr_ui.pppoe_status, mode == 2);
  // The address entries can be edited only in static mode.
  for (GtkWidget* e : {dvr_ui.ip, dvr_ui.netmask, dvr_ui.gateway, dvr_ui.name_server})
    gtk_widget_set_sensitive(e, mode == 0);
  if (mode < 0) gtk_widget_set_sensitive(dvr_ui.port, FALSE);
}

void on_pppoe_status_changed(GtkWidget* entry) {
  // Any text other than the translated DISABLE, the empty string included, turns the PPPoE fields
  // on.
  const bool on = strcmp(gtk_entry_get_text(GTK_ENTRY(entry)), get_label_text("def_DISABLE")) != 0;
  gtk_widget_set_sensitive(dvr_ui.pppoe_user, on);
  gtk_widget_set_sensitive(dvr_ui.pppoe_pass, on);
}

void on_ddns_server_changed(GtkWidget* combo) {
  // Index 0 is DISABLE. No selection (-1) counts as on.
  const bool on = gtk_combo_box_get_active(GTK_COMBO_BOX(combo)) != 0;
  for (GtkWidget* e : {dvr_ui.ddns_host, dvr_ui.ddns_user, dvr_ui.ddns_pass})
    gtk_widget_set_sensitive(e, on);
}

// ---- Save ------------------------------------------------------------------------------------

int on_dvrsetup_save() {
  // While a transfer runs, Save stops the client and ends the main loop without writing anything.
  if (is_dvrsetup_busy()) {
    dvrsetup_client_stop();
    dvr_ui.closing = true;
    gtk_main_quit();
    return 0;
  }
  // Only settings fetched from this DVR in this run, read back whole, go back to it.
  if (!dvrsetup_fetched() || !edata_is_valid()) {
    show_dvrsetup_error("The settings were not fetched from this DVR: nothing is sent.");
    return -1;
  }
  // A failure while storing the pages returns -1 before any file is written, and the window stays
  // open.
  if (store_pages_to_edata() < 0) return -1;
  std::string why;
  // The file is written first, and it is sent only when the write succeeds. `why` carries the
  // reason for a failed write.
  if (write_eeprom_file(get_edata(), &why) == 0) {
    printf("File saved...\n");
    fflush(stdout);
    // A result of 1 from the client means the send succeeded.
    if (dvrsetup_client(dvr_ui.dvr_name, "", "", DVRSETUP_SEND) != 1) {
      printf("Sending eeprom_data.dat FAILED!!\n");
      show_dvrsetup_error("Sending eeprom_data.dat to the DVR FAILED!!");
    }
  } else {
    printf("Writing eeprom_data.dat FAILED!!");
    show_dvrsetup_error(("Writing eeprom_data.dat FAILED!!\n(" + why + ")").c_str());
  }
  // Reached after a send or a failed write. closing is set before the main loop ends so that the
  // fetch thread leaves the widgets alone.
  close_dvr_socket();
  printf("\n close DVRSETUP window \n");
  fflush(stdout);
  dvr_ui.closing = true;
  gtk_main_quit();
  return 0;
}
