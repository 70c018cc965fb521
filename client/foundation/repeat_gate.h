// The one bound on a message that something outside the station can make it repeat: junk a
// peer sends, a storm of refused mails, an error box a DVR asks for again and again. The
// first is told at once, the next at most once per interval with the count held back in
// between, and what is still held is told when due or at the end: nothing is lost and
// nothing floods the operator.
//
// A gate is a plain record of its owner; the owner serialises its calls (its lock, or one
// gate per thread). The clock is the caller's (milliseconds, any origin). Nothing fails.
#pragma once

#include <cstdint>

struct REPEAT_GATE {
  uint64_t last_ms = 0;  // when it was last told
  uint64_t held = 0;     // occurrences held back since
  bool told = false;     // told at least once
};

// Counts one occurrence at `now_ms`: true when it is to be told now, with *held_since set to
// the number held back since the last telling (then cleared); false when it is held back.
bool repeat_gate_pass(REPEAT_GATE* g, uint64_t now_ms, uint32_t interval_ms, uint64_t* held_since);
// Tells it now whatever the interval (an answer the operator asked for): the number held back
// since the last telling, then cleared; the interval counts from now.
uint64_t repeat_gate_tell(REPEAT_GATE* g, uint64_t now_ms);
// The number held back, cleared and counted as a telling, when at least `interval_ms` passed
// since the last telling or `force`; 0 when there is nothing to tell yet.
uint64_t repeat_gate_take(REPEAT_GATE* g, uint64_t now_ms, uint32_t interval_ms, bool force);
