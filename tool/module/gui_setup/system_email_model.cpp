// System and E-mail page decisions without widgets.
#include "tool/module/gui_setup/system_email_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/foundation/config/utils.h"
#include "tool/module/gui_setup/setup_checks.h"

// Each list's order is the order of its combo box entries, so an index from alarm_sound_row picks
// the same sound in the array and in the widget.
const char* const kMotionSounds[kNumAlarmSounds] = {"wave\\ding.wav", "wave\\ding2.wav",
                                                    "wave\\ding3.wav", "wave\\ding4.wav"};
const char* const kSensorSounds[kNumAlarmSounds] = {"wave\\chord.wav", "wave\\chord2.wav",
                                                    "wave\\chord3.wav", "wave\\chord4.wav"};

// Compares the exact text, so a difference in case or path counts as no match; a null value or no
// match gives 0, which system_page_shows turns into the first sound of the list.
int alarm_sound_row(const char* const list[kNumAlarmSounds], const char* value) {
  for (int i = 0; value && i < kNumAlarmSounds; ++i)
    if (strcmp(list[i], value) == 0) return i;
  return 0;
}

// Stops at the first failure: an empty cycle time, then an empty record path, then a path that is
// too long or not storable.
std::optional<LabelKey> check_system_page(const SystemPageData& p) {
  if (p.cycle_time.empty()) return LabelKey("txt_NO_CDT");
  if (p.rec_path.empty()) return LabelKey("txt_NO_RECPATH");
  // rec_path is a 256-byte field: a longer path would come back cut.
  if (p.rec_path.size() > 255 || !is_storable_text(p.rec_path, kNoLeadingEquals))
    return LabelKey("txt_STR_ERROR");
  return std::nullopt;
}

SystemPageData system_page_shows(const RC_SYSTEM_INFO& y) {
  SystemPageData p;
  // The record holds 8 bits, so only the low end changes here: a stored 0, 1 or 2 shows "3", while
  // 255 stays "255".
  p.cycle_time = std::to_string(std::clamp<int>(y.cycle_time, kMinCycleTime, kMaxCycleTime));
  p.rec_path = y.rec_path;
  p.alarm = y.enable_alarm == 1;
  p.motion_wav = kMotionSounds[alarm_sound_row(kMotionSounds, y.motion_wav)];
  p.sensor_wav = kSensorSounds[alarm_sound_row(kSensorSounds, y.sensor_wav)];
  p.language = y.language;
  p.resolution = y.resolution;
  // Types 0 to 3 index the four popup radio buttons; a stored 7 shows as 0.
  p.popup_type = y.event_popup_type < 4 ? y.event_popup_type : 0;
  p.popup_time = static_cast<int>(std::min<uint32_t>(y.event_popup_time, kMaxPopupTime));
  p.check_update = y.check_update != 0;
  // Same cap as the relay spin button: a stored 1500000 shows 999999.
  p.relay_time = static_cast<int>(std::min<uint32_t>(y.relay_duration, kMaxRelayTime));
  return p;
}

// Each field is compared with its shown value rather than the loaded one, so a value the page
// could only show clamped is not written back unless the operator moved it. Example: a stored
// cycle time of 0 shows "3"; leaving the spin at 3 keeps 0 in the record, while setting 10 writes
// 10.
RC_SYSTEM_INFO system_record_of(const SystemPageData& p, const RC_SYSTEM_INFO& loaded) {
  RC_SYSTEM_INFO y = loaded;
  const SystemPageData shown = system_page_shows(loaded);
  if (p.cycle_time != shown.cycle_time) {
    // Text that does not start with digits reads as 0 and clamps to 3; "300" clamps to 255.
    long cycle = strtol(p.cycle_time.c_str(), nullptr, 10);
    y.cycle_time = static_cast<uint8_t>(std::clamp<long>(cycle, kMinCycleTime, kMaxCycleTime));
  }
  if (p.rec_path != shown.rec_path) copy_field(y.rec_path, p.rec_path.c_str());
  if (p.alarm != shown.alarm) y.enable_alarm = p.alarm ? 1 : 0;
  // A list with nothing chosen passes nullopt, which never writes, so the loaded text stays.
  auto text = [](char* field, size_t cap, const std::optional<std::string>& now,
                 const std::optional<std::string>& was) {
    if (now && now != was) copy_field(field, cap, now->c_str());
  };
  text(y.motion_wav, sizeof y.motion_wav, p.motion_wav, shown.motion_wav);
  text(y.sensor_wav, sizeof y.sensor_wav, p.sensor_wav, shown.sensor_wav);
  text(y.language, sizeof y.language, p.language, shown.language);
  text(y.resolution, sizeof y.resolution, p.resolution, shown.resolution);
  if (p.popup_type != shown.popup_type) y.event_popup_type = static_cast<uint8_t>(p.popup_type);
  if (p.popup_time != shown.popup_time) y.event_popup_time = static_cast<uint32_t>(p.popup_time);
  if (p.check_update != shown.check_update) y.check_update = p.check_update ? 1 : 0;
  if (p.relay_time != shown.relay_time) y.relay_duration = static_cast<uint32_t>(p.relay_time);
  return y;
}

// Only the [SYSTEM] text is handed to compose_setup_cfg, built from the page merged into the
// snapshot's loaded record.
std::string compose_system_save(const SystemPageData& p, const SetupSnapshot& s) {
  std::string system;
  write_system_section(system, system_record_of(p, s.sys));
  return compose_setup_cfg(s, {.system = system});
}

// Limits in characters: 200 for the addresses, server and domain, 140 for subject and message, 130
// for the user name and 16 for the password; the result is whatever any_too_long returns for these
// pairs.
int email_page_too_long(const EmailPageData& p) {
  return any_too_long({{p.from, 200},
                       {p.to, 200},
                       {p.cc, 200},
                       {p.bcc, 200},
                       {p.reply, 200},
                       {p.server, 200},
                       {p.domain, 200},
                       {p.subject, 140},
                       {p.message, 140},
                       {p.user, 130},
                       {p.password, 16}});
}

// Order of checks: lengths, then the delay as digits only, then each text field against the
// storable rule; the first failure's label is returned.
std::optional<LabelKey> check_email_page(const EmailPageData& p) {
  if (email_page_too_long(p)) return LabelKey("txt_STR_ERROR");
  if (!is_digit_string(p.delay.c_str())) return LabelKey("txt_ERROR_DELAY");
  for (const std::string* t : {&p.from, &p.to, &p.cc, &p.bcc, &p.subject, &p.message, &p.reply,
                               &p.server, &p.domain, &p.user, &p.password})
    if (!is_storable_text(*t, kNoLeadingEquals)) return LabelKey("txt_STR_ERROR");
  return std::nullopt;
}

// Starts from the loaded record, so fields the page does not show keep their stored values, while
// every shown text field is overwritten even when unchanged. The delay goes into no record field
// here but is passed as text to the section writer.
std::string compose_email_save(const EmailPageData& p, const SetupSnapshot& s) {
  RC_EMAIL_INFO m = s.mail;
  copy_field(m.from, p.from.c_str());
  copy_field(m.receipient, p.to.c_str());
  copy_field(m.cc, p.cc.c_str());
  copy_field(m.bcc, p.bcc.c_str());
  copy_field(m.subject, p.subject.c_str());
  // The check box shows any other value as on: left on, it keeps the value the file holds.
  if (p.attachment != (m.attachment != 0)) m.attachment = p.attachment ? 1 : 0;
  copy_field(m.inline_msg, p.message.c_str());
  copy_field(m.replyto, p.reply.c_str());
  copy_field(m.username, p.user.c_str());
  copy_field(m.password, p.password.c_str());
  copy_field(m.smtpserver, p.server.c_str());
  copy_field(m.domain, p.domain.c_str());
  std::string email;
  write_email_section(email, m, p.delay.c_str());
  return compose_setup_cfg(s, {.email = email});
}
