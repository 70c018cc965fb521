// DVR events end to end: the real program on a private X server, a simulated 'Q' DVR and an
// SMTP sink in this process, the E-Map's side of the mailslot read here, and the sound
// captured by SDL's disk audio driver.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <SDL/SDL.h>

#include "client/foundation/config/mailslot.h"
#include "client/screens/master_link.h"
#include "peers/qdvr/qdvr_peer.h"
#include "peers/smtp/smtp_sink.h"
#include "platform/net/local_dgram.h"
#include "tests/client/screens/eventually.h"
#include "tests/client/screens/gui_harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The DVR counts its local time as if it were UTC.
uint32_t dvr_now() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return uint32_t(now + local.tm_gmtoff);
}

// Replaces the value of the line "key=..." of setup.cfg.
void set_key(std::string& cfg, const std::string& key, const std::string& value) {
  const size_t at = cfg.find("\n" + key + "=");
  ASSERT_NE(std::string::npos, at) << key;
  const size_t end = cfg.find('\n', at + 1);
  cfg.replace(at + 1, end - at - 1, key + "=" + value);
}

// The day file holds line `number|<time>|DVR-1|<ch>|<kind>` with a whole time stamp.
bool has_event_line(const std::string& text, int number, const std::string& ch,
                    const std::string& kind) {
  const std::string head = std::to_string(number) + "|";
  const std::string tail = "|DVR-1|" + ch + "|" + kind;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind(head, 0) != 0 || line.size() != head.size() + 19 + tail.size()) continue;
    const std::string when = line.substr(head.size(), 19);
    if (line.compare(head.size() + 19, tail.size(), tail) == 0 && when[4] == '-' &&
        when[10] == ' ' && when[13] == ':' && std::isdigit(static_cast<unsigned char>(when[18])))
      return true;
  }
  return false;
}

// "DVR-1-01-<14 digits>-<2 digits>.jpg"
bool is_snapshot_name(const std::string& name) {
  const std::string head = "DVR-1-01-";
  if (name.size() != head.size() + 14 + 1 + 2 + 4 || name.rfind(head, 0) != 0) return false;
  for (size_t i = head.size(); i < head.size() + 17; ++i)
    if (i != head.size() + 14 && !std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return name[head.size() + 14] == '-' && name.substr(name.size() - 4) == ".jpg";
}

// Samples of a WAV of the run tree in the client's output format (8000 Hz, s16, mono).
std::vector<int16_t> wav_as_output(const fs::path& path) {
  SDL_AudioSpec spec;
  Uint8* data = nullptr;
  Uint32 len = 0;
  if (!SDL_LoadWAV(path.c_str(), &spec, &data, &len)) return {};
  SDL_AudioCVT cvt;
  std::vector<uint8_t> buf;
  if (SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_S16LSB, 1, 8000) >= 0) {
    buf.resize(size_t(len) * (cvt.len_mult > 0 ? cvt.len_mult : 1));
    std::memcpy(buf.data(), data, len);
    cvt.buf = buf.data();
    cvt.len = int(len);
    SDL_ConvertAudio(&cvt);
    buf.resize(size_t(cvt.len_cvt));
  }
  SDL_FreeWAV(data);
  std::vector<int16_t> out(buf.size() / 2);
  std::memcpy(out.data(), buf.data(), out.size() * 2);
  return out;
}

class DvrEvents : public gui::GuiTest {
 protected:
  void SetUp() override {
    gui::GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    qdvr::PeerConfig c;
    c.channels = 16;
    c.width = 352;
    c.height = 240;
    c.fps = 10;
    c.clip_frames = 10;
    c.audio = false;  // the captured sound holds the alarms alone
    peer_ = std::make_unique<qdvr::QdvrPeer>(c);
    ASSERT_TRUE(peer_->start());
    ASSERT_TRUE(sink_.start());
  }
  void TearDown() override {
    if (reader_ >= 0) mailslot_close_reader(reader_);
    if (peer_) peer_->stop();
    sink_.stop();
    gui::GuiTest::TearDown();
  }

  // setup.cfg with mail to the sink; `edit` changes more.
  void setup(const std::function<void(std::string&)>& edit) {
    write_setup(peer_->port(), -1, [&](std::string& cfg) {
      set_key(cfg, "enable_mail", "1");
      set_key(cfg, "receipient", "ops@example.com");
      set_key(cfg, "from", "station@example.com");
      set_key(cfg, "smtpserver", "127.0.0.1:" + std::to_string(sink_.port()));
      set_key(cfg, "subject", "%E on %D CH %C");
      set_key(cfg, "inline_msg", "Camera %C of %D saw it");
      set_key(cfg, "attachment", "1");
      set_key(cfg, "delay", "3");
      if (edit) edit(cfg);
    });
  }
  // The program's environment: sound to a file, short mail time-outs, the reboot recorder.
  void environment() {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir_ / "audio.raw").c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "20", 1);
    setenv("VIGILO_MAILSEND_TIMEOUT", "10", 1);
    setenv("VIGILO_REBOOT_COMMAND", VIGILO_REBOOT_RECORDER, 1);
    setenv("VIGILO_REBOOT_LOG", (dir_ / "reboots.log").c_str(), 1);
  }
  void start() {
    environment();
    ASSERT_NO_FATAL_FAILURE(start_vigilo({"-A", "DVR-1", "-u", "admin,admin"}));
    video_ = video_rect();
    ASSERT_TRUE(wait_for([&] { return tile_live(1, 0); })) << out();
  }

  // Pixels of the amber outline that the skin's "NO SIGNAL" plate draws, in tile (c, r).
  int no_signal_border(int c, int r) {
    const int w = video_.w / 4, h = video_.h / 4;
    return count_pixels(
        SDL_Rect{Sint16(video_.x + c * w), Sint16(video_.y + r * h), Uint16(w), Uint16(h)},
        [](int pr, int pg, int pb) { return pr >= 120 && pg >= 80 && pg <= 140 && pb <= 60; });
  }
  // The whole video area shows the picture of DVR channel index 1 (CH 02), whose digit "1"
  // has only its right-hand strokes: checked stroke by stroke at the picture's scale.
  bool shows_ch02_alone() {
    auto spot = [&](int px, int py) {  // picture point -> census around it on screen
      const int x = video_.x + (px - 4) * video_.w / 346, y = video_.y + (py - 8) * video_.h / 224;
      return at(SDL_Rect{Sint16(x - 3), Sint16(y - 3), 7, 7});
    };
    auto lit = [&](int px, int py) { return spot(px, py).light >= 40; };
    auto dark = [&](int px, int py) { return spot(px, py).black >= 40; };
    return lit(50, 54) && lit(50, 86) && dark(42, 42) && dark(34, 54) && dark(34, 86) &&
           dark(42, 70);
  }

  std::string day_file() {
    const time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char name[32];
    strftime(name, sizeof name, "%Y%m%d.txt", &t);
    return read_file(dir_ / "logs" / name);
  }
  bool wait_log_lines(size_t n) {
    return wait_for([&] {
      const std::string text = day_file();
      return size_t(std::count(text.begin(), text.end(), '\n')) >= n;
    });
  }
  std::vector<fs::path> record_files(const std::string& ext) {
    std::vector<fs::path> found;
    std::error_code ec;
    if (fs::is_directory(dir_ / "record", ec))
      for (const auto& e : fs::directory_iterator(dir_ / "record"))
        if (e.path().extension() == ext) found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
  }
  // The captured output holds `wav` (a stretch from its middle, sample for sample).
  bool heard(const char* wav) {
    const std::vector<int16_t> s = wav_as_output(dir_ / "wave" / wav);
    if (s.size() < 2000) return false;
    const std::string raw = read_file(dir_ / "audio.raw");
    const std::string needle(reinterpret_cast<const char*>(s.data() + s.size() / 2), 1024);
    return raw.find(needle) != std::string::npos;
  }
  int reboots() {
    const std::string log = read_file(dir_ / "reboots.log");
    return int(std::count(log.begin(), log.end(), '\n'));
  }

  std::unique_ptr<qdvr::QdvrPeer> peer_;
  smtp::SmtpSink sink_;
  int reader_ = -1;
};

TEST_F(DvrEvents, motion_is_logged_shown_heard_mailed_and_forwarded) {
  // The mail delay runs from when a mail is queued, right after its snapshot's conversion:
  // the second motion is sent as soon as the first JPEG is whole, so only its own conversion
  // lies between the two; the third after the first mail has arrived (it was queued before)
  // and the delay has passed, however long the delivery took.
  constexpr int kMailDelayS = 15;
  setup([](std::string& cfg) {
    set_key(cfg, "event_popup_type", "0");
    set_key(cfg, "event_popup_time", "3");
    set_key(cfg, "delay", std::to_string(kMailDelayS));
  });
  reader_ = mailslot_create_reader();  // the E-Map holds the mailslot
  ASSERT_GE(reader_, 0);
  ASSERT_NO_FATAL_FAILURE(start());
  const SDL_Rect list = widget(2, "evt_list");
  shot_->take();
  const int list_light = at(list).light;

  peer_->send_event(dvr_now(), 0x2, 0x02);
  ASSERT_TRUE(wait_log_lines(1)) << out();
  EXPECT_TRUE(has_event_line(day_file(), 1, "CH 02", "Motion")) << day_file();
  const std::string index = read_file(dir_ / "logs" / "index.txt");
  EXPECT_EQ(1, std::count(index.begin(), index.end(), '\n')) << index;
  EXPECT_EQ(0u, index.rfind("./logs/20", 0)) << index;

  // The E-Map's reader gets the notice as it came.
  uint8_t buf[EVENT_NOTICE_SIZE];
  ASSERT_EQ(1, mailslot_read(reader_, buf, sizeof buf, 20000));
  const EVENT_NOTICE n = decode_event_notice(buf);
  EXPECT_STREQ("DVR-1", n.dvr_name);
  EXPECT_EQ(0x02, n.kind);
  EXPECT_EQ(0x2u, n.mask_motion);

  EXPECT_TRUE(wait_for([&] { return shows_ch02_alone(); })) << "pop-up of CH 02";
  EXPECT_TRUE(wait_for([&] { return at(list).light > list_light; })) << "event list line";

  // The snapshot: a JPEG of the picture's size and no BMP left. The first mail is queued now.
  ASSERT_TRUE(
      wait_for([&] { return record_files(".jpg").size() == 1 && record_files(".bmp").empty(); }));
  const fs::path jpg = record_files(".jpg")[0];
  // A second motion within the delay is logged but not mailed (its JPEG goes).
  peer_->send_event(dvr_now(), 0x2, 0x02);
  ASSERT_TRUE(wait_log_lines(2));
  EXPECT_TRUE(is_snapshot_name(jpg.filename().string())) << jpg;
  const fs::path ppm = dir_ / "shot.ppm";
  gui::run({"sh", "-c", "djpeg -pnm '" + jpg.string() + "' > '" + ppm.string() + "'"});
  EXPECT_EQ(0u, read_file(ppm).rfind("P6\n352 240\n", 0));

  // One mail with the expanded texts and that JPEG.
  ASSERT_TRUE(sink_.wait_messages(1, 60000)) << out();
  const auto first_mail = Clock::now();
  smtp::Message m = sink_.messages()[0];
  EXPECT_EQ((std::vector<std::string>{"ops@example.com"}), m.recipients);
  EXPECT_NE(std::string::npos, m.data.find("Subject: MOTION on DVR-1 CH 2\r\n"));
  EXPECT_NE(std::string::npos, m.data.find("Camera 2 of DVR-1 saw it"));
  // The mail's body holds the JPEG whole, its lines joined.
  auto attached = [](const smtp::Message& mail, const fs::path& file) {
    std::string flat;
    for (char c : mail.data)
      if (c != '\r' && c != '\n') flat += c;
    return flat.find(smtp::base64_encode(read_file(file))) != std::string::npos;
  };
  EXPECT_TRUE(attached(m, jpg));

  EXPECT_TRUE(wait_for([&] { return heard("ding.wav"); }, 20)) << "motion sound";
  // The previous layout after event_popup_time.
  EXPECT_TRUE(wait_for([&] { return !shows_ch02_alone() && tile_live(1, 0) && tile_live(0, 0); }));

  // After the delay the next motion is mailed again. The mails are queued in event order
  // and one sender sends them, so the second mail to arrive is the third event's.
  while (Clock::now() < first_mail + std::chrono::milliseconds(kMailDelayS * 1000 + 1500))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  peer_->send_event(dvr_now(), 0x2, 0x02);
  ASSERT_TRUE(wait_log_lines(3));
  ASSERT_TRUE(sink_.wait_messages(2, 60000));
  ASSERT_TRUE(wait_for([&] {
    return record_files(".jpg").size() == 2 && record_files(".bmp").empty();
  })) << record_files(".jpg").size()
      << " JPEGs, " << sink_.messages().size() << " mails";
  EXPECT_EQ(2u, sink_.messages().size());
  EXPECT_TRUE(attached(sink_.messages()[1], record_files(".jpg")[1]));

  // A sensor, once the motion sound has played out: its own line and sound.
  const auto third = Clock::now();
  while (Clock::now() < third + std::chrono::milliseconds(1500))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  peer_->send_event(dvr_now(), 0x4, 0x04);
  ASSERT_TRUE(wait_log_lines(4));
  EXPECT_TRUE(has_event_line(day_file(), 4, "CH 03", "Sensor")) << day_file();
  EXPECT_TRUE(wait_for([&] { return heard("chord.wav"); }, 20)) << "sensor sound";

  // Video loss of CH 05 (grid position 0, 1): marked, and its tile redrawn as such.
  peer_->set_video_loss(0x10);
  EXPECT_TRUE(wait_for([&] { return no_signal_border(0, 1) > 200 && tile_live(1, 0); }))
      << "no-signal tile";
  EXPECT_EQ(0, reboots());

  // Disconnecting empties the event list: its lines go, not only their count.
  press(2, "disconnect");
  EXPECT_TRUE(wait_for([&] { return at(list).light <= list_light; })) << "event list emptied";
}

// Two storms of 300 events at 50 a second, four channel/kind pairs in turn: the first while
// the exit question stays open, the second beside a spot window on the same DVR while local
// connections flood the link port. Every event reaches the event log and the mailslot
// exactly once, mails keep the delay, the watchdog never restarts the machine, and the
// window answers a layout key during the second storm.
TEST_F(DvrEvents, storms_reach_every_log_once_while_a_box_is_open_and_a_spot_window_watches) {
  setup([](std::string& cfg) {
    set_key(cfg, "watchdog", "6");
    set_key(cfg, "event_popup_type", "3");
  });
  reader_ = mailslot_create_reader();  // the E-Map's side, read as it comes
  ASSERT_GE(reader_, 0);
  std::atomic<int> forwarded{0}, sent{0};
  std::atomic<bool> reading{true}, flooding{true};
  std::thread emap, second;
  std::vector<std::thread> flood;
  // Whatever way the test leaves (a failed ASSERT included), its threads stop and are
  // joined: a joinable thread's destructor would abort the test process instead.
  struct Joiner {
    std::atomic<bool>& reading;
    std::atomic<bool>& flooding;
    std::thread& emap;
    std::thread& second;
    std::vector<std::thread>& flood;
    ~Joiner() {
      flooding.store(false);
      reading.store(false);
      for (std::thread* t : {&second, &emap})
        if (t->joinable()) t->join();
      for (std::thread& t : flood)
        if (t.joinable()) t.join();
    }
  } joiner{reading, flooding, emap, second, flood};
  emap = std::thread([&] {
    uint8_t buf[EVENT_NOTICE_SIZE];
    while (reading.load())
      if (mailslot_read(reader_, buf, sizeof buf, 100) == 1 && decode_event_notice(buf).marker == 0)
        ++forwarded;
  });
  unsetenv("VIGILO_BOX_ANSWER");  // real boxes
  ASSERT_NO_FATAL_FAILURE(start());
  const auto began = Clock::now();
  auto storm = [&] {
    auto next = Clock::now();
    for (int i = 0; i < 300; ++i) {
      const int pair = i % 4;
      peer_->send_event(dvr_now(), 1u << pair, pair % 2 ? 0x04 : 0x02);
      ++sent;
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  };

  // 1: the box stays open through the storm; every event is logged meanwhile.
  key("q");
  unsigned long box = 0;
  ASSERT_TRUE(wait_for([&] { return (box = x11_find_window("Warning MessageBox")) != 0; }));
  storm();
  EXPECT_TRUE(wait_log_lines(300)) << out();
  EXPECT_NE(0u, x11_find_window("Warning MessageBox"));
  gui::run({"xdotool", "key", "--window", std::to_string(box), "Escape"});  // No
  ASSERT_TRUE(wait_for([&] { return x11_find_window("Warning MessageBox") == 0; }));

  // 2: a spot window of CH 02 on the same DVR, and four local connections that flood the
  // link port with channel hand-overs.
  const SDL_Rect tile02{Sint16(video_.x + video_.w / 4), Sint16(video_.y), Uint16(video_.w / 4),
                        Uint16(video_.h / 4)};
  click(cx(tile02), cy(tile02));
  key("w");
  ASSERT_TRUE(wait_for([&] {
    return x11_find_window("ZOL Spot Window") != 0 && peer_->logins() >= 2;
  })) << out();
  const int link_port = std::atoi(getenv("VIGILO_LINK_PORT"));
  for (int c = 0; c < 4; ++c)
    flood.emplace_back([&flooding, link_port] {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      // A window that stops reading its link port ends the flood instead of holding it.
      const timeval limit{2, 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(link_port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        COMM_FIELDS m{};
        m.command = COMM_ADD_CHANNEL;
        std::snprintf(m.msg, sizeof m.msg, "DVR-1");
        m.value[8] = 0x2;
        uint8_t msg[COMM_MESSAGE_SIZE];
        write_comm_message(m, msg);
        for (int i = 0; i < 20000 && flooding.load(); ++i)
          if (send(fd, msg, sizeof msg, MSG_NOSIGNAL) != ssize_t(sizeof msg)) break;
      }
      close(fd);
    });
  second = std::thread(storm);
  EXPECT_TRUE(eventually([&] { return sent.load() >= 400; }));  // well into the storm
  gui::run({"xdotool", "key", "--window", std::to_string(win_), "1", "Prior"});
  // Only a frozen window misses the deadline; how long the window thread stalls on events
  // is measured by events_bench, not by screenshots on a machine of unknown load.
  EXPECT_TRUE(wait_for([&] { return shows_ch02_alone(); })) << "layout 1, page 2";
  second.join();
  flooding.store(false);
  for (std::thread& t : flood) t.join();
  flood.clear();
  key("4");

  // Every event once in the log (numbers 1..600, each pair 150 times), once on the mailslot.
  ASSERT_TRUE(wait_log_lines(600)) << out();
  std::vector<int> numbers;
  std::map<std::string, int> per_pair;
  const std::string log = day_file();
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    numbers.push_back(std::atoi(line.c_str()));
    const size_t ch = line.find("|CH ");
    ++per_pair[ch == std::string::npos ? line : line.substr(ch)];
  }
  std::sort(numbers.begin(), numbers.end());
  std::vector<int> want(600);
  for (int i = 0; i < 600; ++i) want[size_t(i)] = i + 1;
  EXPECT_EQ(want, numbers);
  EXPECT_EQ((std::map<std::string, int>{{"|CH 01|Motion", 150},
                                        {"|CH 02|Sensor", 150},
                                        {"|CH 03|Motion", 150},
                                        {"|CH 04|Sensor", 150}}),
            per_pair);
  EXPECT_TRUE(eventually([&] { return forwarded.load() >= 600; }, 60000));
  EXPECT_EQ(600, forwarded.load());

  // Mails: per channel and kind, at most one within each [EMAIL] delay (3 s) of the run.
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::map<std::string, int> mails;
  for (const smtp::Message& m : sink_.messages()) {
    const size_t at = m.data.find("Subject: ");
    ++mails[m.data.substr(at, m.data.find("\r\n", at) - at)];
  }
  EXPECT_FALSE(mails.empty());
  for (const auto& [subject, count] : mails) EXPECT_LE(count, int(seconds / 3) + 1) << subject;
  EXPECT_EQ(0, reboots()) << out();
}

TEST_F(DvrEvents, popup_spot_window_enlarged_view_or_nothing) {
  // 1: a spot window for event_popup_time + 5 s, then its process ends. That time counts
  // from the event, not from the window, and a busy machine (load 50) takes 11 s to start
  // the spot program and show its window: 25 s leave room, and the window is looked for
  // without screenshots in between.
  setup([](std::string& cfg) {
    set_key(cfg, "event_popup_type", "1");
    set_key(cfg, "event_popup_time", "20");
  });
  ASSERT_NO_FATAL_FAILURE(start());
  const auto sent = Clock::now();
  peer_->send_event(dvr_now(), 0x2, 0x02);
  ASSERT_TRUE(eventually([] { return x11_find_window("ZOL Spot Window") != 0; }, 25000)) << out();
  ASSERT_TRUE(eventually([] { return x11_find_window("ZOL Spot Window") == 0; }, 45000));
  EXPECT_GE(Clock::now() - sent, std::chrono::seconds(25));
  kill(vigilo_, SIGKILL);
  wait_process(vigilo_, 5000, nullptr);

  // 2: the channel enlarged, then the view as it was (after 10 s: a busy machine's window
  // shows the change late and each screenshot of the test takes a while).
  setup([](std::string& cfg) {
    set_key(cfg, "event_popup_type", "2");
    set_key(cfg, "event_popup_time", "10");
  });
  ASSERT_NO_FATAL_FAILURE(start());
  peer_->send_event(dvr_now(), 0x2, 0x02);
  EXPECT_TRUE(wait_for([&] { return enlarged_frame() > 500; })) << "enlarged";
  EXPECT_TRUE(wait_for([&] { return enlarged_frame() < 100 && tile_live(1, 0); })) << "restored";
  kill(vigilo_, SIGKILL);
  wait_process(vigilo_, 5000, nullptr);

  // 3: nothing changes on screen.
  setup([](std::string& cfg) { set_key(cfg, "event_popup_type", "3"); });
  ASSERT_NO_FATAL_FAILURE(start());
  peer_->send_event(dvr_now(), 0x2, 0x02);
  ASSERT_TRUE(wait_log_lines(1));
  const auto logged = Clock::now();
  while (Clock::now() < logged + std::chrono::seconds(2)) {
    shot_->take();
    ASSERT_TRUE(enlarged_frame() < 100 && !shows_ch02_alone());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

TEST_F(DvrEvents, idle_window_ticks_its_panel_and_takes_mailslot_requests) {
  setup(nullptr);
  environment();
  ASSERT_NO_FATAL_FAILURE(start_vigilo({"-u", "admin,admin"}));

  // The status timer's ticks on screen: the disk meter's bars, the statistics, and the
  // tooltip once the pointer rests on a button.
  const SDL_Rect hdd = widget(2, "HDD_usage"), stats = widget(2, "frames_received");
  EXPECT_TRUE(wait_for([&] {
    return count_pixels(hdd, [](int r, int g, int b) { return g > r + 40 && g > b + 40; }) > 20;
  })) << "disk meter";
  EXPECT_TRUE(wait_for([&] { return at(stats).light > 10; })) << "statistics";
  const SDL_Rect setup_button = widget(2, "setup");
  mouse(cx(setup_button), cy(setup_button), {});
  // The window loop takes the pointer once the tooltip shows: log_view opens the mailslot.
  const SDL_Rect log_view = widget(2, "log_view");
  EXPECT_TRUE(click_when(
      [&] {
        return at(SDL_Rect{Sint16(cx(setup_button) - 250), Sint16(cy(setup_button) - 60), 500, 120})
                   .yellow > 50;
      },
      cx(log_view), cy(log_view)))
      << "tooltip";
  ASSERT_TRUE(wait_for([&] { return fs::exists(mailslot_dir() / MAILSLOT_NAME); })) << out();

  // Nothing waiting: the refresh goes on (the clock's seconds keep turning).
  const SDL_Rect sec = widget(2, "2nd_sec");
  shot_->take();
  const long before = at(sec).sum;
  EXPECT_TRUE(wait_for([&] { return at(sec).sum != before; }, 10));

  auto children = [&] {
    std::vector<std::string> lines;
    for (int pid : descendants(vigilo_)) {
      int ppid = 0;
      if (state_of(pid, &ppid) == 0 || ppid != vigilo_) continue;
      std::string cmd = read_file("/proc/" + std::to_string(pid) + "/cmdline");
      std::replace(cmd.begin(), cmd.end(), '\0', ' ');
      if (cmd.find(" -m7 ") != std::string::npos) lines.push_back(cmd);  // not the log viewer
    }
    return lines;
  };
  MAILSLOT_REQUEST r;
  r.kind = 1;
  r.year = 2024, r.month = 5, r.day = 6, r.hour = 7, r.minute = 8;
  r.channel_mask = 0x3;
  std::snprintf(r.target, sizeof r.target, "DVR-1");
  uint8_t msg[MAILSLOT_REQUEST_SIZE];
  encode_mailslot_request(r, msg);
  ASSERT_EQ(0, local_dgram_send(MAILSLOT_NAME, msg, MAILSLOT_REQUEST_SIZE - 1));
  ASSERT_EQ(0, local_dgram_send(MAILSLOT_NAME, msg, MAILSLOT_REQUEST_SIZE));
  std::vector<std::string> started;  // time playback windows
  ASSERT_TRUE(wait_for([&] { return !(started = children()).empty(); })) << out();
  ASSERT_EQ(1u, started.size()) << "the short message is ignored";
  EXPECT_NE(std::string::npos, started[0].find(" -ADVR-1 -k -e -v3 -b2024 -g5 -h6 -j7 -q8 -w"))
      << started[0];
  EXPECT_TRUE(fs::exists(mailslot_dir() / MAILSLOT_NAME)) << "the mailslot stays open";
}

}  // namespace
