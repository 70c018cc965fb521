// [DVR] lines of setup.cfg: fields by position, camera names, user and password.
#include <cstring>

#include "tests/client/foundation/config_test_support.h"

using namespace cfgtest;

TEST_F(ConfigTest, empty_quoted_field_moves_later_fields_up) {
  std::string text = replace(base_text(), "\"Lobby\",\"Kim\"", "\"Lobby\",\"\",\"Kim\"");
  // The quoted fields now hold one value more than they have room for: "119" spills into
  // the first camera name and every camera name moves one place.
  text = replace(text, "\"119\",C1,", "\"119\",");
  ASSERT_EQ(load_text(text), 0);
  const RC_DVR_INFO& d = get_dvr_table()[0];
  EXPECT_STREQ(d.location, "Lobby");
  EXPECT_STREQ(d.manager, "Kim");
  EXPECT_STREQ(d.tel_no, "111");
  EXPECT_STREQ(d.police_no, "112");
  EXPECT_STREQ(d.fire_dept_no, "119");
  EXPECT_STREQ(d.camera_name[0], "C2");
}

TEST_F(ConfigTest, num_video_is_clamped_to_the_camera_slots) {
  ASSERT_EQ(load_text(replace(base_text(), "IP,4,", "IP,40,")), 0);
  EXPECT_EQ(get_dvr_table()[0].num_video, DVR_MAX_CAMERAS);
  EXPECT_EQ(get_dvr_table()[0].num_video2, DVR_MAX_CAMERAS);
  ASSERT_EQ(load_text(replace(base_text(), "IP,4,", "IP,-2,")), 0);
  EXPECT_EQ(get_dvr_table()[0].num_video, 0);
  // Past 32 bits it never wraps to a few channels.
  ASSERT_EQ(load_text(replace(base_text(), "IP,4,", "IP,4294967297,")), 0);
  EXPECT_EQ(get_dvr_table()[0].num_video, DVR_MAX_CAMERAS);
}

namespace {

// The first `count` of the base text's camera names, each after its separator.
std::string first_cams(int count) {
  std::string all = cams();
  size_t end = 0;
  for (int i = 0; i < count; ++i) end = all.find(',', end + 1);
  return all.substr(0, count < 16 ? end : all.size());
}

}  // namespace

TEST_F(ConfigTest, a_dvr_line_takes_its_user_and_password_whatever_its_encoding_and_name_count) {
  // Encodings holding ',': first ("abcdefghijkl", "gate0pass12x": 12 bytes), inside ("0pw",
  // "0p,0"), and the setup tool's 'l' for the first ','; blanks for zero bits or after it. Lines
  // with 16 names and with fewer (a hand-written line names just its channels) give the same user
  // and password; the names they hold fill the first cameras.
  const std::string front = "\"119\"" + cams() + ",viewer,&<V5C<F5T";
  const struct {
    const char* encoded;
    const char* plain;
  } passwords[] = {{",86)C9&5F9VAI:FML", "abcdefghijkl"},
                   {"l86)C9&5F9VAI:FML", "abcdefghijkl"},
                   {",9V%T93!P87-S,3)X", "gate0pass12x"},
                   {"#,'!W", "0pw"},
                   {"$,'`L,```", "0p,0"},
                   {"&<V5C<F5T", "secret"},
                   {"%861M:6X ", "admin"},
                   {"&<V5C<F5T  ", "secret"},
                   {"`", ""}};
  for (int names : {16, 15, 14, 4, 1, 0}) {
    for (const auto& pw : passwords) {
      if (names == 16 && pw.plain[0] == '\0') continue;  // the writer's "viewer," below
      const std::string line =
          "\"119\"" + first_cams(names) + "\tviewer," + std::string(pw.encoded);
      SCOPED_TRACE(line);
      ASSERT_EQ(load_text(replace(base_text(), front, line)), 0);
      const RC_DVR_INFO& d = get_dvr_table()[0];
      EXPECT_STREQ(d.username, "viewer");
      EXPECT_STREQ(d.password, pw.plain);
      for (int c = 0; c < DVR_MAX_CAMERAS; ++c)
        EXPECT_EQ(d.camera_name[c], c < names ? "C" + std::to_string(c + 1) : "") << c;
      EXPECT_STREQ(d.fire_dept_no, "119");
      EXPECT_EQ(get_damaged_dvr_line(0), nullptr);
      EXPECT_STREQ(get_dvr_table()[1].password, "op");
    }
  }
}

TEST_F(ConfigTest, a_dvr_line_with_a_camera_name_too_many_is_read_in_part) {
  // Fields go by position: one name more makes the 17th name the user. The line is kept as
  // the file holds it, like a cut one.
  const std::string front = "\"119\"" + cams() + ",viewer,&<V5C<F5T";
  for (const char* password : {"&<V5C<F5T", ",86)C9&5F9VAI:FML"}) {
    const std::string extra = "\"119\"" + cams() + ",C17,viewer," + password;
    ASSERT_EQ(load_text(replace(base_text(), front, extra)), 0);
    ASSERT_NE(get_damaged_dvr_line(0), nullptr);
    EXPECT_NE(std::string(get_damaged_dvr_line(0)).find(extra), std::string::npos);
    EXPECT_EQ(get_damaged_dvr_line(1), nullptr);
  }
  // The writer's own forms read whole: names up to the first empty one and no user, or a
  // user with an empty password.
  const std::string no_user = "\"119\"" + cams() + "\n";
  const std::string short_no_user = "\"119\"" + first_cams(3) + "\n";
  const std::string empty_password = "\"119\"" + cams() + ",viewer,\n";
  for (const std::string& line : {no_user, short_no_user, empty_password}) {
    ASSERT_EQ(load_text(replace(base_text(), front + "\n", line)), 0);
    EXPECT_EQ(get_damaged_dvr_line(0), nullptr);
  }
  EXPECT_STREQ(get_dvr_table()[0].username, "viewer");
  EXPECT_STREQ(get_dvr_table()[0].password, "");
  // Names whose last ones line up as long as an encoding but are no typed password's stay
  // names.
  const std::string names =
      "\"119\",CAM02,CAM03,CAM0MW-2606QA1406,CAM07,CAM08,AA0CM9CM10,CAM11,CA\n";
  ASSERT_EQ(load_text(replace(base_text(), front + "\n", names)), 0);
  EXPECT_STREQ(get_dvr_table()[0].username, "");
  EXPECT_STREQ(get_dvr_table()[0].camera_name[7], "CA");
}
