/*
 * Implements the receive threads' shared steps: a stop test that the pauses and the name look-up
 * poll, a look-up run on a detached thread so the caller can give up when told to stop, and a
 * per-thread bound on lines a peer can make repeat. rx_line finds or claims a thread_local entry
 * by format address and passes each line through that entry's repeat gate. rx_lines_flush later
 * prints what each gate held back.
 */
#include "client/links/link_common.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "client/foundation/config/utils.h"
#include "client/foundation/repeat_gate.h"
#include "client/foundation/sock_io.h"
#include "platform/net/net.h"
#include "platform/sync/test_clock.h"
#include "platform/sync/thread_name.h"

bool rx_stopping(const RECEIVER_INFO* rx) {
  return receivers_stop.load() != 0 || app_quit.load() != 0 || rx->status.load() == RX_STOP;
}

void rx_pause_ms(const RECEIVER_INFO* rx, int ms) {
  // Sleeps in steps of at most 20 ms, the last one shorter: ms 50 sleeps 20, 20, then 10.
  for (int t = 0; t < ms && !rx_stopping(rx); t += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms - t < 20 ? ms - t : 20));
}

void rx_fail_status(RECEIVER_INFO* rx, int32_t from) {
  int32_t expected = from;
  // A compare-exchange, so a stop written after the caller read `from` is not overwritten with
  // RX_FAILED.
  rx->status.compare_exchange_strong(expected, RX_FAILED);
}

// A sock_timeout of 0 means the 30 s default.
int rx_timeout_s(const RECEIVER_INFO* rx) { return rx->sock_timeout ? int(rx->sock_timeout) : 30; }

int resolve_interruptible(const char* host, uint32_t* addr, RECEIVER_INFO* rx) {
  struct Job {
    std::mutex m;
    bool done = false;
    int rc = -1;
    uint32_t addr = 0;
    char host[129] = {};
  };
  // Shared ownership keeps the job alive for the detached thread after a stop makes the caller
  // return.
  auto job = std::make_shared<Job>();
  // Hosts longer than 128 characters are cut short.
  std::snprintf(job->host, sizeof job->host, "%s", host);
  std::thread([job] {
    set_current_thread_name("host lookup");
    uint32_t a = 0;
    int rc = net_resolve_ipv4(job->host, &a);
    std::lock_guard<std::mutex> g(job->m);
    job->rc = rc;
    job->addr = a;
    job->done = true;
  }).detach();
  for (;;) {
    {
      std::lock_guard<std::mutex> g(job->m);
      if (job->done) {
        *addr = job->addr;
        return job->rc;
      }
    }
    if (rx_stopping(rx)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int rx_direct_address(RECEIVER_INFO* rx, uint32_t* addr) {
  if (std::strcmp(rx->host_type, "NAME") == 0) return resolve_interruptible(rx->address, addr, rx);
  return net_parse_ipv4(rx->address, addr);
}

namespace {

// One line format's state on one thread.
struct HeldLine {
  const char* format = nullptr;
  REPEAT_GATE gate;
  char text[200] = {};  // the last one held back, without its line end
};
// More formats than a thread has such lines; any beyond share the last entry.
constexpr int kHeldLines = 24;
thread_local HeldLine t_lines[kHeldLines];

void print_line(const char* text, uint64_t held) {
  if (held == 0)
    std::printf("%s\n", text);
  else
    std::printf("%s (%llu more like it since the last such line)\n", text,
                static_cast<unsigned long long>(held));
}

}  // namespace

uint64_t rx_lines_now_ms() {
  // A set test clock replaces net_now_ms.
  if (uint32_t(*c)() = test_clock_now(TEST_CLOCK_RX_LINES)) return c();
  return net_now_ms();
}

void rx_line(const char* format, ...) {
  // The last entry is the fallback. The scan takes the first entry with this format or the first
  // unused one, so entries fill from the front.
  HeldLine* line = &t_lines[kHeldLines - 1];
  for (HeldLine& l : t_lines) {
    if (l.format == format || !l.format) {
      line = &l;
      break;
    }
  }
  line->format = format;
  char text[sizeof line->text];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = 0;
  uint64_t held = 0;
  if (!repeat_gate_pass(&line->gate, rx_lines_now_ms(), 1000, &held)) {
    // A held line keeps just the latest text, for rx_lines_flush.
    std::memcpy(line->text, text, n + 1);
    return;
  }
  print_line(text, held);
}

void rx_lines_flush() {
  for (HeldLine& l : t_lines) {
    // Entries fill from the front, so the first unused one ends the scan.
    if (!l.format) break;
    if (const uint64_t held = repeat_gate_take(&l.gate, rx_lines_now_ms(), 1000, true))
      print_line(l.text, held - 1);
  }
}
