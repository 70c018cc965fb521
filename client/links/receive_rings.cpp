/*
 * Per-slot byte rings that receivers write records into, each under its slot's SDL mutex.
 * alloc_receive_buffers picks the slot count from the auto-start target and the ring size from the
 * skin window. ring_write_record places each record contiguously, wrapping to 0 by zero-filling
 * the tail, and ring_has_room keeps the writer strictly short of the reader, so equal positions
 * mean empty.
 */
#include "client/links/receive_rings.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "client/foundation/config/app_options.h"
#include "client/foundation/config/setup_lookup.h"
#include "client/foundation/config/utils.h"
#include "client/foundation/sdl_lock.h"
#include "client/links/link_common.h"

// Example: size 100, w 90, r 30. len 20 wraps to [0,20), while len 30 is refused because it would
// reach the reader. With w 10 and r 50, len 40 is also refused. A len of 0, or of size or more, is
// never accepted.
int ring_has_room(uint32_t size, uint32_t w, uint32_t r, uint32_t len, bool* wrap) {
  if (wrap) *wrap = false;
  if (len == 0 || len >= size) return 0;
  if (w >= r) {
    if (uint64_t(w) + len <= size) return 1;  // fits behind the writer
    if (len < r) {                            // wraps: [0, len) must stay short of the reader
      if (wrap) *wrap = true;
      return 1;
    }
    return 0;
  }
  return uint64_t(w) + len < r ? 1 : 0;
}

int alloc_receive_buffers(APP_OPTIONS* opts) {
  APP_CONTEXT* ctx = opts && opts->context ? opts->context : &app_context;
  uint32_t count;
  // Without an auto-start target or an input file, nothing is allocated.
  if (opts && opts->auto_start[0]) {
    int n = get_target_size(opts->auto_start);
    count = n > 0 ? uint32_t(n) : 1;
  } else if (opts && opts->input_file[0]) {
    count = 1;
  } else {
    return -1;
  }
  // A single view still gets 8 slots.
  if (count == 1) count = 8;
  if (count > MAX_DISPLAY_SLOTS) count = MAX_DISPLAY_SLOTS;
  ctx->ring_size = ctx->skin_window == SKIN_MAIN ? DEFAULT_RING_SIZE : SECONDARY_RING_SIZE;
  for (DISPLAY_SLOT& s : ctx->slots) s.write_pos = s.read_pos = 0;
  for (uint32_t i = 0; i < count; ++i) {
    DISPLAY_SLOT& s = ctx->slots[i];
    // Rounds up past the next KiB: a ring_size of 1000000 allocates 1000448 bytes.
    size_t bytes = ((size_t(ctx->ring_size) >> 10) + 1) << 10;
    if (s.ring) {
      std::memset(s.ring, 0, ctx->ring_size);
    } else {
      // A new ring comes zeroed from the system: its pages are touched only as frames
      // arrive, so a connect does not stop the window to clear megabytes.
      s.ring = static_cast<uint8_t*>(std::calloc(bytes, 1));
    }
    // num_slots counts only the slots made so far; the error goes to the box, not the result.
    if (!s.ring) {
      ctx->num_slots = i;
      fatal_box("Not enough memory.");
      return 0;
    }
    if (!s.mutex) s.mutex = SDL_CreateMutex();
    if (!s.mutex) {
      ctx->num_slots = i + 1;
      fatal_box("SDL_CreateMutex() failed.\n");
      return 0;
    }
  }
  ctx->num_slots = count;
  return 0;
}

int free_receive_buffers(APP_OPTIONS* opts) {
  APP_CONTEXT* ctx = opts && opts->context ? opts->context : &app_context;
  // Frees every slot, not only the first num_slots.
  if (ctx->num_slots == 0) return -1;
  for (DISPLAY_SLOT& s : ctx->slots) {
    std::free(s.ring);
    s.ring = nullptr;
    if (s.mutex) SDL_DestroyMutex(s.mutex);
    s.mutex = nullptr;
    s.write_pos = s.read_pos = 0;
  }
  ctx->num_slots = 0;
  return 0;
}

int ring_write_record(APP_CONTEXT* ctx, uint32_t slot, RECEIVER_INFO* rx, uint8_t protocol,
                      uint8_t media, const uint8_t* fh, size_t fh_len, const uint8_t* data,
                      size_t data_len, size_t reserve, RING_WAIT wait) {
  if (!ctx || slot >= ctx->num_slots || slot >= uint32_t(MAX_DISPLAY_SLOTS)) return 0;
  DISPLAY_SLOT& s = ctx->slots[slot];
  if (!s.ring) return 0;
  // The body takes at least reserve bytes.
  const size_t body = data_len > reserve ? data_len : reserve;
  const uint64_t len64 = FRAME_RECORD_HEADER_SIZE + uint64_t(fh_len) + body;
  const uint32_t size = ctx->ring_size;
  // A record that could never fit is dropped instead of waiting forever.
  if (len64 >= size) {
    rx_line("Frame of %llu bytes does not fit the receive ring; dropped.\n",
            (unsigned long long)len64);
    return 0;
  }
  const uint32_t len = uint32_t(len64);
  for (;;) {
    // The search window asks 'Q' readers to hold: nothing goes into the rings meanwhile.
    if (protocol == 'Q' && ctx->playback_flags.load() == 0 &&
        ctx->search_state.load() == SEARCH_HOLD)
      return 0;
    {
      SdlLock lock(s.mutex);
      uint32_t w = s.write_pos, r = s.read_pos;
      if (w == r && uint64_t(w) + len > size) {
        // Empty ring whose tail is too short: both restart at 0 so the record fits.
        s.write_pos = s.read_pos = w = r = 0;
      }
      bool wrap = false;
      if (ring_has_room(size, w, r, len, &wrap)) {
        if (wrap) {
          std::memset(s.ring + w, 0, size - w);
          w = 0;
        }
        put_record(s.ring + w, protocol, media, fh, fh_len, data, data_len, body);
        s.write_pos = w + len;
        if (rx) {
          rx->pending_frames.fetch_add(1);
          rx->pending_bytes.fetch_add(len);
        }
        return 1;
      }
    }
    // RING_NO_WAIT gives up at once. Otherwise the loop retries every millisecond, returning -1
    // when the receiver leaves receiving or the app quits.
    if (wait == RING_NO_WAIT) return 0;
    if (rx && rx->status.load() != RX_RECEIVING) return -1;
    if (app_quit.load()) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
