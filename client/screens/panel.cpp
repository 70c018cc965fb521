/*
 * Draws, updates and hides the skin widgets around the video area: receive statistics, the camera
 * information box, the wait and network indicators, the clock digits, the CPU, network, disk and
 * volume meters, the channel pop-up pad, the PIP close button, the tooltip and the red message
 * line. It also sends record-state notices to 'Q' DVRs and posts the disconnect request. Most
 * drawing steps take the display mutex of APP_CONTEXT, which the refresh timer holds for a whole
 * tick, so widget attributes never change in the middle of a tick. The pad and the message line
 * are shown and hidden through the state words popup_state and message_state. Flags shared with
 * other screens live in screen_state.
 */
#include "client/screens/panel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/foundation/app_state.h"
#include "client/foundation/channel_table.h"
#include "client/foundation/config/setup_lookup.h"
#include "client/foundation/config/utils.h"
#include "client/foundation/sdl_lock.h"
#include "client/foundation/stats.h"
#include "client/foundation/user_events.h"
#include "client/foundation/win_helpers.h"
#include "client/links/connection.h"
#include "client/links/nc_receiver.h"
#include "client/links/recording.h"
#include "client/screens/event_loop.h"
#include "client/screens/panel_internal.h"
#include "client/screens/screen_state.h"
#include "client/screens/skin.h"
#include "client/screens/tiles.h"
#include "client/screens/widget_text.h"

// The layout strip and the user menu are in layout_menu.cpp, the PTZ pad in ptz_pad.cpp, the
// lists in panel_lists.cpp, the audio routing in panel_audio.cpp.

namespace panel_internal {

// Falls back to SDL's current video surface while the context has no screen surface of its own.
SDL_Surface* screen_of(APP_CONTEXT* ctx) {
  return ctx->surfaces[SURF_SCREEN] ? ctx->surfaces[SURF_SCREEN] : SDL_GetVideoSurface();
}

bool small_window(APP_CONTEXT* ctx) {
  const SDL_Rect s = get_skin_size(ctx->skin_window);
  // Only the 1024 x 768 skin counts as small. It selects the narrow event-list columns, the short
  // camera box, and keeps the statistics off while the event list is shown.
  return s.w == 1024 && s.h == 768;
}

void show_widget(SDL_Surface* display, int window, int widget) {
  // Widgets absent from the skin are skipped. Attribute 1 is the hidden flag: 0 shows the widget
  // and 1 hides it.
  if (!get_skin_widget(window, widget)) return;
  set_widget_attr(window, widget, 1, 0);
  redraw_widget(display, window, widget);
}

void hide_widget(SDL_Surface* display, int window, int widget) {
  // restore_widget_area paints back what lies under the widget instead of redrawing it.
  if (!get_skin_widget(window, widget)) return;
  set_widget_attr(window, widget, 1, 1);
  restore_widget_area(display, window, widget);
}

}  // namespace panel_internal

using namespace panel_internal;

namespace {

constexpr SDL_Color kLight{240, 240, 240, 0};
constexpr SDL_Color kDark{16, 16, 16, 0};
constexpr SDL_Color kYellow{255, 255, 0, 0};
constexpr SDL_Color kRed{255, 0, 0, 0};

bool shown(int window, int widget) {
  // A widget counts as shown only when its id is positive, it exists in the skin and its hidden
  // flag is 0.
  return widget > 0 && get_skin_widget(window, widget) && get_widget_attr(window, widget, 1) == 0;
}

void set_colours(SDL_Color fg, SDL_Color bg) {
  // The font is selected on every call, so each render after this uses the default font in these
  // two colours.
  set_text_fg_color(fg);
  set_text_bg_color(bg);
  select_text_font("default");
}

}  // namespace

// ---------------------------------------------------------------- start-up

int convert_tile_images(APP_CONTEXT* ctx) {
  SDL_Surface* screen = SDL_GetVideoSurface();
  // Returns -1 while no video mode is set, because there is no target format to convert to.
  if (!screen) return -1;
  // The tiles blit these pictures many times a second: once in the screen's format.
  const int window = ctx->skin_window;
  // Only the current window's tile pictures are converted. Names missing from the main skin are
  // skipped.
  if (window == kMain) {
    for (const char* name : {"background", "cam_disabled", "cam_nosignal", "cam_secret"})
      if (int w = find_widget(kMain, name)) convert_widget_states(screen->format, kMain, w);
  } else if (window == kSearch) {
    convert_widget_states(screen->format, kSearch, 28);
  } else if (window == SKIN_PLAYBACK) {
    convert_widget_states(screen->format, SKIN_PLAYBACK, 14);
  }
  return 0;
}

void setup_main_panel(APP_CONTEXT* ctx) {
  // Does nothing without a skin.
  if (!ctx->skin) return;
  SDL_Surface* display = screen_of(ctx);
  SdlLock lock(ctx->display_mutex);
  // Number, date and time, DVR, channel, kind. At 1024 x 768 the list font is 10 pt: the date
  // and time take about 101 pixels, so their column takes what "Motion" and "Sensor" leave.
  static const int widths[3][5] = {
      {24, 104, 60, 35, 44}, {36, 136, 60, 44, 79}, {36, 136, 240, 44, 79}};
  const SDL_Rect size = get_skin_size(kMain);
  // The row is 0 for the small skin, 1 for 1280 x 1024 and 2 for any other size. For example, a
  // 1600 x 1200 skin gets the DVR column 240 pixels wide.
  const int row = small_window(ctx) ? 0 : (size.w == 1280 && size.h == 1024) ? 1 : 2;
  for (int c = 0; c < 5; ++c) set_list_column_width(kMain, W_EVT_LIST, c, widths[row][c]);
  const int level = get_wave_volume();
  // Attribute 3 keeps the level and meter_step picks the picture. For example, a volume of 35
  // gives step 4.
  set_widget_attr(kMain, W_VOLUME_METER, 3, static_cast<uint8_t>(level));
  draw_widget_text(display, kMain, W_VOLUME_METER, "", meter_step(level), kLight);
  set_colours(kLight, kDark);
  // Each PTZ speed label prints its own attribute 3 as a decimal number.
  for (int w = W_PTZ_PTSPEED_LBL; w <= W_PTZ_FSPEED_LBL; ++w) {
    char text[16];
    snprintf(text, sizeof text, "%d", get_widget_attr(kMain, w, 3));
    render_widget_text(display, kMain, w, text);
  }
  // The strip and the menu set themselves up on their first drawing.
  draw_layout_strip(ctx);
  draw_user_menu(ctx);
}

// ---------------------------------------------------------------- statistics, camera box

int draw_receive_stats(APP_CONTEXT* ctx) {
  // Returns -1 in full screen and -2 without a skin. Returns -3 on the small skin while the event
  // list is shown, so the statistics stay off there.
  if (ctx->fullscreen) return -1;
  if (!ctx->skin) return -2;
  if (small_window(ctx) && shown(kMain, W_EVT_LIST)) return -3;
  SdlLock lock(ctx->display_mutex);
  // Roll every set to this second, then read the second just ended.
  stats_add_rx(ctx, nullptr, nullptr, STAT_RECEIVED, 0);
  // Each receiver's count is rolled to this second before its last second is read.
  uint32_t displayed = 0;
  for (int r = 0; r < ctx->num_receivers && r < MAX_RECEIVERS; ++r) {
    RECEIVER_INFO& rx = ctx->receivers[r];
    stats_add_rx(nullptr, &rx, nullptr, STAT_DISPLAYED, 0);
    displayed += rx.stats.last_second.count[STAT_DISPLAYED];
  }
  const STATS_WORDS& last = ctx->stats.last_second;
  char text[3][64];
  snprintf(text[0], sizeof text[0], "Frames received: %u", last.count[STAT_RECEIVED].load());
  // The decoders count shown frames per receiver; the window's figure is their sum.
  snprintf(text[1], sizeof text[1], "Frames displayed: %u", displayed);
  // Bytes are shown in whole KBytes, rounded down. For example, 2560 bytes show as 2.
  snprintf(text[2], sizeof text[2], "KBytes received: %u", last.count[STAT_BYTES].load() / 1024);
  set_colours(kLight, kDark);
  // The three statistics widgets have consecutive ids from W_FRAMES_RECEIVED. Each one is unhidden
  // before its text is rendered.
  for (int k = 0; k < 3; ++k) {
    const int w = W_FRAMES_RECEIVED + k;
    set_widget_attr(kMain, w, 1, 0);
    set_widget_attr(kMain, w, 6, 0);
    render_widget_text(screen_of(ctx), kMain, w, text[k]);
  }
  return 0;
}

int hide_receive_stats(APP_CONTEXT* ctx) {
  if (ctx->fullscreen) return -1;
  if (!ctx->skin) return -2;
  SdlLock lock(ctx->display_mutex);
  for (int w = W_FRAMES_RECEIVED; w < W_FRAMES_RECEIVED + 3; ++w)
    hide_widget(screen_of(ctx), kMain, w);
  return 0;
}

void show_event_list(APP_CONTEXT* ctx) {
  // Called before this function takes the display mutex, since hide_receive_stats takes it itself.
  hide_receive_stats(ctx);
  if (ctx->fullscreen || !ctx->skin) return;
  SdlLock lock(ctx->display_mutex);
  // The list is shown first, then the widgets with ids 59 down to 56.
  for (int w : {int(W_EVT_LIST), 59, 58, 57, 56}) show_widget(screen_of(ctx), kMain, w);
}

void hide_event_list(APP_CONTEXT* ctx) {
  if (!ctx->fullscreen && ctx->skin) {
    SdlLock lock(ctx->display_mutex);
    // Hides every widget id from W_EVT_LIST through W_EVT_PGDN.
    for (int w = W_EVT_LIST; w <= W_EVT_PGDN; ++w) hide_widget(screen_of(ctx), kMain, w);
  }
  // Runs even in full screen or without a skin, where draw_receive_stats returns early with its
  // error code.
  draw_receive_stats(ctx);
}

// Fills lines with the box text for channel k and returns how many rows it wrote. A small box gets
// 3 or 4 rows and a large one 8 or 9, so lines needs room for 9 rows of 128 characters.
int cam_info_lines(APP_CONTEXT* ctx, RECEIVER_INFO* rx, int k, bool small, char lines[][128]) {
  CHANNEL_INFO& ch = rx->channels[k];
  int pw = 0, ph = 0;
  {
    // The picture size is read under the channel's own mutex, because the decoder may be replacing
    // ch.surface. The size line is left out while there is no picture.
    SdlLock picture(ch.mutex);
    if (ch.surface) pw = ch.surface->w, ph = ch.surface->h;
  }
  const STATS_WORDS& last = ch.stats.last_second;
  // fps is the number of frames received in the last full second. The bit rate is that second's
  // bytes divided by 1024.
  const unsigned fps = last.count[STAT_RECEIVED], kbps = last.count[STAT_BYTES] / 1024;
  int n = 0;
  // Each call writes the next row and advances n. Longer text is cut at 127 characters.
  auto add = [&](const char* fmt, auto... args) { snprintf(lines[n++], 128, fmt, args...); };
  (void)ctx;
  if (small) {
    add("Cam No.: %d", k + 1);
    add("DVR: %s", rx->name);
    if (pw > 0) add("Size: %dx%d / Fps: %u fps / %u kBps", pw, ph, fps, kbps);
    add("IP: %s", rx->address);
  } else {
    add("DVR: %s", rx->name);
    add("Cam No.: %d", k + 1);
    add("Cam Label: %s", ch.camera_name);
    add("IP: %s", rx->address);
    if (pw > 0) add("Size: %dx%d", pw, ph);
    add("FPS: %u fps", fps);
    add("Bit Rate: %u kBps", kbps);
    add("Zoom: %5.1fX", ch.zoom_factor);
    add("Scale: %5.1fX", ch.scale_factor);
  }
  return n;
}

// Returns -1 in full screen, -2 without a skin, and -3 when no receiver owns the id. Otherwise it
// returns find_channel's negative code when the channel is missing.
int draw_cam_info(APP_CONTEXT* ctx, int32_t id) {
  if (ctx->fullscreen) return -1;
  if (!ctx->skin) return -2;
  RECEIVER_INFO* rx = find_receiver_by_channel(ctx, id);
  if (!rx) return -3;
  const int k = find_channel(rx, id);
  if (k < 0) return k;
  SdlLock lock(ctx->display_mutex);
  // Rolls the channel's statistics to this second before cam_info_lines reads the last one.
  stats_add_rx(nullptr, rx, &rx->channels[k], STAT_RECEIVED, 0);
  screen_state.cam_info_shown.store(1);
  screen_state.cam_info_channel = id;
  // The short box is used on the small skin, or when the window is 1024 wide or 768 high.
  const bool small = small_window(ctx) || ctx->win_w == 1024 || ctx->win_h == 768;
  SDL_Surface* display = screen_of(ctx);
  // The box is unhidden and emptied only when the event list does not take the small skin's space.
  // The lines are appended in both cases.
  if (!(small_window(ctx) && shown(kMain, W_EVT_LIST))) {
    set_widget_attr(kMain, W_CAM_INFO, 1, 0);
    SKIN_WIDGET* box = get_skin_widget(kMain, W_CAM_INFO);
    if (box) {
      // Cleared without a draw: the lines below end with the one draw of the box.
      box->num_lines = 0;
      box->first_line = 0;
      box->selected = -1;
    }
  }
  char lines[9][128];
  const int n = cam_info_lines(ctx, rx, k, small, lines);
  // Only the last row asks for a draw, so the box is drawn once with all its lines.
  for (int i = 0; i < n; ++i) add_widget_line(display, kMain, W_CAM_INFO, lines[i], 0, i == n - 1);
  return 0;
}

int hide_cam_info(APP_CONTEXT* ctx) {
  if (ctx->fullscreen) return -1;
  if (!ctx->skin) return -2;
  SdlLock lock(ctx->display_mutex);
  // cam_info_shown is cleared even when the box was already hidden.
  if (shown(kMain, W_CAM_INFO)) hide_widget(screen_of(ctx), kMain, W_CAM_INFO);
  screen_state.cam_info_shown.store(0);
  return 0;
}

// ---------------------------------------------------------------- indicators and meters

namespace {
// The search window has two fixed indicator widgets, 25 and 27. The main window uses its "busy"
// widget. Any other window has none and gets 0.
int wait_widget(APP_CONTEXT* ctx, int* second) {
  *second = 0;
  if (ctx->skin_window == kSearch) {
    *second = 27;
    return 25;
  }
  return ctx->skin_window == kMain ? find_widget(kMain, "busy") : 0;
}
}  // namespace

// The refresh timer animates the indicator that is not hidden: its attribute changes under
// the display mutex the timer holds.
void show_wait_indicator(APP_CONTEXT* ctx) {
  if (!ctx->skin) return;
  SdlLock lock(ctx->display_mutex);
  int second;
  const int first = wait_widget(ctx, &second);
  // On the search window, wait_variant 2 selects the second indicator. Every other case uses the
  // first.
  const int w = ctx->skin_window == kSearch ? (ctx->wait_variant == 2 ? second : first) : first;
  // Only the hidden flag changes here. The refresh timer does the drawing.
  if (w > 0) set_widget_attr(ctx->skin_window, w, 1, 0);
}

void hide_wait_indicator(APP_CONTEXT* ctx) {
  SdlLock lock(ctx->display_mutex);
  int second;
  const int first = wait_widget(ctx, &second);
  if (ctx->skin) {
    if (first > 0) set_widget_attr(ctx->skin_window, first, 1, 1);
    if (second > 0) set_widget_attr(ctx->skin_window, second, 1, 1);
  }
  // wait_variant is reset even without a skin, so the next show starts from the first indicator.
  ctx->wait_variant = 0;
  ctx->dirty.store(1);  // the next refresh copies the video area over the animation
}

void show_network_indicator(APP_CONTEXT* ctx) {
  if (!ctx->skin) return;
  // The "network" widget switches between state 1 and state 0. Windows without it are left alone.
  if (int w = find_widget(ctx->skin_window, "network")) {
    SdlLock lock(ctx->display_mutex);
    set_widget_state(screen_of(ctx), ctx->skin_window, w, 1);
  }
}

void hide_network_indicator(APP_CONTEXT* ctx) {
  if (!ctx->skin) return;
  if (int w = find_widget(ctx->skin_window, "network")) {
    SdlLock lock(ctx->display_mutex);
    set_widget_state(screen_of(ctx), ctx->skin_window, w, 0);
  }
}

namespace {
SDL_Cursor* arrow_cursor = nullptr;  // SDL's own, put back when the drag ends
}  // namespace

void show_drag_cursor(APP_CONTEXT* ctx) {
  // A second call while a drag cursor exists does nothing.
  if (screen_state.drag_cursor) return;
  screen_state.drag_cursor = create_skin_cursor(1);
  // If the skin cursor cannot be made, the current cursor stays and nothing is remembered.
  if (!screen_state.drag_cursor) return;
  arrow_cursor = SDL_GetCursor();
  SDL_SetCursor(screen_state.drag_cursor);
}

void hide_drag_cursor(APP_CONTEXT* ctx) {
  if (!screen_state.drag_cursor) return;
  // The saved cursor is put back before the drag cursor is freed. Clearing the pointer lets the
  // next drag create a fresh one.
  if (arrow_cursor) SDL_SetCursor(arrow_cursor);
  SDL_FreeCursor(screen_state.drag_cursor);
  screen_state.drag_cursor = nullptr;
}

// Runs until *stop turns nonzero. Each pass sets the 15 clock digit widgets to the states given by
// clock_digits.
void clock_loop(APP_CONTEXT* ctx, const std::atomic<int>* stop) {
  while (!stop->load()) {
    int digits[15];
    clock_digits(digits);
    // The digits are not touched in full screen or without a skin, but the loop keeps ticking.
    if (!ctx->fullscreen && ctx->skin) {
      // The refresh timer draws on the same screen: the digits change under its lock.
      SdlLock lock(ctx->display_mutex);
      if (SDL_Surface* display = screen_of(ctx))
        for (int i = 0; i < 15; ++i) set_widget_state(display, kMain, W_CLOCK_FIRST + i, digits[i]);
    }
    // Waits about one second in 50 ms steps, so a stop request is seen within about 50 ms.
    for (int waited = 0; waited < 1000 && !stop->load(); waited += 50) SDL_Delay(50);
  }
}

int meter_step(int level) {
  if (level < 0 || level > 100) return -1;
  // Maps 0..100 onto pictures 0..10, rounding up. For example, 0 gives 0, 1 and 10 give 1, 11
  // gives 2, and 100 gives 10. Any value outside 0..100 gives -1.
  return (level + 9) / 10;
}

namespace {
// "%d%%" on a meter in the state of its value; nothing for a value outside 0..100.
void draw_meter(APP_CONTEXT* ctx, int widget, int value) {
  const int step = meter_step(value);
  if (step < 0 || !get_skin_widget(kMain, widget)) return;
  char text[16];
  snprintf(text, sizeof text, "%d%%", value);
  SdlLock lock(ctx->display_mutex);
  // Attribute 3 holds the value, which fits a byte because it is at most 100.
  set_widget_attr(kMain, widget, 3, static_cast<uint8_t>(value));
  draw_widget_text(screen_of(ctx), kMain, widget, text, step, kLight);
}
}  // namespace

int draw_cpu_meter(APP_CONTEXT* ctx) {
  // In full screen this returns 0, not -1. Without a skin it returns -2.
  if (ctx->fullscreen) return 0;
  if (!ctx->skin) return -2;
  draw_meter(ctx, W_CPU_USAGE, screen_state.cpu_load.load());
  return 0;
}

int draw_network_meter(APP_CONTEXT* ctx) {
  // Returns 0 both in full screen and without a skin.
  if (ctx->fullscreen || !ctx->skin) return 0;
  draw_meter(ctx, W_NETWORK_USAGE, ctx->net_load.load());
  return 0;
}

int draw_disk_meter(APP_CONTEXT* ctx) {
  if (ctx->fullscreen) return 0;
  if (!ctx->skin) return -2;
  draw_meter(ctx, W_HDD_USAGE, screen_state.disk_free.load());
  return 0;
}

namespace {
void step_volume(APP_CONTEXT* ctx, int delta) {
  // The level stays within 0..100. For example, 95 + 10 gives 100 and 5 - 10 gives 0.
  const int level = std::clamp(get_wave_volume() + delta, 0, 100);
  // Without a sound device there is no volume: the meter keeps showing 0.
  if (set_wave_volume(level) != 0) return;
  if (ctx->skin && !ctx->fullscreen) {
    SdlLock lock(ctx->display_mutex);
    set_widget_attr(kMain, W_VOLUME_METER, 3, static_cast<uint8_t>(level));
    draw_widget_text(screen_of(ctx), kMain, W_VOLUME_METER, "", meter_step(level), kLight);
  }
}
}  // namespace

// Steps of ten move the meter by one picture when the level starts on a multiple of ten, for
// example 40 to 50 gives step 5.
void volume_up(APP_CONTEXT* ctx) { step_volume(ctx, 10); }
void volume_down(APP_CONTEXT* ctx) { step_volume(ctx, -10); }

// ---------------------------------------------------------------- channel pop-up pad

namespace {
// Seven pad columns, each with a top and a bottom button. W_PIP2 is in the first column and the
// digital zoom pair in the second.
const int kPadColumns[7][2] = {
    {W_PIP2, 28}, {W_DIGITAL_ZOOM_IN, W_DIGITAL_ZOOM_OUT}, {32, 33}, {30, 31}, {34, 35}, {36, 37},
    {38, 29}};
}  // namespace

void place_popup_panel(APP_CONTEXT* ctx, int x, int y) {
  if (!ctx->skin) return;
  // The refresh timer may be drawing a shown pad from these positions.
  SdlLock lock(ctx->display_mutex);
  // W_PIP2's size serves as the size of every button in the pad.
  int fw = 0, fh = 0, bw = 0, bh = 0;
  get_widget_size(kMain, W_POPUP_FRAME, &fw, &fh);
  get_widget_size(kMain, W_PIP2, &bw, &bh);
  const RECT16& v = ctx->video_rect;
  // The pad stays inside the video area, where its widgets lie.
  if (x + fw > v.x + v.w) x = v.x + v.w - fw;
  if (y + fh > v.y + v.h) y = v.y + v.h - fh;
  // The widgets move while screen updates are off. Updates are turned back on afterwards in every
  // case.
  disable_screen_update();
  set_widget_position(kMain, W_POPUP_FRAME, x, y);
  for (int k = 0; k < 7; ++k) {
    // Columns start at x + 1 and are bw + 1 apart. The top row sits at y + 3 and the bottom row at
    // y + bh + 6. For example, with bw 30 the columns start at x + 1, x + 32 and x + 63.
    const int cx = x + 1 + k * (bw + 1);
    set_widget_position(kMain, kPadColumns[k][0], cx, y + 3);
    set_widget_position(kMain, kPadColumns[k][1], cx, y + bh + 6);
  }
  enable_screen_update();
}

void draw_popup_panel(APP_CONTEXT* ctx) {
  SDL_Surface* display = screen_of(ctx);
  if (!display || !ctx->skin) return;
  SdlLock lock(ctx->display_mutex);
  // The earlier update setting is restored at the end, so a caller that already turned updates off
  // keeps them off.
  const bool updates = screen_update_enabled();
  disable_screen_update();
  set_widget_attr(kMain, W_POPUP_FRAME, 1, 0);
  redraw_widget(display, kMain, W_POPUP_FRAME);
  for (int w : {int(W_PIP2), int(W_DIGITAL_ZOOM_IN), int(W_DIGITAL_ZOOM_OUT)}) {
    set_widget_attr(kMain, w, 1, 0);
    redraw_widget(display, kMain, w);
  }
  for (int w = W_POPUP_FIRST; w <= W_POPUP_LAST; ++w) {
    set_widget_attr(kMain, w, 1, 0);
    redraw_widget(display, kMain, w);
  }
  if (updates) enable_screen_update();
}

void show_popup_panel(APP_CONTEXT* ctx) {
  if (!ctx->skin) return;
  SdlLock lock(ctx->display_mutex);
  // Only the state word changes, under the same lock the timer uses.
  ctx->popup_state.store(4);
}

int hide_popup_panel(APP_CONTEXT* ctx) {
  // The refresh timer holds the display mutex for its whole tick: a tick that found the pad
  // shown would otherwise draw it again, un-hiding the widgets hidden here.
  SdlLock lock(ctx->display_mutex);
  // Returns -1 unless bit value 2 is set in popup_state. Otherwise it stores 8 and only sets the
  // hidden flags, leaving the area as it is.
  if (!(ctx->popup_state.load() & 2)) return -1;
  ctx->popup_state.store(8);
  set_widget_attr(kMain, W_POPUP_FRAME, 1, 1);
  for (int w : {int(W_PIP2), int(W_DIGITAL_ZOOM_IN), int(W_DIGITAL_ZOOM_OUT)})
    set_widget_attr(kMain, w, 1, 1);
  for (int w = W_POPUP_FIRST; w <= W_POPUP_LAST; ++w) set_widget_attr(kMain, w, 1, 1);
  return 0;
}

// Returns 1 when the widget's top-left corner lies in the frame, edges included. A widget that
// sticks out of the frame still counts. Returns 0 when any lookup fails.
int in_popup_frame(int widget) {
  int fx, fy, fw, fh, x, y;
  if (get_widget_position(kMain, W_POPUP_FRAME, &fx, &fy) != 0 ||
      get_widget_size(kMain, W_POPUP_FRAME, &fw, &fh) != 0 ||
      get_widget_position(kMain, widget, &x, &y) != 0)
    return 0;
  return x >= fx && x <= fx + fw && y >= fy && y <= fy + fh ? 1 : 0;
}

bool is_widget_over_video(int widget) {
  // The PIP close button always counts as lying over the video.
  return widget == W_PIP_CLOSE || (widget > 0 && in_popup_frame(widget));
}

void place_pip_close(APP_CONTEXT* ctx) {
  int w = 0, h = 0;
  if (get_widget_size(ctx->skin_window, W_PIP_CLOSE, &w, &h) != 0) return;
  // The button goes in the top-right corner of the enlarged picture with a 4-pixel margin. For
  // example, enlarged x 100, width 640 and button width 20 give x 716.
  set_widget_position(ctx->skin_window, W_PIP_CLOSE,
                      ctx->enlarged_rect.x + ctx->enlarged_rect.w - w - 4,
                      ctx->enlarged_rect.y + 4);
}

void draw_pip_close(APP_CONTEXT* ctx) {
  if (!ctx->skin) return;
  SdlLock lock(ctx->display_mutex);
  show_widget(screen_of(ctx), ctx->skin_window, W_PIP_CLOSE);
}

void hide_pip_close(APP_CONTEXT* ctx) {
  // Only the hidden flag changes. Marking the screen dirty lets the next refresh paint over the
  // button.
  if (ctx->skin) set_widget_attr(ctx->skin_window, W_PIP_CLOSE, 1, 1);
  ctx->dirty.store(1);
}
// ---------------------------------------------------------------- tooltip and message

SDL_Rect place_tooltip(int x, int y, int w, int h, int win_w, int win_h, const RECT16& v) {
  // Pulls p back inside the limit, moves it past the video span if that lands inside it, and moves
  // a tip that straddles the video's start to just before it (not below 0). For example, limit
  // 1024, size 200, p 900 and video 100..900 give 824, then 900.
  auto axis = [](int p, int size, int limit, int v0, int vlen) {
    if (p + size > limit) {
      p = limit - size;
      if (p >= v0 && p < v0 + vlen) p = v0 + vlen;
    }
    if (p < v0 && p + size > v0) p = std::max(0, v0 - size);
    return p;
  };
  x = axis(x, w, win_w, v.x, v.w);
  y = axis(y, h, win_h, v.y, v.h);
  // The size is then cut to the window, so the tip above ends up 124 wide.
  w = std::min(w, win_w - x);
  h = std::min(h, win_h - y);
  // Still over the video area: cut the tip where the video begins.
  if (x < v.x + v.w && x + w > v.x && y < v.y + v.h && y + h > v.y) {
    // A tip left of the video is cut at the video's left edge. Otherwise it is cut at the video's
    // top.
    if (x < v.x)
      w = v.x - x;
    else if (y < v.y)
      h = v.y - y;
  }
  // Negative sizes become 0, which show_tooltip treats as nothing to draw.
  return SDL_Rect{Sint16(x), Sint16(y), Uint16(std::max(0, w)), Uint16(std::max(0, h))};
}

namespace {
// The tooltip text of a widget: its caption, or the DVR, channel and kind of the selected
// event line (fields 3, 4 and 5 of an event-log line); a line with fewer fields keeps the
// caption.
std::string tooltip_text(int window, int widget) {
  const char* caption = get_widget_caption(window, widget);
  // The caption is padded with one space on each side.
  std::string text = " " + std::string(caption ? caption : "") + " ";
  if (window == kMain && widget == W_EVT_LIST) {
    if (const char* line = get_selected_line(window, widget)) {
      std::string fields[6];
      int n = 0;
      // Splits on '|' into at most six fields. For example, "a|b|c|d|e|f" ends with n = 6 and five
      // fields end with n = 5. Extra fields past the sixth are dropped, since the sixth ends at
      // the next bar.
      for (const char* p = line; n < 6; ++n) {
        const char* bar = strchr(p, '|');
        fields[n] = bar ? std::string(p, bar) : std::string(p);
        if (!bar) {
          ++n;
          break;
        }
        p = bar + 1;
      }
      if (n >= 6) text = " " + fields[3] + " " + "  " + fields[4] + "  " + "  " + fields[5] + "  ";
    }
  }
  return text;
}

// The top of a h pixels high tip for the pointer at y over `w`: at the pointer, but a list's
// tip stands below the line under the pointer (above it where the window ends), never over
// the entry it is about.
int tooltip_top(const SKIN_WIDGET* w, int y, int h, int win_h) {
  // Widget kinds 5 and 8 with a positive line height are laid out in rows.
  const bool list = w && (w->kind == 5 || w->kind == 8) && w->line_height > 0;
  if (!list || y < w->y) return y;
  // For example, a list at y 100 with 20-pixel rows and the pointer at 147 gives a row top of 140,
  // so the tip goes at 160, or at 140 - h when 160 + h passes the window.
  const int row_top = w->y + (y - w->y) / w->line_height * w->line_height;
  const int below = row_top + w->line_height;
  return below + h <= win_h ? below : std::max(0, row_top - h);
}
}  // namespace

int show_tooltip(APP_CONTEXT* ctx) {
  // Returns -1 when a tip is already up. Returns -2 without a widget or a skin, -3 without a
  // "tooltip" widget, -4 without a caption, -5 for an empty caption or a tip without a picture,
  // and -6 when nothing can be drawn.
  if (screen_state.tooltip_shown) return -1;
  const int window = ctx->skin_window;
  int widget = screen_state.tooltip_widget;
  if (widget <= 0 || !ctx->skin) return -2;
  // A click may have swapped the widget under the still pointer since (DISCONNECT gives way
  // to CONNECT): the tip is that of the widget shown there now.
  if (const SKIN_WIDGET* w = get_skin_widget(window, widget); w && w->hidden) {
    widget = find_widget_at(window, screen_state.mouse_x, screen_state.mouse_y);
    if (widget <= 0) return -2;
  }
  const int tip = find_widget(window, "tooltip");
  if (tip <= 0) return -3;
  const char* caption = get_widget_caption(window, widget);
  if (!caption) return -4;
  if (!caption[0] || !get_widget_state_image(window, tip, 0)) return -5;
  SDL_Surface* display = screen_of(ctx);
  SdlLock lock(ctx->display_mutex);
  set_widget_attr(window, tip, 6, 0);
  set_colours(kDark, kYellow);
  render_widget_text(display, window, tip, tooltip_text(window, widget).c_str());
  SDL_Surface* text = get_widget_text_surface(window, tip);
  if (!text) return -6;
  const int top =
      tooltip_top(get_skin_widget(window, widget), screen_state.mouse_y, text->h, display->h);
  const SDL_Rect r = place_tooltip(screen_state.mouse_x, top, text->w, text->h, display->w,
                                   display->h, ctx->video_rect);
  if (r.w == 0 || r.h == 0) return -6;
  SDL_Rect src{0, 0, r.w, r.h}, dst = r;
  // Turning the colour key off blits the yellow background whole, not just the glyphs.
  SDL_SetColorKey(text, 0, 0);
  SDL_SetClipRect(display, &dst);
  SDL_BlitSurface(text, &src, display, &dst);
  SDL_SetClipRect(display, nullptr);
  SDL_UpdateRect(display, r.x, r.y, r.w, r.h);
  // The rectangle is kept so hide_tooltip repaints only this area.
  screen_state.tooltip_rect = RECT16{r.x, r.y, r.w, r.h};
  screen_state.tooltip_shown = 1;
  return 0;
}

void hide_tooltip(APP_CONTEXT* ctx) {
  if (!screen_state.tooltip_shown) return;
  // The flag is cleared first, so a window without a background still counts as having no tip.
  screen_state.tooltip_shown = 0;
  SKIN_WINDOW* win = get_skin_window(ctx->skin_window);
  SDL_Surface* display = screen_of(ctx);
  if (!win || !win->background || !display) return;
  SdlLock lock(ctx->display_mutex);
  SDL_Rect r{screen_state.tooltip_rect.x, screen_state.tooltip_rect.y, screen_state.tooltip_rect.w,
             screen_state.tooltip_rect.h};
  SDL_Rect dst = r;
  SDL_SetClipRect(display, &dst);
  // Copies the skin background over the tip, then redraws the widgets crossing the rectangle with
  // updates off, and sends one update for the whole area.
  SDL_BlitSurface(win->background, &r, display, &dst);
  SDL_SetClipRect(display, nullptr);
  const bool updates = screen_update_enabled();
  disable_screen_update();
  redraw_widgets_in_rect(display, &r, ctx->skin_window);
  if (updates) enable_screen_update();
  SDL_UpdateRect(display, r.x, r.y, r.w, r.h);
}

// Returns -1 without a "message" widget and -2 without its picture.
int set_message(APP_CONTEXT* ctx, const char* text) {
  const int w = find_widget(ctx->skin_window, "message");
  if (w <= 0) return -1;
  SDL_Surface* pic = get_widget_state_image(ctx->skin_window, w, 0);
  if (!pic) return -2;
  SdlLock lock(ctx->display_mutex);
  // The widget's picture is filled red and the text is rendered on it while the widget stays
  // hidden. show_message places it and shows it.
  SDL_FillRect(pic, nullptr, SDL_MapRGB(pic->format, 255, 0, 0));
  set_widget_attr(ctx->skin_window, w, 1, 1);
  set_widget_attr(ctx->skin_window, w, 6, 1);
  set_colours(kDark, kRed);
  render_widget_text(screen_of(ctx), ctx->skin_window, w, text);
  screen_state.message_timeout.store(5);
  return 0;
}

void show_message(APP_CONTEXT* ctx) {
  const int w = find_widget(ctx->skin_window, "message");
  int mw = 0, mh = 0;
  if (w <= 0 || get_widget_size(ctx->skin_window, w, &mw, &mh) != 0) return;
  SdlLock lock(ctx->display_mutex);
  const RECT16& v = ctx->video_rect;
  // Centres the line in the video area. For example, v.x 0, v.w 800 and mw 300 give x 250.
  set_widget_position(ctx->skin_window, w, v.x + (v.w - mw) / 2, v.y + (v.h - mh) / 2);
  set_widget_attr(ctx->skin_window, w, 1, 0);
  redraw_widget(screen_of(ctx), ctx->skin_window, w);
  ctx->message_state.store(2);
}

int hide_message(APP_CONTEXT* ctx) {
  // As for the pad: a tick that found the line shown would show it again.
  SdlLock lock(ctx->display_mutex);
  // Returns -1 while bit value 1 is set in message_state. Otherwise it stores 8 and only sets the
  // hidden flag.
  if (ctx->message_state.load() & 1) return -1;
  const int w = find_widget(ctx->skin_window, "message");
  if (w <= 0) return -2;
  ctx->message_state.store(8);
  set_widget_attr(ctx->skin_window, w, 1, 1);
  return 0;
}

// ---------------------------------------------------------------- 'Q' notices

void switch_q_dvrs_on(APP_CONTEXT* ctx) {
  // Only receivers of protocol 'Q' with at least one selected channel get record state 1.
  for (int r = 0; r < ctx->num_receivers && r < MAX_RECEIVERS; ++r) {
    RECEIVER_INFO& rx = ctx->receivers[r];
    bool selected = false;
    for (const CHANNEL_INFO& ch : rx.channels) selected |= ch.selected.load() != 0;
    if (rx.protocol == 'Q' && selected) nc_send_record_state(&rx, 1);
  }
}

// Mirrors switch_q_dvrs_on with record state 0, so the same receivers are switched off.
void switch_q_dvrs_off(APP_CONTEXT* ctx) {
  for (int r = 0; r < ctx->num_receivers && r < MAX_RECEIVERS; ++r) {
    RECEIVER_INFO& rx = ctx->receivers[r];
    bool selected = false;
    for (const CHANNEL_INFO& ch : rx.channels) selected |= ch.selected.load() != 0;
    if (rx.protocol == 'Q' && selected) nc_send_record_state(&rx, 0);
  }
}

// ---------------------------------------------------------------- disconnect request

void post_disconnect_request(APP_CONTEXT* ctx) {
  // The record outlives the push: the window loop reads it later.
  static CONN_REQUEST request;
  // Variant 1 shows the first wait indicator on every window. Playback, PIP, audio, recording and
  // the camera box are all cleared before the request goes out.
  ctx->wait_variant = 1;
  show_wait_indicator(ctx);
  ctx->playback_flags.store(0);
  if (ctx->single_view != VIEW_TILES) toggle_pip(ctx);
  clear_channel_audio(ctx);
  stop_recording(ctx);
  hide_cam_info(ctx);
  int is_group = 0, index = 0;
  // The disconnect target is the group or entry that the auto_start option names.
  find_target(app_options.auto_start, &is_group, &index);
  request = CONN_REQUEST{COMM_DISCONNECT, is_group, index, 0};
  push_user_event(UE_LINK_COMMAND, &request);
}
