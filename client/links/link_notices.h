// Notices of the receive and link threads to the window loop: link messages (user event
// 24), preset lists (30), search replies (27) and error messages for the operator's box.
// DVR events (29) do not come here while the main window's event worker runs: the receive
// threads queue them to it (queue_dvr_event of dvr_events.h), whose queue is theirs alone;
// only while no worker runs (the other windows, which act on no DVR event) do they post
// them here, where the loops pass them over.
//
// A first-in first-out queue of copies owned by this module: a thread posts and never
// waits, the window loop takes them in order, a slice per turn (after every event it
// handles; each post also wakes it with an SDL user event of code 0, which no handler
// takes). A notice handed out stays valid until the window loop takes the next one. When
// the loop falls 256 notices behind, new ones are dropped and counted; the line that says so
// comes at once, then at most once a second with the count dropped in between.
// A peer can send the same error again and again, so a box its data asks for is one per
// receiver and text at a time: while it waits or is shown the same one is only counted; once
// closed the next comes at most a minute after the last, its text followed by the count of
// those held back. Such boxes are queued past the 256 (at most one per kind, of 64 kinds
// waiting at a time). The clock is the one the bound on repeated receive lines reads
// (rx_lines_now_ms). Only what comes unasked is so bounded: this module also keeps, per
// receiver, the acts of the operator that its peer's next boxes answer (link_operator_act),
// and a box that answers one is queued every time. A box of the operator's own act
// (post_link_error_box) is shown every time.
// Threads: post_* and link_operator_act from any thread; take_link_notice, link_error_box_closed
// and rewake_link_notices from the window loop only.
#pragma once

#include <SDL/SDL.h>

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t LINK_NOTICE_CAPACITY = 256;
// Kind of a notice that is no user event: an error message to show in a box.
constexpr int LINK_ERROR_BOX = 1000;

struct LINK_NOTICE {
  int number = 0;               // user event number, or LINK_ERROR_BOX
  int receiver = -1;            // index of the receiver that posted it, -1 none
  uint64_t box = 0;             // LINK_ERROR_BOX: its kind, for link_error_box_closed
  std::vector<uint8_t> record;  // the record's bytes; for LINK_ERROR_BOX the text with its 0
  const void* data() const { return record.empty() ? nullptr : record.data(); }
  const char* text() const { return static_cast<const char*>(data()); }
};

// Queues a copy of record[size] as user event `number`: 0, or -1 dropped (queue full).
int post_link_notice(int number, const void* record, size_t size, int receiver = -1);
// Queues an error message for a box the window loop shows, for an act of the operator
// (receiver -1: none, as from a worker thread of the screens): 0 or -1 dropped.
int post_link_error_box(int receiver, const char* text);
// What an act of the operator makes of a receiver's next boxes from its peer.
enum LINK_ACT {
  LINK_ACT_CONNECT = 1,  // the operator started the receiver's link: its first box answers it
                         // (requests of an earlier link are forgotten)
  LINK_ACT_REQUEST,      // a request of the operator goes out: one more box answers it (at
                         // most 4 wait, so a peer cannot store answers up)
  LINK_ACT_UNSENT,       // that request was not sent after all: one box fewer answers
  LINK_ACT_LOGGED_IN,    // the peer took the login: the connect is answered without a box
  LINK_ACT_LINK_ENDED,   // one connection of the link ended: its requests get no answer
};
void link_operator_act(int receiver, LINK_ACT act);
// Queues the box a peer's data asks for: as an answer to an act of the operator still
// waiting for one, or else under the bound above. 0 queued, 1 counted towards a later box of
// the same kind, -1 dropped.
int post_peer_error_box(int receiver, const char* text);
// The box of notice `n` was closed: the next of its kind may be queued when due.
void link_error_box_closed(const LINK_NOTICE& n);
// Takes the oldest notice into *out: true, or false when none is waiting.
bool take_link_notice(LINK_NOTICE* out);
// After a slice that left notices waiting: wakes the window loop again, so it comes back
// for them once it has handled what SDL holds.
void rewake_link_notices();
// The user event for `n`: SDL_USEREVENT with its number and data1 = its record.
SDL_Event link_notice_event(const LINK_NOTICE& n);
// Notices dropped since the program started.
uint64_t link_notices_dropped();
// Forgets every queued notice, the boxes' counts and the acts waiting for a box (tests, and a
// window loop that starts anew).
void clear_link_notices();
