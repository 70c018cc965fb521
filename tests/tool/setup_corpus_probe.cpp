// setup_corpus_probe RUN_TREE SETUP_CFG EMAP_CFG OUT_DIR
//
// Runs one stored setup.cfg (and emap.cfg) through the programs of one run tree, in a scratch
// copy of that tree on a private X server, and writes what each step showed into OUT_DIR, one
// file per check (scripts/compare-setup-corpus.sh compares two trees' files):
//   vigilo-load   vigilo -A DVR-1 -u admin,admin until its main window is up or it ends
//   auxdesk-load  auxdesk setup admin admin until the setup window is up or it ends
//   save-system   then the System page's OK with nothing changed
//   save-email    then the E-mail page's OK with nothing changed
//   save-dvr      then the DVR page: the first DVR's Edit, and OK with nothing typed
//   emap-save     auxdesk emap: the first map's Edit, and OK with nothing changed
// Each file's first line is "ran", "n/a: <why>" (the programs left the step no way to happen)
// or "FAILED: <why>" (the probe could not do what it had to). The saves' written files are
// also kept as <check>.setup.cfg / <check>.emap.cfg. Exit 0, or 2 when a check FAILED.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/client/screens/eventually.h"
#include "tests/client/screens/run_tree.h"
#include "tests/platform/private_x.h"
#include "tests/tool/screen_grab.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch, out_dir;
int failures = 0;
const auto probe_start = std::chrono::steady_clock::now();

// Text the program wrote, with the scratch folder's name made the same for every run.
std::string plain(std::string text) {
  const std::string dir = scratch.string();
  for (size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at))
    text.replace(at, dir.size(), "<tree>");
  return text;
}

void write_check(const std::string& check, const std::string& status, const std::string& body) {
  if (status.rfind("FAILED", 0) == 0) ++failures;
  fprintf(stderr, "%s: %s (%.1f s)\n", check.c_str(), status.c_str(),
          std::chrono::duration<double>(std::chrono::steady_clock::now() - probe_start).count());
  std::ofstream(out_dir / (check + ".txt")) << status << "\n" << body;
}

// xdotool, then a pause for GTK to take the input: an X event gives no sign of when the
// program has handled it.
bool xdo_step(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"xdotool"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const int pid = start_process(argv.data());
  int code = -1;
  if (pid <= 0 || wait_process(pid, 10000, &code) != 0 || code != 0) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  return true;
}
bool click(unsigned long w, int x, int y) {
  return xdo_step({"mousemove", "--window", std::to_string(w), std::to_string(x), std::to_string(y),
                   "click", "1"});
}

// One run of a program of the scratch tree, its output in <name>.out / <name>.err.
struct Run {
  std::string name;
  int pid = -1;
  int code = -1;
  bool ended = false;

  bool start(const std::vector<std::string>& args) {
    const std::string exe = (scratch / args[0]).string();
    // A program that is not there would still "end", with the start's own exit code.
    if (access(exe.c_str(), X_OK) != 0) return false;
    std::vector<const char*> argv{exe.c_str()};
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].c_str());
    argv.push_back(nullptr);
    pid = start_process(argv.data(), (scratch / (name + ".out")).c_str(),
                        (scratch / (name + ".err")).c_str());
    return pid > 0;
  }
  std::string out() const { return read_file(scratch / (name + ".out")); }
  std::string err() const { return read_file(scratch / (name + ".err")); }
  bool running() {
    if (ended) return false;
    if (wait_process(pid, 0, &code) == 0) ended = true;
    return !ended;
  }
  // The window of that title, waited for while the program runs; 0 when it ended first or
  // the deadline passed (`timed_out` tells which).
  unsigned long window(const char* title, bool* timed_out, int ms = 60000) {
    unsigned long w = 0;
    const bool settled =
        eventually([&] { return (w = x11_find_window(title)) != 0 || !running(); }, ms, 50);
    *timed_out = !settled;
    return w;
  }
  void end() {
    if (pid <= 0 || ended) return;
    kill(pid, SIGTERM);
    if (wait_process(pid, 10000, &code) != 0) {
      kill(pid, SIGKILL);
      wait_process(pid, 5000, &code);
    }
    ended = true;
  }
  ~Run() { end(); }
  std::string ending() const {
    return ended ? "ended with exit code " + std::to_string(code) + "\n" : "";
  }
};

// What a load showed: its exit code if it ended, its standard output and its boxes.
std::string load_text(const Run& r, bool window_up) {
  return (window_up ? "window up\n" : r.ending()) + "--- stdout\n" + plain(r.out()) +
         "--- boxes (stderr)\n" + plain(r.err());
}

struct FileMark {
  ino_t ino = 0;
  time_t mtime = 0;
  long mtime_ns = 0;
  bool operator==(const FileMark&) const = default;
};
FileMark mark(const fs::path& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// The files after a save step, for its check and as further input.
std::string files_after(const std::string& check, const FileMark& setup_was,
                        const FileMark& emap_was) {
  std::string text;
  for (const char* name : {"setup.cfg", "emap.cfg"}) {
    const fs::path p = scratch / name;
    const bool written = !(mark(p) == (name[0] == 's' ? setup_was : emap_was));
    const std::string bytes = read_file(p);
    if (!written) {
      text += std::string("--- ") + name + " not written\n";
      continue;
    }
    text += std::string("--- ") + name + " written, " + std::to_string(bytes.size()) + " bytes\n" +
            bytes;
    std::ofstream(out_dir / (check + (name[0] == 's' ? ".setup.cfg" : ".emap.cfg"))) << bytes;
  }
  return text;
}

// The setup window and where its pages lie: the notebook's page area is centred across the
// window and its tallest page (308 pixels) ends as far from the bottom.
struct SetupWindow {
  unsigned long win = 0;
  int x0 = 0, y0 = 0;
  Picture first_tabs;

  Picture tabs() const { return grab(win, 0, 0, 300, y0 > 8 ? y0 - 8 : 1); }
  Picture list_area() const { return grab(win, x0, y0, 580, 263); }
  Picture grab_page(int x, int y, int w, int h) const { return grab(win, x0 + x, y0 + y, w, h); }
  bool click_page(int x, int y) const { return click(win, x0 + x, y0 + y); }
  static double white_share(const Picture& p) {
    if (p.px.empty()) return 0;
    return double(std::count(p.px.begin(), p.px.end(), 0xFFFFFFu)) / double(p.px.size());
  }
  // Shows page `n` by a click on its tab and waits until the tab strip shows it: page 0's
  // strip is the first one seen; another page's differs from it and from the strip before
  // the click by far more than a focus ring does.
  bool page(int n) const {
    static const int kTabX[5] = {25, 75, 142, 210, 268};
    const Picture before = tabs();
    if (!click(win, kTabX[n], 20)) return false;
    return eventually(
        [&] {
          const Picture t = tabs();
          if (t.px.empty()) return false;
          if (n == 0) return t.differing(first_tabs) < 500;
          return t.differing(first_tabs) > 500 && t.differing(before) > 500;
        },
        20000, 50);
  }
  bool list_shown() const {
    return eventually([&] { return white_share(list_area()) > 0.6; }, 20000, 50);
  }
};

// Waits until a save step is over: setup.cfg (or emap.cfg) replaced, or a box after the click
// (a refusal, or a notice before a save that then follows), then the box the save ends with.
bool save_settled(Run& r, size_t err_before, const FileMark& setup_was, const FileMark& emap_was,
                  const char* done_box) {
  auto box_since = [&](const char* what) {
    return r.err().find(what, err_before) != std::string::npos;
  };
  const bool some = eventually(
      [&] {
        return !(mark(scratch / "setup.cfg") == setup_was) ||
               !(mark(scratch / "emap.cfg") == emap_was) || box_since("Error: ") ||
               (done_box && box_since(done_box)) || !r.running();
      },
      20000, 50);
  if (!some) return false;
  if (done_box && !box_since("Error: "))
    eventually([&] { return box_since(done_box) || !r.running(); }, 20000, 50);
  return true;
}

void check_vigilo() {
  Run r{"vigilo"};
  if (!r.start({"vigilo", "-A", "DVR-1", "-u", "admin,admin"}))
    return write_check("vigilo-load", "FAILED: vigilo could not be started", "");
  bool timed_out = false;
  const unsigned long w = r.window("ZOL Main", &timed_out);
  if (timed_out)
    return write_check("vigilo-load", "FAILED: no main window and no end within 60 s",
                       load_text(r, false));
  // The load's notes and boxes come before the window; what the window's start prints
  // meanwhile races with this look and is left out.
  std::string text = load_text(r, w != 0);
  if (w) {
    const size_t video = text.find("\nCreating primary surface.");
    const size_t boxes = text.find("--- boxes (stderr)\n");
    if (video != std::string::npos && video < boxes) text.erase(video + 1, boxes - video - 1);
  }
  write_check("vigilo-load", "ran", text);
}

void check_setup() {
  Run r{"auxdesk"};
  if (!r.start({"auxdesk", "setup", "admin", "admin"})) {
    write_check("auxdesk-load", "FAILED: auxdesk could not be started", "");
    for (const char* c : {"save-system", "save-email", "save-dvr"})
      write_check(c, "FAILED: auxdesk could not be started", "");
    return;
  }
  bool timed_out = false;
  SetupWindow s;
  s.win = r.window("ZOL Client Setup", &timed_out);
  if (timed_out) {
    write_check("auxdesk-load", "FAILED: no setup window and no end within 60 s",
                load_text(r, false));
    for (const char* c : {"save-system", "save-email", "save-dvr"})
      write_check(c, "FAILED: no setup window", "");
    return;
  }
  write_check("auxdesk-load", "ran", load_text(r, s.win != 0));
  if (!s.win) {
    for (const char* c : {"save-system", "save-email", "save-dvr"})
      write_check(c, "n/a: auxdesk ended at the load", "");
    return;
  }
  const auto [width, height] = window_size(s.win);
  s.x0 = (width - 580) / 2;
  s.y0 = height - s.x0 - 308;
  xdo_step({"windowfocus", "--sync", std::to_string(s.win)});
  if (!s.list_shown()) {
    for (const char* c : {"save-system", "save-email", "save-dvr"})
      write_check(c, "FAILED: the DVR list was not drawn", "");
    return;
  }
  s.first_tabs = s.tabs();

  struct Step {
    const char* check;
    int page, ok_x, ok_y;
    const char* done_box;
  };
  for (const Step& st :
       {Step{"save-system", 3, 440, 293, "Information: The system settings are saved."},
        Step{"save-email", 4, 460, 288, "Email Information Save."}}) {
    if (!r.running()) {
      write_check(st.check, "n/a: auxdesk had ended", r.ending());
      continue;
    }
    if (!s.page(st.page)) {
      write_check(st.check, "FAILED: the page was not shown", "");
      continue;
    }
    const size_t before = r.err().size();
    const FileMark setup_was = mark(scratch / "setup.cfg"), emap_was = mark(scratch / "emap.cfg");
    s.click_page(st.ok_x, st.ok_y);
    if (!save_settled(r, before, setup_was, emap_was, st.done_box)) {
      write_check(st.check, "FAILED: no file written and no box within 20 s", "");
      continue;
    }
    write_check(st.check, "ran",
                "--- boxes (stderr)\n" + plain(r.err().substr(before)) +
                    files_after(st.check, setup_was, emap_was) + r.ending());
  }

  // The first DVR's edit form, OK with nothing typed.
  const char* check = "save-dvr";
  if (!r.running()) return write_check(check, "n/a: auxdesk had ended", r.ending());
  if (!s.page(0) || !s.list_shown())
    return write_check(check, "FAILED: the DVR list was not shown", "");
  const size_t before = r.err().size();
  s.click_page(100, 41);
  // A list with no row takes the click without a sign: the row drawn selected is the sign.
  if (!eventually([&] { return SetupWindow::white_share(s.grab_page(10, 38, 200, 6)) < 0.5; }, 5000,
                  50))
    return write_check(check, "n/a: no DVR row to select", "");
  s.click_page(380, 288);
  // The form is drawn over the list (its name entry's white box at (185, 40)), or a box
  // tells there is nothing to edit.
  auto form_shown = [&] {
    const Picture p = s.list_area();
    if (p.px.empty() || SetupWindow::white_share(p) > 0.5) return false;
    for (int y = 38; y <= 42; ++y)
      for (int dx = -6; dx <= 6; ++dx)
        if (p.px[size_t(y) * 580 + size_t(185 + dx)] != 0xFFFFFFu) return false;
    return true;
  };
  bool form = false;
  if (!eventually([&] { return (form = form_shown()) || r.err().size() > before || !r.running(); },
                  20000, 50))
    return write_check(check, "FAILED: no form and no box after Edit", "");
  if (!form)
    return write_check(check, "n/a: no form to save",
                       "--- boxes (stderr)\n" + plain(r.err().substr(before)) + r.ending());
  const FileMark setup_was = mark(scratch / "setup.cfg"), emap_was = mark(scratch / "emap.cfg");
  const size_t at_ok = r.err().size();
  s.click_page(460, 285);
  if (!save_settled(r, at_ok, setup_was, emap_was, nullptr))
    return write_check(check, "FAILED: no file written and no box within 20 s", "");
  // A DVR edit rewrites emap.cfg after setup.cfg: wait for the list the save ends with.
  s.list_shown();
  write_check(check, "ran",
              "--- boxes (stderr)\n" + plain(r.err().substr(before)) +
                  files_after(check, setup_was, emap_was) + r.ending());
  x11_close_window(s.win);
  wait_process(r.pid, 10000, &r.code);
}

void check_emap() {
  const char* check = "emap-save";
  Run r{"emap"};
  if (!r.start({"auxdesk", "emap", "admin", "admin", "DVR-1", "x"}))
    return write_check(check, "FAILED: auxdesk could not be started", "");
  bool timed_out = false;
  const unsigned long w = r.window("ZOL E-Map", &timed_out);
  if (timed_out) return write_check(check, "FAILED: no E-Map window and no end within 60 s", "");
  if (!w) return write_check(check, "n/a: auxdesk ended at the load", load_text(r, false));
  // Clicks reach the list and its buttons once the window is drawn and stays so.
  Picture last;
  if (!eventually(
          [&] {
            Picture now = grab(w);
            const bool drawn = now.colours() > 8 && now == last;
            last = std::move(now);
            return drawn;
          },
          20000, 100))
    return write_check(check, "FAILED: the E-Map window was not drawn", load_text(r, true));
  // The window reads setup.cfg again after it shows: its load is taken once it is drawn.
  const std::string load = load_text(r, true);
  const size_t before = r.err().size();
  click(w, 900, 151);  // the first map of the list, drawn selected unless the list is empty
  if (!eventually([&] { return SetupWindow::white_share(grab(w, 830, 146, 160, 10)) < 0.5; }, 5000,
                  50))
    return write_check(check, "n/a: no map row to select", load);
  click(w, 914, 340);  // Edit
  unsigned long dialog = 0;
  if (!eventually(
          [&] {
            return (dialog = x11_find_window("Edit map")) != 0 || r.err().size() > before ||
                   !r.running();
          },
          20000, 50))
    return write_check(check, "FAILED: no dialog and no box after Edit", load);
  if (!dialog)
    return write_check(
        check, "n/a: no map to edit",
        load + "--- boxes after Edit\n" + plain(r.err().substr(before)) + r.ending());
  const FileMark setup_was = mark(scratch / "setup.cfg"), emap_was = mark(scratch / "emap.cfg");
  xdo_step({"windowfocus", "--sync", std::to_string(dialog)});
  const size_t at_ok = r.err().size();
  click(dialog, 285, 80);
  if (!save_settled(r, at_ok, setup_was, emap_was, nullptr))
    return write_check(check, "FAILED: no file written and no box within 20 s", load);
  write_check(check, "ran",
              load + "--- boxes after Edit\n" + plain(r.err().substr(before)) +
                  files_after(check, setup_was, emap_was) + r.ending());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s RUN_TREE SETUP_CFG EMAP_CFG OUT_DIR\n", argv[0]);
    return 2;
  }
  const fs::path run = argv[1];
  out_dir = argv[4];
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  char tmpl[] = "/tmp/setup-corpus-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  scratch = tmpl;
  copy_run_tree(run, scratch, false);
  // The tree's emap.cfg is a hard link to the original: replaced, never written through.
  fs::remove(scratch / "emap.cfg", ec);
  fs::copy_file(argv[2], scratch / "setup.cfg", ec);
  if (!ec) fs::copy_file(argv[3], scratch / "emap.cfg", ec);
  if (ec) {
    fprintf(stderr, "could not lay out %s: %s\n", scratch.c_str(), ec.message().c_str());
    fs::remove_all(scratch);
    return 2;
  }
  fs::permissions(scratch / "setup.cfg", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::add);
  fs::permissions(scratch / "emap.cfg", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::add);
  fs::current_path(scratch);
  {
    PrivateX x(24, "1600x1200");
    if (x.display().empty()) {
      fprintf(stderr, "Xvfb did not start\n");
      fs::remove_all(scratch);
      return 2;
    }
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("VIGILO_BOX_ANSWER", "ok", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Runs side by side each have their own mailslot, as their own link port.
    fs::create_directory(scratch / "slot", ec);
    fs::permissions(scratch / "slot", fs::perms::owner_all, fs::perm_options::replace, ec);
    setenv("VIGILO_MAILSLOT_DIR", (scratch / "slot").c_str(), 1);
    use_own_link_port();
    check_vigilo();
    check_setup();
    check_emap();
  }
  fs::current_path("/");
  fs::remove_all(scratch);
  return failures ? 2 : 0;
}
