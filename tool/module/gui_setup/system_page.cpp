// The System and E-mail pages: the [SYSTEM] and [EMAIL] settings, each saved by its OK.
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>

#include "tool/module/gui_setup/dialogs.h"
#include "tool/module/gui_setup/gui_setup.h"
#include "tool/module/gui_setup/gui_setup_internal.h"
#include "tool/module/gui_setup/system_email_model.h"

namespace {

// The page's widgets live in the shared setup_ui, so the callbacks below need no user data.
SystemPage& sys() { return setup_ui.system; }
EmailPage& mail() { return setup_ui.email; }

// Integer spin buttons that step by 1; with a max_chars of 0 the entry keeps its default length.
GtkWidget* new_spin(double low, double high, int max_chars) {
  GtkWidget* spin = gtk_spin_button_new_with_range(low, high, 1);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), 0);
  if (max_chars > 0) gtk_entry_set_max_length(GTK_ENTRY(spin), max_chars);
  return spin;
}

// gtk_spin_button_update first parses the typed text into the value, so a number typed without
// pressing Enter or leaving the field is still read.
int spin_value(GtkWidget* spin) {
  gtk_spin_button_update(GTK_SPIN_BUTTON(spin));
  return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin));
}

// An index below 0 means no entry is active, for example after fill_system_page found the stored
// name missing from its table; nullopt then makes the save keep the loaded value.
std::optional<std::string> chosen(GtkWidget* combo) {
  if (gtk_combo_box_get_active(GTK_COMBO_BOX(combo)) < 0) return std::nullopt;
  return combo_text(combo);
}

// The chosen folder only lands in the record path label; nothing is saved until OK.
void choose_record_folder(GtkButton*, gpointer) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      "Choose Folder", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, GTK_STOCK_CANCEL,
      GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN, GTK_RESPONSE_APPLY, nullptr);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ALWAYS);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_APPLY) {
    // The folder the chooser shows, not an entry selected inside it.
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    // The label needs UTF-8 while the chooser returns a file-system name; when the folder is null
    // or the conversion fails, the label keeps its old text.
    gchar* utf8 = folder ? g_filename_to_utf8(folder, -1, nullptr, nullptr, nullptr) : nullptr;
    if (utf8) gtk_label_set_text(GTK_LABEL(sys().rec_path), utf8);
    g_free(utf8);
    g_free(folder);
  }
  gtk_widget_destroy(dialog);
}

// Reads the page into SystemPageData, checks it, then lets finish_save compose [SYSTEM] from a
// fresh snapshot; a failed check goes to finish_save as well.
void save_system_page(GtkButton*, gpointer) {
  SystemPage& p = sys();
  SystemPageData d;
  d.cycle_time = entry_text(p.cycle);
  d.rec_path = gtk_label_get_text(GTK_LABEL(p.rec_path));
  // The check runs on the raw entry text, so an emptied cycle field is caught before the spin
  // button's number would replace it.
  std::optional<LabelKey> failed = check_system_page(d);
  // After a passing check the spin's parsed value replaces the text: typed "007" becomes "7" and
  // compares equal to a shown "7".
  if (!failed) d.cycle_time = std::to_string(spin_value(p.cycle));
  d.alarm = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(p.alarm));
  d.motion_wav = chosen(p.motion);
  d.sensor_wav = chosen(p.sensor);
  d.language = chosen(p.language);
  d.resolution = chosen(p.resolution);
  // OFF is the default; the loop looks only at the first three radio buttons, so type 3 results
  // when none of them is active.
  d.popup_type = 3;
  for (int i = 0; i < 3; ++i)
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(p.popup[i]))) {
      d.popup_type = i;
      break;
    }
  d.popup_time = spin_value(p.popup_time);
  d.check_update = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(p.update_on));
  d.relay_time = spin_value(p.relay);
  // When finish_save returns false the success message is skipped.
  if (!finish_save(failed, [&] { return compose_system_save(d, take_setup_snapshot()); })) return;
  set_current_message(get_label_text("txt_SYSTEMSAVED"));
  show_info_dialog();
}

// Raw entry texts and the attachment box with no check, so check_email_page_lengths can use it as
// well as the save.
EmailPageData read_email_page() {
  const EmailPage& p = mail();
  EmailPageData d;
  d.from = entry_text(p.from);
  d.to = entry_text(p.to);
  d.cc = entry_text(p.cc);
  d.bcc = entry_text(p.bcc);
  d.subject = entry_text(p.subject);
  d.message = entry_text(p.message);
  d.reply = entry_text(p.reply);
  d.server = entry_text(p.server);
  d.domain = entry_text(p.domain);
  d.user = entry_text(p.user);
  d.password = entry_text(p.password);
  d.delay = entry_text(p.delay);
  d.attachment = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(p.attachment));
  return d;
}

// After a save the entries are refilled from a new snapshot, so they show what the setup file now
// holds.
void save_email_page(GtkButton*, gpointer) {
  EmailPageData d = read_email_page();
  if (!finish_save(check_email_page(d),
                   [&] { return compose_email_save(d, take_setup_snapshot()); }))
    return;
  set_current_message("\nEmail Information Save.");
  show_info_dialog();
  fill_email_page();
}

void on_show_syslog(GtkButton*, gpointer) { show_system_log(); }

}  // namespace

// Builds the page's widgets at fixed positions inside frames, connects the buttons, then fills
// every widget from the setup file; fill_system_page comes last because it sets widgets made here.
void build_system_page(GtkWidget* fixed) {
  SystemPage& p = sys();
  p.fixed = fixed;
  GtkWidget* f = new_frame(fixed, "lbl_FILESYS", 0, 0, 580, 60);
  put(f, new_key_label("lbl_RECPATH", 1.0f), 0, 0, 90, 20);
  p.rec_path = put(f, new_label("", 0.0f), 100, 0, 360, 20);
  p.browse = put(f, new_key_button("def_BROWSE"), 470, -3, 80, 25);

  f = new_frame(fixed, "lbl_ALARM", 0, 55, 350, 115);
  p.alarm =
      put(f, gtk_check_button_new_with_label(get_label_text("lbl_ENABLEALARM")), 0, 0, 140, 20);
  put(f, new_key_label("lbl_MOTION", 1.0f), 30, 30, 50, 20);
  p.motion = put(f, gtk_combo_box_text_new(), 100, 30, 180, 23);
  put(f, new_key_label("lbl_SENSOR", 1.0f), 30, 60, 50, 20);
  p.sensor = put(f, gtk_combo_box_text_new(), 100, 60, 180, 23);
  // Both combos get the sound arrays in order, so the active index equals alarm_sound_row's
  // result.
  for (int i = 0; i < kNumAlarmSounds; ++i) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(p.motion), kMotionSounds[i]);
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(p.sensor), kSensorSounds[i]);
  }
  // Row 0 until fill_system_page sets the stored sounds.
  gtk_combo_box_set_active(GTK_COMBO_BOX(p.motion), 0);
  gtk_combo_box_set_active(GTK_COMBO_BOX(p.sensor), 0);

  f = new_frame(fixed, "lbl_CDT", 345, 55, 130, 65);
  // The range 3 to 255 keeps the spin's value within what the record holds.
  p.cycle = put(f, new_spin(kMinCycleTime, kMaxCycleTime, 0), 5, 5, 40, 20);
  put(f, new_key_label("lbl_SEC"), 45, 5, 60, 20);

  f = new_frame(fixed, "lbl_LANGUAGE", 470, 55, 110, 65);
  p.language = put(f, gtk_combo_box_text_new(), 5, 5, 95, 25);
  f = new_frame(fixed, "lbl_RESO", 345, 110, 235, 60);
  p.resolution = put(f, gtk_combo_box_text_new(), 15, 5, 190, 25);

  f = new_frame(fixed, "lbl_EVT_POPUP", 0, 165, 340, 61);
  GtkWidget* row = gtk_hbox_new(FALSE, 0);
  put(f, row, 0, 0, 330, 25);
  // The names follow the popup_type numbering 0 to 3, so popup[i] is the button for type i.
  const std::string popup_names[4] = {label_text("lbl_EVT_1LAYOUT"), label_text("lbl_EVT_SPOT"),
                                      label_text("lbl_EVT_PIP"), "OFF"};
  for (int i = 0; i < 4; ++i) {
    // The first button starts the radio group and the other three join it, so one popup type is
    // active at a time.
    p.popup[i] = i == 0 ? gtk_radio_button_new_with_label(nullptr, popup_names[i].c_str())
                        : gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(p.popup[0]),
                                                                      popup_names[i].c_str());
    gtk_box_pack_start(GTK_BOX(row), p.popup[i], FALSE, FALSE, 0);
  }
  GtkWidget* time_label = new_key_label("lbl_EVT_TIME");
  gtk_widget_set_size_request(time_label, 40, 20);
  gtk_box_pack_start(GTK_BOX(row), time_label, FALSE, FALSE, 0);
  // At most 3 characters, enough for 60.
  p.popup_time = new_spin(0, kMaxPopupTime, 3);
  gtk_widget_set_size_request(p.popup_time, 30, 23);
  gtk_box_pack_start(GTK_BOX(row), p.popup_time, FALSE, FALSE, 0);
  GtkWidget* sec_label = new_key_label("lbl_EVT_SEC");
  gtk_widget_set_size_request(sec_label, 20, 20);
  gtk_box_pack_start(GTK_BOX(row), sec_label, FALSE, FALSE, 0);

  f = new_frame(fixed, "lbl_CHK_UPDATE", 335, 165, 160, 61);
  row = gtk_hbox_new(FALSE, 0);
  put(f, row, 2, 0, 150, 25);
  // Two-button group: update_on active means check_update is on.
  p.update_on = gtk_radio_button_new_with_label(nullptr, get_label_text("lbl_CHK_ENABLE"));
  p.update_off = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(p.update_on),
                                                             get_label_text("lbl_CHK_DISABLE"));
  gtk_box_pack_start(GTK_BOX(row), p.update_on, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), p.update_off, FALSE, FALSE, 0);

  f = new_frame(fixed, "lbl_RELAY_TIME", 490, 165, 90, 61);
  // Six characters fit 999999.
  p.relay = put(f, new_spin(0, kMaxRelayTime, 6), 5, 5, 60, 25);

  p.syslog = new_key_button("def_SHOWSYSLOG");
  p.ok = new_key_button("def_OK");
  p.close = new_key_button("def_CLOSE");
  put(fixed, new_button_row({p.syslog, p.ok, p.close}), 305, 278, 270, 30);
  g_signal_connect(p.browse, "clicked", G_CALLBACK(choose_record_folder), nullptr);
  g_signal_connect(p.syslog, "clicked", G_CALLBACK(on_show_syslog), nullptr);
  g_signal_connect(p.ok, "clicked", G_CALLBACK(save_system_page), nullptr);
  fill_system_page();
}

// Reloads the setup file when told to, then sets each widget from system_page_shows of the
// snapshot's [SYSTEM] record.
void fill_system_page() {
  SystemPage& p = sys();
  reload_setup_cfg_once_told();
  SetupSnapshot s = take_setup_snapshot();
  // Every widget is set to what the page shows for the record, whatever an earlier fill left:
  // the OK compares with it to tell the fields the operator changed.
  const SystemPageData shown = system_page_shows(s.sys);
  // atoi reads the shown text, which is always a number from 3 to 255.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(p.cycle), atoi(shown.cycle_time.c_str()));
  gtk_label_set_text(GTK_LABEL(p.rec_path), shown.rec_path.c_str());
  // Set from the raw record so a sound no list names selects row 0, matching the first sound
  // system_page_shows reports.
  gtk_combo_box_set_active(GTK_COMBO_BOX(p.motion),
                           alarm_sound_row(kMotionSounds, s.sys.motion_wav));
  gtk_combo_box_set_active(GTK_COMBO_BOX(p.sensor),
                           alarm_sound_row(kSensorSounds, s.sys.sensor_wav));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p.alarm), shown.alarm ? TRUE : FALSE);
  // Clears the model before appending so repeated fills do not duplicate names; a stored value
  // missing from the table leaves no active entry (index -1).
  auto fill_list = [](GtkWidget* combo, const std::vector<RC_FILE_INFO>& table, const char* value) {
    gtk_list_store_clear(GTK_LIST_STORE(gtk_combo_box_get_model(GTK_COMBO_BOX(combo))));
    int active = -1;
    for (size_t i = 0; i < table.size(); ++i) {
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), table[i].name);
      // Names are compared exactly; with duplicate names the last match becomes active.
      if (strcmp(table[i].name, value) == 0) active = static_cast<int>(i);
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), active);
  };
  fill_list(p.language, s.language, s.sys.language);
  fill_list(p.resolution, s.resolution, s.sys.resolution);
  // popup_type is 0 to 3 after system_page_shows, so the index stays inside popup.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p.popup[shown.popup_type]), TRUE);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(p.popup_time), shown.popup_time);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(shown.check_update ? p.update_on : p.update_off),
                               TRUE);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(p.relay), shown.relay_time);
}

// Lays out the entries in two frames and connects OK; fill_email_page runs last so every entry
// exists when it is set.
void build_email_page(GtkWidget* fixed) {
  EmailPage& p = mail();
  p.fixed = fixed;
  GtkWidget* f = new_frame(fixed, "lbl_EMAILCFG", 10, -10, 570, 130);
  // Puts a right-aligned label from lx up to 2 pixels before the entry at ex, then the entry: lx
  // 10 and ex 80 give a 68-pixel label.
  auto field = [&](LabelKey key, int lx, int ly, int ex, int width, int max_chars,
                   bool hidden = false) {
    put(f, new_key_label(key, 1.0f), lx, ly, ex - lx - 2, 20);
    return put(f, new_entry(max_chars, hidden), ex, ly, width, 20);
  };
  p.from = field("lbl_EMAIL_FROM", 10, 5, 80, 200, 50);
  p.to = field("lbl_EMAIL_TO", 10, 30, 80, 200, 50);
  p.cc = field("lbl_EMAIL_CC", 280, 5, 350, 190, 50);
  p.bcc = field("lbl_EMAIL_BCC", 280, 30, 350, 190, 50);
  p.subject = field("lbl_EMAIL_SUBJECT", 10, 55, 80, 200, 255);
  p.message = field("lbl_EMAIL_MSG", 10, 80, 80, 200, 255);
  p.reply = field("lbl_EMAIL_REPLY", 280, 55, 350, 190, 50);
  put(f, new_key_label("lbl_ATTACHMENTS", 1.0f), 290, 80, 88, 20);
  p.attachment = put(f, gtk_check_button_new(), 380, 78, 20, 20);
  put(f, new_key_label("lbl_SMTPDELAY", 1.0f), 395, 80, 70, 20);
  // The delay takes at most three digits.
  p.delay = put(f, new_entry(3), 470, 80, 40, 20);
  put(f, new_key_label("lbl_SMTPSEC"), 500, 80, 35, 20);

  f = new_frame(fixed, "lbl_SMTPCFG", 10, 115, 570, 105);
  p.server = field("lbl_SMTPSERVER", 10, 10, 80, 200, 50);
  put(f, new_key_label("lbl_SMTPDOMAIN", 1.0f), 270, 10, 70, 20);
  // Placed without field so the domain label gets its own 70-pixel width.
  p.domain = put(f, new_entry(50), 350, 10, 190, 20);
  p.user = field("lbl_USER", 10, 40, 80, 200, 32);
  p.password = field("lbl_PASSWORD", 280, 40, 350, 190, 16, true);

  p.ok = new_key_button("def_OK");
  p.close = new_key_button("def_CLOSE");
  put(fixed, new_button_row({p.ok, p.close}), 420, 273, 160, 30);
  g_signal_connect(p.ok, "clicked", G_CALLBACK(save_email_page), nullptr);
  fill_email_page();
}

// Each entry is replaced with the loaded [EMAIL] value; the delay number is shown as decimal text,
// and any nonzero attachment value ticks the box.
void fill_email_page() {
  EmailPage& p = mail();
  reload_setup_cfg_once_told();
  SetupSnapshot s = take_setup_snapshot();
  const RC_EMAIL_INFO& m = s.mail;
  set_entry_whole(p.from, m.from);
  set_entry_whole(p.to, m.receipient);
  set_entry_whole(p.cc, m.cc);
  set_entry_whole(p.bcc, m.bcc);
  set_entry_whole(p.subject, m.subject);
  set_entry_whole(p.message, m.inline_msg);
  set_entry_whole(p.reply, m.replyto);
  set_entry_whole(p.server, m.smtpserver);
  set_entry_whole(p.domain, m.domain);
  set_entry_whole(p.user, m.username);
  set_entry_whole(p.password, m.password);
  set_entry_whole(p.delay, std::to_string(m.delay).c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p.attachment), m.attachment ? TRUE : FALSE);
}

// Returns 0 when the E-mail page was never built (fixed is null); otherwise runs the length check
// on what the entries hold now.
int check_email_page_lengths() { return mail().fixed ? email_page_too_long(read_email_page()) : 0; }
