// The once-an-interval bound on repeated messages.
#include "client/foundation/repeat_gate.h"

// Setting told makes every later pass within the interval hold back, so a forced telling also
// restarts the interval.
uint64_t repeat_gate_tell(REPEAT_GATE* g, uint64_t now_ms) {
  const uint64_t n = g->held;
  g->held = 0;
  g->told = true;
  g->last_ms = now_ms;
  return n;
}

bool repeat_gate_pass(REPEAT_GATE* g, uint64_t now_ms, uint32_t interval_ms, uint64_t* held_since) {
  // The first occurrence always passes, since told starts false. With interval 1000 and last_ms
  // 5000, a call at 5400 is held and one at 6000 is told.
  if (g->told && now_ms - g->last_ms < interval_ms) {
    ++g->held;
    return false;
  }
  *held_since = repeat_gate_tell(g, now_ms);
  return true;
}

uint64_t repeat_gate_take(REPEAT_GATE* g, uint64_t now_ms, uint32_t interval_ms, bool force) {
  // With 3 held, last_ms 5000 and interval 1000, an unforced take at 5600 returns 0 and one at
  // 6000 returns 3.
  if (g->held == 0 || (!force && now_ms - g->last_ms < interval_ms)) return 0;
  const uint64_t n = g->held;
  g->held = 0;
  g->last_ms = now_ms;
  return n;
}
