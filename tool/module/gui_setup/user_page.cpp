// The account page: the account list with add, edit and delete, and the user form over it.
#include <gtk/gtk.h>

#include "tool/module/gui_setup/dialogs.h"
#include "tool/module/gui_setup/gui_setup.h"
#include "tool/module/gui_setup/gui_setup_internal.h"
#include "tool/module/gui_setup/user_form_model.h"

namespace {

// Account list columns: id, full name, type text, e-mail, then the record's index.
// Column 4: which account of that id the row shows (0 the first).
enum { kColId = 0, kColFullName = 1, kColType = 2, kColEmail = 3, kColNth = 4 };

// The form, like the list page, lives in the shared setup_ui.
UserForm& form() { return setup_ui.user_form; }

GtkTreeSelection* list_selection() {
  return gtk_tree_view_get_selection(GTK_TREE_VIEW(setup_ui.user.view));
}

// Copies the cell's string and frees GTK's copy; an unset cell gives an empty string.
std::string string_at(GtkTreeIter* it, int column) {
  gchar* s = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(setup_ui.user.store), it, column, &s, -1);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

bool all_rights_on() {
  for (GtkWidget* b : form().rights)
    if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b))) return false;
  return true;
}

// Combo row 0 is admin and row 1 normal (level minus 1). Choosing admin ticks every right;
// coupling stays set meanwhile because each set_active emits "clicked", which would otherwise run
// on_right_toggled for each box.
void on_user_type_changed(GtkComboBox* combo, gpointer) {
  if (gtk_combo_box_get_active(combo) != kLevelAdmin - 1) return;
  form().coupling = true;
  for (GtkWidget* b : form().rights) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), TRUE);
  form().coupling = false;
}

// Unticking any right switches the type to normal, since admin means all ten rights; ticks made by
// on_user_type_changed are ignored through coupling.
void on_right_toggled(GtkButton*, gpointer) {
  if (form().coupling || all_rights_on()) return;
  gtk_combo_box_set_active(GTK_COMBO_BOX(form().type), kLevelNormal - 1);
}

GtkWidget* form_put(GtkWidget* w, int x, int y, int width, int height) {
  return put_in_form(form(), setup_ui.user, w, x, y, width, height);
}

// Builds the form's widgets over the list page between begin_form and end_form; the caller
// connects OK, and the close button closes the form.
void create_user_form() {
  begin_form(form(), setup_ui.user);
  UserForm& f = form();
  auto row = [&](LabelKey key, int y) { form_put(new_key_label(key, 1.0f), 0, y, 100, 20); };
  row("lbl_USER_TYPE", 0);
  // Rows admin then normal, so the active index is level minus 1; a new form starts at normal.
  f.type = form_put(gtk_combo_box_text_new(), 110, 0, 135, 20);
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(f.type), get_label_text("lbl_ADMIN"));
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(f.type), get_label_text("lbl_NORMALUSER"));
  gtk_combo_box_set_active(GTK_COMBO_BOX(f.type), kLevelNormal - 1);
  row("lbl_USER", 30);
  f.id = form_put(new_entry(32), 110, 30, 200, 20);
  row("lbl_FNAME", 60);
  f.fullname = form_put(new_entry(50), 110, 60, 200, 20);
  row("lbl_PASSWORD", 90);
  f.password = form_put(new_entry(16, true), 110, 90, 200, 20);
  row("lbl_CONPASS", 120);
  f.confirm = form_put(new_entry(16, true), 110, 120, 200, 20);
  row("lbl_EMAIL", 150);
  f.email = form_put(new_entry(50), 110, 150, 200, 20);

  GtkWidget* frame = gtk_frame_new(get_label_text("lbl_ACCESS"));
  form_put(frame, 330, 0, 250, 150);
  GtkWidget* inner = gtk_fixed_new();
  gtk_container_set_border_width(GTK_CONTAINER(inner), 5);
  gtk_container_add(GTK_CONTAINER(frame), inner);
  const std::string names[kNumRights] = {
      label_text("lbl_SETUP"),      label_text("lbl_SEARCH"),     "Emap",
      label_text("lbl_FILEPLYBCK"), label_text("lbl_DVRSETUP"),   label_text("lbl_PTZCTRL"),
      label_text("lbl_RECORD"),     label_text("lbl_SPOTWINDOW"), label_text("lbl_LOGVIEW"),
      label_text("lbl_SNAPSHOT")};
  // Rights 0 to 4 fill the left column and 5 to 9 the right, 25 pixels apart: right 7 lands at x
  // 118, y 50.
  for (int i = 0; i < kNumRights; ++i) {
    f.rights[i] = gtk_check_button_new_with_label(names[i].c_str());
    // Two columns as wide as the frame allows: the longest names need 112 pixels.
    put(inner, f.rights[i], i < 5 ? 0 : 118, (i % 5) * 25, 115, 20);
  }

  g_signal_connect(f.type, "changed", G_CALLBACK(on_user_type_changed), nullptr);
  for (GtkWidget* b : f.rights)
    g_signal_connect(b, "clicked", G_CALLBACK(on_right_toggled), nullptr);
  end_form(f, setup_ui.user, G_CALLBACK(+[](GtkButton*, gpointer) { close_user_form(); }));
}

// Box i sets bit i of rights: ticking boxes 0 and 3 gives 0x9.
UserFormData read_user_form() {
  const UserForm& f = form();
  UserFormData d;
  d.edit = f.edit;
  d.old_id = f.old_id;
  d.level = gtk_combo_box_get_active(GTK_COMBO_BOX(f.type)) == kLevelAdmin - 1 ? kLevelAdmin
                                                                               : kLevelNormal;
  d.id = entry_text(f.id);
  d.fullname = entry_text(f.fullname);
  d.password = entry_text(f.password);
  d.confirm = entry_text(f.confirm);
  d.email = entry_text(f.email);
  for (int i = 0; i < kNumRights; ++i)
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(f.rights[i]))) d.rights |= 1u << i;
  return d;
}

// One snapshot serves both the check and the compose, so the id checks see the same account list
// that is written.
void save_user_form(GtkButton*, gpointer) {
  UserFormData d = read_user_form();
  SetupSnapshot s = take_setup_snapshot();
  if (!finish_save(check_user_form(d, s),
                   [&] { return d.edit ? compose_user_edit(d, s) : compose_user_add(d, s); }))
    return;
  // The list is refilled before the form closes.
  fill_user_list();
  close_user_form();
}

// A second add or edit is ignored while a form is open; OK is connected anew for each form.
void on_user_add(GtkButton*, gpointer) {
  if (form().open) return;
  create_user_form();
  form().edit = false;
  g_signal_connect(form().ok, "clicked", G_CALLBACK(save_user_form), nullptr);
}

void on_user_edit(GtkButton*, gpointer) {
  if (form().open) return;
  // Edit needs exactly one selected row.
  if (list_rows(setup_ui.user.store).empty() ||
      gtk_tree_selection_count_selected_rows(list_selection()) != 1)
    return;
  std::string id, fullname;
  for (GtkTreeIter& it : list_rows(setup_ui.user.store))
    if (gtk_tree_selection_iter_is_selected(list_selection(), &it)) {
      id = string_at(&it, kColId);
      fullname = string_at(&it, kColFullName);
    }
  create_user_form();
  UserForm& f = form();
  f.edit = true;
  // The privileged account keeps its id, type and rights: those widgets are locked.
  if (is_privileged_account(id)) {
    gtk_widget_set_sensitive(f.id, FALSE);
    gtk_widget_set_sensitive(f.type, FALSE);
    for (GtkWidget* b : f.rights) gtk_widget_set_sensitive(b, FALSE);
  }
  f.old_id = id;
  set_entry_whole(f.id, id.c_str());
  set_entry_whole(f.fullname, fullname.c_str());
  SetupSnapshot s = take_setup_snapshot();
  // The form is filled from every record with the row's id; with repeated ids the last one's
  // values remain.
  for (const RC_USER_INFO& u : s.user) {
    if (entry_text(f.id) != u.user) continue;
    // A normal operator may open only their own account.
    if (operator_level == kLevelNormal && setup_ui.operator_id != u.user) {
      // Nothing may touch the form once it is gone.
      close_user_form();
      show_error_dialog(get_label_text("txt_ERROR_AUTHORITY"));
      return;
    }
    // The stored password fills both fields, so an unchanged save passes the confirmation check.
    set_entry_whole(f.password, u.password);
    set_entry_whole(f.confirm, u.password);
    set_entry_whole(f.email, u.note);
    // Choosing admin ticks all rights through on_user_type_changed; for other levels the type
    // stays at normal and the low ten bits of rights mask 1 set the boxes.
    if (user_form_level(u) == kLevelAdmin) {
      gtk_combo_box_set_active(GTK_COMBO_BOX(f.type), kLevelAdmin - 1);
    } else {
      for (int i = 0; i < kNumRights; ++i)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(f.rights[i]),
                                     (u.rights_mask1 >> i) & 1u ? TRUE : FALSE);
    }
  }
  // A normal operator cannot change the type or rights of any account, their own included.
  if (operator_level == kLevelNormal) {
    for (GtkWidget* b : f.rights) gtk_widget_set_sensitive(b, FALSE);
    gtk_widget_set_sensitive(f.type, FALSE);
  }
  g_signal_connect(f.ok, "clicked", G_CALLBACK(save_user_form), nullptr);
}

// Ids in record order, so index i holds the id of s.user[i].
std::vector<std::string> user_keys(const SetupSnapshot& s) {
  std::vector<std::string> keys;
  for (const RC_USER_INFO& u : s.user) keys.emplace_back(u.user);
  return keys;
}

// Goes on only when ask_question returns 1; selected rows of the operator's own or the privileged
// account are reported and left out, the rest are collected in list order.
void on_user_delete(GtkButton*, gpointer) {
  GtkListStore* store = setup_ui.user.store;
  if (list_rows(store).empty()) return;
  if (ask_question(get_label_text("txt_DELETEITEM")) != 1) return;
  std::vector<GtkTreeIter> doomed;  // collect_selected_users, in list order
  for (GtkTreeIter& it : list_rows(store)) {
    if (!gtk_tree_selection_iter_is_selected(list_selection(), &it)) continue;
    std::string id = string_at(&it, kColId);
    if (id == setup_ui.operator_id)
      show_error_dialog(get_label_text("txt_ERROR_SELF_ACCOUNT"));
    else if (is_privileged_account(id))
      show_error_dialog(get_label_text("txt_ERROR_ADMIN"));
    else
      doomed.push_back(it);
  }
  // The file is reloaded, if told, before the snapshot so the delete works on the current
  // accounts; the occurrence column and the ids are passed so rows sharing an id can be told
  // apart.
  reload_setup_cfg_once_told();
  const SetupSnapshot s = take_setup_snapshot();
  finish_delete(store, doomed, kColNth, s, user_keys(s), compose_user_delete, fill_user_list);
}

}  // namespace

// Does nothing before the store exists; otherwise lists every record of a reloaded snapshot with
// its type text and occurrence number.
void fill_user_list() {
  GtkListStore* store = setup_ui.user.store;
  if (!store) return;
  SetupSnapshot s = reload_for_list(store);
  const std::string admin = label_text("lbl_ADMIN");
  const std::string normal = label_text("lbl_NORMALUSER");
  const std::vector<std::string> keys = user_keys(s);
  for (size_t i = 0; i < s.user.size(); ++i) {
    const RC_USER_INFO& u = s.user[i];
    int level = stored_user_level(u);
    // A level the tool does not know gets no type text.
    const char* type = level == kLevelAdmin    ? admin.c_str()
                       : level == kLevelNormal ? normal.c_str()
                                               : "";
    GtkTreeIter it;
    gtk_list_store_append(store, &it);
    gtk_list_store_set(store, &it, kColId, u.user, kColFullName, u.fullname, kColType, type,
                       kColEmail, u.note, kColNth, key_occurrence(keys, i), -1);
    // The operator's level comes from their own record, the last one if the id repeats;
    // on_user_edit tests it.
    if (setup_ui.operator_id == u.user) operator_level = level;
  }
}

void build_user_page(GtkWidget* fixed) {
  ListPage& page = setup_ui.user;
  build_list_view(page, fixed);
  // init_user_list
  const std::string titles[] = {label_text("lbl_USER"), label_text("lbl_FNAME"),
                                label_text("lbl_USER_TYPE"), label_text("lbl_EMAIL")};
  // Four visible columns, each sortable by its own model column; the fifth, the occurrence number,
  // is not shown.
  for (int c = 0; c < 4; ++c) {
    GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes(
        titles[c].c_str(), gtk_cell_renderer_text_new(), "text", c, nullptr);
    gtk_tree_view_column_set_resizable(col, TRUE);
    gtk_tree_view_column_set_sort_column_id(col, c);
    gtk_tree_view_append_column(GTK_TREE_VIEW(page.view), col);
  }
  page.store =
      gtk_list_store_new(5, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
  gtk_tree_view_set_model(GTK_TREE_VIEW(page.view), GTK_TREE_MODEL(page.store));
  // The view now holds the store, so this drops the creating reference.
  g_object_unref(page.store);
  fill_user_list();

  build_list_buttons(page, G_CALLBACK(on_user_add), G_CALLBACK(on_user_edit),
                     G_CALLBACK(on_user_delete));
}

// Returns 0 when no form is open; otherwise the length check on the form's current text.
int check_user_form_lengths() { return form().open ? user_form_too_long(read_user_form()) : 0; }
