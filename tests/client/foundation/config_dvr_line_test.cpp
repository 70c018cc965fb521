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
}

TEST_F(ConfigTest, a_dvr_line_with_a_camera_name_too_many_or_too_few_is_read_in_part) {
  // Fields go by position: one name more makes the 17th name the user, one fewer makes the
  // password the user. Either line is kept as the file holds it, like a cut one.
  const std::string front = "\"119\"" + cams() + ",viewer,&<V5C<F5T";
  const std::string extra = "\"119\"" + cams() + ",C17,viewer,&<V5C<F5T";
  const std::string fewer = "\"119\"" + cams().substr(0, cams().rfind(',')) + ",viewer,&<V5C<F5T";
  for (const std::string& line : {extra, fewer}) {
    ASSERT_EQ(load_text(replace(base_text(), front, line)), 0);
    ASSERT_NE(get_damaged_dvr_line(0), nullptr);
    EXPECT_NE(std::string(get_damaged_dvr_line(0)).find(line), std::string::npos);
    EXPECT_EQ(get_damaged_dvr_line(1), nullptr);
  }
  // The writer's own forms read whole: no user, or a user with an empty password.
  const std::string no_user = "\"119\"" + cams() + "\n";
  const std::string empty_password = "\"119\"" + cams() + ",viewer,\n";
  for (const std::string& line : {no_user, empty_password}) {
    ASSERT_EQ(load_text(replace(base_text(), front + "\n", line)), 0);
    EXPECT_EQ(get_damaged_dvr_line(0), nullptr);
  }
  EXPECT_STREQ(get_dvr_table()[0].username, "viewer");
  EXPECT_STREQ(get_dvr_table()[0].password, "");
}
