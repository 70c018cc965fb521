// CClientSite's frame list: a frame that arrives goes straight to a GetPacket waiting for it
// (into the caller's buffer when it fits) or is queued within the list's count and byte bounds,
// the oldest dropped up to the next key frame and counted; the wait for the next frame; the
// frame buffers kept for reuse. Called on the source's data thread (queueing) and the
// GetPacket callers' threads (taking): the list and its waiters under m_listLock, the spare
// buffers under m_spareLock.
#include <chrono>
#include <cstring>

#include "sdk/ClientSite.h"

// ---------------------------------------------------------------------------------------
// Waking waiters, buffers and counts.

// The state a waiter looks at changed under m_listLock before: passing through the lock
// makes sure the waiter either saw the change or waits already.
void CClientSite::WakeWaiters() {
  { std::lock_guard<std::mutex> lk(m_listLock); }
  m_frameCv.notify_all();
  if (m_pSource) m_pSource->WakeReader();  // a caller receiving frames looks too
}

// The data connection can be read by a waiting caller: one of them takes it.
void CClientSite::OnReaderFree() {
  if (m_nWaiting.load(std::memory_order_acquire) == 0) return;
  { std::lock_guard<std::mutex> lk(m_listLock); }
  m_frameCv.notify_all();
}

void CClientSite::Recycle(std::vector<uint8_t>&& bytes) {
  if (bytes.capacity() == 0) return;
  std::lock_guard<std::mutex> lk(m_spareLock);
  if (m_spare.size() < kSpareBuffers) m_spare.push_back(std::move(bytes));
}

std::vector<uint8_t> CClientSite::TakeSpare() {
  std::vector<uint8_t> bytes;
  std::lock_guard<std::mutex> lk(m_spareLock);
  if (!m_spare.empty()) {
    bytes.swap(m_spare.back());
    m_spare.pop_back();
  }
  return bytes;
}

size_t CClientSite::QueuedFrames() {
  std::lock_guard<std::mutex> lk(m_listLock);
  return m_list.size();
}

size_t CClientSite::QueuedBytes() {
  std::lock_guard<std::mutex> lk(m_listLock);
  return m_list.bytes();
}

void CClientSite::EmptyList() {
  std::lock_guard<std::mutex> lk(m_listLock);
  m_list.clear();
}

// ---------------------------------------------------------------------------------------
// Queueing.

size_t CClientSite::DropToKeyFrame() {
  if (m_list.empty()) return 0;
  size_t n = 1;
  m_list.pop_front();
  for (; !m_list.empty() &&
         !(m_list.front().kind == 0 && m_list.front().key && !m_list.front().field);
       ++n)
    m_list.pop_front();
  return n;
}

// The list is bounded by count and by bytes (a DVR that ignores the hold, or a slow reader):
// the oldest frames go, up to the next key frame so decoding can go on, and are counted (the
// upkeep traces them once a second).
void CClientSite::QueueFrame(FrameItem&& item, const uint8_t* view, size_t length) {
  // Bytes still in the source's buffer are copied once, where they have to go. With no caller
  // waiting that is a buffer of the frame's own, filled before the list lock is taken so that
  // callers taking frames meanwhile are not held up by the copy.
  auto take = [&](FrameItem& to) {
    to.data = TakeSpare();
    to.data.assign(view, view + length);
    view = nullptr;
  };
  if (view && m_nWaiting.load(std::memory_order_acquire) == 0) take(item);
  size_t dropped = 0;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lk(m_listLock);
    Waiter* w = nullptr;
    if (m_list.empty())
      for (Waiter* x : m_waiters)
        if (!x->filled) {
          w = x;
          break;
        }
    if (w) {
      // A caller waits for this very frame: it goes to that caller directly, into its buffer
      // when the frame fits there (the caller cannot leave while the lock is held); the
      // caller wakes now, or once the receive's frames are in.
      if (view && w->buffer && length <= w->room) {
        std::memcpy(w->buffer, view, length);
        item.inPlace = length;
      } else if (view) {
        take(item);
      }
      w->item = std::move(item);
      w->filled = true;
      w->told = wake = !m_bBurst;
    } else {
      if (view) take(item);  // the caller that was waiting has gone
      const size_t limit = m_bLive ? kLiveFrameLimit : kPlaybackFrameCap;
      const size_t bytes = m_bLive ? kFrameListBytes : kPlaybackByteCap;
      if (m_list.size() >= limit) dropped += DropToKeyFrame();
      while (!m_list.empty() && m_list.bytes() + item.data.size() > bytes)
        dropped += DropToKeyFrame();
      m_list.push_back(std::move(item));
      if (m_list.size() > 4) m_bResync = 0;
    }
  }
  if (dropped) m_nDropped += long(dropped);
  if (wake) m_frameCv.notify_all();
  if (!m_bLive && m_bFirstFrameWanted.exchange(0)) m_firstFrameEvent.Set();
}

// ---------------------------------------------------------------------------------------
// Taking.

bool CClientSite::TakeItem(FrameItem* item, uint32_t timeout_ms, bool second, uint8_t* buffer,
                           size_t room) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  Waiter waiter;
  waiter.buffer = buffer;
  waiter.room = buffer ? room : 0;
  std::unique_lock<std::mutex> lk(m_listLock);
  struct Leave {  // a waiter that goes takes no more frames
    CClientSite* site;
    Waiter* w;
    ~Leave() {
      auto& waiters = site->m_waiters;
      for (auto it = waiters.begin(); it != waiters.end(); ++it)
        if (*it == w) {
          waiters.erase(it);
          site->m_nWaiting.store(int(waiters.size()), std::memory_order_release);
          break;
        }
    }
  } leave{this, &waiter};
  bool listed = false;
  for (;;) {
    if (m_bStop) return false;
    if (waiter.filled) {
      *item = std::move(waiter.item);
      return true;
    }
    if (m_bCancelled.exchange(0)) {
      SetError("wait cancelled");
      return false;
    }
    if (!m_list.empty()) {
      *item = m_list.take_front();
      return true;
    }
    if (!listed) {
      m_waiters.push_back(&waiter);
      m_nWaiting.store(int(m_waiters.size()), std::memory_order_release);
      listed = true;
    }
    if (m_bLive && m_pSource) {
      // A live frame is received on this thread when the data thread lends the connection:
      // one wake-up a frame (the DVR's), not a second one from the data thread.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() > 0) {
        lk.unlock();
        const auto r = m_pSource->ReadForOwner(DSF_STREAM_FRAME, int(left.count()) + 1, [&] {
          std::lock_guard<std::mutex> g(m_listLock);
          return waiter.filled;
        });
        lk.lock();
        if (r != CDSFSource::READ_UNAVAILABLE || m_pSource->ReaderFree()) continue;
      }
    }
    // Looked at again under the lock: while it was let go above, a stop, cancel or frame may
    // have come and notified no one, and a wait for the next notice would sit out the whole
    // time-out (20 s live). A frame, cancel or stop at the deadline is still this wait's; a
    // connection free to read is only before it (past it nothing reads, so it would spin).
    const bool reader = m_bLive && m_pSource && std::chrono::steady_clock::now() < end;
    if (!m_frameCv.wait_until(lk, end, [&] {
          return waiter.filled || !m_list.empty() || m_bCancelled || m_bStop ||
                 (reader && m_pSource->ReaderFree());
        })) {
      if (second) SetError("time out3");
      return false;
    }
  }
}
