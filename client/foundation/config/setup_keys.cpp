// [SYSTEM] and [EMAIL] keys to record fields, their defaults, and the store's debug printers.
#include "client/foundation/config/setup_keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/foundation/config/utils.h"

namespace {

template <size_t N>
void set_text(char (&field)[N], const char* value, const char* key, const char** cut) {
  if (!copy_field(field, value)) return;
  printf("setup.cfg: value of %s too long, cut.\n", key);
  if (cut) *cut = field;
}

}  // namespace

bool store_system_key(RC_SYSTEM_INFO& s, const char* key, const char* v, const char** cut) {
  auto u8 = [&](uint8_t& f) { f = static_cast<uint8_t>(atoi(v)); };
  // clang-format off
  if (!strcmp(key, "num_decoder")) u8(s.num_decoder);
  else if (!strcmp(key, "cycle_time")) u8(s.cycle_time);
  else if (!strcmp(key, "rec_path")) set_text(s.rec_path, v, key, cut);
  else if (!strcmp(key, "log_path")) set_text(s.log_path, v, key, cut);
  else if (!strcmp(key, "buf_level")) s.buf_level = static_cast<float>(atof(v));
  else if (!strcmp(key, "enable_debug")) u8(s.enable_debug);
  else if (!strcmp(key, "enable_log")) u8(s.enable_log);
  else if (!strcmp(key, "enable_alarm")) u8(s.enable_alarm);
  else if (!strcmp(key, "enable_mail")) u8(s.enable_mail);
  else if (!strcmp(key, "max_select")) s.max_select = static_cast<int8_t>(atoi(v));
  else if (!strcmp(key, "motion_wav")) set_text(s.motion_wav, v, key, cut);
  else if (!strcmp(key, "sensor_wav")) set_text(s.sensor_wav, v, key, cut);
  else if (!strcmp(key, "language")) set_text(s.language, v, key, cut);
  else if (!strcmp(key, "resolution")) set_text(s.resolution, v, key, cut);
  else if (!strcmp(key, "watchdog")) u8(s.watchdog);
  else if (!strcmp(key, "event_popup_type")) u8(s.event_popup_type);
  else if (!strcmp(key, "event_popup_time")) s.event_popup_time = static_cast<uint32_t>(atoi(v));
  else if (!strcmp(key, "check_update")) u8(s.check_update);
  else if (!strcmp(key, "relay_duration")) s.relay_duration = static_cast<uint32_t>(atoi(v));
  else return false;
  // clang-format on
  return true;
}

bool store_email_key(RC_EMAIL_INFO& m, const char* key, const char* v, const char** cut) {
  if (!strcmp(key, "receipient"))
    set_text(m.receipient, v, key, cut);
  else if (!strcmp(key, "from"))
    set_text(m.from, v, key, cut);
  else if (!strcmp(key, "subject"))
    set_text(m.subject, v, key, cut);
  else if (!strcmp(key, "attachment"))
    m.attachment = static_cast<uint8_t>(atoi(v));
  else if (!strcmp(key, "inline_msg"))
    set_text(m.inline_msg, v, key, cut);
  else if (!strcmp(key, "replyto"))
    set_text(m.replyto, v, key, cut);
  else if (!strcmp(key, "cc"))
    set_text(m.cc, v, key, cut);
  else if (!strcmp(key, "bcc"))
    set_text(m.bcc, v, key, cut);
  else if (!strcmp(key, "username"))
    set_text(m.username, v, key, cut);
  else if (!strcmp(key, "password"))
    set_text(m.password, v, key, cut);
  else if (!strcmp(key, "smtpserver"))
    set_text(m.smtpserver, v, key, cut);
  else if (!strcmp(key, "domain"))
    set_text(m.domain, v, key, cut);
  else if (!strcmp(key, "delay"))
    m.delay = static_cast<uint32_t>(atoi(v));
  else
    return false;
  return true;
}

RC_SYSTEM_INFO system_defaults() {
  RC_SYSTEM_INFO s{};
  s.num_decoder = 2;
  s.cycle_time = 5;
  copy_field(s.rec_path, "./record/");
  copy_field(s.log_path, "./logs/");
  s.buf_level = 1.0f;
  s.enable_log = 1;
  s.enable_alarm = 1;
  s.max_select = 16;
  copy_field(s.motion_wav, "wave\\ding.wav");
  copy_field(s.sensor_wav, "wave\\chord.wav");
  copy_field(s.language, "English");
  copy_field(s.resolution, "1280x1024");
  s.event_popup_time = 5;
  s.relay_duration = 5;
  return s;
}

RC_EMAIL_INFO email_defaults() {
  RC_EMAIL_INFO m{};
  copy_field(m.subject, "DVR event");
  m.attachment = 1;
  m.delay = 60;
  return m;
}

// ---------------------------------------------------------------------------------------
// Debug printers (passwords are never printed)

void print_dvr_info(const RC_DVR_INFO* d) {
  if (!d) return;
  printf("RC_DVR_INFO:\n name:%s\n model:%s\n protocol:%c\n ipaddress:%s\n", d->name, d->model,
         d->protocol ? d->protocol : '-', d->ipaddress);
  for (int p = 0; p < DVR_NUM_PORTS; ++p) printf(" port[%d]:%u\n", p, d->port[p]);
  printf(" host_type:%s\n num_video:%u\n username:%s\n location:%s\n manager:%s\n", d->host_type,
         d->num_video, d->username, d->location, d->manager);
  printf(" tel_no:%s\n police_no:%s\n fire_dept_no:%s\n", d->tel_no, d->police_no, d->fire_dept_no);
  for (int c = 0; c < DVR_MAX_CAMERAS; ++c) printf(" camera[%d]:%s\n", c + 1, d->camera_name[c]);
}

void print_group_info(const RC_GROUP_INFO* g) {
  if (!g) return;
  printf("RC_GROUP_INFO:\n name:%s\n num_dvr:%d\n", g->name, g->num_dvr);
  for (int i = 0; i < g->num_dvr && g->dvr_info && g->channel_filter; ++i)
    printf(" member:%s filter:%X\n", g->dvr_info[i].name, g->channel_filter[i]);
}

void print_user_info(const RC_USER_INFO* u) {
  if (!u) return;
  printf(
      "RC_USER_INFO:\n user:%s\n fullname:%s\n level:%u\n rights_mask1:%X\n rights_mask2:%X\n"
      " note:%s\n",
      u->user, u->fullname, u->level, u->rights_mask1, u->rights_mask2, u->note);
}

void print_system_info(const RC_SYSTEM_INFO* s) {
  if (!s) return;
  printf(
      "RC_SYSTEM_INFO:\n num_decoder:%u\n cycle_time:%u\n rec_path:%s\n log_path:%s\n"
      " buf_level:%5.2f\n enable_debug:%u\n enable_log:%u\n enable_alarm:%u\n enable_mail:%u\n"
      " max_select:%d\n motion_wav:%s\n sensor_wav:%s\n language:%s\n resolution:%s\n"
      " watchdog:%u\n event_popup_type:%u\n check_update:%u\n event_popup_time:%u\n"
      " relay_duration:%u\n",
      s->num_decoder, s->cycle_time, s->rec_path, s->log_path, s->buf_level, s->enable_debug,
      s->enable_log, s->enable_alarm, s->enable_mail, s->max_select, s->motion_wav, s->sensor_wav,
      s->language, s->resolution, s->watchdog, s->event_popup_type, s->check_update,
      s->event_popup_time, s->relay_duration);
}

void print_email_info(const RC_EMAIL_INFO* m) {
  if (!m) return;
  printf(
      "RC_EMAIL_INFO:\n receipient:%s\n from:%s\n subject:%s\n attachment:%u\n inline_msg:%s\n"
      " replyto:%s\n cc:%s\n bcc:%s\n username:%s\n smtpserver:%s\n domain:%s\n delay:%u\n",
      m->receipient, m->from, m->subject, m->attachment, m->inline_msg, m->replyto, m->cc, m->bcc,
      m->username, m->smtpserver, m->domain, m->delay);
}

void print_file_info(const RC_FILE_INFO* f) {
  if (!f) return;
  printf("Name:%s\nPath:%s\n", f->name, f->path);
}
