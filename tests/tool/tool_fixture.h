// A fresh working directory per test holding a fixture setup.cfg (three DVRs, two groups,
// three accounts) and the generated language file, as auxdesk finds them beside it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/foundation/config/utils.h"
#include "tests/client/screens/run_tree.h"
#include "tool/language.h"
#include "tool/setup_snapshot.h"

// Wraps uuencode_line, so each password and each user field below sits in the fixture in the
// encoded form the loaders read.
inline std::string enc(const char* text) { return uuencode_line(text); }

// The fixture file; `eol` ends every line ("\n" or "\r\n").
inline std::string fixture_setup_cfg(const std::string& eol = "\n") {
  // Lobby names four channels; these twelve NULLs bring its camera list to 16 entries. Gate 2 has
  // 1 + 15 and Yard has 'A' to 'P', so every DVR line carries 16 camera fields.
  std::string nulls;
  for (int i = 0; i < 12; ++i) nulls += ",NULL";
  std::string yard_cams;
  for (char c = 'A'; c <= 'P'; ++c) yard_cams += std::string(",Cam ") + c;
  std::string gate_cams = ",CHANNEL ALL";
  for (int i = 0; i < 15; ++i) gate_cams += ",NULL";
  // Several of these lines exercise awkward input: a DVR name with a blank ("Gate 2"), a quoted
  // description with a comma inside it, and padded user fields.
  const std::string lines[] = {
      "#comment",
      "[DVR]",
      "num_dvr=3",
      "Lobby=MW-2606QTR14,192.168.0.10,3490,2200,3492,9205,9203,80,9202,IP,4,\"Main hall\","
      "\"Kim\",\"0212345678\",\"112\",\"119\",CHANNEL  1,CHANNEL  2,CHANNEL  3,CHANNEL  4" +
          nulls + ",admin," + enc("1234"),
      "Gate 2=TALVE8,gate.example,3490,2200,3492,9205,9203,80,9202,NAME,1,\"North gate\","
      "\"Lee\",\"0299\",\"112\",\"119\"" +
          gate_cams + ",guard," + enc("gatepw"),
      "Yard=MW-2606QA14,10.0.0.5,3490,9010,3492,9205,9203,80,9202,IP,4,"
      "\"Yard behind the warehouse, north side\",\"Park\","
      "\"0311\",\"112\",\"119\"" +
          yard_cams + ",yarduse," + enc("yardpas"),
      "[GROUP]",
      "num_group=2",
      "[GROUP_1]",
      "group_name=Entrances",
      "num_dvr=2",
      "Lobby=5",
      "Gate 2=1",
      "[GROUP_2]",
      "group_name=Wide",
      "num_dvr=1",
      "Yard=80000001",
      "[USER]",
      "num_user=3",
      "admin=Administrator, " + enc("admin") + " ,1, " + enc("3FF") + " , " + enc("FFFFFFFF") +
          " ,admin@example.com",
      "tovek=Service, " + enc("tovekpw") + " ,1, " + enc("3FF") + " , " + enc("FFFFFFFF") +
          " ,svc@example.com",
      "op=Operator One, " + enc("oppw") + " ,2, " + enc("21") + " , " + enc("7") +
          " ,op@example.com",
      "[SYSTEM]",
      // clang-format off
      "num_decoder=2", "cycle_time=5", "rec_path=./record/", "buf_level= 0.50",
      "enable_debug=0", "enable_log=1", "enable_mail=0", "log_path=./logs/", "enable_alarm=1",
      "max_select=16", "motion_wav=wave\\ding2.wav", "sensor_wav=wave\\chord.wav",
      "language=English", "resolution=1280x1024", "watchdog=1", "event_popup_type=2",
      "event_popup_time=7", "check_update=1", "relay_duration=30",
      "[EMAIL]",
      "from=dvr@example.com", "receipient=alarm-one@example.com;alarm-two@example.com;alarm-three@example.com", "cc=", "bcc=",
      "subject=DVR event", "attachment=1", "inline_msg=See the picture", "replyto=",
      "username=mailer", "password=secret", "smtpserver=smtp.example.com", "domain=example.com",
      // clang-format on
      "delay=60",
      "[LANGUAGE]",
      "num_language=1",
      "English=english.txt",
      "[RESOLUTION]",
      "num_resolution=1",
      "1280x1024=skin.cfg",
  };
  std::string out;
  // The last line gets `eol` too, so the file always ends with a line end; passing "\r\n" gives a
  // CRLF file.
  for (const std::string& l : lines) out += l + eol;
  return out;
}

// The fixture file with the first `from` of each pair replaced by its `to`; a `from` the
// file does not hold fails the test.
using FixtureEdits = std::vector<std::pair<std::string, std::string>>;
// Edits run in order on the text left by the ones before. Only the first match is replaced:
// {"num_dvr=1", ...} changes [GROUP_2], because that is the first place the text occurs.
inline std::string edited_fixture_setup_cfg(const FixtureEdits& edits) {
  std::string cfg = fixture_setup_cfg();
  for (const auto& [from, to] : edits) {
    const size_t at = cfg.find(from);
    // A missing `from` is a non-fatal failure, so the remaining edits are still applied.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) cfg.replace(at, from.size(), to);
  }
  return cfg;
}

// Each test gets a new temporary directory as its working directory, so the relative file names
// the tool uses resolve inside it.
class ToolDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every message box is answered "yes", so no test stops at a prompt.
    set_message_box_hook([](const char*, const char*, BoxButtons) { return BoxAnswer::yes; });
    // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array rather
    // than a literal.
    char tmpl[] = "/tmp/auxdesk-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = std::filesystem::current_path();
    // The old directory is kept so TearDown can leave the temporary one before deleting it.
    std::filesystem::current_path(dir_);
    std::filesystem::copy_file(run_tree_dir() / "english.txt", dir_ / "english.txt");
    // The tool reads its texts through selected_language_file, so it is pointed at the copy in
    // this test's directory.
    snprintf(selected_language_file, sizeof selected_language_file, "%s",
             (dir_ / "english.txt").c_str());
    // Without this, config values cached by an earlier test would leak into this one.
    clear_config_cache();
  }
  void TearDown() override {
    // Leave the directory before removing it, so remove_all never deletes the working directory.
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
    set_message_box_hook(nullptr);
  }

  void write(const char* name, const std::string& text) {
    // Binary mode keeps "\r\n" fixtures byte for byte.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string read(const char* name) { return read_file(dir_ / name); }
  // Writes setup.cfg and loads it as the tool does.
  void load(const std::string& text) {
    write("setup.cfg", text);
    // A fatal assertion inside a helper only returns from the helper, so callers that must stop
    // after a bad load should check HasFatalFailure().
    ASSERT_EQ(reload_setup_cfg(), 0);
  }

  std::filesystem::path dir_, old_cwd_;
};
