// The 'I' receive thread against the simulated 'I' DVR: login, pictures in the rings with
// their PICTURE_HEADER, channel changes, the playback commands, and the faults after which
// the link is made again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "client/links/pic_receiver.h"
#include "peers/idvr/idvr_peer.h"
#include "platform/net/net.h"
#include "tests/client/links/link_harness.h"

namespace {

idvr::PeerConfig peer_config() {
  idvr::PeerConfig c;
  c.channels = 4;
  c.width = 176;
  c.height = 144;
  c.clip_frames = 20;
  c.gop = 10;
  return c;
}

// Sets the playback and control ports before start_entry so the receive entry sees them when it
// starts on the DVR's live port.
void start_i(LinkHarness& h, const idvr::IdvrPeer& peer) {
  h.rx->protocol = 'I';
  h.rx->pb_port = peer.pb_port();
  h.rx->ctrl_port = peer.ctrl_port();
  h.start_entry(recv_data, peer.live_port());
}

// Every record is a picture of the DVR's clip in order per channel, with its header.
void expect_clip_pictures(const std::vector<RingRecord>& recs, const idvr::IdvrPeer& peer,
                          int receiver, int scale) {
  // Counts pictures per channel. The ASSERT_LT on the channel comes before each use, so indexing
  // into 16 slots stays in range.
  std::vector<int> seen(16, 0);
  for (const RingRecord& r : recs) {
    ASSERT_EQ('I', r.rh.protocol);
    ASSERT_EQ('Y', r.rh.media);
    PICTURE_HEADER ph = decode_picture_header(r.body.data());
    ASSERT_LT(ph.channel, 4);
    EXPECT_EQ(receiver, ph.receiver);
    EXPECT_EQ(scale, ph.scale);
    EXPECT_EQ(176, ph.hsize);
    EXPECT_EQ(144, ph.vsize);
    // The running count per channel is the picture's position in the DVR's clip. For example, the
    // third picture seen on channel 1 is compared with clip frame 2, and its seq_cnt must be 2 %
    // 10 = 2 because the group length is 10.
    const int i = seen[ph.channel]++;
    // Key frames of the clip must carry vop_type 0 and all others 1.
    EXPECT_EQ(peer.clip_key(ph.channel, i) ? 0 : 1, ph.vop_type);
    EXPECT_EQ(uint16_t(i % 10), ph.seq_cnt);
    // The stamp only has to fall within 300 seconds of the DVR wall clock, which leaves room for
    // the test's own run time.
    EXPECT_LT(std::llabs(int64_t(ph.sec) - dvr_wall_seconds()), 300) << "stamped today";
    const std::vector<uint8_t>& sent = peer.clip_frame(ph.channel, i);
    // The body holds the PICTURE_HEADER followed by exactly ph.size bytes, which must equal the
    // frame the DVR sent.
    ASSERT_EQ(sent.size(), ph.size);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), r.body.begin() + PICTURE_HEADER_SIZE));
  }
}

TEST(IdvrLink, login_then_pictures_with_their_headers_and_receiver_index) {
  // Runs twice. The interlaced DVR also repeats the login answer before every picture, and its
  // pictures must carry scale 9 instead of 2.
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced);
    idvr::PeerConfig cfg = peer_config();
    cfg.interlaced = interlaced;
    // The second DVR answers the login again before every picture: still one login event.
    cfg.login_every = interlaced ? 1 : 0;
    idvr::IdvrPeer peer(cfg);
    ASSERT_TRUE(peer.start());
    // Stdout is read only after the harness scope closes, so the receiver has stopped and logged
    // out before the text is checked.
    testing::internal::CaptureStdout();
    std::vector<RingRecord> recs;
    {
      LinkHarness h;
      h.rx->index = 2;
      start_i(h, peer);
      ASSERT_TRUE(h.take_until(40, 10000, &recs));
      // Exactly one UE_LOGGED_IN event is expected, even when the login answer is repeated before
      // each picture.
      EXPECT_EQ(1u, h.events(UE_LOGGED_IN, 2, 300).size());
      EXPECT_EQ(RX_RECEIVING, h.rx->status.load());
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ctrl_pid = 4242"), std::string::npos);
    // The login password must never appear in the printed output, even though ctrl_pid does.
    EXPECT_EQ(std::string::npos, out.find("secret"));
    idvr::Record login;
    // The first kind 1 record is the login: sub 1, user name at byte 16 and password at byte 24.
    // The second, sent when the harness stops, is the logout with sub 2.
    ASSERT_TRUE(peer.wait_record(1, 0, 1000, &login));
    EXPECT_EQ(1u, login.sub);
    EXPECT_EQ("admin", std::string(reinterpret_cast<const char*>(login.bytes.data() + 16)));
    EXPECT_EQ("secret", std::string(reinterpret_cast<const char*>(login.bytes.data() + 24)));
    EXPECT_TRUE(peer.wait_record(1, 1, 2000, &login));  // the logout
    EXPECT_EQ(2u, login.sub);
    expect_clip_pictures(recs, peer, 2, interlaced ? 9 : 2);
    // A single connection shows that repeated login answers did not make the receiver reconnect.
    EXPECT_EQ(1, peer.connections());
  }
}

TEST(IdvrLink, channel_change_goes_after_login_and_again_when_the_shown_mask_changes) {
  {
    idvr::IdvrPeer peer(peer_config());
    ASSERT_TRUE(peer.start());
    LinkHarness h;
    start_i(h, peer);
    idvr::Record change;
    // The first channel change must carry the full mask 0xF for the four channels at byte 16, and
    // zero at byte 20.
    ASSERT_TRUE(peer.wait_record(5, 0, 5000, &change));
    EXPECT_EQ(0xFu, get_le32(change.bytes.data() + 16));
    EXPECT_EQ(0u, get_le32(change.bytes.data() + 20));
    const auto recs = peer.records();
    ASSERT_GE(recs.size(), 2u);
    EXPECT_EQ(1u, recs[0].kind);  // the login came first
    // Changing shown_mask while the link runs must produce a second channel change carrying the
    // new mask 0x3.
    h.rx->shown_mask = 0x3;
    ASSERT_TRUE(peer.wait_record(5, 1, 5000, &change));
    EXPECT_EQ(0x3u, get_le32(change.bytes.data() + 16));
    // Waits long enough that a third channel change would have arrived if the receiver resent an
    // unchanged mask.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(peer.wait_record(5, 2, 0));  // nothing changed: nothing sent
  }

  // A DVR that closes without kind 1: no channel change, a new attempt 500 ms later.
  idvr::PeerConfig cfg = peer_config();
  cfg.refuse = true;
  idvr::IdvrPeer refusing(cfg);
  ASSERT_TRUE(refusing.start());
  LinkHarness r;
  start_i(r, refusing);
  ASSERT_TRUE(refusing.wait_record(1, 0, 5000));
  const auto t0 = std::chrono::steady_clock::now();
  // Reaching three connections at 500 ms intervals needs at least two gaps, hence the 900 ms floor
  // with a little slack.
  ASSERT_TRUE(LinkHarness::wait_for([&] { return refusing.connections() >= 3; }, 5000));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  // Since the login was never acknowledged, no channel change is sent and no login event is
  // raised.
  EXPECT_FALSE(refusing.wait_record(5, 0, 0));
  EXPECT_EQ(0u, r.events(UE_LOGGED_IN, 1, 10).size());
}

TEST(IdvrLink, playback_sends_its_three_commands_in_order_and_drops_the_extra_blocks) {
  idvr::PeerConfig cfg = peer_config();
  // Each playback block is followed by extra bytes, so the receiver must discard them across
  // several reads without losing the next record.
  cfg.extra_block = 3000;  // more than one read of the record loop
  idvr::IdvrPeer peer(cfg);
  ASSERT_TRUE(peer.start());
  LinkHarness h;
  std::snprintf(h.rx->file_name, sizeof h.rx->file_name, "2024-03-05_10.mp4");
  h.rx->position = 17;
  h.rx->op_mode = 2;
  start_i(h, peer);
  // With a file name and position set, the receiver must send three playback commands.
  ASSERT_TRUE(peer.wait_commands(3, 10000));
  std::vector<RingRecord> recs;
  ASSERT_TRUE(h.take_until(20, 10000, &recs));
  expect_clip_pictures(recs, peer, 0, 2);
  const auto c = peer.commands();
  ASSERT_EQ(3u, c.size());
  for (const auto& cmd : c) EXPECT_TRUE(cmd.prefixed) << cmd.text;
  // The first command carries the control id 4242 that the DVR returned; the second names the file
  // and the third seeks to the position.
  EXPECT_EQ("msgqtype\n4242", c[0].text);
  EXPECT_EQ("requestfile2024-03-05_10.mp4", c[1].text);
  EXPECT_EQ("seek17", c[2].text);
  // The file request must wait at least about 500 ms after the first command.
  EXPECT_GE(c[1].at_ms - c[0].at_ms, 490);
  // The seek goes out only after at least one picture has arrived.
  EXPECT_GE(c[2].pictures_before, 1);
  EXPECT_EQ(1, peer.connections());
}

TEST(IdvrLink, each_fault_ends_only_its_attempt_and_pictures_flow_again) {
  // Each case makes the DVR misbehave after its fifth picture and names the text the receiver must
  // print for that fault.
  const struct {
    const char* name;
    idvr::Oversize oversize;
    int drop_after;
    bool playback;
    const char* line;
  } cases[] = {
      {"frame", idvr::Oversize::Frame, 0, false, "MP4 data size exceeds maximum: 262145/262144."},
      {"drop", idvr::Oversize::Drop, 0, false, "data block of 49 bytes exceeds 48."},
      {"extra", idvr::Oversize::Extra, 0, true, "playback block of"},
      {"cut", idvr::Oversize::None, 6, false, "Error receiving data from socket."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    idvr::PeerConfig cfg = peer_config();
    cfg.oversize = c.oversize;
    cfg.oversize_after = 5;
    cfg.drop_after = c.drop_after;
    idvr::IdvrPeer peer(cfg);
    ASSERT_TRUE(peer.start());
    testing::internal::CaptureStdout();
    {
      LinkHarness h;
      if (c.playback) std::snprintf(h.rx->file_name, sizeof h.rx->file_name, "f.mp4");
      start_i(h, peer);
      // A second connection shows the fault ended the first attempt and a new one was made.
      ASSERT_TRUE(LinkHarness::wait_for([&] { return peer.connections() >= 2; }, 10000));
      std::vector<RingRecord> recs;
      EXPECT_TRUE(h.take_until(8, 10000, &recs));
      for (const RingRecord& r : recs)
        ASSERT_LE(decode_picture_header(r.body.data()).size, PIC_MAX_FRAME);
      // Besides the printed line, the fault must reach the user as at least one receiver notice.
      EXPECT_GE(h.events(UE_RECEIVER_NOTICE, 1, 2000).size(), 1u);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.line), std::string::npos);
  }
}

TEST(IdvrLink, unknown_kinds_print_a_bounded_text_and_keep_the_connection) {
  idvr::PeerConfig cfg = peer_config();
  // Every third record from the DVR is of no known kind, mixed in with the clip pictures.
  cfg.unknown_every = 3;
  idvr::IdvrPeer peer(cfg);
  ASSERT_TRUE(peer.start());
  testing::internal::CaptureStdout();
  {
    LinkHarness h;
    start_i(h, peer);
    std::vector<RingRecord> recs;
    ASSERT_TRUE(h.take_until(20, 10000, &recs));
    expect_clip_pictures(recs, peer, 0, 2);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const size_t at = out.find("Unknown data received: ");
  ASSERT_NE(at, std::string::npos);
  // Cuts the line from the tag to its newline. Its length shows the printed text is the tag plus
  // exactly PIC_RECORD_SIZE bytes of the record.
  const std::string line = out.substr(at, out.find('\n', at) - at);
  EXPECT_EQ(std::string("Unknown data received: ").size() + PIC_RECORD_SIZE, line.size());
  EXPECT_NE(line.find("GARBAGE.."), std::string::npos);
  EXPECT_EQ(1, peer.connections());
}

// A DVR that sends records of no known kind without end, thousands a second: one line a second
// at most, each with the count of those held back since the one before; the connection's
// end tells the rest.
TEST(IdvrLink, endless_unknown_records_print_one_line_a_second_with_the_count) {
  // Supplies the time the print limit sees. Advancing now by 1000 between the two batches moves it
  // into a new second.
  LineClock clock;
  uint16_t port = 0;
  int lfd = net_listen_loopback(0, &port);
  ASSERT_GE(lfd, 0);
  testing::internal::CaptureStdout();
  {
    LinkHarness h;
    h.rx->protocol = 'I';
    h.start_entry(recv_data, port);
    int cfd = net_accept(lfd, 5000);
    ASSERT_GE(cfd, 0);
    // n junk records, then a picture: once it is in the ring, every record before it was read.
    auto junk_then_picture = [&](int n) {
      // Writes n records filled with 'J', then one picture. Once that picture is in the ring,
      // every junk record before it has been read.
      std::vector<uint8_t> bytes(size_t(n) * PIC_RECORD_SIZE, 'J');
      const std::vector<uint8_t> pic =
          idvr::video_record(100, true, 0, 0, 176, 144, false, 15, 0, 5, 0);
      bytes.insert(bytes.end(), pic.begin(), pic.end());
      bytes.resize(bytes.size() + 100, 0x22);
      // net_send may send only part of the buffer, so the loop repeats until every byte is out.
      for (size_t at = 0; at < bytes.size();) {
        const long k = net_send(cfd, bytes.data() + at, bytes.size() - at);
        ASSERT_GT(k, 0);
        at += size_t(k);
      }
      std::vector<RingRecord> recs;
      ASSERT_TRUE(h.take_until(1, 20000, &recs));
    };
    // With 3000 junk records, only the first prints at once and the other 2999 are held back.
    // After the clock moves a second, the next batch's line reports those 2999, and the end of the
    // connection prints the last line for the rest.
    ASSERT_NO_FATAL_FAILURE(junk_then_picture(3000));
    clock.now += 1000;
    ASSERT_NO_FATAL_FAILURE(junk_then_picture(10));
    h.stop();
    net_close(cfd);
  }
  net_close(lfd);
  const std::vector<std::string> lines =
      lines_from(testing::internal::GetCapturedStdout(), "Unknown data received: ");
  const std::string junk(PIC_RECORD_SIZE, 'J');
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("Unknown data received: " + junk, lines[0]);
  EXPECT_EQ("Unknown data received: " + junk + " (2999 more like it since the last such line)",
            lines[1]);
  EXPECT_EQ("Unknown data received: " + junk + " (8 more like it since the last such line)",
            lines[2]);
}

TEST(IdvrLink, stalled_dvr_lets_go_within_half_a_second) {
  idvr::PeerConfig cfg = peer_config();
  cfg.stall = true;
  idvr::IdvrPeer peer(cfg);
  ASSERT_TRUE(peer.start());
  LinkHarness h;
  // The DVR sends nothing after the login, and the stop must still finish within half a second
  // despite sock_timeout being 30.
  h.rx->sock_timeout = 30;
  start_i(h, peer);
  ASSERT_TRUE(peer.wait_record(1, 0, 5000));
  h.expect_quick_stop();
}

TEST(IdvrPictures, size_limit_interval_vop_type_and_selection_are_checked) {
  LinkHarness h;
  std::vector<uint8_t> data(0x40001, 0x22);
  // Builds a video record, overwrites the vop type at byte 16, and drops the first 12 bytes. The
  // result is what recv_picture_frame takes as its header.
  auto wire = [](uint32_t size, uint32_t channel, uint32_t interval, uint32_t vop) {
    std::vector<uint8_t> r =
        idvr::video_record(size, vop == 0, 0, int(channel), 176, 144, false, interval, 0, 5, 0);
    put_le32(r.data() + 16, vop);
    return std::vector<uint8_t>(r.begin() + 12, r.end());
  };
  // Moves the clock a second per line, so the print limit holds back none of the faults below.
  LineClock each_a_second_later(true);  // each fault gets its line
  testing::internal::CaptureStdout();
  // 0x40000 (262144) is the largest accepted size; one byte more is refused with the
  // "262145/262144" line.
  EXPECT_EQ(0, recv_picture_frame(wire(0x40000, 1, 30, 0).data(), data.data(), h.rx));
  EXPECT_EQ(-1, recv_picture_frame(wire(0x40001, 1, 30, 0).data(), data.data(), h.rx));
  // An interval of 31 and a vop type of 2 are each refused as invalid headers.
  EXPECT_EQ(-1, recv_picture_frame(wire(100, 1, 31, 0).data(), data.data(), h.rx));
  EXPECT_EQ(-1, recv_picture_frame(wire(100, 1, 30, 2).data(), data.data(), h.rx));
  // With only channel 0 selected, a picture on channel 1 is refused.
  h.rx->sel_vid_ch = 0x1;
  EXPECT_EQ(-1, recv_picture_frame(wire(100, 1, 30, 0).data(), data.data(), h.rx));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("MP4 data size exceeds maximum: 262145/262144."), std::string::npos);
  EXPECT_NE(out.find("Invalid header! (-4)"), std::string::npos);
  EXPECT_NE(out.find("Invalid header! (-5)"), std::string::npos);
  EXPECT_NE(out.find("received an unselected video channel."), std::string::npos);
  auto recs = h.take_all();
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ(0x40000u, decode_picture_header(recs[0].body.data()).size);
  // The ring header's size counts the PICTURE_HEADER and the frame bytes; the 12 on each side only
  // shows the full record length.
  EXPECT_EQ(12u + PICTURE_HEADER_SIZE + 0x40000, 12u + recs[0].rh.size);

  uint8_t rec[PIC_RECORD_SIZE] = {};
  // Fills the body from byte 16 to its end with 60 digits. Parsing must stop at the body's end and
  // return 0 for a value too large for an id.
  std::memset(rec + 16, '9', 60);     // digits to the end of the body: no read beyond it
  EXPECT_EQ(0, parse_ctrl_pid(rec));  // too large for an id
  // Copies four digits plus the terminating zero, so the parse ends at the string's end and yields
  // 1234.
  std::memcpy(rec + 16, "1234", 5);
  EXPECT_EQ(1234, parse_ctrl_pid(rec));
}

}  // namespace
