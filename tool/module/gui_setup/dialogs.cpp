// Error, Information and question dialogs on GTK, or their unattended form.
#include "tool/module/gui_setup/dialogs.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "client/foundation/config/utils.h"
#include "platform/system/message_box.h"
#include "tool/module/gui_setup/gui_setup.h"
#include "tool/module/gui_setup/gui_setup_internal.h"
#include "tool/setup_snapshot.h"

// Text of the next Error or Information box; show_info_dialog takes no text, so
// set_current_message must come first.
char current_message[1024];

// A null text gives an empty message.
void set_current_message(const char* text) { copy_field(current_message, text ? text : ""); }

namespace {

int run_message_dialog(const char* title, GtkMessageType type, GtkButtonsType buttons,
                       GtkWindow* parent, const char* text) {
  BoxAnswer preset;
  // Only GTK_BUTTONS_YES_NO maps to yes_no; every other button set is treated as ok.
  BoxButtons kind = buttons == GTK_BUTTONS_YES_NO ? BoxButtons::yes_no : BoxButtons::ok;
  // An unattended answer returns without building a widget: yes gives YES, no gives NO, anything
  // else gives OK.
  if (unattended_box_answer(title, text, kind, &preset))
    return preset == BoxAnswer::yes  ? GTK_RESPONSE_YES
           : preset == BoxAnswer::no ? GTK_RESPONSE_NO
                                     : GTK_RESPONSE_OK;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      buttons, "%s", text ? text : "");
  gtk_window_set_title(GTK_WINDOW(dialog), title);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ALWAYS);
  // Blocks in a nested main loop until a button or close; the response is read before the widget
  // is destroyed.
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response;
}

}  // namespace

void show_error_dialog(const char* text) {
  // The text may be current_message itself.
  if (text != current_message) set_current_message(text);
  run_message_dialog("Error", GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, setup_window_widget(),
                     current_message);
}

void show_info_dialog() {
  run_message_dialog("Information", GTK_MESSAGE_INFO, GTK_BUTTONS_OK, setup_window_widget(),
                     current_message);
}

// No parent, so the question is not tied to the setup window.
int ask_question(const char* text) {
  int response =
      run_message_dialog("Question", GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, nullptr, text);
  // 1 yes, 0 no, -1 for anything else, such as closing the box (GTK_RESPONSE_DELETE_EVENT).
  return response == GTK_RESPONSE_YES ? 1 : response == GTK_RESPONSE_NO ? 0 : -1;
}

int reload_setup_cfg_once_told() {
  std::string boxes;
  int rc = 0;
  {
    // The braces end the capture before the error_box calls below, so those boxes are shown, not
    // captured again.
    FatalBoxCapture capture(&boxes);
    rc = reload_setup_cfg();
  }
  std::string& refusal = setup_ui.bad_load_refusal;
  // The same set of boxes as last time is not shown again on a repeated reload.
  if (!boxes.empty() && boxes != setup_ui.load_boxes_told) {
    // One box a line, each ending in its '\n', as the store shows them.
    for (size_t at = 0; at < boxes.size();) {
      // With no '\n' left, find gives npos and min clamps to the last index: "A\nB" yields "A\n"
      // then "B".
      size_t end = std::min(boxes.find('\n', at), boxes.size() - 1);
      error_box(boxes.substr(at, end + 1 - at).c_str());
      at = end + 1;
    }
  }
  // Stored even when empty, so a clean load resets it and a later return of the same boxes is
  // shown again.
  setup_ui.load_boxes_told = boxes;
  // What the load tells of its counted sections (a line that is no record, a count that does
  // not match), once while it stays the same.
  static std::string notes_told;
  const char* notes = get_setup_load_notes();
  if (notes && notes_told != notes) error_box(notes);
  notes_told = notes ? notes : "";
  // Only the first bad load writes the refusal; nothing here clears it, so it stays for the rest
  // of the process.
  if (!boxes.empty() && refusal.empty()) {
    const char* text = nullptr;
    const int line = get_fatal_setup_line(&text);
    std::string where = "a line of it";
    // The quoted text is cut to 80 characters.
    if (line > 0)
      where = "line " + std::to_string(line) + " (\"" + std::string(text).substr(0, 80) + "\")";
    // The first box, without its newline.
    std::string first = boxes.substr(0, boxes.find('\n'));
    refusal = std::string(kSetupPath) + " was not saved: " + where + " could not be read (" +
              first +
              "), so the file may not say what it seems to. Mend the line, then open "
              "the setup tool again.";
  }
  return rc;
}

// True means the caller must not save; the refusal box is shown on every such call.
bool refuse_save_after_bad_load() {
  if (setup_ui.bad_load_refusal.empty()) return false;
  show_error_dialog(setup_ui.bad_load_refusal.c_str());
  return true;
}
