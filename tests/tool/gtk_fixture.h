// A ToolDir whose tests build the tool's GTK windows in-process, on one private X server and
// one GTK start for the whole test program (GTK cannot be started twice in a process).
#pragma once

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/platform/private_x.h"
#include "tests/tool/tool_fixture.h"

// Runs the GTK events waiting now (window thread).
inline void pump() {
  while (gtk_events_pending()) gtk_main_iteration();
}

class GtkToolDir : public ToolDir {
 protected:
  void SetUp() override {
    ToolDir::SetUp();
    static std::unique_ptr<PrivateX> x;
    static bool gtk_ready = false;
    if (!x) {
      x = std::make_unique<PrivateX>();
      if (!x->display().empty()) {
        setenv("DISPLAY", x->display().c_str(), 1);
        gtk_ready = gtk_init_check(nullptr, nullptr);
      }
    }
    if (x->display().empty()) GTEST_FAIL() << "Xvfb did not start";
    ASSERT_TRUE(gtk_ready) << "GTK did not start";
  }
};

// The texts under `root` that their widgets cut, a line "text: why" each: every shown label
// and combo box (whose request is its widest item) given less width than its content asks
// for (the class's request, past the fixed size a builder set), a combo box given less
// height than it asks for, or whose text stands out of
// the left or right edge of a container it lies in (up to `root`).
inline std::string shown_text(GtkWidget* w) {
  if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
  gchar* t = gtk_combo_box_get_active_text(GTK_COMBO_BOX(w));
  std::string text = std::string("combo ") + (t ? t : "");
  g_free(t);
  return text;
}
inline void collect_cut_texts(GtkWidget* w, std::string* out, GtkWidget* root = nullptr) {
  if (!root) root = w;
  if (!GTK_WIDGET_VISIBLE(w) || !GTK_WIDGET_MAPPED(w)) return;
  if (GTK_IS_LABEL(w) || GTK_IS_COMBO_BOX(w)) {
    GtkRequisition want{};
    GTK_WIDGET_GET_CLASS(w)->size_request(w, &want);
    if (want.width > w->allocation.width)
      *out += shown_text(w) + ": " + std::to_string(w->allocation.width) + " < " +
              std::to_string(want.width) + "\n";
    // A combo box draws its text in a frame: less height than it asks for cuts the letters'
    // feet ("Hiah" for "High").
    if (GTK_IS_COMBO_BOX(w) && want.height > w->allocation.height)
      *out += shown_text(w) + ": height " + std::to_string(w->allocation.height) + " < " +
              std::to_string(want.height) + "\n";
    // Where the text stands (a label aligns it in its room; a combo draws its whole room),
    // in the coordinates of the nearest ancestor with a window of its own.
    int left = w->allocation.x, right = left + w->allocation.width;
    if (GTK_IS_LABEL(w) && want.width < w->allocation.width) {
      gfloat xalign = 0;
      gtk_misc_get_alignment(GTK_MISC(w), &xalign, nullptr);
      left += int(xalign * float(w->allocation.width - want.width));
      right = left + want.width;
    }
    for (GtkWidget* p = w->parent; p && w != root; p = p->parent) {
      const bool own_window = !GTK_WIDGET_NO_WINDOW(p);
      const int p_left = own_window ? 0 : p->allocation.x;
      if (left < p_left || right > p_left + p->allocation.width) {
        *out += shown_text(w) + ": out of its " + G_OBJECT_TYPE_NAME(p) + "\n";
        break;
      }
      if (own_window) {
        left += p->allocation.x;
        right += p->allocation.x;
      }
      if (p == root) break;
    }
    if (GTK_IS_LABEL(w)) return;
  }
  if (GTK_IS_CONTAINER(w)) {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* k = kids; k; k = k->next) collect_cut_texts(GTK_WIDGET(k->data), out, root);
    g_list_free(kids);
  }
}
