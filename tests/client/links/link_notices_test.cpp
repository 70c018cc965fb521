// The receive threads' notice queue: copies kept in order, a bounded backlog whose drops are
// counted with one line a second, boxes a peer repeats and those that answer the operator,
// the user event a notice becomes, and DVR events kept apart from it while the event worker
// runs.
#include "client/links/link_notices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "client/foundation/app_state.h"
#include "client/foundation/config/mailslot.h"
#include "client/foundation/dvr_events.h"
#include "client/foundation/user_events.h"
#include "platform/sync/test_clock.h"

TEST(LinkNotices, backlog_keeps_order_and_counts_what_it_drops_with_one_line) {
  clear_link_notices();
  const uint64_t dropped_before = link_notices_dropped();
  testing::internal::CaptureStdout();
  const int total = int(LINK_NOTICE_CAPACITY) + 44;
  int refused = 0;
  for (int i = 0; i < total; ++i) {
    EVENT_NOTICE n;
    n.time = i;  // the caller's record may change at once: the queue holds a copy
    refused += post_link_notice(UE_DVR_EVENT, &n, sizeof n, 3) != 0;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(44, refused);
  EXPECT_EQ(44u, link_notices_dropped() - dropped_before);
  EXPECT_EQ(out.find("dropping link notices"), out.rfind("dropping link notices"));
  EXPECT_NE(std::string::npos, out.find("dropping link notices"));
  LINK_NOTICE n;
  for (int i = 0; i < int(LINK_NOTICE_CAPACITY); ++i) {
    ASSERT_TRUE(take_link_notice(&n));
    EXPECT_EQ(i, static_cast<const EVENT_NOTICE*>(n.data())->time);
    EXPECT_EQ(3, n.receiver);
  }
  EXPECT_FALSE(take_link_notice(&n));
  ASSERT_EQ(0, post_link_error_box(1, "The passwordd was incorrect."));
  ASSERT_TRUE(take_link_notice(&n));
  EXPECT_EQ(LINK_ERROR_BOX, n.number);
  EXPECT_STREQ("The passwordd was incorrect.", n.text());
  SDL_Event ev = link_notice_event(n);
  EXPECT_EQ(-1, user_event_number(ev));  // no window handler takes a box as a user event
}

// A flood of link messages that fills this queue costs the main window no DVR event: those
// go to the event worker, in order, and never through here.
TEST(LinkNotices, dvr_events_bypass_a_full_queue_while_the_event_worker_runs) {
  clear_link_notices();
  auto ctx = std::make_unique<APP_CONTEXT>();
  ASSERT_EQ(0, start_event_actions(nullptr, ctx.get()));
  testing::internal::CaptureStdout();
  uint8_t comm[200] = {};
  for (size_t i = 0; i <= LINK_NOTICE_CAPACITY; ++i)
    post_link_notice(UE_LINK_COMMAND, comm, sizeof comm);
  EVENT_NOTICE n;
  std::snprintf(n.dvr_name, sizeof n.dvr_name, "DVR-1");
  for (int i = 1; i <= 3; ++i) {
    n.time = i;
    EXPECT_EQ(0, queue_dvr_event(n, 0));
  }
  ASSERT_TRUE(wait_event_actions_idle(20000));
  stop_event_actions();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(3, last_dvr_event().time);
  LINK_NOTICE taken;
  size_t count = 0;
  while (take_link_notice(&taken)) {
    EXPECT_EQ(UE_LINK_COMMAND, taken.number);
    ++count;
  }
  EXPECT_EQ(LINK_NOTICE_CAPACITY, count);
}

// A box a peer asks for again and again: one of a receiver and text at a time, the next a
// minute after the last and only once the shown one was closed, with the count held back.
TEST(LinkNotices, a_repeated_box_waits_for_its_close_and_a_minute_and_tells_the_count) {
  static std::atomic<uint32_t> now{5000};
  set_test_clock(TEST_CLOCK_RX_LINES, [] { return now.load(); });
  clear_link_notices();
  EXPECT_EQ(0, post_peer_error_box(1, "Unknown command"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(1, post_peer_error_box(1, "Unknown command"));
  EXPECT_EQ(0, post_peer_error_box(2, "Unknown command"));  // another DVR's
  EXPECT_EQ(0, post_peer_error_box(1, "Disk full.\n"));
  EXPECT_EQ(1, post_peer_error_box(1, "Disk full.\n"));
  LINK_NOTICE shown[3], n;
  for (LINK_NOTICE& s : shown) ASSERT_TRUE(take_link_notice(&s));
  EXPECT_FALSE(take_link_notice(&n));
  now += 30000;
  link_error_box_closed(shown[0]);
  link_error_box_closed(shown[2]);
  EXPECT_EQ(1, post_peer_error_box(1, "Unknown command"));  // closed, but not a minute yet
  now += 30000;
  EXPECT_EQ(0, post_peer_error_box(1, "Unknown command"));
  EXPECT_EQ(0, post_peer_error_box(1, "Disk full.\n"));
  EXPECT_EQ(1, post_peer_error_box(2, "Unknown command")) << "never closed";
  ASSERT_TRUE(take_link_notice(&n));
  EXPECT_STREQ("Unknown command (6 more like it since the last)", n.text());
  ASSERT_TRUE(take_link_notice(&n));
  EXPECT_STREQ("Disk full. (1 more like it since the last)\n", n.text());
  EXPECT_FALSE(take_link_notice(&n));
  set_test_clock(TEST_CLOCK_RX_LINES, nullptr);
  clear_link_notices();
}

// The operator's acts: each box that answers one is queued at once, whatever the minute
// bound; what the station does on its own, or a peer sends unasked, stays bounded.
TEST(LinkNotices, a_box_answering_an_act_of_the_operator_is_queued_for_each_act) {
  static std::atomic<uint32_t> now{5000};
  set_test_clock(TEST_CLOCK_RX_LINES, [] { return now.load(); });
  clear_link_notices();
  const char* refused = "The passwordd was incorrect.";
  LINK_NOTICE n;
  // Each connect: its first box; a retry of that connection waits for the minute.
  for (int connect = 0; connect < 3; ++connect) {
    link_operator_act(0, LINK_ACT_CONNECT);
    EXPECT_EQ(0, post_peer_error_box(0, refused)) << connect;
    EXPECT_EQ(1, post_peer_error_box(0, refused)) << connect;
    ASSERT_TRUE(take_link_notice(&n));
    link_error_box_closed(n);
  }
  EXPECT_STREQ("The passwordd was incorrect. (1 more like it since the last)", n.text());
  // Requests: one box each, four at most waiting, less one not sent.
  for (int i = 0; i < 6; ++i) link_operator_act(0, LINK_ACT_REQUEST);
  link_operator_act(0, LINK_ACT_UNSENT);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, post_peer_error_box(0, refused)) << i;
  EXPECT_EQ(1, post_peer_error_box(0, refused));
  // Acts that no longer wait: another receiver's, requests of an ended link, a connect that
  // logged in.
  link_operator_act(1, LINK_ACT_CONNECT);
  link_operator_act(0, LINK_ACT_REQUEST);
  link_operator_act(0, LINK_ACT_LINK_ENDED);
  EXPECT_EQ(1, post_peer_error_box(0, refused));
  link_operator_act(0, LINK_ACT_CONNECT);
  link_operator_act(0, LINK_ACT_LOGGED_IN);
  EXPECT_EQ(1, post_peer_error_box(0, refused));
  set_test_clock(TEST_CLOCK_RX_LINES, nullptr);
  clear_link_notices();
}
