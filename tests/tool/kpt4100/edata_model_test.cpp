// The settings record and the page values: fields at their offsets, unchanged pages leave
// every byte, values out of range and unterminated texts from a DVR, the budget table, the
// network check, the channel count bound, and the grids' mapping to the record.
#include "tool/kpt4100/edata_model.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "peers/qdvr/qdvr_peer.h"

namespace {

std::vector<uint8_t> dvr_record(int channels) {
  std::vector<uint8_t> img = qdvr::synthetic_settings(channels);
  return std::vector<uint8_t>(img.begin() + 4, img.begin() + 4 + EDATA_SIZE);
}

// For 4, 8 and 16 channels, loading every page and subpage from a synthetic record and storing
// them back must leave each byte as it was, so a store writes no field it did not load.
TEST(EdataModel, unchanged_pages_and_subpages_store_every_byte_as_loaded) {
  for (int n : {4, 8, 16}) {
    std::vector<uint8_t> ed = dvr_record(n);
    const std::vector<uint8_t> sent = ed;
    // The same channel count is given to the pages and to every later store, so the rows cover
    // exactly the cameras the record holds.
    MainPages p = blank_pages(n, true);
    load_all_values(ed.data(), &p);
    const char* error = nullptr;
    testing::internal::CaptureStdout();
    // error is only read when set, because a successful store may leave it null.
    ASSERT_EQ(0, store_all_values(p, ed.data(), &error)) << n << " " << (error ? error : "");
    testing::internal::GetCapturedStdout();
    for (int ch = 0; ch < n; ++ch) {
      // Each subpage's values loaded and stored back unchanged.
      auto again = [&](auto values, auto load, auto store) {
        load(ed.data(), ch, &values);
        store(values, ed.data(), ch, n);
      };
      again(PtzValues{}, load_ptz_values, store_ptz_values);
      again(ColorValues{}, load_color_values, store_color_values);
      again(MotionValues{}, load_motion_values, store_motion_values);
      again(SensorValues{}, load_sensor_values, store_sensor_values);
      // The cells are not initialised here, because the load fills them before the store reads
      // them.
      uint8_t cells[SCHED_CELLS];
      load_schedule_cells(ed.data(), ch, cells);
      store_schedule_cells(cells, ed.data(), ch, n);
    }
    // Comparing byte by byte names the first offset that changed, together with the channel count.
    for (size_t i = 0; i < ed.size(); ++i) ASSERT_EQ(sent[i], ed[i]) << "N " << n << " byte " << i;
  }
}

TEST(EdataModel, page_values_land_at_their_offsets) {
  std::vector<uint8_t> ed = dvr_record(16);
  MainPages p = blank_pages(16, true);
  load_all_values(ed.data(), &p);
  // These expectations are the values the synthetic 16-channel record carries; cam[3] shows the
  // name "CAM03".
  EXPECT_EQ("CAM03", p.cam[3].name);
  EXPECT_EQ("192.168.1.100", p.net.ip);
  EXPECT_EQ("2200", p.net.port);
  EXPECT_EQ(1, p.sys.screen_saver);
  p.cam[6].name = "Gate";
  p.cam[0].hide = 1;
  p.rec[2].audio = 1;
  p.rec[0].fps = 0;
  p.net.ip = "10.1.2.3";
  p.net.ip_mode = 2;
  p.net.ddns_user = "fifteen-chars-x";  // a full 15-byte name carries no terminator
  p.net.ddns_pass = "pw";
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, store_all_values(p, ed.data(), nullptr));
  // The store prints four numbers, each followed by a blank; the exact text is part of the check.
  EXPECT_EQ("255 255 255 0 ", testing::internal::GetCapturedStdout());
  // A 9-byte name field: "Gate" is followed by five zero bytes, so a shorter name clears what the
  // old name left.
  EXPECT_EQ(0, memcmp(ed.data() + 84 + 135 * 5, "Gate\0\0\0\0\0", 9));
  EXPECT_EQ(1, ed[84 + 135 * 16 + 131]);
  EXPECT_EQ(1, ed[84 + 135 * 1 + 125]);   // audio on: the camera's own index
  EXPECT_EQ(1, ed[84 + 135 * 16 + 123]);  // the all row's rate goes to record N
  // The dotted address is stored as four raw bytes, one per number, in the order typed.
  EXPECT_EQ(0, memcmp(ed.data() + 5369, "\x0A\x01\x02\x03", 4));
  // The page's ip_mode 2 is stored as the byte 3, so the page value and the record byte differ by
  // one here.
  EXPECT_EQ(3, ed[5358]);
  // The 15-byte user field is followed directly by the password at 5414 + 15, so a full user name
  // runs into "pw\0" with no zero between them.
  EXPECT_EQ(0, memcmp(ed.data() + 5414, "fifteen-chars-xpw\0", 18));
}

TEST(EdataModel, dvr_values_are_bounded_before_use) {
  // With every byte 0x41, no text field holds a terminator, and every range-checked byte is out of
  // range.
  std::vector<uint8_t> ed(EDATA_SIZE, 0x41);  // no terminator anywhere
  ed[ED_IP_MODE] = 9;
  ed[ED_DDNS_SERVER] = 7;
  ed[ED_NRESOL] = 3;
  // Asking for 20 channels gives only 17 camera rows, the all row plus the 16 cameras the record
  // holds.
  MainPages p = blank_pages(20, false);  // more channels than the record holds
  ASSERT_EQ(17u, p.cam.size());
  // These values are preset so the test can see which ones survive a record byte that is out of
  // range.
  p.net.ip_mode = 1;
  p.cam[1].hide = 1;
  testing::internal::CaptureStdout();
  // The stdout capture spans only the load, which reports the nResol byte of 3 rather than using
  // it.
  load_all_values(ed.data(), &p);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("edata->RecMan.nResol = 3"),
            std::string::npos);
  // Unterminated texts are cut at their field widths: 9 bytes for a camera name, 24 for the DDNS
  // host, 15 for the PPPoE user and 16 for its password.
  EXPECT_EQ(std::string(8, 'A') + "A", p.cam[1].name);
  EXPECT_EQ(std::string(24, 'A'), p.net.ddns_host);
  EXPECT_EQ(std::string(15, 'A'), p.net.pppoe_user);
  EXPECT_EQ(std::string(16, 'A'), p.net.pppoe_pass);
  // ip_mode 9 and hide 0x41 are out of range, so the preset page values stay; the DDNS server byte
  // 7 becomes -1 instead.
  EXPECT_EQ(1, p.net.ip_mode);
  EXPECT_EQ(-1, p.net.ddns_server);
  EXPECT_EQ(1, p.cam[1].hide);
  MotionValues m;
  m.sensitivity = 3;
  // A sensitivity byte of 0 is out of range for the motion page, so the loaded sensitivity keeps
  // its preset 3.
  ed[84 + CR_SENSITIVITY] = 0;
  load_motion_values(ed.data(), 0, &m);
  EXPECT_EQ(3, m.sensitivity);
  // No channels: no rows, nothing at "record N".
  MainPages none = blank_pages(0, true);
  EXPECT_TRUE(none.cam.empty() && none.rec.empty());
  std::vector<uint8_t> copy = ed;
  PtzValues ptz;
  // With zero channels there is no all row and no record N, so a store at channel 0 of 0 must
  // change nothing.
  store_ptz_values(ptz, ed.data(), 0, 0);
  EXPECT_EQ(copy, ed);
}

TEST(EdataModel, typed_texts_are_cut_by_bytes_within_their_fields) {
  std::vector<uint8_t> ed(EDATA_SIZE, 0x55);
  MainPages p = blank_pages(4, true);
  // Nine bytes of three 3-byte characters: the store keeps 6 bytes and zero-fills the last 3,
  // dropping the third character whole rather than splitting it.
  p.cam[1].name = "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5";  // 9 bytes: 2 whole characters fit
  ASSERT_EQ(0, store_camera_values(p, ed.data()));
  EXPECT_EQ(0, memcmp(ed.data() + 84, "\xE6\x97\xA5\xE6\x97\xA5\0\0\0", 9));
  // The byte after the 9-byte field keeps its 0x55, so the cut never writes past the field.
  EXPECT_EQ(0x55, ed[84 + 9]);
  const std::string long_host(40, 'h');
  // With its last argument true, the 24-byte field takes only 23 of the 40 characters, and the
  // byte after the field stays 0x55.
  put_edata_text(ed.data(), ED_DDNS_HOST, 24, long_host, true);
  EXPECT_EQ(std::string(23, 'h'), edata_text(ed.data(), ED_DDNS_HOST, 24));
  EXPECT_EQ(0x55, ed[ED_DDNS_HOST + 24]);
}

TEST(EdataModel, frame_rate_budget_table) {
  // n is the channel count, pal the video format byte, item the resolution list, fps the rates of
  // camera rows 1..N, want the check's return and key the error label it sets.
  struct Case {
    int n, pal, item;
    std::vector<int> fps;  // values of rows 1..N
    int want;
    const char* key;
  } cases[] = {
      {4, 0, 0, {30, 30, 30, 30}, 0, nullptr},
      {4, 0, 1, {15, 15, 15, 15}, 0, nullptr},
      {4, 0, 1, {20, 15, 15, 15}, -5, "txt_ERR_LIMIT_60FPS"},
      {4, 1, 2, {8, 8, 8, 8}, -2, "txt_ERR_LIMIT_25FPS"},
      {8, 1, 2, {8, 8, 8, 8, 8, 8, 8, 1}, -4, "txt_ERR_8CH_LIMIT_50FPS"},
      {16, 0, 0, std::vector<int>(16, 20), -8, "txt_ERR_8CH_LIMIT_240FPS"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> ed(EDATA_SIZE, 0x77);
    ed[ED_VIDEO_FORMAT] = uint8_t(c.pal);
    MainPages p = blank_pages(c.n, true);
    p.rec_list_res = c.item;
    p.rec_list_pal = c.pal;
    const FpsList& list = fps_list(c.item, c.pal);
    // Every row gets the case's resolution; the all row (row 0) keeps the list's last entry, while
    // each camera row takes the index whose value equals its rate.
    for (int row = 0; row <= c.n; ++row) {
      p.rec[size_t(row)].resolution = c.item;
      p.rec[size_t(row)].fps = list.all_count - 1;
      for (int i = 0; row > 0 && i < list.count; ++i)
        if (list.values[i] == c.fps[size_t(row - 1)]) p.rec[size_t(row)].fps = i;
    }
    const char* error = nullptr;
    // A case of 4 cameras at 20 + 15 + 15 + 15 = 65 against a 60 budget returns -5 with
    // txt_ERR_LIMIT_60FPS; the cases that stay within budget return 0 and set no error.
    EXPECT_EQ(c.want, check_frame_rate_values(p, ed.data(), &error)) << c.n << " " << c.item;
    EXPECT_STREQ(c.key, error);
    // Over budget, the rate byte keeps its 0x77; within budget, it holds the first camera's rate
    // value, e.g. 30, not its list index.
    EXPECT_EQ(c.want ? 0x77 : c.fps[0], ed[84 + CR_FPS]);  // rates stored only within budget
    // The resolution byte is written as 6 - item, even when the rates are refused.
    EXPECT_EQ(uint8_t(6 - c.item), ed[ED_NRESOL]);         // the rest of the page is stored
    if (c.want == -5) {
      std::vector<uint8_t> again(EDATA_SIZE, 0x77);
      // A full store of the same over-budget pages returns -3.
      EXPECT_EQ(-3, store_all_values(p, again.data(), &error));
    }
  }
}

TEST(EdataModel, network_page_takes_only_four_numbers_up_to_255) {
  struct Case {
    const char* ip;
    const char* port;
    const char* key;
  } cases[] = {
      {"192.168.1.7", "2200", nullptr},
      {"192.168.1", "2200", "txt_INVALID_NET_IP"},
      {"300.1.1.1", "2200", "txt_INVALID_NET_IP"},
      {"1.2.3.4.5", "2200", "txt_INVALID_NET_IP"},
      {"1..3.4", "2200", "txt_INVALID_NET_IP"},
      {"1.2.3.x", "2200", "txt_INVALID_NET_IP"},
      {"1.2.3.4", "", "txt_INVALID_PORT"},
      {"1.2.3.4", "70000", "txt_INVALID_PORT"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh record with the network page loaded, so only the address and
    // the port differ.
    std::vector<uint8_t> ed = dvr_record(4);
    const std::vector<uint8_t> before = ed;
    MainPages p = blank_pages(4, true);
    load_network_values(ed.data(), &p);
    p.net.ip = c.ip;
    p.net.port = c.port;
    const char* error = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.key ? -1 : 0, check_network_values(p, ed.data(), &error)) << c.ip;
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(c.key, error) << c.ip;
    // A refused page leaves every byte of the record as it was.
    if (c.key) { EXPECT_EQ(before, ed) << c.ip; }
  }
  // All other addresses are valid here, so the gateway alone ("1.2.3") draws txt_INVALID_GATEWAY,
  // showing that the gateway is checked as well.
  MainPages p = blank_pages(4, true);
  p.net.netmask = "255.255.0.0";
  p.net.ip = p.net.gateway = p.net.name_server = "1.2.3.4";
  p.net.gateway = "1.2.3";
  const char* error = nullptr;
  std::vector<uint8_t> ed(EDATA_SIZE);
  EXPECT_EQ(-1, check_network_values(p, ed.data(), &error));
  EXPECT_STREQ("txt_INVALID_GATEWAY", error);
}

TEST(EdataModel, all_row_subpages_write_every_camera_but_not_record_n) {
  std::vector<uint8_t> ed = dvr_record(4);
  const std::vector<uint8_t> before = ed;
  PtzValues ptz{1, 42, 3};
  // For a subpage, channel n (4 of 4) is the all row: it writes cameras 0..3 and leaves record N
  // at camera_at(4) untouched.
  store_ptz_values(ptz, ed.data(), 4, 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(1, ed[camera_at(k) + CR_PTZ_PROTOCOL]);
    EXPECT_EQ(42, ed[camera_at(k) + CR_PTZ_ADDRESS]);
    EXPECT_EQ(3, ed[camera_at(k) + CR_PTZ_SPEED]);
  }
  EXPECT_EQ(0, memcmp(before.data() + camera_at(4), ed.data() + camera_at(4), ED_CAMERA_SIZE));
  ColorValues color;
  // The three contrast bytes 80, 80 and 130 load as levels 4 and 3, while 130 matches no level, so
  // level[2] keeps its preset 1.
  ed[camera_at(0) + CR_CONTRAST] = 80;
  ed[camera_at(0) + CR_CONTRAST + 1] = 80;
  ed[camera_at(0) + CR_CONTRAST + 2] = 130;
  color.level[2] = 1;
  load_color_values(ed.data(), 0, &color);
  EXPECT_EQ(4, color.level[0]);
  EXPECT_EQ(3, color.level[1]);
  EXPECT_EQ(1, color.level[2]);
}

TEST(EdataModel, grids_map_to_words_and_schedule_bytes) {
  std::vector<uint8_t> ed(EDATA_SIZE, 0);
  // Each motion row is 4 bytes, a little-endian word whose bit 29 - c holds column c, e.g. column
  // 0 is bit 29 and column 29 is bit 0.
  uint8_t* area = ed.data() + camera_at(2) + CR_MOTION_AREA;
  // Byte 3 of row 5 holds bits 24 to 31; 0xE0 sets bits 29, 30 and 31, and only bit 29 is a
  // column.
  area[4 * 5 + 3] = 0xE0;  // row 5: bits 29 (column 0) and the two unused bits
  area[4 * 5 + 0] = 0x01;  // row 5: bit 0 (column 29)
  MotionValues m;
  load_motion_values(ed.data(), 2, &m);
  EXPECT_EQ(1, m.area[5 * 30 + 0]);
  EXPECT_EQ(1, m.area[5 * 30 + 29]);
  EXPECT_EQ(0, m.area[5 * 30 + 1]);
  m.area[0] = 1;
  m.area[5 * 30 + 29] = 0;
  // Setting row 0, column 0 makes bit 29, so byte 3 becomes 0x20; row 5 keeps its two unused bits
  // while column 29's bit 0 is cleared.
  store_motion_values(m, ed.data(), 2, 4);
  EXPECT_EQ(0x20, area[3]);
  EXPECT_EQ(0xE0, area[4 * 5 + 3]);  // unused bits kept
  EXPECT_EQ(0x00, area[4 * 5 + 0]);
  uint8_t* sched = ed.data() + schedule_at(1);
  sched[0] = 1;
  sched[1] = 2;
  sched[2] = 4;
  sched[3] = 3;  // unknown: the cell keeps what it showed
  uint8_t cells[SCHED_CELLS];
  memset(cells, 9, sizeof cells);
  // The bytes load as 1→1, 2→2 and 4→3, and the zeroed byte 4 loads as 4, while the unknown 3
  // leaves the preset 9 in cell 3.
  load_schedule_cells(ed.data(), 1, cells);
  EXPECT_EQ(1, cells[0]);
  EXPECT_EQ(2, cells[1]);
  EXPECT_EQ(3, cells[2]);
  EXPECT_EQ(9, cells[3]);
  EXPECT_EQ(4, cells[4]);
  // Storing maps cell 3 back to byte 4, and the cell still showing 9 leaves its unknown byte 3
  // untouched.
  store_schedule_cells(cells, ed.data(), 1, 4);
  EXPECT_EQ(3, sched[3]);
  EXPECT_EQ(4, sched[2]);
}

}  // namespace
