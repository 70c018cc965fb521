#include "client/links/link_notices.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/foundation/repeat_gate.h"
#include "client/foundation/user_events.h"
#include "client/links/link_common.h"

namespace {

std::mutex g_lock;
std::deque<LINK_NOTICE> g_queue;
std::atomic<uint64_t> g_dropped{0};
REPEAT_GATE g_drop_line;  // the "notices behind" line
std::atomic<bool> g_wake_pending{false};

constexpr uint32_t kDropLineMs = 1000;
constexpr uint32_t kBoxRepeatMs = 60000;
// Kinds remembered; a closed one makes room for a new one. A box is queued even when the
// queue is full of other notices: at most one of a kind waits, so boxes stay bounded, and a
// flood of link messages never costs the operator the box of an error.
constexpr size_t kBoxKinds = 64;

// One kind of box: a receiver and its text.
struct BoxKind {
  int receiver = -1;
  std::string text;
  uint64_t id = 0;
  bool open = false;  // queued or shown, not closed yet
  REPEAT_GATE gate;
};
std::vector<BoxKind> g_boxes;
uint64_t g_next_box = 1;

uint64_t now_ms() { return rx_lines_now_ms(); }

// The acts of the operator a receiver's next peer boxes answer.
struct ActsDue {
  bool connect = false;  // a link the operator started, not answered yet
  int requests = 0;      // requests sent on the connection under way
};
constexpr int kRequestsDue = 4;
std::map<int, ActsDue> g_acts;  // by receiver index

// Takes one act that a box of `receiver` answers: true when one was waiting.
bool take_act(int receiver) {
  const auto it = g_acts.find(receiver);
  if (it == g_acts.end()) return false;
  if (it->second.connect) {
    it->second.connect = false;
    return true;
  }
  if (it->second.requests == 0) return false;
  --it->second.requests;
  return true;
}

void print_drop_line(size_t behind, uint64_t held) {
  if (held)
    std::printf(
        "Window loop is %zu notices behind: dropping link notices (%llu more dropped "
        "since the last such line).\n",
        behind, static_cast<unsigned long long>(held));
  else
    std::printf("Window loop is %zu notices behind: dropping link notices.\n", behind);
}

// One wake-up at a time: the loop drains everything queued when it handles it, and it
// drains after every other event too, so a wake-up refused by a full SDL queue loses nothing.
void wake_window_loop() {
  if (g_wake_pending.exchange(true)) return;
  SDL_Event ev{};
  ev.type = SDL_USEREVENT;
  ev.user.code = 0;
  if (SDL_PushEvent(&ev) != 0) g_wake_pending = false;
}

int post(LINK_NOTICE&& n) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_queue.size() >= LINK_NOTICE_CAPACITY) {
      g_dropped.fetch_add(1);
      uint64_t held = 0;
      if (repeat_gate_pass(&g_drop_line, now_ms(), kDropLineMs, &held))
        print_drop_line(g_queue.size(), held);
      return -1;
    }
    g_queue.push_back(std::move(n));
  }
  wake_window_loop();
  return 0;
}

}  // namespace

int post_link_notice(int number, const void* record, size_t size, int receiver) {
  LINK_NOTICE n;
  n.number = number;
  n.receiver = receiver;
  if (record && size) {
    const auto* p = static_cast<const uint8_t*>(record);
    n.record.assign(p, p + size);
  }
  return post(std::move(n));
}

int post_link_error_box(int receiver, const char* text) {
  if (!text) return -1;
  return post_link_notice(LINK_ERROR_BOX, text, std::strlen(text) + 1, receiver);
}

int post_peer_error_box(int receiver, const char* text) {
  if (!text) return -1;
  LINK_NOTICE n;
  n.number = LINK_ERROR_BOX;
  n.receiver = receiver;
  {
    std::lock_guard<std::mutex> g(g_lock);
    BoxKind* kind = nullptr;
    for (BoxKind& k : g_boxes)
      if (k.receiver == receiver && k.text == text) kind = &k;
    if (!kind) {
      if (g_boxes.size() >= kBoxKinds) {
        size_t i = 0;
        while (i < g_boxes.size() && g_boxes[i].open) ++i;
        if (i == g_boxes.size()) {
          g_dropped.fetch_add(1);
          return -1;
        }
        g_boxes.erase(g_boxes.begin() + std::ptrdiff_t(i));
      }
      kind = &g_boxes.emplace_back();
      kind->receiver = receiver;
      kind->text = text;
      kind->id = g_next_box++;
    }
    uint64_t held = 0;
    if (take_act(receiver)) {
      // An answer to the operator: shown each time, with what was held back before it.
      held = repeat_gate_tell(&kind->gate, now_ms());
    } else if (kind->open) {
      ++kind->gate.held;
      return 1;
    } else if (!repeat_gate_pass(&kind->gate, now_ms(), kBoxRepeatMs, &held)) {
      return 1;
    }
    // The count goes after the text, before the line end a text may carry.
    std::string shown = kind->text;
    if (held) {
      size_t end = shown.size();
      while (end > 0 && (shown[end - 1] == '\n' || shown[end - 1] == '\r')) --end;
      shown.insert(end, " (" + std::to_string(held) + " more like it since the last)");
    }
    kind->open = true;
    n.box = kind->id;
    n.record.assign(shown.c_str(), shown.c_str() + shown.size() + 1);
    g_queue.push_back(std::move(n));
  }
  wake_window_loop();
  return 0;
}

void link_operator_act(int receiver, LINK_ACT act) {
  std::lock_guard<std::mutex> g(g_lock);
  ActsDue& due = g_acts[receiver];
  switch (act) {
    case LINK_ACT_CONNECT: due = ActsDue{true, 0}; break;
    case LINK_ACT_REQUEST: due.requests = std::min(due.requests + 1, kRequestsDue); break;
    case LINK_ACT_UNSENT: due.requests = std::max(due.requests - 1, 0); break;
    case LINK_ACT_LOGGED_IN: due.connect = false; break;
    case LINK_ACT_LINK_ENDED: due.requests = 0; break;
  }
}

void link_error_box_closed(const LINK_NOTICE& n) {
  if (n.box == 0) return;
  std::lock_guard<std::mutex> g(g_lock);
  for (BoxKind& k : g_boxes)
    if (k.id == n.box) k.open = false;
}

bool take_link_notice(LINK_NOTICE* out) {
  g_wake_pending = false;
  std::lock_guard<std::mutex> g(g_lock);
  if (g_queue.empty()) return false;
  *out = std::move(g_queue.front());
  g_queue.pop_front();
  return true;
}

void rewake_link_notices() {
  bool waiting;
  {
    std::lock_guard<std::mutex> g(g_lock);
    waiting = !g_queue.empty();
  }
  if (waiting) wake_window_loop();
  std::lock_guard<std::mutex> g(g_lock);
  if (const uint64_t held = repeat_gate_take(&g_drop_line, now_ms(), kDropLineMs, false))
    print_drop_line(g_queue.size(), held);
}

SDL_Event link_notice_event(const LINK_NOTICE& n) {
  SDL_Event ev{};
  ev.type = SDL_USEREVENT;
  ev.user.code = n.number;
  ev.user.data1 = const_cast<void*>(n.data());
  return ev;
}

uint64_t link_notices_dropped() { return g_dropped.load(); }

void clear_link_notices() {
  std::lock_guard<std::mutex> g(g_lock);
  g_queue.clear();
  g_drop_line = REPEAT_GATE{};
  g_boxes.clear();
  g_acts.clear();
}
