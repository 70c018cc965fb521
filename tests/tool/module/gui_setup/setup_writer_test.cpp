// setup.cfg as the tool writes it, checked against the store's own reader.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "client/foundation/config/setup_dvr_line.h"
#include "tests/tool/module/gui_setup/setup_format.h"
#include "tests/tool/tool_fixture.h"
#include "tool/module/gui_setup/dvr_form_model.h"
#include "tool/module/gui_setup/group_form_model.h"
#include "tool/module/gui_setup/setup_writer.h"
#include "tool/module/gui_setup/system_email_model.h"
#include "tool/module/gui_setup/user_form_model.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();  // libasan's allocator statistics
static size_t heap_bytes() { return __sanitizer_get_current_allocated_bytes(); }
#else
#include <malloc.h>
static size_t heap_bytes() { return mallinfo2().uordblks; }
#endif

namespace {

class SetupWriter : public ToolDir {};

bool holds_cr(const SetupSnapshot& s) {
  auto has = [](const char* t) { return strchr(t, '\r') != nullptr; };
  for (const RC_DVR_INFO& d : s.dvr) {
    if (has(d.name) || has(d.username) || has(d.password) || has(d.fire_dept_no)) return true;
    for (const auto& c : d.camera_name)
      if (has(c)) return true;
  }
  for (const SetupGroup& g : s.group)
    if (g.name.find('\r') != std::string::npos) return true;
  for (const RC_USER_INFO& u : s.user)
    if (has(u.note) || has(u.password)) return true;
  return has(s.sys.rec_path) || has(s.sys.resolution) || has(s.mail.domain) ||
         has(s.mail.password) || has(s.resolution.back().path);
}

TEST_F(SetupWriter, reader_gives_back_what_was_written_and_a_second_write_is_identical) {
  for (const char* eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol[0] == '\r' ? "CRLF" : "LF");
    load(fixture_setup_cfg(eol));
    SetupSnapshot loaded = take_setup_snapshot();
    EXPECT_FALSE(holds_cr(loaded));
    const std::string first = compose_setup_cfg(loaded);
    ASSERT_EQ(save_setup_cfg(first), 0);
    EXPECT_EQ(read("setup.cfg"), first);
    SetupSnapshot again = take_setup_snapshot();
    EXPECT_EQ(compose_setup_cfg(again), first);

    ASSERT_EQ(again.dvr.size(), 3u);
    EXPECT_STREQ(again.dvr[1].name, "Gate 2");
    EXPECT_STREQ(again.dvr[2].camera_name[15], "Cam P");
    EXPECT_STREQ(again.dvr[2].password, "yardpas");
    EXPECT_EQ(again.group[1].mask[0], 0x80000001u);
    EXPECT_EQ(again.user[2].rights_mask1, 0x21u);
    EXPECT_EQ(again.user[2].rights_mask2, 0x7u);
    EXPECT_STREQ(again.mail.password, "secret");
    EXPECT_FLOAT_EQ(again.sys.buf_level, 0.5f);
  }
}

TEST_F(SetupWriter, sections_take_their_canonical_lines) {
  load(fixture_setup_cfg());
  SetupSnapshot s = take_setup_snapshot();
  s.group.clear();
  s.user[0].rights_mask1 = 0x3FF;
  s.dvr[0].camera_name[4][0] = 'X';
  std::string text = compose_setup_cfg(s);
  struct Golden {
    const char* what;
    std::string line;
  } golden[] = {
      {"no groups", "\n[GROUP]\nnum_group=0\n\n[USER]\n"},
      {"rights 0x3FF as the text 3FF", "admin=Administrator, " + enc("admin") + " ,1, #,T9& , "},
      {"16 camera names on a 4-channel line",
       ",CHANNEL  4,XULL,NULL,NULL,NULL,NULL,NULL,NULL,"
       "NULL,NULL,NULL,NULL,NULL,admin,"},
      {"buf_level five wide", "\nbuf_level= 0.50\n"},
      {"[SYSTEM] key order",
       "\n[SYSTEM]\nnum_decoder=2\ncycle_time=5\nrec_path=./record/\nbuf_level= 0.50\n"
       "enable_debug=0\nenable_log=1\nenable_mail=0\nlog_path=./logs/\nenable_alarm=1\n"
       "max_select=16\nmotion_wav=wave\\ding2.wav\nsensor_wav=wave\\chord.wav\nlanguage=English\n"
       "resolution=1280x1024\nwatchdog=1\nevent_popup_type=2\nevent_popup_time=7\n"
       "check_update=1\nrelay_duration=30\n\n[EMAIL]\nfrom=dvr@example.com\n"},
      {"e-mail password in plain text", "\npassword=secret\n"},
  };
  for (const Golden& g : golden) EXPECT_NE(text.find(g.line), std::string::npos) << g.what;
  EXPECT_EQ(text.find("[GROUP_"), std::string::npos);

  s.sys.buf_level = 12.5f;
  s.group = {{"All", {"Lobby"}, {'Q'}, {0x80000000u}}};
  text = compose_setup_cfg(s);
  EXPECT_NE(text.find("\nbuf_level=12.50\n"), std::string::npos);
  EXPECT_NE(text.find("\nLobby=80000000\n"), std::string::npos);
  s.sys.buf_level = 2.0f;
  EXPECT_NE(compose_setup_cfg(s).find("\nbuf_level= 2.00\n"), std::string::npos);
}

TEST_F(SetupWriter, a_comment_and_shuffled_keys_in_system_leave_exactly_the_nineteen_keys) {
  std::string cfg = fixture_setup_cfg();
  size_t at = cfg.find("num_decoder=2\n");
  cfg.replace(at, strlen("num_decoder=2\n"), "");
  cfg.insert(cfg.find("relay_duration"), "num_decoder=2\n");
  load(cfg);
  std::string text = compose_setup_cfg(take_setup_snapshot());
  size_t from = text.find("[SYSTEM]"), to = text.find("[EMAIL]");
  std::string system = text.substr(from, to - from);
  EXPECT_EQ(std::count(system.begin(), system.end(), '\n'), 21);  // header, 19 keys, blank
  EXPECT_EQ(system.rfind("[SYSTEM]\nnum_decoder=2\ncycle_time=5\n", 0), 0u);
}

TEST_F(SetupWriter, texts_a_hand_edited_file_holds_are_written_so_that_they_read_back) {
  // Sections in another order: a header's text inside a DVR line is data wherever the line
  // stands, so it is written as it is.
  std::string cfg = fixture_setup_cfg();
  size_t dvr = cfg.find("[DVR]"), group = cfg.find("[GROUP]");
  std::string dvr_section = cfg.substr(dvr, group - dvr);
  cfg.erase(dvr, group - dvr);
  cfg += dvr_section;
  cfg.replace(cfg.find("\"Main hall\""), 11, "\"[SYSTEM] hall\"");
  cfg.replace(cfg.find("\"Lee\""), 5, "\"Hall [GROUP_1] east\"");
  cfg.replace(cfg.find("subject=DVR event"), 17, "subject=[EMAIL] [USER]");
  load(cfg);
  SetupSnapshot s = take_setup_snapshot();
  std::string first = compose_setup_cfg(s);
  for (const char* kept :
       {"\"[SYSTEM] hall\"", "\"Hall [GROUP_1] east\"", "\nsubject=[EMAIL] [USER]\n"})
    EXPECT_NE(first.find(kept), std::string::npos) << kept;
  ASSERT_EQ(save_setup_cfg(first), 0);
  EXPECT_EQ(compose_setup_cfg(take_setup_snapshot()), first);

  // Only a text that opens a line could make it a header: its '[' is written as '('.
  copy_field(s.user[2].user, "[SYSTEM];x");
  s.language[0] = RC_FILE_INFO{"[USER];y", "english.txt"};
  first = compose_setup_cfg(s);
  EXPECT_NE(first.find("\n(SYSTEM];x=Operator One, "), std::string::npos) << first;
  EXPECT_NE(first.find("\n(USER];y=english.txt\n"), std::string::npos) << first;
  ASSERT_EQ(save_setup_cfg(first), 0);
  s = take_setup_snapshot();
  EXPECT_EQ(s.user.size(), 3u);
  EXPECT_EQ(s.language.size(), 1u);
  EXPECT_EQ(compose_setup_cfg(s), first);
}

TEST_F(SetupWriter, a_file_an_older_tool_or_a_hand_edit_left_keeps_every_value_over_two_saves) {
  // Each load a fresh start of the tool, so no earlier load fills a gap.
  auto load_and_compose = [this](const std::string& text) {
    free_setup_info();
    write("setup.cfg", text);
    EXPECT_EQ(reload_setup_cfg(), 0);
    return compose_setup_cfg(take_setup_snapshot());
  };
  std::string cfg = fixture_setup_cfg();
  cfg.erase(cfg.find("log_path=./logs/\n"), strlen("log_path=./logs/\n"));
  const std::string first = load_and_compose(cfg);
  EXPECT_EQ(load_and_compose(first), first);
  const std::string system = first.substr(first.find("[SYSTEM]"));
  for (const char* kept :
       {"\nlog_path=./logs/\n", "\nenable_alarm=1\n", "\nmax_select=16\n", "\nlanguage=English\n",
        "\nresolution=1280x1024\n", "\nevent_popup_time=7\n", "\nrelay_duration=30\n"})
    EXPECT_NE(system.find(kept), std::string::npos) << kept << system;

  // An empty value the tool wrote reads back empty, and the keys after it are kept.
  SetupSnapshot s = take_setup_snapshot();
  s.sys.log_path[0] = '\0';
  const std::string empty = compose_setup_cfg(s);
  EXPECT_EQ(load_and_compose(empty), empty);

  // A camera name too many moves the user and password: the line is kept as the file holds
  // it and the notice names its DVR.
  cfg = fixture_setup_cfg();
  const std::string extra = ",Cam P,Cam Q,yarduse,";
  cfg.replace(cfg.find(",Cam P,yarduse,"), strlen(",Cam P,yarduse,"), extra);
  const std::string kept = load_and_compose(cfg);
  EXPECT_NE(damaged_dvr_notice(take_setup_snapshot()).find("\"Yard\""), std::string::npos);
  EXPECT_NE(kept.find(extra + enc("yardpas") + "\n"), std::string::npos) << kept;
  EXPECT_EQ(load_and_compose(kept), kept);
}

// Numbers past their field: the notice before a save names each with the value read, and a
// save of any page writes that value, which reads back the same (no sign, no wrap). A
// negative number an older writer wrote for an unsigned value reads and saves as that value.
TEST_F(SetupWriter, numbers_past_their_field_are_named_and_saved_as_read) {
  std::string cfg =
      edited_fixture_setup_cfg({{"cycle_time=5", "cycle_time=300"},
                                {"enable_mail=0", "enable_mail=200"},
                                {"enable_debug=0", "enable_debug=-56"},
                                {"event_popup_time=7", "event_popup_time=4294967356"},
                                {"relay_duration=30", "relay_duration=-1294967296"},
                                {"attachment=1", "attachment=200"},
                                {"delay=60", "delay=4294967356"},
                                {"192.168.0.10,3490,", "192.168.0.10,70000,"},
                                {"10.0.0.5,3490,9010,3492,9205,9203,80,9202,IP,4,",
                                 "10.0.0.5,3490,9010,3492,9205,9203,80,9202,IP,17,"},
                                {"Yard=80000001", "Yard=100000000"},
                                {" ,2, " + enc("21"), " ,-56, " + enc("21")},
                                {" ,1, " + enc("3FF") + " , " + enc("FFFFFFFF") + " ,svc",
                                 " ,256, " + enc("3FF") + " , " + enc("FFFFFFFF") + " ,svc"}});
  free_setup_info();
  write("setup.cfg", cfg);
  ASSERT_EQ(reload_setup_cfg(), 0);
  const SetupSnapshot s = take_setup_snapshot();
  EXPECT_EQ(unfit_number_notice(s),
            "setup.cfg holds numbers that do not fit their fields (Lobby connection=70000 of "
            "[DVR] read as 65535, Yard channels=17 of [DVR] read as 16, Yard=100000000 of "
            "[GROUP_2] read as FFFFFFFF, cycle_time=300 of [SYSTEM] read as 255, "
            "event_popup_time=4294967356 of [SYSTEM] read as 4294967295, delay=4294967356 of "
            "[EMAIL] read as 4294967295). The save writes the values read; a count, the lines "
            "read.");
  const std::string saved = compose_setup_cfg(s);
  for (const std::string& line : std::vector<std::string>{
           "\ncycle_time=255\n", "\nenable_mail=200\n", "\nenable_debug=200\n",
           "\nevent_popup_time=4294967295\n", "\nrelay_duration=3000000000\n", "\nattachment=200\n",
           "\ndelay=4294967295\n", "\nLobby=MW-2606QTR14,192.168.0.10,65535,", ",9202,IP,16,\"Yard",
           "\nYard=FFFFFFFF\n", " ,200, " + enc("21"),
           "\ntovek=Service, " + enc("tovekpw") + " ,256, "})
    EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
  ASSERT_EQ(save_setup_cfg(saved), 0);
  ASSERT_EQ(reload_setup_cfg(), 0);
  EXPECT_EQ(compose_setup_cfg(take_setup_snapshot()), saved);
  EXPECT_EQ(unfit_number_notice(take_setup_snapshot()), "");

  // The System page's OK with nothing touched writes every value as stored, also those its
  // widgets cannot show; a value the operator changes is written as changed.
  cfg = edited_fixture_setup_cfg({{"cycle_time=5", "cycle_time=0"},
                                  {"enable_alarm=1", "enable_alarm=5"},
                                  {"event_popup_type=2", "event_popup_type=7"},
                                  {"event_popup_time=7", "event_popup_time=61"},
                                  {"relay_duration=30", "relay_duration=4294967295"}});
  load(cfg);
  const SetupSnapshot odd = take_setup_snapshot();
  SystemPageData p = system_page_shows(odd.sys);
  EXPECT_EQ(compose_system_save(p, odd), compose_setup_cfg(odd));
  p.popup_time = 30;
  const std::string changed = compose_system_save(p, odd);
  EXPECT_NE(changed.find("\nevent_popup_time=30\n"), std::string::npos) << changed;
  EXPECT_NE(changed.find("\nrelay_duration=4294967295\n"), std::string::npos) << changed;
  EXPECT_NE(changed.find("\ncycle_time=0\n"), std::string::npos) << changed;
}

// Texts of group and account lines too long for their fields are named before a save and
// written whole by every save that leaves them alone; an edit that changes one writes it.
TEST_F(SetupWriter, group_and_account_texts_too_long_are_named_and_saved_whole) {
  const std::string group(140, 'g'), id(135, 'i'), full(220, 'f'), mail(230, 'm');
  std::string cfg = edited_fixture_setup_cfg({{"group_name=Wide", "group_name=" + group},
                                              {"op=Operator One,", id + "=" + full + ","},
                                              {"op@example.com", mail}});
  load(cfg);
  SetupSnapshot s = take_setup_snapshot();
  EXPECT_NE(kept_text_notice(s).find("too long for their fields (group_name of [GROUP_2], user of "
                                     "[USER], fullname of [USER], note of [USER])"),
            std::string::npos)
      << kept_text_notice(s);
  const std::string first = compose_setup_cfg(s);
  for (const std::string& line :
       {"\ngroup_name=" + group + "\n", "\n" + id + "=" + full + ", ", " ," + mail + "\n"})
    EXPECT_NE(first.find(line), std::string::npos) << line << first;
  // A delete of the group before renumbers it; an edit of the account with nothing typed.
  const std::string deleted = compose_group_delete({1}, s);
  EXPECT_NE(deleted.find("\n[GROUP_1]\ngroup_name=" + group + "\n"), std::string::npos) << deleted;
  UserFormData f;
  f.edit = true;
  f.old_id = f.id = s.user[2].user;
  f.level = user_form_level(s.user[2]);
  f.fullname = s.user[2].fullname;
  f.password = f.confirm = s.user[2].password;
  f.email = s.user[2].note;
  f.rights = s.user[2].rights_mask1 & kAllRights;
  ASSERT_FALSE(check_user_form(f, s));
  EXPECT_EQ(compose_user_edit(f, s), first);
  f.fullname = "Operator One";
  const std::string renamed = compose_user_edit(f, s);
  EXPECT_NE(renamed.find("\n" + id + "=Operator One, "), std::string::npos) << renamed;
  EXPECT_NE(renamed.find(" ," + mail + "\n"), std::string::npos) << renamed;
  ASSERT_EQ(save_setup_cfg(first), 0);
  EXPECT_EQ(compose_setup_cfg(take_setup_snapshot()), first);
}

// Hand edits the reader once got wrong, each loaded as the station loads it, saved by the
// System page's OK and loaded again: every value the file holds is read, nothing the file
// holds is lost or changed by the save, and no box is shown.
// The System page as a load fills it, its OK pressed unchanged.
SystemPageData system_page_of(const SetupSnapshot& s) { return system_page_shows(s.sys); }

TEST_F(SetupWriter, hand_edited_files_load_save_and_load_again_with_every_value_they_hold) {
  static std::vector<std::string> boxes;
  boxes.clear();
  set_message_box_hook([](const char* title, const char* text, BoxButtons) {
    boxes.push_back(std::string(title) + ": " + text);
    return BoxAnswer::ok;
  });
  const std::string long_path = "./" + std::string(300, 'r') + "/";
  const std::string long_message = std::string(400, 'm');
  const std::string lobby = fixture_setup_cfg().substr(fixture_setup_cfg().find("Lobby=MW"));
  const std::string dvr9 = "DVR-9=" + lobby.substr(6, lobby.find('\n') - 6);
  struct HandEdit {
    const char* name;
    std::string text;
    std::function<void(const SetupSnapshot&)> check;
    std::vector<std::string> kept;  // lines the saved file holds as the edit wrote them
    const char* notice;             // a part of the Information box, or null for none
  };
  const HandEdit cases[] = {
      {"a header the store does not read, inside [SYSTEM]",
       edited_fixture_setup_cfg({{"rec_path=./record/\n", "rec_path=./record/\n[NOTES]\n"},
                                 {"enable_mail=0", "enable_mail=1"},
                                 {"event_popup_time=7", "event_popup_time=9"}}),
       [](const SetupSnapshot& s) {
         EXPECT_EQ(s.sys.enable_mail, 1);
         EXPECT_EQ(s.sys.event_popup_time, 9u);
         EXPECT_EQ(s.sys.relay_duration, 30u);
         EXPECT_EQ(s.sys.watchdog, 1);
       },
       {},
       nullptr},
      {"an indented header with a comment and a line of notes, inside [EMAIL]",
       edited_fixture_setup_cfg(
           {{"inline_msg=See the picture\n",
             "inline_msg=See the picture\n \t[NOTES] ; by hand\ncall the guard first\n"},
            {"delay=60", "delay=30"}}),
       [](const SetupSnapshot& s) {
         EXPECT_EQ(s.mail.delay, 30u);
         EXPECT_STREQ(s.mail.username, "mailer");
         EXPECT_STREQ(s.mail.smtpserver, "smtp.example.com");
       },
       {},
       nullptr},
      {"keys after a blank or a tab, an indented empty value, comment and blank line",
       edited_fixture_setup_cfg({{"enable_alarm=1", " enable_alarm=0"},
                                 {"enable_mail=0", "\tenable_mail=1"},
                                 {"log_path=./logs/", " log_path="},
                                 {"max_select=16", "  # a note\n   \nmax_select=12"},
                                 {"password=secret", "\tpassword=secret"}}),
       [](const SetupSnapshot& s) {
         EXPECT_EQ(s.sys.enable_alarm, 0);
         EXPECT_EQ(s.sys.enable_mail, 1);
         EXPECT_STREQ(s.sys.log_path, "");
         EXPECT_EQ(s.sys.max_select, 12);
         EXPECT_EQ(s.sys.event_popup_time, 7u);
         EXPECT_STREQ(s.mail.password, "secret");
       },
       {},
       nullptr},
      {"a second [DVR] section",
       edited_fixture_setup_cfg({{"[GROUP]\n", "[DVR]\nnum_dvr=1\n" + dvr9 + "\n[GROUP]\n"}}),
       [](const SetupSnapshot& s) {
         EXPECT_EQ(s.dvr.size(), 3u);
         EXPECT_EQ(s.group.size(), 2u);
       },
       {"\n[DVR]\nnum_dvr=1\n" + dvr9 + "\n"},
       "a [DVR] section after the first (\"DVR-9\"), which is not read."},
      {"values longer than their fields",
       edited_fixture_setup_cfg({{"rec_path=./record/", "rec_path=" + long_path},
                                 {"inline_msg=See the picture", "inline_msg=" + long_message}}),
       [&](const SetupSnapshot& s) {
         EXPECT_EQ(std::string(s.sys.rec_path), long_path.substr(0, 255));
         EXPECT_EQ(std::string(s.mail.inline_msg), long_message.substr(0, 255));
         EXPECT_EQ(s.sys.relay_duration, 30u);
       },
       {"\nrec_path=" + long_path + "\n", "\ninline_msg=" + long_message + "\n"},
       "too long for their fields (rec_path of [SYSTEM], inline_msg of [EMAIL])."},
  };
  const auto page_of = system_page_of;
  for (const HandEdit& c : cases) {
    SCOPED_TRACE(c.name);
    free_setup_info();
    write("setup.cfg", c.text);
    ASSERT_EQ(reload_setup_cfg(), 0);
    SetupSnapshot s = take_setup_snapshot();
    c.check(s);
    const std::string notice = kept_text_notice(s);
    if (c.notice) {
      EXPECT_NE(notice.find(c.notice), std::string::npos) << notice;
    } else {
      EXPECT_EQ(notice, "");
    }
    const std::string saved = compose_system_save(page_of(s), s);
    ASSERT_EQ(save_setup_cfg(saved), 0);
    for (const std::string& line : c.kept)
      EXPECT_NE(read("setup.cfg").find(line), std::string::npos) << line;
    free_setup_info();
    ASSERT_EQ(reload_setup_cfg(), 0);
    s = take_setup_snapshot();
    c.check(s);
    EXPECT_EQ(kept_text_notice(s), notice);
    EXPECT_EQ(compose_setup_cfg(s), saved);
  }
  EXPECT_EQ(boxes, std::vector<std::string>{});

  // A value the operator changes is written as changed.
  SetupSnapshot s = take_setup_snapshot();
  SystemPageData p = page_of(s);
  p.rec_path = "/data/";
  const std::string changed = compose_system_save(p, s);
  EXPECT_NE(changed.find("\nrec_path=/data/\n"), std::string::npos);
  EXPECT_EQ(changed.find(long_path), std::string::npos);
  EXPECT_NE(changed.find("\ninline_msg=" + long_message + "\n"), std::string::npos);
}

TEST_F(SetupWriter, a_header_inside_a_line_is_data_and_every_fuzz_regression_saves_as_it_loads) {
  // A password whose encoding holds "[GROUP_1]": the DVR line stands before the group's
  // own header, and a save writes the encoding again.
  const std::string encoded = ")[GROUP_1]AAA";
  std::string cfg = fixture_setup_cfg();
  cfg.replace(cfg.find(enc("1234")), enc("1234").size(), encoded);
  load(cfg);
  SetupSnapshot s = take_setup_snapshot();
  ASSERT_EQ(enc(s.dvr[0].password), encoded);
  ASSERT_EQ(s.group.size(), 2u);
  EXPECT_EQ(s.group[0].name, "Entrances");
  EXPECT_EQ(s.group[0].member, (std::vector<std::string>{"Lobby", "Gate 2"}));
  std::string first = compose_setup_cfg(s);
  ASSERT_EQ(save_setup_cfg(first), 0);
  EXPECT_EQ(compose_setup_cfg(take_setup_snapshot()), first);

  // Each load a fresh start of the tool: no table of an earlier load may fill a gap.
  int inputs = 0;
  for (const auto& e : std::filesystem::directory_iterator(VIGILO_SETUP_WRITER_CORPUS)) {
    SCOPED_TRACE(e.path().filename().string());
    free_setup_info();
    write("setup.cfg", read_file(e.path()));
    ASSERT_EQ(reload_setup_cfg(), 0);
    first = compose_setup_cfg(take_setup_snapshot());
    free_setup_info();
    ASSERT_EQ(save_setup_cfg(first), 0);
    EXPECT_EQ(compose_setup_cfg(take_setup_snapshot()), first);
    ++inputs;
  }
  EXPECT_GT(inputs, 0);
}

TEST_F(SetupWriter, dvr_lines_with_fewer_names_or_a_comma_in_the_password_keep_every_field) {
  // Load, save, load again: each DVR is the record the file gave, user and password
  // included. DVR-1 holds 4 names in one file and a 12-byte password (length ',') in the other.
  const struct {
    const char* file;
    int names;
    const char* password;
    const char* saved;
  } cases[] = {
      {"setup_cfg_four_camera_names.cfg", 4, "admin", ",CAM03,CAM04,admin,%861M:6X`\n"},
      {"setup_cfg_password_12.cfg", 16, "abcdefghijkl", ",CAM16,admin,l86)C9&5F9VAI:FML\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    free_setup_info();
    load(read_file(std::filesystem::path(VIGILO_SETUP_WRITER_CORPUS) / c.file));
    SetupSnapshot s = take_setup_snapshot();
    ASSERT_EQ(s.dvr.size(), 5u);
    EXPECT_EQ(damaged_dvr_notice(s), "");
    EXPECT_STREQ(s.dvr[0].username, "admin");
    EXPECT_STREQ(s.dvr[0].password, c.password);
    for (int k = 0; k < DVR_MAX_CAMERAS; ++k) {
      char name[8];
      snprintf(name, sizeof name, "CAM%02d", k + 1);
      EXPECT_STREQ(s.dvr[0].camera_name[k], k < c.names ? name : "") << k;
    }
    const std::string first = compose_setup_cfg(s);
    EXPECT_NE(first.find(c.saved), std::string::npos) << first;
    free_setup_info();
    ASSERT_EQ(save_setup_cfg(first), 0);
    SetupSnapshot again = take_setup_snapshot();
    ASSERT_EQ(again.dvr.size(), s.dvr.size());
    for (size_t i = 0; i < s.dvr.size(); ++i)
      EXPECT_EQ(memcmp(&again.dvr[i], &s.dvr[i], sizeof s.dvr[i]), 0) << i;
  }
  // A user with an empty password after fewer names ends its line in "`", which reads back.
  SetupSnapshot s = take_setup_snapshot();
  s.dvr[0].password[0] = '\0';
  s.dvr[0].camera_name[2][0] = '\0';
  const std::string text = compose_setup_cfg(s);
  EXPECT_NE(text.find(",CAM02,admin,`\n"), std::string::npos) << text;
  ASSERT_EQ(save_setup_cfg(text), 0);
  SetupSnapshot again = take_setup_snapshot();
  EXPECT_STREQ(again.dvr[0].username, "admin");
  EXPECT_STREQ(again.dvr[0].password, "");
  EXPECT_STREQ(again.dvr[0].camera_name[1], "CAM02");
  EXPECT_STREQ(again.dvr[0].camera_name[2], "");
  EXPECT_EQ(compose_setup_cfg(again), text);

  // Names that would read as a user and its password ("#,'!W" encodes "0pw") are written so
  // that they read back as names.
  const char* names[] = {"C1", "#", "'!W"};
  for (int k = 0; k < DVR_MAX_CAMERAS; ++k)
    copy_field(s.dvr[0].camera_name[k], k < 3 ? names[k] : "");
  s.dvr[0].username[0] = '\0';
  ASSERT_EQ(save_setup_cfg(compose_setup_cfg(s)), 0);
  again = take_setup_snapshot();
  EXPECT_STREQ(again.dvr[0].username, "");
  for (int k = 0; k < 3; ++k) EXPECT_STREQ(again.dvr[0].camera_name[k], names[k]) << k;
}

TEST_F(SetupWriter, a_dvr_line_read_in_part_is_written_as_the_file_holds_it_until_edited) {
  std::string cfg = fixture_setup_cfg();
  // One text too many turns the ports into text; a location too long for its field is cut.
  const std::string extra =
      "Gate 2=TALVE8,Gate house,gate.example,3490,2200,3492,9205,9203,80,9202,NAME,1,"
      "\"North gate\",\"Lee\",\"0299\",\"112\",\"119\",CHANNEL ALL,guard," +
      enc("gatepw");
  const std::string cut = "Yard=MW-2606QA14,10.0.0.5,3490,9010,3492,9205,9203,80,9202,IP,4,\"" +
                          std::string(300, 'y') + "\",\"Park\",\"0311\"";
  size_t gate = cfg.find("Gate 2=TALVE8");
  cfg.replace(gate, cfg.find('\n', gate) - gate, extra);
  size_t yard = cfg.find("Yard=MW");
  cfg.replace(yard, cfg.find('\n', yard) - yard, cut);
  load(cfg);
  SetupSnapshot s = take_setup_snapshot();
  EXPECT_STREQ(s.dvr[1].ipaddress, "Gate house") << "the record holds what was read";
  const std::string notice = damaged_dvr_notice(s);
  EXPECT_EQ(notice.find("Lobby"), std::string::npos) << notice;
  EXPECT_NE(notice.find("\"Gate 2\", \"Yard\""), std::string::npos) << notice;

  std::string first = compose_setup_cfg(s);
  EXPECT_NE(first.find("\n" + extra + "\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\n" + cut + "\n"), std::string::npos);
  EXPECT_NE(first.find("\nLobby=MW-2606QTR14,192.168.0.10,"), std::string::npos);
  ASSERT_EQ(save_setup_cfg(first), 0);
  EXPECT_EQ(compose_setup_cfg(take_setup_snapshot()), first);

  // A delete of another DVR keeps the line too. The writer's own short line (no location)
  // and a line written from its record again read back whole.
  s = take_setup_snapshot();
  EXPECT_NE(compose_dvr_delete({1, 2}, s, kDvrCommentLine).find("\n" + extra + "\n"),
            std::string::npos);
  s.dvr[0].location[0] = '\0';
  s.dvr_damaged_line[2].clear();
  ASSERT_EQ(save_setup_cfg(compose_setup_cfg(s)), 0);
  s = take_setup_snapshot();
  EXPECT_EQ(damaged_dvr_notice(s),
            "setup.cfg holds DVR lines that could not be read whole "
            "(\"Gate 2\"). Each is saved as it stands in the file until "
            "its DVR is edited.");
}

// Every value a load read, one line each: the DVR records as the writer writes a record,
// then the other sections.
std::vector<std::string> values_of(const SetupSnapshot& s) {
  std::string t;
  for (const RC_DVR_INFO& d : s.dvr) append_dvr_line(t, d);
  write_group_section(t, s);
  write_user_section(t, s);
  write_system_section(t, s.sys);
  write_email_section(t, s.mail);
  write_language_section(t, s);
  write_resolution_section(t, s);
  return lines_of(t);
}

// Every stored file the generators start from: the fixture, the demo setup.cfg and the
// writer corpus (the reproducers among it).
std::vector<std::string> stored_files() {
  const std::filesystem::path corpus = VIGILO_SETUP_WRITER_CORPUS;
  std::vector<std::string> bases = {fixture_setup_cfg(),
                                    read_file(corpus / "../../../../../assets/config/setup.cfg")};
  for (const auto& e : std::filesystem::directory_iterator(corpus))
    bases.push_back(read_file(e.path()));
  return bases;
}

// Lines of `a` that `b` lacks.
std::vector<std::string> lost(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// A number of a record or key line set to `text` (number_edit): the line, what it names,
// the value the file format gives it in its field, and how to read it from a load.
struct NumberEdit {
  size_t line = std::string::npos;
  std::string what;
  long long want = 0;
  std::function<long long(const SetupSnapshot&)> read;
};

// `text` as a field of [lo, hi] holds it: negative numbers down to -2^(width-1) are an
// older writer's signed form of an unsigned value of `width` bits (none when 0), anything
// else past the range is its nearest end.
long long in_field(const std::string& text, long long lo, long long hi, int width) {
  long long v = strtoll(text.c_str(), nullptr, 10);
  if (width && v < 0 && v >= -(1LL << (width - 1))) v += 1LL << width;
  return std::clamp(v, lo, hi);
}

// Sets one number of the file, picked by `picked`, to `text`: a [SYSTEM] or [EMAIL] number,
// the first port or the channel count of a [DVR] line of 34 fields, or an account's level.
NumberEdit number_edit(std::vector<std::string>& lines, size_t picked, const std::string& text) {
  struct Key {
    const char* key;
    long long lo, hi;
    int width;
  };
  static const Key keys[] = {
      {"num_decoder", 0, 255, 8},
      {"cycle_time", 0, 255, 8},
      {"enable_debug", 0, 255, 8},
      {"enable_mail", 0, 255, 8},
      {"max_select", -128, 127, 0},
      {"event_popup_time", 0, 4294967295LL, 32},
      {"relay_duration", 0, 4294967295LL, 32},
      {"attachment", 0, 255, 8},
      {"delay", 0, 4294967295LL, 32},
  };
  std::vector<std::function<NumberEdit()>> edits;
  std::string section, h;
  std::vector<std::string> seen;  // sections and keys read before: only the first is read
  for (size_t k = 0; k < lines.size(); ++k) {
    if (format_header(lines[k], &h) && format_known(h)) {
      section = std::find(seen.begin(), seen.end(), h) == seen.end() ? h : "";
      seen.push_back(h);
    }
    const std::string& l = lines[k];
    const size_t eq = l.find('=');
    if (eq == std::string::npos || l[0] == '#' || l[0] == ' ' || l[0] == '\t') continue;
    const std::string name = l.substr(0, eq);
    const bool first = std::find(seen.begin(), seen.end(), section + name) == seen.end();
    seen.push_back(section + name);
    for (const Key& key : keys)
      if ((section == "[SYSTEM]" || section == "[EMAIL]") && name == key.key && first)
        edits.push_back([&lines, k, key, text, name] {
          lines[k] = name + "=" + text;
          const long long want = in_field(text, key.lo, key.hi, key.width);
          return NumberEdit{k, lines[k], want, [name, want](const SetupSnapshot& s) {
                              std::string t;
                              write_system_section(t, s.sys);
                              write_email_section(t, s.mail);
                              return t.find("\n" + name + "=" + std::to_string(want) + "\n") !=
                                             std::string::npos
                                         ? want
                                         : -1;
                            }};
        });
    if (section == "[DVR]" && std::count(l.begin(), l.end(), ',') == 33 && records_at(lines, k) &&
        first)
      for (const size_t field : {size_t{2}, size_t{10}})
        edits.push_back([&lines, k, field, text, name] {
          std::vector<size_t> commas;
          for (size_t at = lines[k].find(','); at != std::string::npos;
               at = lines[k].find(',', at + 1))
            commas.push_back(at);
          const size_t from = commas[field - 1] + 1;
          lines[k].replace(from, commas[field] - from, text);
          const bool channels = field == 10;
          const long long want = channels ? in_field(text, 0, 16, 0) : in_field(text, 0, 65535, 16);
          const std::string dvr = name.substr(name.find_first_not_of(" \t"));
          return NumberEdit{k, lines[k], want, [dvr, channels](const SetupSnapshot& s) {
                              for (const RC_DVR_INFO& d : s.dvr)
                                if (dvr == d.name) return channels ? d.num_video : d.port[0] + 0LL;
                              return -1LL;
                            }};
        });
    if (section == "[USER]" && records_at(lines, k) && l.find(" ,") != std::string::npos &&
        std::count(l.begin(), l.end(), ',') >= 5 && first)
      edits.push_back([&lines, k, text, name] {
        const size_t from = lines[k].find(" ,") + 2;
        lines[k].replace(from, lines[k].find(',', from) - from, text);
        const long long want = in_field(text, 0, 65535, 8);
        return NumberEdit{k, lines[k], want, [name](const SetupSnapshot& s) {
                            for (const RC_USER_INFO& u : s.user)
                              if (name == u.user) return static_cast<long long>(u.level);
                            return -1LL;
                          }};
      });
  }
  if (edits.empty()) return {};
  return edits[picked % edits.size()]();
}

// The rule of every save: a hand edit of one line changes at most that line's value, and any
// one save (a page's OK, a form's OK with nothing typed, a delete of another record) writes
// back every value the load read and every line it did not edit.
TEST_F(SetupWriter, any_save_after_any_hand_edit_keeps_every_value_and_line) {
  std::vector<std::string> bases = stored_files();
  std::vector<SetupSnapshot> base_load;
  std::vector<int> base_fatal;
  for (std::string& b : bases) {
    ASSERT_FALSE(b.empty());
    if (b.back() != '\n') b += '\n';
    free_setup_info();
    write("setup.cfg", b);
    EXPECT_EQ(reload_setup_cfg(), 0) << b;
    base_load.push_back(take_setup_snapshot());
    base_fatal.push_back(get_fatal_setup_line(nullptr));
  }
  enum Kind { kHeader, kIndent, kRepeat, kNoKey, kDvrEnd, kComment, kName, kNumber, kKinds };
  const char* kind_name[kKinds] = {"header",  "indent",  "repeat",       "no key",
                                   "dvr end", "comment", "name #;blank", "number"};
  int failed[kKinds] = {}, tried[kKinds] = {};
  auto faults = [] {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  };
  int shown = 0;  // whole files are printed for the first few failures only
  auto show = [&shown](const std::string& t) { return ++shown <= 3 ? t : std::string(); };
  // The records a delete of record `gone` of `n` keeps.
  auto all_but = [](size_t n, size_t gone) {
    std::vector<int> keep;
    for (size_t k = 0; k < n; ++k)
      if (k != gone) keep.push_back(static_cast<int>(k));
    return keep;
  };
  std::mt19937 rng(49);
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  // The number edits come after the others, so those keep the rounds they always had.
  for (int round = 0; round < 2300; ++round) {
    const size_t b = pick(bases.size());
    std::vector<std::string> lines = lines_of(bases[b]);
    const Kind kind = round < 2000 ? static_cast<Kind>(pick(kNumber)) : kNumber;
    size_t i = pick(lines.size());
    std::string section;  // the section of line i
    for (size_t k = 0; k <= i; ++k)
      if (setup_line_header(lines[k].c_str(), nullptr)) section = lines[k];
    const bool key_line = (section == "[SYSTEM]" || section == "[EMAIL]") &&
                          lines[i].find('=') != std::string::npos && lines[i][0] != '[';
    std::string inserted;  // a line the saved file must hold as it stands
    bool same_values = true;
    std::string dvr_name, user, password, removed_key;
    int names = 0;
    NumberEdit number;
    std::vector<std::string> cams;
    switch (kind) {
      case kHeader: {
        // A header alone, or a hand-written section with a line of its own after a section
        // of records or keys, where it changes no record a count gives.
        inserted = "[NOTES]";
        if (pick(2) == 0 || !setup_line_header(lines[i].c_str(), nullptr) || !records_at(lines, i))
          break;
        std::vector<std::string> with = lines;
        with.insert(with.begin() + static_cast<long>(i), "[NOTES]\nnote=" + std::to_string(round));
        std::string before, after;
        for (const std::string& l : lines) before += l + "\n";
        for (const std::string& l : with) after += l + "\n";
        const FormatRecords was = format_records(before), now = format_records(after);
        bool same = was.dvr.names == now.dvr.names && was.user.names == now.user.names &&
                    was.group.size() == now.group.size();
        for (size_t g = 0; same && g < was.group.size(); ++g)
          same = was.group[g].names == now.group[g].names;
        if (same) inserted = with[i];
        break;
      }
      case kComment: {
        // Where a count gives records, a line that is none (';', a few words) is told and
        // kept; elsewhere only '#' opens a comment line.
        const char* forms[] = {"# note ", "; note ", "call the guard "};
        size_t form = pick(3);
        if (form > 0 && !records_at(lines, i)) form = 0;
        inserted = forms[form] + std::to_string(round);
        break;
      }
      case kName: {
        // A DVR or an account renamed, or a copy added under a new name, that begins with
        // '#', ';' or a blank.
        const bool dvr = pick(2);
        const size_t picked = rng();
        const char prefix = "#; "[pick(3)];
        i = name_edit(lines, dvr, picked, prefix, pick(2) ? "" : "new " + std::to_string(round));
        if (i == std::string::npos) continue;
        section = dvr ? "[DVR]" : "[USER]";
        same_values = false;
        break;
      }
      case kNumber: {
        const char* texts[] = {"-1",   "-56",        "200",         "256", "70000",
                               "-300", "4294967297", "-1294967296", "17"};
        number = number_edit(lines, rng(), texts[pick(9)]);
        if (number.line == std::string::npos) continue;
        i = number.line;
        same_values = false;
        break;
      }
      case kIndent: lines[i].insert(0, pick(2) ? " " : "\t"); break;
      case kRepeat:
        lines.insert(lines.begin() + i, lines[i]);
        same_values = key_line;
        break;
      case kNoKey:
        if (!key_line) continue;
        removed_key = lines[i].substr(0, lines[i].find('='));
        removed_key.erase(0, removed_key.find_first_not_of(" \t"));
        lines[i].erase(0, lines[i].find('='));
        same_values = false;
        break;
      case kDvrEnd: {
        std::vector<size_t> dvr_lines;  // the first [DVR] section's lines of 34 fields
        for (size_t k = 0, in = 0; k < lines.size(); ++k) {
          if (setup_line_header(lines[k].c_str(), nullptr)) in += lines[k] == "[DVR]" ? 1 : 2;
          if (in == 1 && std::count(lines[k].begin(), lines[k].end(), ',') == 33)
            dvr_lines.push_back(k);
        }
        if (dvr_lines.empty()) continue;
        i = dvr_lines[pick(dvr_lines.size())];
        section = "[DVR]";
        std::vector<std::string> f;
        for (size_t at = 0; at <= lines[i].size(); at = lines[i].find(',', at) + 1) {
          f.push_back(lines[i].substr(at, lines[i].find(',', at) - at));
          if (lines[i].find(',', at) == std::string::npos) break;
        }
        if (section != "[DVR]" || f.size() != 34) continue;
        dvr_name = f[0].substr(0, f[0].find('='));
        dvr_name.erase(0, dvr_name.find_first_not_of(" \t"));
        names = static_cast<int>(pick(17));
        // "J32" and a 39-byte password's encoding make one encoding together: with fewer
        // names than 16 the line cannot tell them apart, with 16 it reads by position.
        const char* users[] = {"admin", "administrator", "J32"};
        user = users[pick(names == 16 ? 3 : 2)];
        std::string long_pw;
        for (int k = 0; k < 39; ++k) long_pw += static_cast<char>(33 + pick(94));
        const std::string pws[] = {"", "abcdefgh", "abcdefghijkl", long_pw, "p\xC3\xA4sswd"};
        password = pws[pick(5)];
        std::string line = f[0];
        for (int k = 1; k < 16; ++k) line += "," + f[k];
        cams.assign(f.begin() + 16, f.begin() + 16 + names);
        for (const std::string& c : cams) line += "," + c;
        line += "," + user + "," + (password.empty() ? "" : enc(password.c_str()));
        if (!password.empty() && pick(2)) line += pick(2) ? "," : "\t";
        lines[i] = line;
        same_values = false;
        break;
      }
      default: break;
    }
    if (!inserted.empty()) lines.insert(lines.begin() + i, inserted);
    ++tried[kind];
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    SCOPED_TRACE(std::string(kind_name[kind]) + " at line " + std::to_string(i + 1) + " of base " +
                 std::to_string(b));
    const int failures_before = faults();
    free_setup_info();
    write("setup.cfg", text);
    if (reload_setup_cfg() != 0) {  // a repeated count or header may fail: nothing is saved
      if (kind == kRepeat || kind == kNoKey) continue;
      ADD_FAILURE() << "does not load:\n" << show(text);
      ++failed[kind];
      continue;
    }
    SetupSnapshot s = take_setup_snapshot();
    // The load reads every record the counts give, by the file format's own reading.
    const FormatRecords format = format_records(text);
    {
      const FormatRecords got = records_of(s);
      EXPECT_EQ(got.dvr.names, format.dvr.names) << show(text);
      EXPECT_EQ(got.user.names, format.user.names) << show(text);
      EXPECT_EQ(got.group.size(), format.group.size()) << show(text);
      for (size_t g = 0; g < got.group.size() && g < format.group.size(); ++g)
        EXPECT_EQ(got.group[g].names, format.group[g].names) << g << show(text);
      // Records past a count are told exactly where the format has them.
      const std::string notes = get_setup_load_notes() ? get_setup_load_notes() : "";
      std::vector<std::pair<std::string, int>> past = {{"[DVR] num_dvr=", format.dvr.past},
                                                       {"[USER] num_user=", format.user.past}};
      for (size_t g = 0; g < format.group.size(); ++g)
        past.emplace_back("[GROUP_" + std::to_string(g + 1) + "] num_dvr=", format.group[g].past);
      for (const auto& [section, more] : past) {
        size_t at = notes.find(": " + section);
        bool told = false;
        for (; at != std::string::npos; at = notes.find(": " + section, at + 1))
          told = told || notes.find("more record(s)", at) < notes.find('\n', at);
        EXPECT_EQ(told, more > 0) << section << "\n" << notes << show(text);
      }
    }
    // The edit changed no value but its own.
    if (same_values) {
      EXPECT_EQ(lost(values_of(base_load[b]), values_of(s)), std::vector<std::string>{})
          << show(text);
    } else if (kind == kNoKey) {
      for (const std::string& l : lost(values_of(base_load[b]), values_of(s)))
        EXPECT_EQ(l.substr(0, l.find('=')), removed_key) << show(text);
      // The setup tool names the line its fatal box is about.
      const char* fatal = nullptr;
      const int fatal_no = get_fatal_setup_line(&fatal);
      const bool read = std::count(lines.begin(), lines.end(), section) == 1;
      if (read && (base_fatal[b] == 0 || base_fatal[b] > static_cast<int>(i) + 1)) {
        EXPECT_EQ(fatal_no, static_cast<int>(i) + 1) << show(text);
        EXPECT_EQ(fatal ? fatal : "", lines[i]);
      }
    }
    // The number reads as the nearest value its field holds, by the file format's widths.
    if (kind == kNumber) EXPECT_EQ(number.read(s), number.want) << number.what << show(text);
    if (kind == kDvrEnd) {
      const RC_DVR_INFO* d = nullptr;
      for (const RC_DVR_INFO& r : s.dvr)
        if (dvr_name == r.name) d = &r;
      EXPECT_NE(d, nullptr) << show(text);
      for (int c = 0; d && c < DVR_MAX_CAMERAS; ++c)
        EXPECT_EQ(d->camera_name[c], c < names ? cams[c] : "") << c << show(text);
      EXPECT_EQ(d ? d->username : "", user) << show(text);
      EXPECT_EQ(d ? d->password : "", password) << show(text);
    }
    // One save, chosen at random, as the page or form would make it from this load.
    SetupSnapshot want = s;
    std::string saved;
    int edited_dvr = -1;
    const size_t save = pick(8);
    SCOPED_TRACE("save " + std::to_string(save));
    switch (save) {
      case 0: {
        const SystemPageData p = system_page_of(s);
        if (!check_system_page(p)) saved = compose_system_save(p, s);
        break;
      }
      case 1: {
        const RC_EMAIL_INFO& m = s.mail;
        EmailPageData p{m.from,           m.receipient, m.cc,       m.bcc,
                        m.subject,        m.inline_msg, m.replyto,  m.smtpserver,
                        m.domain,         m.username,   m.password, std::to_string(m.delay),
                        m.attachment != 0};
        if (!check_email_page(p)) saved = compose_email_save(p, s);
        break;
      }
      case 2: {
        if (s.dvr.empty()) break;
        edited_dvr = static_cast<int>(pick(s.dvr.size()));
        const RC_DVR_INFO& d = s.dvr[static_cast<size_t>(edited_dvr)];
        DvrFormData f;
        f.edit = true;
        f.old_name = f.name = d.name;
        f.model_row = dvr_model_row(d.model);
        f.mode_row = std::max(dvr_mode_row(d.host_type), 0);
        f.address = d.ipaddress;
        f.user = d.username;
        f.password = d.password;
        f.video_port = std::to_string(d.port[DVR_PORT_VIDEO]);
        f.location = d.location;
        f.manager = d.manager;
        f.tel = d.tel_no;
        f.police = d.police_no;
        f.fire = d.fire_dept_no;
        init_camera_name_table();
        load_dvr_camera_names(d, f.model_row);
        if (!check_dvr_form(f, s)) saved = compose_dvr_edit(f, s, kDvrCommentLine);
        break;
      }
      case 3: {
        if (s.dvr.empty()) break;
        const size_t gone = pick(s.dvr.size());
        bool member = false;  // the page refuses to delete a group's member
        for (const SetupGroup& g : s.group)
          for (const std::string& m : g.member) member = member || m == s.dvr[gone].name;
        if (member) break;
        want.dvr.erase(want.dvr.begin() + static_cast<long>(gone));
        saved = compose_dvr_delete(all_but(s.dvr.size(), gone), s, kDvrCommentLine);
        break;
      }
      case 4:
      case 5: {
        if (s.group.empty()) break;
        const size_t g = pick(s.group.size());
        if (pick(2)) {
          GroupFormData f{true, s.group[g].name, s.group[g].name,
                          group_rows_from_masks(s.group[g])};
          if (!check_group_form(f, s)) saved = compose_group_edit(f, s);
        } else {
          want.group.erase(want.group.begin() + static_cast<long>(g));
          saved = compose_group_delete(all_but(s.group.size(), g), s);
        }
        break;
      }
      default: {
        if (s.user.empty()) break;
        const size_t k = pick(s.user.size());
        const RC_USER_INFO& u = s.user[k];
        if (pick(2)) {
          UserFormData f;
          f.edit = true;
          f.old_id = f.id = u.user;
          f.level = user_form_level(u);
          f.fullname = u.fullname;
          f.password = f.confirm = u.password;
          f.email = u.note;
          f.rights = u.rights_mask1 & kAllRights;
          if (!check_user_form(f, s)) saved = compose_user_edit(f, s);
        } else if (!is_privileged_account(u.user)) {
          want.user.erase(want.user.begin() + static_cast<long>(k));
          saved = compose_user_delete(all_but(s.user.size(), k), s);
        }
        break;
      }
    }
    if (saved.empty()) continue;  // the form refused: nothing written
    // What save_setup_cfg does, without its flush to disk.
    write("setup.cfg", saved);
    ASSERT_EQ(reload_setup_cfg(), 0);
    SetupSnapshot again = take_setup_snapshot();
    // What the DVR form fixes, in every DVR of the edited name: ports but the video port,
    // channel count, model and host type it writes, camera names past the model's cameras or
    // empty in the file.
    for (size_t e = 0; edited_dvr >= 0 && e < s.dvr.size(); ++e) {
      if (strcmp(s.dvr[e].name, s.dvr[static_cast<size_t>(edited_dvr)].name) != 0) continue;
      for (SetupSnapshot* t : {&want, &again}) {
        RC_DVR_INFO& d = t->dvr[e];
        const RC_DVR_INFO& was = s.dvr[e];
        const int row = dvr_model_row(was.model);
        for (int p = 0; p < DVR_NUM_PORTS; ++p)
          if (p != DVR_PORT_VIDEO) d.port[p] = 0;
        d.num_video = 0;
        if (strcmp(was.model, kDvrModelRows[row].written) != 0) d.model[0] = '\0';
        if (dvr_mode_row(was.host_type) < 0) d.host_type[0] = '\0';
        for (int c = 0; c < DVR_MAX_CAMERAS; ++c)
          if (c >= kDvrModelRows[row].cameras || !was.camera_name[c][0]) d.camera_name[c][0] = '\0';
      }
    }
    EXPECT_EQ(lost(values_of(want), values_of(again)), std::vector<std::string>{})
        << show(text + "\n----\n" + saved);
    // The save writes every record the load read, each count as the records after it, and
    // the records past a count stay past it.
    const FormatRecords out = format_records(read("setup.cfg"));
    const FormatRecords kept = records_of(want);
    const std::pair<const FormatSection*, const FormatSection*> sections[] = {
        {&out.dvr, &kept.dvr}, {&out.user, &kept.user}};
    for (const auto& [o, k] : sections) {
      EXPECT_EQ(o->names, k->names) << show(text + "\n----\n" + saved);
      EXPECT_EQ(o->count, static_cast<int>(k->names.size()));
    }
    // A header the store does not read, passed over among the records, is written after
    // them, where it ends the section: lines past the count then stand under it, kept but
    // no longer records.
    const bool header_moved = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      std::string h;
      return format_header(l, &h) && !format_known(h);
    });
    for (const auto& [o, f] :
         {std::pair{out.dvr.past, format.dvr.past}, std::pair{out.user.past, format.user.past}}) {
      if (header_moved) {
        EXPECT_LE(o, f) << show(text + "\n----\n" + saved);
      } else {
        EXPECT_EQ(o, f) << show(text + "\n----\n" + saved);
      }
    }
    EXPECT_EQ(out.group.size(), kept.group.size());
    for (size_t g = 0; g < out.group.size() && g < kept.group.size(); ++g)
      EXPECT_EQ(out.group[g].names, kept.group[g].names) << g << show(text + "\n----\n" + saved);
    const std::string file = "\n" + read("setup.cfg");
    if (!inserted.empty()) {
      EXPECT_NE(file.find("\n" + inserted + "\n"), std::string::npos)
          << show(text + "\n----\n" + saved);
      // A line that stood in a group stays in that group while the group stays.
      const std::string& group = format.group_of_line[i];
      bool stays = false;
      for (const SetupGroup& g : want.group) stays = stays || (!group.empty() && g.name == group);
      const std::vector<std::string> saved_lines = lines_of(file.substr(1));
      const auto at = std::find(saved_lines.begin(), saved_lines.end(), inserted);
      const bool once = std::count(lines.begin(), lines.end(), inserted) == 1;
      if (stays && once && at != saved_lines.end()) {
        EXPECT_EQ(out.group_of_line[static_cast<size_t>(at - saved_lines.begin())], group)
            << show(text + "\n----\n" + saved);
      }
    }
    if (faults() != failures_before) ++failed[kind];
  }
  for (int k = 0; k < kKinds; ++k)
    printf("%s: %d of %d edits broke the rule\n", kind_name[k], failed[k], tried[k]);
}

TEST_F(SetupWriter, a_failed_save_leaves_setup_cfg_byte_for_byte_and_no_temporary_file) {
  load(fixture_setup_cfg("\r\n"));
  const std::string before = read("setup.cfg");
  chmod("setup.cfg", 0640);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string why;
  int rc = save_setup_cfg(compose_setup_cfg(take_setup_snapshot()), &why);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(rc, -2);
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(read("setup.cfg"), before);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 2);  // setup.cfg and english.txt

  ASSERT_EQ(save_setup_cfg(compose_setup_cfg(take_setup_snapshot())), 0);
  struct stat st {};
  stat("setup.cfg", &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the old file's mode";
  std::filesystem::remove("setup.cfg");
  ASSERT_EQ(save_setup_cfg(compose_setup_cfg(take_setup_snapshot())), 0);
  stat("setup.cfg", &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new file holds passwords";
}

TEST_F(SetupWriter,
       a_save_writes_through_a_link_keeps_mode_and_owner_and_refuses_a_read_only_file) {
  load(fixture_setup_cfg());
  const std::string text = compose_setup_cfg(take_setup_snapshot());
  std::filesystem::create_directory(dir_ / "real");
  std::filesystem::rename(dir_ / "setup.cfg", dir_ / "real" / "setup.cfg");
  std::filesystem::create_symlink("real/setup.cfg", dir_ / "setup.cfg");
  ASSERT_EQ(chmod("real/setup.cfg", 0640), 0);
  const bool root = geteuid() == 0;  // only root can give the file another owner
  if (root) { ASSERT_EQ(chown("real/setup.cfg", 4321, 4322), 0); }
  ASSERT_EQ(save_setup_cfg(text), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "setup.cfg"));
  EXPECT_EQ(read("real/setup.cfg"), text);
  struct stat st {};
  ASSERT_EQ(stat("real/setup.cfg", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  if (root) { EXPECT_EQ(std::make_pair(st.st_uid, st.st_gid), std::make_pair(4321u, 4322u)); }

  ASSERT_EQ(chmod("real/setup.cfg", 0444), 0);
  std::string why;
  EXPECT_EQ(save_setup_cfg(text + "\n", &why), -1);
  EXPECT_NE(why.find(strerror(EACCES)), std::string::npos) << why;
  EXPECT_EQ(read("real/setup.cfg"), text);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "setup.cfg"));
}

TEST_F(SetupWriter, nothing_is_saved_from_the_tables_of_a_load_that_failed) {
  load(fixture_setup_cfg());
  std::string broken = fixture_setup_cfg();
  broken.replace(broken.find("[DVR]"), 5, "[DVX]");
  write("setup.cfg", broken);
  EXPECT_LT(reload_setup_cfg(), 0);
  EXPECT_EQ(save_setup_cfg(compose_setup_cfg(take_setup_snapshot())), -5);
  EXPECT_EQ(read("setup.cfg"), broken);
}

TEST_F(SetupWriter, memory_stays_flat_over_hundreds_of_saves) {
  load(fixture_setup_cfg());
  for (int i = 0; i < 20; ++i) save_setup_cfg(compose_setup_cfg(take_setup_snapshot()));
  const size_t before = heap_bytes();
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(save_setup_cfg(compose_setup_cfg(take_setup_snapshot())), 0);
  // A kept generation of this file alone is some 20 KB: 300 of them would be megabytes.
  EXPECT_LT(heap_bytes(), before + 256 * 1024);
}

// A [DVR] line as the format reads it: its 17 fields from the name to the fire department
// number, then the rest (camera names, user, and the password, which may hold a comma).
std::vector<std::string> dvr_fields(const std::string& line) {
  std::vector<std::string> f;
  size_t at = 0;
  auto take = [&](const char* skip, const char* stop) {
    at = std::min(line.find_first_not_of(skip, at), line.size());
    f.push_back(line.substr(at, std::min(line.find_first_of(stop, at), line.size()) - at));
    at += f.back().size();
  };
  take("", "\t=");
  for (int k = 0; k < 9; ++k) take(k ? "\t," : "\t=", "\t,");  // model, address, 7 ports
  take("\t,", ",");                                            // host type
  take("\t,", "\t,\"");                                        // channel count
  for (int k = 0; k < 5; ++k) take(k == 1 ? "\t ,\"" : "\t,\"", "\"");
  take("\t,\"", "");
  return f;
}

// The DVR form filled from each stored DVR line read whole (fixture, demo file, corpus): OK
// with nothing typed writes every [DVR] line's fields as the file held them, one typed field
// changes that field alone, and saves of every kind keep the two comment lines once.
TEST_F(SetupWriter, a_dvr_form_edit_changes_only_the_typed_field_and_the_comments_stay_once) {
  std::vector<std::string> bases = stored_files();
  auto dvr_lines = [](const std::string& text) {  // of the first [DVR] section
    std::vector<std::vector<std::string>> out;
    const std::vector<std::string> l = lines_of(text);
    for (size_t k = std::find(l.begin(), l.end(), "[DVR]") - l.begin() + 2;
         k < l.size() && !setup_line_header(l[k].c_str(), nullptr); ++k)
      out.push_back(dvr_fields(l[k]));
    return out;
  };
  auto fill = [](const SetupSnapshot& s, size_t i) {  // as the edit form fills itself
    const RC_DVR_INFO& d = s.dvr[i];
    init_camera_name_table();
    load_dvr_camera_names(d, dvr_edit_model_row(s, i));
    // clang-format off
    return DvrFormData{true, d.name, dvr_edit_model_row(s, i), std::max(dvr_mode_row(d.host_type), 0),
        d.name, d.ipaddress, d.username, d.password, std::to_string(d.port[DVR_PORT_VIDEO]),
        d.location, d.manager, d.tel_no, d.police_no, d.fire_dept_no};
    // clang-format on
  };
  auto lines_with = [](const std::string& text, const char* part) {
    const std::vector<std::string> l = lines_of(text);
    return std::count_if(l.begin(), l.end(), [&](auto& x) { return x.find(part) != x.npos; });
  };
  const std::string comment = get_label_text("txt_DVR_WRITE_FORMAT");
  const char* text[] = {"",    "#1 Lobby", "10.9.8.7", "02201",     "Roof",    "Kim",
                        "555", "110",      "118",      "Typed cam", "newuser", "pw9876"};
  const int index[] = {0, 0, 2, 4, 12, 13, 14, 15, 16, 17, 17, 17};  // in dvr_fields
  int edits = 0;
  for (const std::string& base : bases) {
    free_setup_info();
    write("setup.cfg", base);
    if (reload_setup_cfg() != 0) continue;
    ASSERT_EQ(save_setup_cfg(compose_setup_cfg(take_setup_snapshot())), 0);
    const std::string before = read("setup.cfg");
    const SetupSnapshot s = take_setup_snapshot();
    for (size_t i = 0; i < s.dvr.size(); ++i) {
      const RC_DVR_INFO& d = s.dvr[i];
      for (int typed = 0; typed < 12 && s.dvr_damaged_line[i].empty(); ++typed) {
        SCOPED_TRACE(std::string(d.name) + ", typed field " + std::to_string(typed));
        if ((typed == 9 && !d.camera_name[0][0]) || (typed >= 10 && !d.password[0])) continue;
        DvrFormData f = fill(s, i);
        std::string* const field[] = {nullptr,     &f.name,    &f.address, &f.video_port,
                                      &f.location, &f.manager, &f.tel,     &f.police,
                                      &f.fire,     nullptr,    &f.user,    &f.password};
        if (field[typed]) *field[typed] = text[typed];
        if (typed == 9) strcpy(camera_name_table[f.model_row][0], text[typed]);
        if (check_dvr_form(f, s)) continue;  // refused: nothing written
        ++edits;
        std::vector<std::vector<std::string>> want = dvr_lines(before);
        for (std::vector<std::string>& w : want) {
          if (!typed || w[0] != d.name) continue;
          std::string& t = w[static_cast<size_t>(index[typed])];
          const size_t pw = t.size() - enc(d.password).size();  // the rest ends ",user,pw"
          if (typed < 9) t = text[typed];
          if (typed == 9) t.replace(0, t.find_first_of("\t,"), text[typed]);
          if (typed == 10) t.replace(pw - 1 - strlen(d.username), strlen(d.username), text[10]);
          if (typed == 11) t.replace(pw, std::string::npos, enc(text[11]));
        }
        const std::string saved = compose_dvr_edit(f, s, comment.c_str());
        EXPECT_EQ(dvr_lines(saved), want) << before << "----\n" << saved;
      }
      // The last camera the form offers named, past the names the line may hold: taken, the
      // names before it read back as stored and the empty slots between get names.
      if (!s.dvr_damaged_line[i].empty() || check_dvr_form(fill(s, i), s)) continue;
      DvrFormData f = fill(s, i);
      const int last = dvr_model_cameras(f.model_row, d.num_video) - 1;
      strcpy(camera_name_table[f.model_row][last], "Far cam");
      EXPECT_EQ(check_dvr_form(f, s), std::nullopt) << d.name << "\n" << before;
      RC_DVR_INFO back{};
      const std::string line = dvr_form_line(f, &d);
      parse_dvr_line(line.c_str(), back, 1);
      for (int c = 0; c < last; ++c) {
        if (d.camera_name[c][0]) {
          EXPECT_STREQ(back.camera_name[c], d.camera_name[c]) << c << "\n" << line;
        } else {
          EXPECT_NE(back.camera_name[c][0], '\0') << c << "\n" << line;
        }
      }
      EXPECT_STREQ(back.camera_name[last], "Far cam") << line;
    }
    for (int save = 0; save < 9 && !s.dvr.empty(); ++save) {
      const SetupSnapshot now = take_setup_snapshot();
      std::vector<int> all(now.dvr.size());
      for (size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int>(k);
      ASSERT_EQ(
          save_setup_cfg(save % 3 == 0   ? compose_setup_cfg(now)
                         : save % 3 == 1 ? compose_dvr_delete(all, now, comment.c_str())
                                         : compose_dvr_edit(fill(now, 0), now, comment.c_str())),
          0);
    }
    for (const char* line : {"#dvr_name=", "#no blank spaces"})
      EXPECT_EQ(lines_with(read("setup.cfg"), line), lines_with(before, line)) << line << before;
  }
  EXPECT_GT(edits, 500);
}

}  // namespace
