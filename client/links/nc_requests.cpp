// The requests of protocol 'Q' that other threads send on a receiver's link (nc_receiver.h):
// the window thread's, bounded in time under the send lock, and the receive thread's own.
#include "client/links/nc_receiver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "client/foundation/config/utils.h"
#include "client/foundation/sock_io.h"
#include "client/links/link_notices.h"
#include "client/links/nc_receiver_internal.h"
#include "platform/net/net.h"

namespace {

// Requests of the window thread wait at most this long for the send lock, and as long again
// for the socket.
constexpr auto kRequestLockWait = std::chrono::milliseconds(1000);
constexpr int kRequestSendSeconds = 1;
constexpr const char* kNotSentBox = "The request could not be sent to the DVR.";

// Header and body of a request into pkt: the packet's length.
int build_request(int type, int mode, const uint8_t* body,
                  uint8_t (&pkt)[NC_HEADER_SIZE + NC_SEARCH_INFO_SIZE]) {
  int n = nc_request_body_size(type);
  std::memset(pkt, 0, sizeof pkt);
  NC_PACKET_HEADER h;
  h.cmd_type = uint8_t(type);
  h.cmd_mode = uint8_t(mode);
  h.packet_size = uint32_t(n);
  encode_nc_header(h, pkt);
  if (n > 0 && body) std::memcpy(pkt + NC_HEADER_SIZE, body, size_t(n));
  if (type == DVR_CMD_SSEARCH)
    std::printf("sizeof(NC_PACKET_HEADER) = %d + main_pkt_len = %d\n", int(NC_HEADER_SIZE), n);
  return int(NC_HEADER_SIZE) + n;
}

// Takes the send lock within `wait`: true when held. Tries again every millisecond rather
// than waiting in try_lock_for: libstdc++ waits for a timed_mutex on the monotonic clock
// through pthread_mutex_clocklock, which GCC 12's ThreadSanitizer does not see, and its
// report of the unlock that follows as unpaired was made with the lock still held - long
// enough under load for an operator's request to give up.
bool lock_within(std::unique_lock<std::timed_mutex>& g, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!g.try_lock()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A request of the window thread: waits for the send lock and then for the socket, each
// for a bounded time, with a status word of its own, so a stalled DVR can neither hold
// the window up for long nor end the receive loop through the receiver's status. A request
// cut off half-way would leave the DVR reading out of step: the link is then shut down and
// the receive thread makes it anew.
int send_request(RECEIVER_INFO* rx, int type, int mode, const uint8_t* body) {
  if (!rx) return -1;
  std::unique_lock<std::timed_mutex> g(rx->send_lock, std::defer_lock);
  if (!lock_within(g, kRequestLockWait)) return -1;
  int sock = rx->sock.load();
  if (sock < 0) return -2;
  uint8_t pkt[NC_HEADER_SIZE + NC_SEARCH_INFO_SIZE];
  const int len = build_request(type, mode, body, pkt);
  const uint64_t end = net_now_ms() + uint64_t(kRequestSendSeconds) * 1000;
  int sent = 0;
  while (sent < len) {
    long n = net_send(sock, pkt + sent, size_t(len - sent));
    if (n > 0) {
      sent += int(n);
      continue;
    }
    const uint64_t now = net_now_ms();
    if ((n < 0 && net_last_error() != NET_WOULDBLOCK) || now >= end || app_quit.load()) break;
    net_poll(sock, false, true, int(std::min<uint64_t>(end - now, 100)), nullptr, nullptr);
  }
  if (sent == len) return 0;
  if (sent > 0) net_shutdown(sock);
  return -1;
}

// A request the operator asked for: send_request's result. One that was not sent while the
// DVR was linked (-1) is told to the operator in a box; without a link (-2) the receiver's
// own notice already shows the DVR as not connected. A request earns its error reply a box
// of its own: noted before it goes, as the reply may come before the send returns.
int operator_request(RECEIVER_INFO* rx, int type, int mode, const uint8_t* body) {
  if (!rx) return -1;
  link_operator_act(rx->index, LINK_ACT_REQUEST);
  const int r = send_request(rx, type, mode, body);
  if (r != 0) link_operator_act(rx->index, LINK_ACT_UNSENT);
  if (r == -1) post_link_error_box(rx->index, kNotSentBox);
  return r;
}

}  // namespace

int nc_send_packet(int sock, int type, int mode, const uint8_t* body,
                   std::atomic<int32_t>* status) {
  if (sock < 0) return -1;
  uint8_t pkt[NC_HEADER_SIZE + NC_SEARCH_INFO_SIZE];
  const int len = build_request(type, mode, body, pkt);
  return send_timeout(sock, pkt, len, 10, status) > 0 ? 0 : -1;
}

int nc_send_request(RECEIVER_INFO* rx, int type, int mode, const uint8_t* body) {
  if (!rx) return -1;
  std::lock_guard<std::timed_mutex> g(rx->send_lock);
  int sock = rx->sock.load();
  if (sock < 0) return -2;
  return nc_send_packet(sock, type, mode, body, &rx->status);
}

int nc_select_channels(RECEIVER_INFO* rx) {
  uint32_t mask = selected_and_shown(rx);
  if (mask == 0) return -1;
  uint8_t body[12];
  nc_select_body(mask, num_video_of(rx), body);
  return send_request(rx, DVR_CMD_LIVE, 1, body) == 0 ? 0 : -2;
}

int nc_request_playback(RECEIVER_INFO* rx, int year, int month, int day, int channel, int hour) {
  uint8_t body[NC_SEARCH_INFO_SIZE];
  nc_code_body(20, body);
  if (operator_request(rx, DVR_CMD_PLAYBACK, 2, body) == -1) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  nc_search_body(year, month, day, channel, hour, body);
  return operator_request(rx, DVR_CMD_SSEARCH, 80, body) == -1 ? -1 : 0;
}

int nc_send_playback_command(RECEIVER_INFO* rx, int action, int speed) {
  if (!rx) return -1;
  if (rx->sock.load() < 0) return -2;
  uint8_t body[12];
  // Each step is sent only when the one before it was: the operator hears of the first
  // that was not, once.
  auto code = [&](int type, uint8_t c) {
    nc_code_body(c, body);
    return operator_request(rx, type, 2, body) == -1 ? -3 : 0;
  };
  auto play = [&](uint8_t c) {
    nc_play_body(rx->sel_vid_ch.load(), uint32_t(rx->position > 0 ? rx->position : 0), c,
                 num_video_of(rx), speed, body);
    return operator_request(rx, DVR_CMD_PLAYBACK_STREAM, 2, body) == -1 ? -3 : 0;
  };
  auto gap = [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); };
  switch (action) {
    case 69: return code(DVR_CMD_PLAYBACK, 17);
    case 75:
      if (code(DVR_CMD_PLAYBACK, 20) != 0) return -3;
      gap();
      if (play(speed >= 1 ? 18 : 23) != 0) return -3;
      gap();
      return code(DVR_CMD_PLAYBACK, 17);
    case 80:
      if (play(3) != 0) return -3;
      gap();
      return code(DVR_CMD_PLAYBACK, 17);
    case 83: return code(DVR_CMD_LEAVE, 4);
    case 85: return code(DVR_CMD_PLAYBACK, 20);
    default: return 0;
  }
}

int nc_send_ptz(RECEIVER_INFO* rx, int channel, int action, int value) {
  if (!rx) return -1;
  if (rx->sock.load() < 0) return -2;
  // clang-format off
  struct Row { uint8_t c1, c2; int value_at; const char* line; };
  static const Row kRows[25] = {
      {'3', 0, 10, "sending CMD_PTZ_NN to channel %d\n"}, {'3', '2', 10, "sending CMD_PTZ_NE\n"},
      {'2', 0, 10, "sending CMD_PTZ_EE\n"}, {'2', '4', 10, "sending CMD_PTZ_ES\n"},
      {'4', 0, 10, "sending CMD_PTZ_SS\n"}, {'4', '1', 10, "sending CMD_PTZ_SW\n"},
      {'1', 0, 10, "sending CMD_PTZ_WW\n"}, {'1', '3', 10, "sending CMD_PTZ_WN\n"},
      {'5', 0, 10, nullptr}, {'6', 0, 10, nullptr}, {'8', 0, 10, nullptr}, {'7', 0, 10, nullptr},
      {160, 0, 10, nullptr}, {161, 0, 10, nullptr},
      {0, 0, 0, nullptr}, {0, 0, 0, nullptr}, {0, 0, 0, nullptr}, {0, 0, 0, nullptr},
      {0, 0, 0, nullptr}, {0, 0, 0, nullptr},
      {168, 0, 0, nullptr}, {162, 0, 11, nullptr}, {163, 0, 11, nullptr}, {164, 0, 11, nullptr},
      // clang-format on
      {169, 0, 0, nullptr},
  };
  if (action < 0 || action > 24 || kRows[action].c1 == 0) return 0;
  const Row& row = kRows[action];
  if (row.line) std::printf(row.line, channel);
  uint8_t body[12];
  nc_ptz_body(channel, row.c1, row.value_at, uint8_t(value), body);
  if (operator_request(rx, DVR_CMD_PRESET, 112, body) == -1) return -3;
  if (row.c2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    nc_ptz_body(channel, row.c2, row.value_at, uint8_t(value), body);
    if (operator_request(rx, DVR_CMD_PRESET, 112, body) == -1) return -3;
  }
  return 0;
}

int nc_send_record_state(RECEIVER_INFO* rx, int started) {
  uint8_t body[12];
  nc_record_state_body(started != 0, body);
  return operator_request(rx, DVR_CMD_RECORD_STATE, 144, body) == -1 ? -1 : 0;
}
