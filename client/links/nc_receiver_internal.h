// What the 'Q' receive thread (nc_receiver.cpp) and the requests on its link
// (nc_requests.cpp) share: the receiver's channels as both read them. Any thread.
#pragma once

#include <cstdint>

#include "client/foundation/app_state.h"

// The DVR's video channel count, at most MAX_CHANNELS.
inline int num_video_of(const RECEIVER_INFO* rx) {
  return int(rx->num_video > uint32_t(MAX_CHANNELS) ? MAX_CHANNELS : rx->num_video);
}

// The channels both selected and shown: those a live link asks the DVR to stream.
inline uint32_t selected_and_shown(const RECEIVER_INFO* rx) {
  return rx->shown_mask & rx->sel_vid_ch.load();
}
