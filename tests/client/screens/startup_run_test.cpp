// vigilo started as a program on a private X server: START/EXIT lines, one main window per
// display, usage and setup.cfg failures, unknown targets and files, window titles and sizes
// of the modes, 16-bit displays, and no display at all. Each case runs the program from a fresh
// copy of the run tree.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/foundation/config/setup_config.h"
#include "platform/system/process.h"
#include "platform/system/x11_windows.h"
#include "tests/client/screens/run_tree.h"
#include "tests/platform/env_guard.h"
#include "tests/platform/private_x.h"

// Xlib's macros collide with GoogleTest's names: include it last.
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int code = -100;  // exit status, -100 when it did not end in time
  std::string out, err;
};

class StartupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    run_tree_ = run_tree_dir();
    ASSERT_TRUE(fs::exists(run_tree_ / "vigilo")) << "no vigilo in " << run_tree_;
    x_ = std::make_unique<PrivateX>(24);
    if (x_->display().empty()) GTEST_FAIL() << "Xvfb did not start";
    setenv("DISPLAY", x_->display().c_str(), 1);
    setenv("VIGILO_BOX_ANSWER", "ok", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    use_own_link_port();
    // The mailslot and the link key in a folder of the test's: a killed run leaves its key
    // there, not in the per-user folder.
    char slot[] = "startup-slot-XXXXXX";
    ASSERT_NE(mkdtemp(slot), nullptr);
    dirs_.push_back(fs::absolute(slot));
    setenv("VIGILO_MAILSLOT_DIR", dirs_.back().c_str(), 1);
    // libX11 never releases the input-method context that SDL's video start-up creates.
    fs::path supp = fs::current_path() / ("lsan-" + std::to_string(getpid()) + ".supp");
    std::ofstream(supp) << "leak:libX11.so\n";
    supp_ = supp;
    std::string lsan = "suppressions=" + supp.string();
    setenv("LSAN_OPTIONS", lsan.c_str(), 1);
  }

  void TearDown() override {
    for (const auto& d : dirs_) fs::remove_all(d);
    if (!supp_.empty()) fs::remove(supp_);
  }

  // A copy of the run tree (hard links where possible) without any logs of earlier runs.
  fs::path make_tree(bool with_setup = true) {
    char tmpl[] = "startup-run-XXXXXX";
    char* d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    fs::path dir = fs::absolute(d);
    dirs_.push_back(dir);
    copy_run_tree(run_tree_, dir, with_setup);
    return dir;
  }

  // User id and password of the first account of the tree's setup.cfg, as "-u" takes them.
  std::string login_arg(const fs::path& dir) {
    if (load_setup_info((dir / "setup.cfg").c_str()) != 0 || get_num_user() < 1) return "";
    const RC_USER_INFO& u = get_user_table()[0];
    return std::string(u.user) + "," + u.password;
  }

  int start(const fs::path& dir, std::vector<std::string> args, const char* tag = "run") {
    std::string exe = (dir / "vigilo").string();
    std::vector<const char*> argv{exe.c_str()};
    for (auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    std::string out = (dir / (std::string(tag) + ".out")).string();
    std::string err = (dir / (std::string(tag) + ".err")).string();
    return start_process(argv.data(), out.c_str(), err.c_str());
  }

  Outcome finish(const fs::path& dir, int pid, const char* tag = "run") {
    Outcome r;
    int code = 0;
    if (wait_process(pid, 60000, &code) == 0) {
      r.code = code;
    } else {
      kill(pid, SIGKILL);
      wait_process(pid, 5000, nullptr);
    }
    r.out = read_file(dir / (std::string(tag) + ".out"));
    r.err = read_file(dir / (std::string(tag) + ".err"));
    return r;
  }

  // Asks the window to close until the process ends. Under load a close sent while SDL is
  // still setting its window up can be lost, so it is sent again every few seconds.
  Outcome close_and_finish(const fs::path& dir, int pid, const char* title) {
    for (int i = 0; i < 12 && process_running(pid); ++i) {
      unsigned long w = x11_find_window(title, pid);
      if (!w) w = x11_find_window(title);
      if (w) x11_close_window(w);
      int code = 0;
      if (wait_process(pid, 5000, &code) == 0) {
        Outcome r;
        r.code = code;
        r.out = read_file(dir / "run.out");
        r.err = read_file(dir / "run.err");
        return r;
      }
    }
    return finish(dir, pid);
  }

  Outcome run(const fs::path& dir, std::vector<std::string> args) {
    int pid = start(dir, std::move(args));
    EXPECT_GT(pid, 0);
    return finish(dir, pid);
  }

  static unsigned long wait_window(const char* title, int pid) {
    for (int i = 0; i < 600; ++i) {  // sanitised start-up can take a few seconds
      if (unsigned long w = x11_find_window(title)) return w;
      if (!process_running(pid)) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  // Today's day file of the system log (the only one a short run writes).
  static std::string system_log(const fs::path& dir) {
    std::string all;
    if (!fs::exists(dir / "logs")) return all;
    for (const auto& e : fs::directory_iterator(dir / "logs")) {
      std::string name = e.path().filename().string();
      if (name.rfind("sys2", 0) == 0) all += read_file(e.path());
    }
    return all;
  }

  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  // Starts the window of `mode` without skin, checks its title and size, closes it and
  // checks the log: only the main window logs START; `exit_line` null means no EXIT line.
  void check_mode(const char* mode, const char* title, int w_expected, int h_expected,
                  const char* exit_line) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    fs::path dir = make_tree();
    int pid = start(dir, {"-m", mode, "-k", "-u", login_arg(dir)});
    ASSERT_GT(pid, 0);
    unsigned long w = wait_window(title, pid);
    ASSERT_NE(w, 0u) << title << read_file(dir / "run.err");
    // SDL names its window before the video mode gives it its size: wait for the size.
    XWindowAttributes attr{};
    for (int i = 0; i < 400; ++i) {
      ASSERT_TRUE(XGetWindowAttributes(dpy, w, &attr));
      if (attr.width == w_expected && attr.height == h_expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(dpy);
    EXPECT_EQ(attr.width, w_expected);
    EXPECT_EQ(attr.height, h_expected);
    Outcome r = close_and_finish(dir, pid, title);
    EXPECT_EQ(r.code, 0) << r.err;
    std::string log = system_log(dir);
    EXPECT_EQ(count(log, "|START|"), 0u) << log;
    if (exit_line)
      EXPECT_EQ(count(log, exit_line), 1u) << log;
    else
      EXPECT_EQ(count(log, "|EXIT|"), 0u) << log;
  }

  fs::path run_tree_;
  fs::path supp_;
  std::unique_ptr<PrivateX> x_;
  std::vector<fs::path> dirs_;
};

TEST_F(StartupRun, MainWindowLogsStartAndExitAndRefusesASecondMainWindow) {
  fs::path a = make_tree();
  // Hand-written sections after the DVRs, a group's members and the accounts are no records
  // of theirs: the window comes up with no box about them.
  std::string cfg = read_file(a / "setup.cfg");
  for (const char* before : {"\n[GROUP]", "\n[USER]", "\n[SYSTEM]"}) {
    const size_t at = cfg.find(before);
    ASSERT_NE(at, std::string::npos) << cfg;
    cfg.insert(at + 1, "[NOTES]\nsome=thing\n");
  }
  fs::remove(a / "setup.cfg");  // a hard link into the run tree
  std::ofstream(a / "setup.cfg", std::ios::binary) << cfg;
  std::string login = login_arg(a);
  ASSERT_FALSE(login.empty()) << "setup.cfg of the run tree has no account";
  int pid = start(a, {"-k", "-u", login});
  ASSERT_GT(pid, 0);
  unsigned long w = wait_window("ZOL Main", pid);
  ASSERT_NE(w, 0u) << read_file(a / "run.out") << read_file(a / "run.err");

  std::string log = system_log(a);
  EXPECT_EQ(count(log, "|ZOL|START|ZOL - Program start.\n"), 1u) << log;
  std::string index = read_file(a / "logs" / "sysindex.txt");
  EXPECT_EQ(index.rfind("./logs/sys2", 0), 0u) << index;

  // The second main window (a tree without setup.cfg: it must not get that far).
  fs::path b = make_tree(false);
  Outcome second = run(b, {});
  EXPECT_EQ(second.code, 255);
  EXPECT_EQ(second.err.find("Error encountered"), std::string::npos) << second.err;
  const size_t why = second.out.find("A main window is already open on display \"" + x_->display() +
                                     "\": it is raised, this one ends.\n");
  ASSERT_NE(why, std::string::npos) << second.out;
  EXPECT_EQ(why + second.out.substr(why).find('\n'), second.out.size() - 1) << "the last line";
  EXPECT_FALSE(fs::exists(b / "logs"));
  EXPECT_EQ(process_running(pid), 1) << "the first window must keep running";

  Outcome first = close_and_finish(a, pid, "ZOL Main");
  EXPECT_EQ(first.code, 0) << first.out << first.err;
  EXPECT_EQ(first.err.find("setup.cfg line"), std::string::npos) << first.err;
  log = system_log(a);
  size_t start_at = log.find("|START|");
  size_t exit_at = log.find("|ZOL|EXIT|ZOL - Program exit.\n");
  ASSERT_NE(exit_at, std::string::npos) << log;
  EXPECT_LT(start_at, exit_at);
  EXPECT_NE(first.out.find("SDL run-time version "), std::string::npos);
}

// Another program listening on the link port (a second station on the machine): the box
// names the port and the variable that moves it, and the station ends as a failure.
TEST_F(StartupRun, ATakenLinkPortIsNamedInTheBoxAndEndsTheStationWith255) {
  const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(held, 4), 0);
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));
  EnvGuard guard("VIGILO_LINK_PORT", port.c_str());
  fs::path dir = make_tree();
  Outcome r = run(dir, {"-k", "-u", login_arg(dir)});
  close(held);
  EXPECT_EQ(r.code, 255) << r.out << r.err;
  const std::string box = "ZOL Main: Unable to bind master socket to the specified port.bind() "
                          "failed.\nPort " +
                          port + ": in use by another program; VIGILO_LINK_PORT chooses another.\n";
  EXPECT_EQ(count(r.err, box), 1u) << r.err;
}

// A fatal box outside the link port's ends the program as a failure too: an extension window
// that can open no descriptor any more cannot make the socket of its next connection.
TEST_F(StartupRun, AFatalBoxOfAnExtensionWindowEndsItWith255) {
  EnvGuard secret("VIGILO_LINK_SECRET", "the secret of this station's link");
  // The leak check at the end opens files: this run's end is judged by the box alone.
  EnvGuard asan("ASAN_OPTIONS", "detect_leaks=0");
  fs::path dir = make_tree();
  const int pid = start(dir, {"-m1", "-k", "-u", login_arg(dir)});
  ASSERT_GT(pid, 0);
  ASSERT_NE(wait_window("ZOL Extension Window", pid), 0u) << read_file(dir / "run.err");
  // The window tries its master (nobody listens on the test's port) every second, its socket
  // open for a moment: the limit is set to what it holds while that socket is closed.
  auto holds = [&] {
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator e("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && e != end;
         e.increment(ec))
      ++n;
    return n;
  };
  for (int tries = 0; tries < 10 && process_running(pid); ++tries) {
    const rlim_t n = holds();
    const rlimit full{n, n};
    prlimit(pid, RLIMIT_NOFILE, &full, nullptr);
    for (int i = 0; i < 300 && process_running(pid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Outcome r = finish(dir, pid);
  EXPECT_EQ(r.code, 255) << r.out << r.err;
  EXPECT_EQ(count(r.err, "ZOL Main: Unable to create slave socket.socket() failed.\n"), 1u)
      << r.err;
}

TEST_F(StartupRun, OneStrayWordOrHelpPrintsTheUsageAndWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {{{"-k", "stray"}, 255}, {{"--help"}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    fs::path dir = make_tree();
    Outcome r = run(dir, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.out.find("usage: vigilo\n\t--mode, -m <0,1,2,3>"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("getopt_long()"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "logs"));
  }
}

// Without an X display SDL would fall back to drawing in the terminal and never end: the
// client says so in one line and ends with 1 before it logs anything.
TEST_F(StartupRun, WithoutAnXDisplayOneLineAndExitOne) {
  EnvGuard driver("SDL_VIDEODRIVER", nullptr);
  for (const char* display : {static_cast<const char*>(nullptr), "unix:65000"}) {
    SCOPED_TRACE(display ? display : "unset");
    EnvGuard guard("DISPLAY", display);
    fs::path dir = make_tree();
    Outcome r = run(dir, {"-u", login_arg(dir)});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const size_t at = r.out.find("X display");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\n', at), r.out.size() - 1) << "one line, the last";
    EXPECT_FALSE(fs::exists(dir / "logs"));
  }
}

TEST_F(StartupRun, UnreadableSetupShowsTheBoxAndEnds) {
  // Missing, a folder, a FIFO (which nothing writes: opened, it would hold the program).
  for (int kind : {0, 1, 2}) {
    fs::path dir = make_tree(false);
    if (kind == 1) fs::create_directory(dir / "setup.cfg");
    if (kind == 2) ASSERT_EQ(mkfifo((dir / "setup.cfg").c_str(), 0600), 0);
    Outcome r = run(dir, {"-k"});
    EXPECT_EQ(r.code, 255) << kind;
    if (kind > 0) EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ZOL Main: Error encountered while reading setup configuration file.\n"),
              std::string::npos)
        << r.err;
    std::string log = system_log(dir);
    EXPECT_EQ(count(log, "|START|"), 1u);  // the START line comes before setup.cfg is read
    EXPECT_EQ(count(log, "|EXIT|"), 0u);
  }
  // A fatal box of a load that went through ends the program the same way, never with 0; a
  // box about a line of the file names it, as the file holds it. A failed group too.
  const struct {
    const char *find, *line, *box;
  } bad[] = {
      {"\nwatchdog=", "=0", "Invalid setup.cfg:sscanf(item, value) failed.\n"},
      {"\nDVR-2=FFFF", "Nowhere=FFFF", "Invalid setup.cfg:group member not found in dvr list.\n"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.line);
    fs::path dir = make_tree();
    std::string cfg = read_file(dir / "setup.cfg");
    const size_t at = cfg.find(b.find);
    ASSERT_NE(at, std::string::npos) << cfg;
    cfg.replace(at + 1, cfg.find('\n', at + 1) - at - 1, b.line);
    const size_t line_no = 2 + count(cfg.substr(0, at), "\n");
    fs::remove(dir / "setup.cfg");  // a hard link into the run tree
    std::ofstream(dir / "setup.cfg", std::ios::binary) << cfg;
    Outcome r = run(dir, {"-k"});
    EXPECT_EQ(r.code, 255);
    EXPECT_NE(r.err.find(std::string("ZOL Main: ") + b.box + "setup.cfg line " +
                         std::to_string(line_no) + " (\"" + b.line + "\") could not be read.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(count(system_log(dir), "|EXIT|"), 0u);
  }
}

// What the command line names and the program cannot find is told in a box, and the window
// goes on: a -A name no DVR or group has, and a -f file that is not there, named by the path
// taken from the folder the program was started in (not the program's own).
TEST_F(StartupRun, UnknownTargetsAndMissingFilesAreNamedInABox) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* title;
    std::string box;
  } cases[] = {
      {"-A", {"-A", "Nowhere"}, "ZOL Main", "ZOL Main: Unknown DVR or group \"Nowhere\".\n"},
      {"-f",
       {"-f", "no-such-dir/cam.zol"},
       "ZOL Playback",
       "ZOL Main: Unable to open file for playback.\n" +
           (fs::current_path() / "no-such-dir").string() + "/cam.zol: No such file or directory\n"},
      // A whole path the option's field cannot hold is never opened from the program's folder.
      {"long -f",
       {"-f", std::string(240, 'd') + "/cam.zol"},
       "ZOL Playback",
       "ZOL Main: Unable to open file for playback.\n" + fs::current_path().string() + "/" +
           std::string(240, 'd') + "/cam.zol: File name too long\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = make_tree();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-k", "-u", login_arg(dir)});
    int pid = start(dir, args);
    ASSERT_GT(pid, 0);
    ASSERT_NE(wait_window(c.title, pid), 0u) << read_file(dir / "run.err");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_file(dir / "run.err").find(c.box) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Outcome r = close_and_finish(dir, pid, c.title);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(count(r.err, c.box), 1u) << r.err;
  }
}

TEST_F(StartupRun, LoginNotCompletedStillWritesExitAndNoLogin) {
  fs::path dir = make_tree();
  int pid = start(dir, {"-k"});
  ASSERT_GT(pid, 0);
  // Closing the login window cancels it. SDL names its window before it listens for the
  // close, so the close is sent again until the program ends.
  Outcome r = close_and_finish(dir, pid, "ZOL Main");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  std::string log = system_log(dir);
  EXPECT_EQ(count(log, "|START|"), 1u) << log;
  EXPECT_EQ(count(log, "|EXIT|"), 1u) << log;
  EXPECT_EQ(count(log, "|LOGIN|"), 0u) << log;
}

// Spot and event playback windows are 352x240 without a skin; the time playback window is
// titled as the main window; only the search window logs an EXIT line of its own.
TEST_F(StartupRun, OtherModesHaveTheirTitleSizeAndExitLine) {
  const struct {
    const char *mode, *title;
    int w, h;
    const char* exit_line;
  } modes[] = {{"2", "ZOL Spot Window", 352, 240, nullptr},
               {"7", "ZOL Main", 640, 480, nullptr},
               {"3", "ZOL Search", 640, 480, "|SEARCH|EXIT|SEARCH"},
               {"5", "ZOL Event Playback", 352, 240, nullptr}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    check_mode(m.mode, m.title, m.w, m.h, m.exit_line);
  }
}

TEST_F(StartupRun, SixteenBitDisplayIsRefusedWithTheBoxAndExitsZero) {
  PrivateX x16(16);
  if (x16.display().empty()) GTEST_FAIL() << "Xvfb did not start";
  setenv("DISPLAY", x16.display().c_str(), 1);
  fs::path dir = make_tree();
  Outcome r = run(dir, {"-k", "-u", login_arg(dir)});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("ZOL Main: Only 32-bit display settings is supported."), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("bit depth"), std::string::npos) << r.err;
  EXPECT_EQ(count(system_log(dir), "|EXIT|"), 1u);
}

}  // namespace
