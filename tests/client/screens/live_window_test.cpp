// The real program against the simulated 'Q' DVR on a private X server: the skinned main
// window shows the DVR's live pictures in the tiles, the layout and page keys change what
// is on screen, and Esc or closing the window ends the program through its shutdown; an X
// server that goes away ends it once, with its recordings closed whole and its end, cause and
// unsent mails in the system log; a setup.cfg that does not load on a reload leaves it running;
// SIGTERM ends it within 3 s whatever it is doing.
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "client/links/nc_packets.h"
#include "client/screens/master_link.h"
#include "peers/smtp/smtp_sink.h"
#include "tests/client/links/record_files.h"
#include "tests/client/screens/gui_harness.h"

namespace fs = std::filesystem;

namespace {

using gui::Census;

class LiveWindow : public gui::GuiTest {
 protected:
  // The simulated DVR and vigilo against it, the video area from the skin.
  void start_all() {
    const int port = start_dvr();
    ASSERT_GT(port, 0);
    write_setup(port);
    video_ = video_rect();
    ASSERT_GT(video_.w, 0);
    ASSERT_NO_FATAL_FAILURE(start_vigilo({"-A", "DVR-1", "-u", "admin,admin"}));
  }
  // Cell (c, r) of the 4 x 4 grid holds a picture: white digits on their black box.
  bool live(int c, int r) const {
    const Census t = cell(c, r, 4);
    return t.white > t.total / 200 && t.black > t.total / 50;
  }
  // A new setup.cfg put in place whole, as an editor saves it: a reload that falls between
  // a truncation and the write would read an empty file and take the write's time as seen.
  void replace_setup_cfg(const std::string& text) {
    const fs::path next = dir_ / "setup.cfg.next";
    std::ofstream(next, std::ios::trunc) << text;
    fs::rename(next, dir_ / "setup.cfg");
  }
  // The focus leaves the window and comes back, as when the operator returns from an editor
  // (a changed setup.cfg is reloaded then), until `text` shows on the output past `from`.
  bool refocus_until(const std::string& text, bool err_stream, int seconds = 45, size_t from = 0) {
    return wait_for(
        [&] {
          if (!process_running(vigilo_)) return false;
          Display* d = XOpenDisplay(x_->display().c_str());
          if (!d) return false;
          // The window may go with its program meanwhile: that is the test's failure.
          auto* old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
          XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
          XSync(d, False);
          XSetInputFocus(d, win_, RevertToParent, CurrentTime);
          XSync(d, False);
          XSetErrorHandler(old);
          XCloseDisplay(d);
          return (err_stream ? err() : out()).find(text, from) != std::string::npos;
        },
        seconds);
  }
  // Screen coordinates of the centre of tile (c, r) of the 4 x 4 grid.
  std::vector<std::string> centre(int c, int r) const {
    const int cw = video_.w / 4, ch = video_.h / 4;
    return {std::to_string(wx_ + video_.x + c * cw + cw / 2),
            std::to_string(wy_ + video_.y + r * ch + ch / 2)};
  }
};

TEST_F(LiveWindow, live_tiles_follow_the_layout_keys_and_esc_ends_the_program) {
  ASSERT_NO_FATAL_FAILURE(start_all());

  // 4 x 4: each tile holds a synthetic picture: white digits on their black box, the
  // reddish square, no grey of an empty tile.
  auto all_tiles_live = [&] {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        Census t = cell(c, r, 4);
        if (t.white < t.total / 200 || t.black < t.total / 50 || t.red < t.total / 200 ||
            t.grey64 > t.total / 2)
          return false;
      }
    return true;
  };
  auto tiles_text = [&] {
    std::string t = "window at " + std::to_string(wx_) + "," + std::to_string(wy_) + "\n";
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        Census n = cell(c, r, 4);
        t += std::to_string(n.white) + "/" + std::to_string(n.black) + "/" + std::to_string(n.red) +
             "/" + std::to_string(n.grey64) + "/" + std::to_string(n.total) + " ";
      }
    return t;
  };
  ASSERT_TRUE(wait_for(all_tiles_live))
      << tiles_text() << out().substr(0, 3000) << read_file(dir_ / "dvr0.err");

  // Layout 1: one picture over the whole area; its bottom-right quarter is background and
  // square only, with no digit box of another channel.
  key("1");
  auto single = [&] { return cell(1, 1, 2).black < cell(1, 1, 2).total / 200; };
  ASSERT_TRUE(wait_for(single));
  const int digits_page0 = cell(0, 0, 2).white;

  // Up: the 2 x 2 grid, whose bottom-right tile has its own digit box again.
  key("Up");
  auto quad = [&] { return cell(1, 1, 2).black > cell(1, 1, 2).total / 50; };
  ASSERT_TRUE(wait_for(quad));

  // Page Up in layout 1 shows channel 1: its digit differs from the "0" of page 0.
  key("1");
  ASSERT_TRUE(wait_for(single));
  key("Prior");
  auto other_digit = [&] {
    Census t = cell(0, 0, 2);
    return t.white > 0 && std::abs(t.white - digits_page0) > digits_page0 / 10;
  };
  EXPECT_TRUE(wait_for(other_digit));

  // Layout 6 (36 cells) with 16 channels: the last row is empty tiles, with no live
  // picture (no white digits, no reddish square) whatever the skin draws in them.
  key("6");
  auto empty_last_row = [&] {
    Census t = cell(5, 5, 6);
    return t.white < t.total / 500 && t.red < t.total / 500;
  };
  EXPECT_TRUE(wait_for(empty_last_row));

  // A drag from the first cell to the diagonal neighbour merges the 2 x 2 square into one
  // cell of a user layout: where channel 5 had its digits, channel 0's picture now shows
  // its plain lower right part.
  key("4");
  auto grid16 = [&] { return cell(1, 1, 4).black > cell(1, 1, 4).total / 50; };
  ASSERT_TRUE(wait_for(grid16));
  const auto a = centre(0, 0), b = centre(1, 1);
  const int bx = std::atoi(b[0].c_str()) + 5, by = std::atoi(b[1].c_str()) + 5;
  gui::run({"xdotool", "mousemove", a[0], a[1], "mousedown", "1", "mousemove", b[0], b[1],
            "mousemove", std::to_string(bx), std::to_string(by), "mouseup", "1"});
  auto merged = [&] { return cell(1, 1, 4).black < cell(1, 1, 4).total / 200; };
  EXPECT_TRUE(wait_for(merged));
  // The other tiles stay as they were.
  EXPECT_GT(cell(3, 3, 4).black, cell(3, 3, 4).total / 50);

  // Esc with nothing selected asks the exit question (answered Yes); the program leaves
  // its loop and shuts down cleanly.
  key("Escape");
  expect_clean_exit();
}

// The names of the threads of process `pid` (/proc/<pid>/task/*/comm, as `ps -L -o comm` and
// `top -H` show them), sorted.
std::vector<std::string> thread_names(int pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name = read_file(task.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    if (!name.empty()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(LiveWindow, closing_the_window_ends_the_program) {
  ASSERT_NO_FATAL_FAILURE(start_all());
  ASSERT_TRUE(wait_for([&] { return live(0, 0); }));

  // Each thread says what it is: the DVR's receive thread, the decoders, the DVR event
  // stages, the monitors and SDL's timer thread (named by its first status tick); the main
  // thread keeps the program's name.
  const std::vector<std::string> expected{"rx DVR-1",    "decoder 0",   "events", "snapshots",
                                          "cpu monitor", "net monitor", "clock",  "popup",
                                          "sdl timer",   "vigilo"};
  std::vector<std::string> names;
  auto all_named = [&] {
    names = thread_names(vigilo_);
    for (const std::string& e : expected)
      if (std::find(names.begin(), names.end(), e) == names.end()) return false;
    return true;
  };
  std::string listed;
  EXPECT_TRUE(wait_for(all_named, 20)) << [&] {
    for (const std::string& n : names) listed += "'" + n + "' ";
    return listed;
  }();

  ASSERT_EQ(x11_close_window(win_), 0);
  expect_clean_exit();
}

// The main window reloads a changed setup.cfg when it gets the focus back. A file that does
// not load is told in the box with its reason, and the station goes on with the DVRs it
// watches; the next good file is loaded.
TEST_F(LiveWindow, a_setup_cfg_that_does_not_load_on_a_reload_is_told_and_the_station_goes_on) {
  ASSERT_NO_FATAL_FAILURE(start_all());
  ASSERT_TRUE(wait_for([&] { return live(0, 0) && live(3, 3); }));
  const std::string good = read_file(dir_ / "setup.cfg");
  const std::string box = "ZOL Main: Error encountered while reading setup configuration file.";
  // The box names the line it could not read.
  const std::string key_less_line = std::to_string(
      1 + std::count(good.begin(), good.begin() + static_cast<long>(good.find("watchdog=")), '\n'));
  const struct {
    const char* name;
    std::string text;
    std::string reason;
  } broken[] = {
      {"emptied", "", " Invalid setup.cfg:strstr(cfg, [DVR]) failed. load_dvr_info() failed.\n"},
      {"a [SYSTEM] line without a key",
       good.substr(0, good.find("watchdog=")) + "=1\n" + good.substr(good.find("watchdog=")),
       " Invalid setup.cfg:sscanf(item, value) failed. setup.cfg line " + key_less_line +
           " (\"=1\") could not be read.\n"},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.name);
    replace_setup_cfg(b.text);
    ASSERT_TRUE(refocus_until(box + b.reason, true)) << err();
    ASSERT_TRUE(process_running(vigilo_)) << out().substr(0, 3000);
  }
  EXPECT_EQ(system_log().find("Program exit"), std::string::npos);
  EXPECT_EQ(err().find("ZOL Main: Invalid setup.cfg"), std::string::npos) << "no box of its own";
  // Still watching: the pictures go on (layout 1 shows one channel over the whole area).
  key("1");
  EXPECT_TRUE(wait_for([&] {
    const Census whole = cell(0, 0, 2), corner = cell(1, 1, 2);
    return whole.white > whole.total / 200 && corner.black < corner.total / 200;
  }));
  // A line the count gives that is no record loads, and its box names it.
  std::string noted = good;
  noted.insert(noted.find('\n', noted.find("num_dvr=")) + 1, "; gate camera\n");
  replace_setup_cfg(noted);
  EXPECT_TRUE(refocus_until("\"; gate camera\" in [DVR] is not a record of it", true)) << err();
  const size_t told = out().size();
  replace_setup_cfg(good);
  EXPECT_TRUE(refocus_until("setup_info reloaded.", false, 45, told)) << out().substr(0, 3000);
  key("Escape");
  expect_clean_exit();
}

TEST_F(LiveWindow, d_records_the_selected_tiles_into_rec_path) {
  ASSERT_NO_FATAL_FAILURE(start_all());
  ASSERT_TRUE(wait_for([&] { return live(1, 1) && live(2, 1); }));

  // Tiles 5 and 6: a click, then a Ctrl-click, then 'd'.
  const auto a = centre(1, 1), b = centre(2, 1);
  gui::run({"xdotool", "mousemove", a[0], a[1], "click", "1", "mousemove", b[0], b[1], "keydown",
            "ctrl", "click", "1", "keyup", "ctrl"});
  key("d");

  // Both files grow past the size the second press would delete, then 'd' closes them.
  const fs::path rec = dir_ / "record";
  auto sizes = [&] {
    std::vector<uintmax_t> s;
    std::error_code ec;
    if (fs::is_directory(rec, ec))
      for (const auto& e : fs::directory_iterator(rec))
        if (e.path().extension() == ".zol") s.push_back(fs::file_size(e.path()));
    return s;
  };
  auto both_large = [&] {
    auto s = sizes();
    return s.size() == 2 && s[0] > 0x20000 && s[1] > 0x20000;
  };
  ASSERT_TRUE(wait_for(both_large, 60)) << sizes().size() << " files\n" << out().substr(0, 3000);
  key("d");
  escape_to_exit();
  EXPECT_EQ(wait_exit(), 0) << err();
  EXPECT_TRUE(both_large());
}

// The system log tells the end and its cause, and how many alert mails it left unsent: a
// motion a second is mailed to a server that never answers, so the mails wait in the queue.
TEST_F(LiveWindow, a_lost_x_server_ends_the_program_once_with_its_recording_whole) {
  smtp::SmtpSink mail_server({"", "", false, true});
  ASSERT_TRUE(mail_server.start());
  const int port = start_dvr({"--events", "1"});
  ASSERT_GT(port, 0);
  write_setup(port, -1, [&](std::string& cfg) {
    const std::pair<std::string, std::string> keys[] = {
        {"enable_mail", "1"},
        {"event_popup_type", "3"},  // no pop-up: the tile clicked below stays where it is
        {"receipient", "ops@example.com"},
        {"from", "station@example.com"},
        {"smtpserver", "127.0.0.1:" + std::to_string(mail_server.port())}};
    for (const auto& [key, value] : keys) {
      const size_t at = cfg.find("\n" + key + "=");
      ASSERT_NE(at, std::string::npos) << key;
      cfg.replace(at + 1, cfg.find('\n', at + 1) - at - 1, key + "=" + value);
    }
  });
  video_ = video_rect();
  const fs::path rec = dir_ / "record";
  auto recordings = [&](const char* extension = ".zol") {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(rec, ec))
      if (e.path().extension() == extension) found.push_back(e.path());
    return found;
  };
  // Every thread that met the broken connection ran Xlib's exit(): the ends raced each other,
  // so a few rounds are run.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      x_ = std::make_unique<PrivateX>(depth_, "1600x1200");
      ASSERT_FALSE(x_->display().empty());
      setenv("DISPLAY", x_->display().c_str(), 1);
      shot_ = std::make_unique<gui::Shot>(x_->display().c_str());
      ASSERT_TRUE(shot_->ok());
    }
    std::error_code ec;
    fs::remove_all(rec, ec);
    ASSERT_NO_FATAL_FAILURE(start_vigilo({"-A", "DVR-1", "-u", "admin,admin"}));
    ASSERT_TRUE(wait_for([&] { return live(1, 1); }));
    const auto a = centre(1, 1);
    gui::run({"xdotool", "mousemove", a[0], a[1], "click", "1"});
    key("d");
    auto growing = [&] {
      auto files = recordings();
      return files.size() == 1 && fs::file_size(files[0], ec) > 0x10000;
    };
    ASSERT_TRUE(wait_for(growing, 60)) << out().substr(0, 3000);
    // A mail is queued right after its snapshot: four snapshots, one mail in the sender.
    ASSERT_TRUE(wait_for([&] { return recordings(".jpg").size() >= 4; }, 60))
        << out().substr(0, 3000);

    // The server ends while the program draws and records.
    const std::string log_before = system_log();
    shot_.reset();
    x_.reset();
    const int code = wait_exit();
    EXPECT_EQ(code, 3) << out().substr(0, 3000) << err().substr(0, 3000);
    vigilo_ = -1;
    EXPECT_NE(out().find("The connection to the X server was lost."), std::string::npos);
    const std::string log = system_log().substr(log_before.size());
    const std::string end =
        "|ZOL|EXIT|ZOL - Program exit: the connection to the X server was lost. ";
    const size_t at = log.find(end);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(at, log.rfind(end)) << log;
    std::smatch m;
    const std::string line = log.substr(at + end.size(), log.find('\n', at) - at - end.size());
    // Every mail the events asked for and the log does not tell otherwise is counted here:
    // queued, refused but not yet reported, and the one the stalled server holds.
    ASSERT_TRUE(std::regex_match(
        line, m,
        std::regex("([0-9]+) alert mails? left in the queue and ([0-9]+) refused at the full "
                   "queue since the last report, not sent; ([01]) still in flight\\.")))
        << line;
    EXPECT_GE(std::stoi(m[1]), 1) << line;
    EXPECT_EQ(m[3], "1") << line;
    const std::string errors = err();
    EXPECT_EQ(errors.find("terminate called"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("double free"), std::string::npos) << errors;
    // The master's link key goes with it.
    for (const auto& e : fs::directory_iterator(mailslot_dir(), ec))
      EXPECT_NE(e.path().filename().string().rfind("link-", 0), 0u) << e.path();

    // The file holds whole records only, and the player indexes it.
    const auto files = recordings();
    ASSERT_EQ(files.size(), 1u);
    bool whole = false;
    const auto records = rectest::parse_zol(rectest::read_file(files[0]), &whole);
    EXPECT_TRUE(whole);
    EXPECT_GT(records.size(), 0u);
    rectest::PlayerRig rig(1, 0x400000);
    std::vector<KEY_FRAME_ENTRY> index(RECORD_INDEX_MAX);
    int count = 0;
    std::snprintf(rig.rx->file_name, sizeof rig.rx->file_name, "%s", files[0].c_str());
    rig.rx->file = std::fopen(files[0].c_str(), "rb");
    ASSERT_NE(rig.rx->file, nullptr);
    EXPECT_EQ(index_record_file(index.data(), &count, rig.rx), 0);
    EXPECT_GT(count, 0);
    std::fclose(rig.rx->file);
    rig.rx->file = nullptr;
  }
}

// A peer on 127.0.0.1:`port` (0: a free one) that sends `message` without end to whoever
// connects, reading and dropping whatever comes back.
class Flooder {
 public:
  Flooder(int port, std::vector<uint8_t> message) : message_(std::move(message)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        listen(listener_, 4) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Flooder() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }

 private:
  void run() {
    std::vector<uint8_t> burst;
    for (int i = 0; i < 64; ++i) burst.insert(burst.end(), message_.begin(), message_.end());
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      for (bool open = true; open && !stop_;) {
        char sink[4096];
        while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {}
        pollfd q{fd, POLLOUT, 0};
        if (poll(&q, 1, 100) > 0)
          open = send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0 ||
                 errno == EAGAIN;
      }
      close(fd);
    }
  }
  std::vector<uint8_t> message_;
  int listener_ = -1, port_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Each state is started, SIGTERM sent, and the program must end within 3 s, every recording
// it wrote whole, and the main window's EXIT line in the system log.
TEST_F(LiveWindow, sigterm_ends_the_program_within_3_s_whatever_it_is_doing) {
  const fs::path rec = dir_ / "record";
  auto record_tile = [&] {
    ASSERT_TRUE(wait_for([&] { return live(1, 1); })) << out().substr(0, 3000);
    const auto a = centre(1, 1);
    gui::run({"xdotool", "mousemove", a[0], a[1], "click", "1"});
    key("d");
    ASSERT_TRUE(wait_for([&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(rec, ec))
        if (e.path().extension() == ".zol" && fs::file_size(e.path(), ec) > 0x10000) return true;
      return false;
    })) << out().substr(0, 3000);
  };
  const std::string refused = "is not a regular file";
  std::unique_ptr<Flooder> flooder;
  const struct State {
    const char* name;
    bool main_window;
    std::function<void()> start;
  } states[] = {
      {"a recording", true,
       [&] {
         ASSERT_NO_FATAL_FAILURE(start_all());
         ASSERT_NO_FATAL_FAILURE(record_tile());
       }},
      {"a box open over a recording", true,
       [&] {
         unsetenv("VIGILO_BOX_ANSWER");
         ASSERT_NO_FATAL_FAILURE(start_all());
         ASSERT_NO_FATAL_FAILURE(record_tile());
         key("q");  // the exit question, which nobody answers
         ASSERT_TRUE(wait_for([] { return x11_find_window("Warning MessageBox") != 0; }));
       }},
      {"a DVR's flood of error boxes", true,
       [&] {
         unsetenv("VIGILO_BOX_ANSWER");
         std::vector<uint8_t> error(NC_HEADER_SIZE + 2);
         encode_nc_header({NC_MAGIC, DVR_CMD_ERROR, 0, 2}, error.data());
         error[NC_HEADER_SIZE] = 0x30;  // "There is not a search data."
         error[NC_HEADER_SIZE + 1] = 0x21;
         flooder = std::make_unique<Flooder>(0, error);
         write_setup(flooder->port());
         ASSERT_NO_FATAL_FAILURE(start_vigilo({"-A", "DVR-1", "-u", "admin,admin"}));
         ASSERT_TRUE(wait_output("INFO : There is not a search data.")) << out().substr(0, 3000);
       }},
      {"a master's flood of COMM_CONNECT of an unknown DVR", false,
       [&] {
         COMM_FIELDS m{};
         m.command = COMM_CONNECT;
         m.value[6] = 999;
         std::vector<uint8_t> message(COMM_MESSAGE_SIZE);
         write_comm_message(m, message.data());
         flooder = std::make_unique<Flooder>(std::atoi(getenv("VIGILO_LINK_PORT")), message);
         setenv("VIGILO_LINK_SECRET", "the secret of this station's link", 1);
         write_setup(start_dvr());
         ASSERT_NO_FATAL_FAILURE(start_vigilo(
             {"-m1", "-A", "DVR-1", "-i", "127.0.0.1", "-u", "admin,admin", "-k", "-e"},
             "ZOL Extension Window"));
         ASSERT_TRUE(wait_output("sent acknowledgement.")) << out().substr(0, 3000);
       }},
      {"a setup.cfg replaced by a FIFO at a reload", true,
       [&] {
         ASSERT_NO_FATAL_FAILURE(start_all());
         ASSERT_NO_FATAL_FAILURE(record_tile());
         fs::remove(dir_ / "setup.cfg");
         ASSERT_EQ(mkfifo((dir_ / "setup.cfg").c_str(), 0600), 0);
         // 10 s: a window that opened the FIFO never tells.
         EXPECT_TRUE(refocus_until(refused, true, 10)) << err().substr(0, 3000);
       }},
      {"-f of a FIFO", false,
       [&] {
         ASSERT_EQ(mkfifo((dir_ / "fifo.zol").c_str(), 0600), 0);
         write_setup(9101);
         ASSERT_NO_FATAL_FAILURE(start_vigilo(
             {"-f", (dir_ / "fifo.zol").string(), "-u", "admin,admin"}, "ZOL Playback"));
         EXPECT_TRUE(wait_output(refused, true, 10)) << err().substr(0, 3000);
       }},
  };
  std::string seconds;
  for (const State& s : states) {
    SCOPED_TRACE(s.name);
    std::error_code ec;
    for (const char* gone : {"record", "logs", "setup.cfg", "fifo.zol"})
      fs::remove_all(dir_ / gone, ec);
    setenv("VIGILO_BOX_ANSWER", "yes", 1);
    s.start();
    if (!HasFatalFailure()) {
      const auto t0 = std::chrono::steady_clock::now();
      kill(vigilo_, SIGTERM);
      int code = -1;
      const bool ended = wait_process(vigilo_, 20000, &code) == 0;
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      seconds += std::string(s.name) + ": " + (ended ? std::to_string(took) : "> 20") + " s\n";
      EXPECT_TRUE(ended && took <= 3.0) << took << " s\n" << out().substr(0, 3000);
      if (ended) vigilo_ = -1;
      EXPECT_EQ(code, 0);
      if (s.main_window) {
        EXPECT_NE(system_log().find("|ZOL|EXIT|"), std::string::npos) << system_log();
      }
      for (const auto& e : fs::directory_iterator(rec, ec)) {
        bool whole = false;
        if (e.path().extension() == ".zol")
          rectest::parse_zol(rectest::read_file(e.path()), &whole);
        EXPECT_TRUE(e.path().extension() != ".zol" || whole) << e.path();
      }
    }
    unsetenv("VIGILO_LINK_SECRET");
    flooder.reset();
    if (vigilo_ > 0) {
      kill(vigilo_, SIGKILL);
      wait_process(vigilo_, 5000, nullptr);
      vigilo_ = -1;
    }
    if (HasFatalFailure()) break;
  }
  std::printf("%s", seconds.c_str());
}

// A supervisor that gives up waiting for the end sends a second SIGTERM: the end is cut short
// at once, and the program says so and ends as the signal would have, never with 0.
TEST_F(LiveWindow, a_second_sigterm_cuts_the_end_short_with_143_and_says_so) {
  ASSERT_NO_FATAL_FAILURE(start_all());
  ASSERT_TRUE(wait_for([&] { return live(1, 1); })) << out().substr(0, 3000);
  kill(vigilo_, SIGTERM);
  // The line comes at once; letting the DVR go takes the normal end a quarter of a second
  // at least, so the second signal is sent as soon as the line shows.
  ASSERT_TRUE(wait_output("Signal 15: ending the program.\n", false, 45, 2))
      << out().substr(0, 3000);
  kill(vigilo_, SIGTERM);
  EXPECT_EQ(wait_exit(), 143) << out().substr(0, 3000);
  vigilo_ = -1;
  EXPECT_NE(err().find("A second signal (15): the end was cut short, exit code 143.\n"),
            std::string::npos)
      << err();
}

}  // namespace
