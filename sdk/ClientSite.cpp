/*
 * A CClientSite is one streaming session. Start stores the session's identity, runs the notify
 * thread, then creates a CDSFSource and logs on for live or playback. The source calls back into
 * OnStatus, OnPacket, OnBurst and OnRecordEnd on its own thread: packets are parsed by m_protocol,
 * video frames are reassembled and queued, and GetPacket hands them to the caller, decoding them
 * when output is on. Status codes other than data-accepted are queued for NotifyLoop, which
 * reports them through the application and the open callback, while OnTimer does the periodic
 * upkeep. Stop raises m_bStop, wakes every waiter, then waits for the source, the notify thread
 * and any upkeep before it empties the list and closes the decoder. The thread-local t_pInside
 * tells Stop when it runs on one of the session's own threads and must not wait for itself.
 */
#include "sdk/ClientSite.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/debug/debug_output.h"
#include "sdk/OrvoSDKApp.h"
#include "platform/wire/byte_reader.h"

namespace {
// Packet numbers that carry the stream header; OnPacket handles both in the same case.
constexpr uint32_t kStreamHeaderLive = 0xA0020001;
constexpr uint32_t kStreamHeaderPlayback = 0xA0020003;

// The session whose thread this is (source, notify): a session closed from its own callback
// is not destroyed on that thread.
thread_local const CClientSite* t_pInside = nullptr;

// Sets t_pInside for its scope and puts back the previous value on exit, so a guard taken while
// another session's guard is active unwinds to that session, not to none.
class InsideGuard {
 public:
  explicit InsideGuard(const CClientSite* s) : m_pOld(t_pInside) { t_pInside = s; }
  ~InsideGuard() { t_pInside = m_pOld; }

 private:
  const CClientSite* m_pOld;
};

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 13 and 14 of the year before, which puts any leap day at
  // the end of the shifted year. Example 1970-03-01: y 1970, era 4, yoe 370, doy 0, doe 135139,
  // giving 584388 + 135139 - 719468 = 59 days (31 of January and 28 of February).
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of DaysFromCivil. Example z 59: z becomes 719527, era 4, doe 135139, yoe 370, doy 0,
// mp 0, so the day is 1, the month 3 and the year 370 + 1600 = 1970.
void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = int(doy - (153 * mp + 2) / 5 + 1);
  *m = int(mp < 10 ? mp + 3 : mp - 9);
  *y = int(int64_t(yoe) + era * 400 + (*m <= 2));
}
}  // namespace

// True only on a thread that is inside one of this session's guards: a source callback, the notify
// loop or the upkeep.
bool CClientSite::InsideOwnThread(const CClientSite* site) { return t_pInside == site; }

CClientSite::CClientSite(COrvoSDKApp* app) : m_pApp(app) {}

CClientSite::~CClientSite() {
  Stop();
  // Stop skips the threads that called it; by now none of them is inside.
  if (m_pSource) m_pSource->WaitStop();
  m_pNotifyThread.Join();
  // CloseVideoDecoder is called with m_decoderLock held everywhere in this file, here included.
  std::lock_guard<std::mutex> lk(m_decoderLock);
  CloseVideoDecoder();
}

void CClientSite::SetError(const std::string& text) {
  std::lock_guard<std::mutex> lk(m_errorLock);
  m_strLastError = text;
}

std::string CClientSite::LastError() {
  std::lock_guard<std::mutex> lk(m_errorLock);
  return m_strLastError;
}

void CClientSite::GetLastError(char* buf, int size) {
  if (!buf || size < 1) return;
  std::lock_guard<std::mutex> lk(m_errorLock);
  // At most size - 1 bytes are copied and the result is always terminated; with size 1 the caller
  // gets an empty string.
  const size_t n = std::min(m_strLastError.size(), size_t(size - 1));
  std::memcpy(buf, m_strLastError.data(), n);
  buf[n] = 0;
}

void CClientSite::SetPacketParam(const _SDK_PACKET_PARAM& p) {
  m_nNoAudio = p.bNoAudio;
  m_nOutput = p.bOutput;
  m_nDeinterlace = p.bDeinterlace;
}

// Returns 1 once the logon is sent, 0 on failure; a logon failure puts the source's reason in
// LastError, while an Initialize failure is only traced.
int CClientSite::Start(const char* address, int channel, const char* user, const char* password,
                       int port, const SITE_OPEN_PARAM& param, SDK_OPEN_CALLBACK callback,
                       int channel2, int live, void* user_value) {
  {
    // The address is written under m_identityLock because Address() reads it from other threads.
    std::lock_guard<std::mutex> lk(m_identityLock);
    m_strAddress = address ? address : "";
  }
  m_strUser = user ? user : "";
  m_strPassword = password ? password : "";
  m_nChannel = channel;
  m_nPort = port;
  m_nDvrId = param.nDvrId;
  m_nChannel2 = channel2;
  m_bLive = live ? 1 : 0;
  m_pCallback = callback;
  m_pUserValue = user_value;
  m_param = param;
  // While this is set, OnTimer counts start-wait ticks and, past kStartWaitTicks, gives up and
  // reports state 0 if the session never connected.
  m_bWaitStream = 1;
  if (!m_pNotifyThread.Start([this] { NotifyLoop(); })) {
    SetError("m_pNotifyThread thread failure");
    return 0;
  }
  m_pSource = std::make_unique<CDSFSource>();
  if (!m_pSource->Initialize(this, m_bLive, port, param.bValue0)) {
    debug_output("[SDK TRACE]-m_pSource->Initialize() failure !\n");
    return 0;
  }
  int ok;
  if (m_bLive) {
    ok = m_pSource->LogOn(address, user, password, address, uint8_t(channel), nullptr,
                          param.dwValue2);
  } else {
    debug_output("[SDK TRACE]-VOD Connection....... \n");
    // Playback passes the date and time words as the range; live passes no range. OnStatus sends
    // the same two words as the playback start and end.
    const uint32_t range[2] = {param.dwPlayDate, param.dwPlayTime};
    ok =
        m_pSource->LogOn(address, user, password, address, uint8_t(channel), range, param.dwValue2);
  }
  if (!ok) {
    debug_output("[SDK TRACE]-m_pSource->LogOn() failure !\n");
    std::string text;
    m_pSource->GetLastError(&text);
    SetError(text);
    return 0;
  }
  return 1;
}

void CClientSite::Stop() {
  // The exchange makes exactly one caller the first Stop; every later one takes the branch below.
  if (m_bStop.exchange(1)) {
    // A second Stop returns once the first has, so its caller may free what the callbacks
    // use. On one of the session's own threads (a callback) the first may be waiting for this
    // very thread: there it returns at once.
    if (InsideOwnThread(this)) return;
    std::unique_lock<std::mutex> lk(m_stopLock);
    m_stopCv.wait(lk, [this] { return m_bStopped; });
    return;
  }
  // Every flag and event is raised before anything is joined: the notify thread waits on
  // m_statusEvent and checks m_bNotifyEnd, and frame, answer and first-frame waiters would
  // otherwise stay blocked while Stop waits.
  m_bNotifyEnd = 1;
  m_statusEvent.Set();
  WakeWaiters();
  m_answerEvent.Set();
  m_firstFrameEvent.Set();
  if (m_pSource) {
    m_pSource->Stop();
    m_pSource->WaitStop();  // never the calling thread
  }
  m_pNotifyThread.Join();  // nothing when called on the notify thread
  // An upkeep under way ends before Stop returns (its callback would get a user value the
  // caller may free next); on the upkeep's own thread the lock is re-entered.
  { std::lock_guard<std::recursive_mutex> upkeep(m_upkeepLock); }
  // Emptied only after the source has stopped, so no frame can be queued behind it; AddDataToList
  // also empties the list once m_bStop is set.
  EmptyList();
  {
    std::lock_guard<std::mutex> lk(m_decoderLock);
    CloseVideoDecoder();
  }
  {
    // m_bStopped is raised under m_stopLock, the lock a second Stop's wait holds, so that wait
    // cannot miss it.
    std::lock_guard<std::mutex> lk(m_stopLock);
    m_bStopped = true;
  }
  m_stopCv.notify_all();
}

// The flag is raised under the list lock, which a waiter holds while it looks at it.
void CClientSite::CancelWait() {
  // Once stopping, Stop has already woken everything, so there is nothing to cancel.
  if (m_bStop) return;
  {
    std::lock_guard<std::mutex> lk(m_listLock);
    m_bCancelled = 1;
  }
  WakeWaiters();
  if (m_bFirstFrameWanted) m_firstFrameEvent.Set();
  m_answerEvent.Set();
}

// Unlike CancelWait, this wakes only the frame waiters and also works after a stop.
void CClientSite::ReleaseFrameWait() {
  {
    std::lock_guard<std::mutex> lk(m_listLock);
    m_bCancelled = 1;
  }
  WakeWaiters();
}

std::string CClientSite::Address() {
  std::lock_guard<std::mutex> lk(m_identityLock);
  return m_strAddress;
}

// ---------------------------------------------------------------------------------------
// Status and notices.

void CClientSite::OnStatus(int code) {
  // Data-accepted is answered here on the source's thread by sending the live or playback start
  // request; every other code is queued for NotifyLoop.
  InsideGuard inside(this);
  if (m_bStop) return;
  if (code == CDSFSource::STATUS_DATA_ACCEPTED) {
    // Twelve bytes of packet header ahead of the largest payload; header-only packets elsewhere
    // use a 12-byte buffer.
    std::vector<uint8_t> pkt(12 + CDSFProtocol::MaxPayload());
    int n;
    if (m_bLive) {
      DSF_LIVE_REQUEST req{uint8_t(m_nChannel)};
      n = m_protocol.BuildPacket(DSF_LIVE_START, 1, &req, pkt.data());
    } else {
      DSF_PLAYBACK_REQUEST req{};
      // snprintf cuts the address to fit the field and always terminates it.
      std::snprintf(req.szAddress, sizeof req.szAddress, "%s", m_strAddress.c_str());
      req.dwStart = m_param.dwPlayDate;
      req.dwEnd = m_param.dwPlayTime;
      req.channel = uint8_t(m_nChannel);
      n = m_protocol.BuildPacket(DSF_PLAYBACK_START, 1, &req, pkt.data());
      m_protocol.ForgetRecord(DSF_PLAYBACK_START);
    }
    m_protocol.ForgetRecord(DSF_LIVE_START);
    m_pSource->SendCommand(pkt.data(), n, nullptr);
    return;
  }
  {
    std::lock_guard<std::mutex> lk(m_statusLock);
    m_statusQueue.push_back(code);
  }
  m_statusEvent.Set();
}

// The frames of one receive are handed over before their caller wakes: a caller that wakes
// then finds the rest queued and need not wait (and be woken) for each.
void CClientSite::OnBurst(bool begins) {
  // Under the list lock, each waiter that holds a frame but has not been told is marked told, and
  // one notify_all wakes them all once the burst ends.
  bool wake = false;
  {
    std::lock_guard<std::mutex> lk(m_listLock);
    m_bBurst = begins;
    if (begins) return;
    for (Waiter* w : m_waiters)
      if (w->filled && !w->told) w->told = wake = true;
  }
  if (wake) m_frameCv.notify_all();
}

void CClientSite::OnRecordEnd() {
  InsideGuard inside(this);
  m_bRecordEnd = 1;
}

void CClientSite::Report(int code) {
  m_pApp->NotifyApplication(1, code, this, m_strAddress.c_str(), m_nChannel, m_nChannel2);
}

// State 0 goes out at most once until a nonzero state re-arms it: states 1, 0, 0, 1, 0 reach the
// callback as 1, 0, 1, 0.
void CClientSite::CallOpenCallback(int state) {
  if (state == 0) {
    if (m_bStateZeroSent.exchange(1)) return;  // a stop is told once
  } else {
    m_bStateZeroSent = 0;
  }
  if (m_pCallback) m_pCallback(this, m_nDvrId, m_nChannel, state, m_pUserValue);
}

void CClientSite::NotifyLoop() {
  set_current_thread_name("sdk notify");
  InsideGuard inside(this);
  while (!m_bNotifyEnd) {
    m_statusEvent.Wait();
    for (;;) {
      int code;
      {
        std::lock_guard<std::mutex> lk(m_statusLock);
        // m_bNotifyEnd is checked under the queue lock, so once Stop begins the loop stops at once
        // and any codes still queued are not handled.
        if (m_statusQueue.empty() || m_bNotifyEnd) break;
        code = m_statusQueue.front();
        m_statusQueue.pop_front();
      }
      // A failure is any code with a bit in 0xF000, a refusal, a socket failure or a timeout; for
      // example 0x1003 stops the source, cancels waits and is reported.
      const bool failure = (code & 0xF000) || code == CDSFSource::STATUS_REFUSED ||
                           code == CDSFSource::STATUS_SOCKET_FAILED ||
                           code == CDSFSource::STATUS_TIMED_OUT;
      if (failure) {
        m_pSource->Stop();
        CancelWait();
        if (code == CDSFSource::STATUS_REFUSED) {
          if (m_nStartWait < 14) m_nStartWait = 16;  // the next tick says state 0
        } else {
          Report(code);
        }
      } else if (code == 2) {
        m_bWaitStream = 0;
        Report(code);
      } else {
        // Any other code stops the source and is reported.
        m_pSource->Stop();
        Report(code);
      }
      // A stream that was running and died is told to its application (state 0), once.
      const bool died = failure ? code != CDSFSource::STATUS_REFUSED
                                : code == CDSFSource::STATUS_DATA_FAILED ||
                                      code == CDSFSource::STATUS_FILE_NOT_FOUND;
      // m_bStarted is set only when a stream header arrived, so a session that never streamed gets
      // no state 0 from here.
      if (died && m_bStarted && !m_bStop) CallOpenCallback(0);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Packets from the source.

void CClientSite::OnPacket(uint32_t number, const uint8_t* data, int length) {
  InsideGuard inside(this);
  // Packets are dropped once stopping; a negative length is read as zero bytes.
  if (m_bStop) return;
  const size_t n = length > 0 ? size_t(length) : 0;
  switch (number) {
    case kStreamHeaderLive:
    case kStreamHeaderPlayback: {
      DSF_STREAM_BLOCK block{};
      // A header packet that does not parse is ignored.
      if (!m_protocol.ParseReply(number, data, n, &block)) break;
      m_protocol.ParseStreamHeader(block.data, block.length);
      {
        // The stream time and size are written under m_listLock because GetPacket reads them on
        // the caller's thread.
        std::lock_guard<std::mutex> lk(m_listLock);
        const DSF_STREAM_HEADER_OBJECT& h = m_protocol.StreamHeader();
        m_wYear = h.year;
        m_bMonth = h.month;
        m_bDay = h.day;
        m_bHour = h.hour;
        m_bMinute = h.minute;
        m_bSecond = h.second;
        m_nStreamWidth = m_protocol.Video().width;
        m_nStreamHeight = m_protocol.Video().height;
      }
      if (!m_nNoAudio && m_protocol.Audio().track != 0xFF) {
        const DSF_AUDIO_OBJECT& a = m_protocol.Audio();
        // The format block holds the 16 codec bytes, the sample rate low byte first at 16 and 17,
        // and the setup value at 20; all else is zero. A rate of 8000 (0x1F40) gives 0x40 and
        // 0x1F.
        uint8_t format[AUDIO_FORMAT_MIN_SIZE] = {};
        std::memcpy(format, a.codec, 16);
        format[16] = uint8_t(a.samplesPerSecond);
        format[17] = uint8_t(a.samplesPerSecond >> 8);
        format[20] = a.setupValue;
        std::lock_guard<std::mutex> lk(m_decoderLock);
        m_bAudioReady = m_audio.Initialize(format, sizeof format) == 1;
        // The stream plays on without its audio; the application reads why.
        if (!m_bAudioReady) SetError("Audio Decoder initialization failure");
      }
      m_bStarted = 1;
      // With false, EndSession only records the current size as the last one, so the next stream
      // object is compared against it.
      EndSession(false);
      SendStartStream();
      // Told once the session is connected: commands sent upon it are taken.
      if (!m_bStop) {
        CallOpenCallback(1);
        {
          std::lock_guard<std::mutex> lk(m_statusLock);
          m_statusQueue.push_back(2);
        }
        m_statusEvent.Set();
      }
      break;
    }
    case DSF_CHANNEL_INFO_REPLY: {
      DSF_CHANNEL_INFO info{};
      if (!m_protocol.ParseReply(number, data, n, &info)) break;
      // With bLiveByte 1 the source is told to start data; otherwise the start wait ends and an
      // answer waiter wakes.
      if (m_param.bLiveByte == 1) {
        m_pSource->StartData(info.dwDataRequest);
      } else {
        m_bWaitStream = 0;
        m_answerEvent.Set();
      }
      break;
    }
    case 0xA0031000: {
      // A reply that cannot be read answers the request as failed, never with no relays.
      DSF_RELAY_STATE relay{};
      if (m_protocol.ParseReply(number, data, n, &relay)) {
        std::lock_guard<std::mutex> lk(m_listLock);
        m_relay = relay;
        m_dwAnswer = 0;
      } else {
        m_dwAnswer = kAnswerBadReply;
      }
      break;
    }
    case 0xA0080001:
      // The caller's record is filled only from a whole setup record.
      m_dwAnswer = m_protocol.ParseKeptReply(number, DSF_SETUP_GET, data, n) ? 0 : kAnswerBadReply;
      m_answerEvent.Set();
      break;
    case 0xA0030201:
    case 0xA0030202:
    case 0xA0030205:
    case 0xA0030207:
    case 0xA003020B:
    case 0xA003020F:
    case 0xA0031001:
    case 0xA0020008:
    case 0xA0060005:
    case 0xA0060007:
    case 0xA0080002: m_dwAnswer = 0; break;
    case 0xA0060009: {
      uint32_t v;
      m_protocol.ParseReply(number, data, n, &v);
      m_dwAnswer = 0;
      std::lock_guard<std::mutex> lk(m_listLock);
      // This reply empties the frame list and waits for the next key frame.
      m_list.clear();
      m_bWaitKey = true;
      break;
    }
    case 0xA0020006: break;
    case DSF_STREAM_OBJECT:
      // Stream objects and frames carry the channel in their first byte; other channels and
      // packets of one byte or less are ignored.
      if (n > 1 && data[0] == uint8_t(m_nChannel)) {
        m_protocol.ParseStreamHeader(data + 1, n - 1);
        {
          std::lock_guard<std::mutex> lk(m_listLock);
          m_nStreamWidth = m_protocol.Video().width;
          m_nStreamHeight = m_protocol.Video().height;
        }
        EndSession(true);
      }
      break;
    case DSF_STREAM_FRAME:
      if (n > 1 && data[0] == uint8_t(m_nChannel)) AddDataToList(data + 1, n - 1);
      break;
    case DSF_EVENT_SENSOR: {
      DSF_SENSOR_EVENT ev{};
      m_protocol.ParseReply(number, data, n, &ev);
      break;
    }
    case DSF_EVENT_SHUTDOWN:
      // Only flagged and given an error text; the session is not stopped here.
      m_bShutdown = 1;
      SetError("System shutdown for repair(Server)");
      break;
    default: debug_outputf("[SDK TRACE]-Unknown Protocol = %x\n", number); break;
  }
}

// With flag set, a size change closes the decoder, and in every case the list is emptied, any
// assembly dropped and waiters woken. Example: 704x480 to 352x240 closes it, while the same size
// keeps it. The current size is always recorded as the last one.
void CClientSite::EndSession(bool flag) {
  debug_outputf(
      "[SDK TRACE]-Channel Changed, or File header changed Session(%d) End "
      "######################## \n",
      int(m_nChannel));
  int w, h;
  {
    std::lock_guard<std::mutex> lk(m_listLock);
    w = m_nStreamWidth;
    h = m_nStreamHeight;
  }
  if (flag) {
    if (w != m_nLastWidth || h != m_nLastHeight) {
      std::lock_guard<std::mutex> lk(m_decoderLock);
      CloseVideoDecoder();  // the next key frame starts a decoder for the new size
    }
    {
      std::lock_guard<std::mutex> lk(m_listLock);
      m_list.clear();
      m_bWaitKey = true;
      m_bAssembling = false;
    }
    WakeWaiters();
  }
  m_nLastWidth = w;
  m_nLastHeight = h;
}

// The first-frame waiter wakes and a header-only DSF_STREAM_READY goes out; m_bConnected then
// enables the keep-alive and hold upkeep in OnTimer.
void CClientSite::SendStartStream() {
  m_bWaitStream = 0;
  m_firstFrameEvent.Set();
  uint8_t pkt[12];
  const int n = m_protocol.BuildPacket(DSF_STREAM_READY, 1, nullptr, pkt);
  m_pSource->SendCommand(pkt, n, nullptr);
  m_bConnected = 1;
}

void CClientSite::AddDataToList(const uint8_t* object, size_t length) {
  if (m_bStop) {
    EmptyList();
    return;
  }
  // Only frame objects go on: audio (kind 1) is queued at once, video is kind 0, and any other
  // kind is dropped.
  if (m_protocol.ParseFrame(object, length) != DSF_FRAME_KIND) return;
  const DSF_FRAME_OBJECT& f = m_protocol.Frame();
  const uint8_t kind = f.kind & 0x0F;
  if (kind == 1) {
    if (m_nNoAudio || !f.data || !f.dataLength) return;
    FrameItem a;
    a.kind = 1;
    a.timeOffset = f.timeOffset;
    QueueFrame(std::move(a), f.data, f.dataLength);
    return;
  }
  if (kind != 0) return;

  FrameItem item;
  const uint8_t* view = nullptr;  // a whole frame stays in the source's buffer until queued
  size_t size = 0;
  if (f.extension) {
    // A part of a split frame: parts arrive in order; anything else drops the assembly.
    std::lock_guard<std::mutex> lk(m_listLock);
    if (f.partIndex == 0) {
      // An assembly begins only for more than one part, a whole size within kMaxAssembly, and a
      // first part that fits that size.
      m_bAssembling = f.parts > 1 && f.wholeSize <= kMaxAssembly && f.dataLength <= f.wholeSize;
      if (!m_bAssembling) {
        if (f.wholeSize > kMaxAssembly) SetError("frame too large");
        return;
      }
      m_nParts = f.parts;
      m_nNextPart = 1;
      m_nWhole = f.wholeSize;
      m_assembly.assign(f.data, f.data + f.dataLength);
      m_assemblyItem.timeOffset = f.timeOffset;
      m_assemblyItem.key = f.key;
      m_assemblyItem.field = f.flagC;
      return;
    }
    if (!m_bAssembling || f.partIndex != m_nNextPart || f.parts != m_nParts) {
      m_bAssembling = false;  // an orphan part, or one out of order
      return;
    }
    // A part that would pass the announced whole size drops the assembly.
    if (m_assembly.size() + f.dataLength > m_nWhole) {
      m_bAssembling = false;
      return;
    }
    if (f.dataLength) m_assembly.insert(m_assembly.end(), f.data, f.data + f.dataLength);
    // With 3 parts, part 1 makes m_nNextPart 2 and returns, and part 2 makes it 3, which completes
    // the frame.
    if (++m_nNextPart < m_nParts) return;
    m_bAssembling = false;
    item = m_assemblyItem;
    item.data.swap(m_assembly);
    m_assembly.clear();
    view = item.data.data();
    size = item.data.size();
  } else {
    item.timeOffset = f.timeOffset;
    item.key = f.key;
    item.field = f.flagC;
    if (f.data && f.dataLength) {
      view = f.data;
      size = f.dataLength;
    }
  }

  {
    std::lock_guard<std::mutex> lk(m_listLock);
    if (m_bWaitKey) {
      // While waiting for a key frame, everything before the first field of a key frame is
      // dropped, and a key frame with no bytes is refused with an error.
      if (!item.key || item.field) return;  // up to the next key frame (its first field)
      if (size == 0) {
        SetError("wrong data");
        return;
      }
      // The first key frame after a pending goto drops what was queued and sets the position to
      // its time.
      if (m_bGotoPending) {
        m_list.clear();
        m_dwPosition = item.timeOffset;
        m_bGotoPending = false;
      }
      m_bWaitKey = false;
    }
    // A key frame that begins with the big-endian word 1 marks the stream as H.264; later frames
    // keep that mark until the next key frame.
    if (item.key && size >= 4) m_bH264 = get_be32(view) == 1;
  }
  if (item.data.empty())
    QueueFrame(std::move(item), view, size);
  else
    QueueFrame(std::move(item));  // reassembled: its own bytes move along
}

// ---------------------------------------------------------------------------------------
// Handing frames out.

int CClientSite::GetPacket(_SDK_PACKET* packet, _SDK_FRAME_INFO* info) {
  // Without decoding a frame that arrives while we wait goes straight to the caller's buffer.
  const bool direct = m_nOutput == 0;
  // Returns 1 with a frame in the packet, 0 on a timeout, a cancel or an error; a skipped field or
  // an undecoded frame goes round again.
  for (;;) {
    // m_nWaitTimeOut wins when nonzero; otherwise live waits 20000 ms and playback 5000 ms.
    const uint32_t wait = m_nWaitTimeOut ? uint32_t(m_nWaitTimeOut) : m_bLive ? 20000u : 5000u;
    FrameItem item;
    // A frame's own buffer serves the next frames that have to be queued.
    struct Reuse {
      CClientSite* site;
      FrameItem& item;
      // Runs on every exit, a continue included, so each taken frame's buffer goes back for reuse.
      ~Reuse() { site->Recycle(std::move(item.data)); }
    } reuse{this, item};
    // In direct mode the frame may land straight in pBuffer, which the item marks as inPlace.
    if (!TakeItem(&item, wait, false, direct ? packet->pBuffer : nullptr, SDK_FIRST_BUFFER_SIZE))
      return 0;
    if (item.Length() == 0) {
      SetError("wrong data");
      return 0;
    }
    // The frame's bytes: in the caller's first buffer already, or the item's own.
    const uint8_t* bytes = item.inPlace ? packet->pBuffer : item.data.data();
    const size_t length = item.Length();
    uint16_t year;
    int month, day, hour, minute, second, width, height;
    bool h264;
    {
      std::lock_guard<std::mutex> lk(m_listLock);
      year = m_wYear;
      month = m_bMonth;
      day = m_bDay;
      hour = m_bHour;
      minute = m_bMinute;
      second = m_bSecond;
      width = m_nStreamWidth;
      height = m_nStreamHeight;
      h264 = m_bH264;
    }
    if (info) {
      // Month and day are clamped so a zeroed header still names a real day. The header time in
      // milliseconds plus the frame's offset is split back into a date: a header at 23:59:59 with
      // offset 1500 gives 00:00:00.500 on the next day.
      const int64_t base_ms = (DaysFromCivil(year, unsigned(std::clamp(month, 1, 12)),
                                             unsigned(std::clamp(day, 1, 31))) *
                                   86400 +
                               hour * 3600 + minute * 60 + second) *
                              1000;
      const int64_t t = base_ms + item.timeOffset;
      int y, m, d;
      CivilFromDays(t / 86400000, &y, &m, &d);
      const int64_t in_day = t % 86400000;
      info->wYear = uint16_t(y);
      info->wMonth = uint16_t(m);
      info->wDay = uint16_t(d);
      info->wHour = uint16_t(in_day / 3600000);
      info->wMinute = uint16_t(in_day / 60000 % 60);
      info->wSecond = uint16_t(in_day / 1000 % 60);
      info->wMilliseconds = uint16_t(in_day % 1000);
    }
    std::memset(packet, 0, 16);
    packet->dwLength2 = 0;
    packet->dwOutLength = 0;

    // An audio frame gets its codec from the stream's H.264 mark; dwOutLength stays 0 when audio
    // is not ready or decoding fails.
    if (item.kind == 1) {
      if (length > SDK_FIRST_BUFFER_SIZE) {
        SetError("frame larger than the caller's buffer");
        return 0;
      }
      packet->bType = 1;
      packet->wCodec = h264 ? SDK_CODEC_AUDIO_H264 : SDK_CODEC_AUDIO_MPEG4;
      if (packet->pBuffer) {
        if (!item.inPlace) std::memcpy(packet->pBuffer, bytes, length);
        packet->dwLength = uint32_t(length);
      }
      if (packet->pOutput) {
        std::lock_guard<std::mutex> lk(m_decoderLock);
        int out = int(SDK_AUDIO_OUTPUT_SIZE);
        if (m_bAudioReady && m_audio.Decode(bytes, int(length), packet->pOutput, &out) == 1)
          packet->dwOutLength = uint32_t(out);
      }
      m_dwPosition = item.timeOffset;
      return 1;
    }

    // Streams that are H.264 and taller than 479 lines come as two fields per frame; a second
    // field that arrives first is skipped, and the next item is taken as the partner.
    const bool tall = h264 && height > 479;
    FrameItem second_field;
    Reuse reuse_second{this, second_field};
    bool have_second = false;
    if (tall) {
      if (item.field) {
        debug_outputf("Field info = %d \n", 1);
        continue;
      }
      if (!TakeItem(&second_field, 20000, true, direct ? packet->pBuffer2 : nullptr,
                    SDK_SECOND_BUFFER_SIZE))
        return 0;
      have_second =
          second_field.kind == 0 && second_field.Length() > 0;  // a field without data is none
      // A partner with the same field value as the first is not used, and the first field goes out
      // alone.
      if (have_second && second_field.field == item.field) {
        debug_outputf("Abnormal frame ... : %d \n", int(second_field.field));
        have_second = false;
      }
    }
    // Sizes are checked only once both fields are taken, so an oversized second field fails the
    // whole call.
    if (length > SDK_FIRST_BUFFER_SIZE ||
        (have_second && second_field.Length() > SDK_SECOND_BUFFER_SIZE)) {
      SetError("frame larger than the caller's buffer");
      return 0;
    }
    packet->bType = 0;
    packet->wCodec = h264 ? SDK_CODEC_H264 : SDK_CODEC_MPEG4;
    packet->bTall = tall ? 1 : 0;
    packet->bKey = item.key ? 1 : 0;
    packet->wWidth = uint16_t(width);
    packet->wHeight = uint16_t(height);
    if (packet->pBuffer) {
      if (!item.inPlace) std::memcpy(packet->pBuffer, bytes, length);
      packet->dwLength = uint32_t(length);
    }
    if (have_second && packet->pBuffer2) {
      if (!second_field.inPlace)
        std::memcpy(packet->pBuffer2, second_field.data.data(), second_field.data.size());
      packet->dwLength2 = uint32_t(second_field.Length());
    }
    if (m_nOutput != 0) {
      // Decoding was switched on while we waited: the decoder takes the frame's own bytes.
      if (item.inPlace) item.data.assign(bytes, bytes + length);
      if (have_second && second_field.inPlace)
        second_field.data.assign(packet->pBuffer2, packet->pBuffer2 + second_field.inPlace);
      std::lock_guard<std::mutex> lk(m_decoderLock);
      // Checked under the decoder lock, which Stop also takes before closing the decoder.
      if (m_bStop) return 0;
      if (!DecodeVideo(item, have_second ? &second_field : nullptr)) continue;  // no picture yet
      packet->wWidth = uint16_t(m_nWidth);
      packet->wHeight = uint16_t(m_nHeight);
      if (packet->pOutput && !WriteOutput(packet)) return 0;
    }
    m_dwPosition = item.timeOffset;
    return 1;
  }
}

// ---------------------------------------------------------------------------------------
// Upkeep, once a second on the library's timer thread.

void CClientSite::OnTimer() {
  // The upkeep's callback counts as the session's own thread: a Stop under way waits for it.
  InsideGuard inside(this);
  // Stop takes this same lock, so while it is held here a Stop under way cannot finish.
  std::lock_guard<std::recursive_mutex> upkeep(m_upkeepLock);
  if (m_bStop) return;
  // Frames the list's limits dropped: traced here rather than per drop, which a reader that
  // falls behind a fast stream would make thousands a second.
  if (const long all = m_nDropped; all != m_nDroppedTraced) {
    debug_outputf("[SDK TRACE]-Frame list full: %ld frames dropped (%ld in all) Session(%d)\n",
                  all - m_nDroppedTraced, all, int(m_nChannel));
    m_nDroppedTraced = all;
  }
  // At a playback record's end, the play upkeep is sent only once the list has drained; the flag
  // is cleared so it goes out once per record end.
  if (m_bRecordEnd && m_bConnected && !m_bLive && QueuedFrames() == 0) {
    m_bRecordEnd = 0;
    uint8_t pkt[12];
    const int n = m_protocol.BuildPacket(DSF_PLAY_UPKEEP, 1, nullptr, pkt);
    m_pSource->SendCommand(pkt, n, nullptr);
  }
  // A keep-alive goes out every kKeepAliveTicks ticks while connected.
  if (m_bConnected && ++m_nKeepAlive >= kKeepAliveTicks) {
    m_nKeepAlive = 0;
    uint8_t pkt[12];
    const int n = m_protocol.BuildPacket(DSF_KEEP_ALIVE, 1, nullptr, pkt);
    m_pSource->SendCommand(pkt, n, nullptr);
  }
  if (m_bConnected && !m_bLive) {
    bool wait_key;
    size_t queued, bytes;
    {
      std::lock_guard<std::mutex> lk(m_listLock);
      wait_key = m_bWaitKey;
      queued = m_list.size();
      bytes = m_list.bytes();
    }
    // Skipped while waiting for a key frame or resyncing. A hold begins above kHoldAbove frames or
    // kFrameListBytes bytes and ends below kReleaseBelow frames; between the limits nothing is
    // sent.
    if (!wait_key && !m_bResync) {
      if (!m_bHold && (queued > size_t(kHoldAbove) || bytes > kFrameListBytes))
        SendHold();
      else if (m_bHold && queued < size_t(kReleaseBelow))
        SendHold();
    }
  }
  // The start wait ends after kStartWaitTicks ticks; only a session that never connected gets
  // state 0.
  if (m_bWaitStream && ++m_nStartWait > kStartWaitTicks) {
    m_bWaitStream = 0;
    if (!m_bConnected && !m_bStop) CallOpenCallback(0);
  }
}
