// [SYSTEM] and [EMAIL] keys to record fields, their defaults, and the store's debug printers.
#include "client/foundation/config/setup_keys.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>

#include "client/foundation/config/utils.h"

namespace {

// An integer field: its range, the width in bits at which older writers wrote its values
// signed (0: never; a channel count never reached a sign bit), and the base of its text.
struct IntegerField {
  // lo and hi bound what the field holds; a value read outside them is moved to the nearer one,
  // e.g. 70000 in a u16 becomes 65535.
  long long lo, hi;
  // A nonzero width w turns negatives from -2^(w-1) to -1 back into their unsigned bits; for 8
  // that window is -128..-1, read as 128..255.
  int signed_width;
  int base;
};
// The level entry keeps a 16-bit range but only an 8-bit sign window, so -56 reads as 200 while
// -300 lies below the window and clamps to 0. u32 takes the default entry, and f32 never reaches
// here.
IntegerField integer_field(NumberField kind) {
  switch (kind) {
    case NumberField::u8: return {0, UINT8_MAX, 8, 10};
    case NumberField::s8: return {INT8_MIN, INT8_MAX, 0, 10};
    case NumberField::u16: return {0, UINT16_MAX, 16, 10};
    case NumberField::s32: return {INT32_MIN, INT32_MAX, 0, 10};
    case NumberField::level: return {0, UINT16_MAX, 8, 10};
    // No sign width, so every negative channel count is below lo and reads as 0, and a count above
    // DVR_MAX_CAMERAS reads as DVR_MAX_CAMERAS.
    case NumberField::channels: return {0, DVR_MAX_CAMERAS, 0, 10};
    // Base 16: "FFFFFFFF" reads as 4294967295, and "-1" falls in the 32-bit window, giving the
    // same value.
    case NumberField::x32: return {0, UINT32_MAX, 32, 16};
    default: return {0, UINT32_MAX, 32, 10};
  }
}

}  // namespace

double read_setup_number(const char* section, const char* key, const char* text, NumberField kind,
                         std::string* held) {
  if (!text) text = "";
  char shown[64];
  double value = 0;
  bool fits = true;
  // errno is cleared first, so an ERANGE left by an earlier call cannot mark this float as past
  // its range.
  errno = 0;
  if (kind == NumberField::f32) {
    value = strtod(text, nullptr);
    // Only an overflow is past the range; a tiny value rounds like any other.
    if (std::isfinite(value) ? fabs(value) > FLT_MAX : errno == ERANGE) {
      // Clamping to ±FLT_MAX keeps the caller's cast to float in range.
      value = value < 0 ? -FLT_MAX : FLT_MAX;
      fits = false;
    }
    snprintf(shown, sizeof shown, "%.2f", value);
  } else {
    const IntegerField f = integer_field(kind);
    // strtoll saturates a number past its own range, which is past every field's too.
    long long whole = strtoll(text, nullptr, f.base);
    // Example: u32 "-1294967296" gives half = 2147483648, and the value lies within -half, so
    // adding 2 * half yields 3000000000. For u8, "-56" becomes 200.
    const long long half = f.signed_width ? 1LL << (f.signed_width - 1) : 0;
    if (whole < 0 && whole >= -half) whole += 2 * half;  // the same bits, unsigned
    // The fit test compares against the clamped value, so any clamp, including a negative below
    // the sign window, counts as unfit.
    const long long near = whole < f.lo ? f.lo : whole > f.hi ? f.hi : whole;
    fits = near == whole;
    value = static_cast<double>(near);
    // Hexadecimal values are shown in upper case with no prefix, as the file writes masks.
    snprintf(shown, sizeof shown, f.base == 16 ? "%llX" : "%lld", near);
  }
  if (!fits) {
    // The note quotes the number up to its first tab, with trailing blanks dropped and leading
    // blanks skipped at print.
    std::string number(text, strcspn(text, "\t"));
    while (!number.empty() && number.back() == ' ') number.pop_back();
    printf("setup.cfg: %s %s=%s does not fit its field, read as %s.\n", section, key,
           number.c_str() + strspn(number.c_str(), " "), shown);
    // *held is written only on a misfit, so a caller detects one by a non-empty string it cleared
    // beforehand.
    if (held) *held = shown;
  }
  return value;
}

namespace {

// What a key's value is read as, into the field at its offset in the record.
enum class Kind : uint8_t { u8, s8, u32, f32, text };
// One row of a key table: the record member that a key of the file fills, and how its text is
// read.
struct KeyField {
  const char* key;
  size_t offset;
  size_t size;
  Kind kind;
};
// The key is the member's name made into a string, so a key in the file must spell the member
// exactly, "receipient" included.
#define KEY_FIELD(Record, name, kind) \
  { #name, offsetof(Record, name), sizeof(Record::name), kind }

constexpr KeyField kSystemKeys[] = {
    KEY_FIELD(RC_SYSTEM_INFO, num_decoder, Kind::u8),
    KEY_FIELD(RC_SYSTEM_INFO, cycle_time, Kind::u8),
    KEY_FIELD(RC_SYSTEM_INFO, rec_path, Kind::text),
    KEY_FIELD(RC_SYSTEM_INFO, log_path, Kind::text),
    KEY_FIELD(RC_SYSTEM_INFO, buf_level, Kind::f32),
    KEY_FIELD(RC_SYSTEM_INFO, enable_debug, Kind::u8),
    KEY_FIELD(RC_SYSTEM_INFO, enable_log, Kind::u8),
    KEY_FIELD(RC_SYSTEM_INFO, enable_alarm, Kind::u8),
    KEY_FIELD(RC_SYSTEM_INFO, enable_mail, Kind::u8),
    KEY_FIELD(RC_SYSTEM_INFO, max_select, Kind::s8),
    KEY_FIELD(RC_SYSTEM_INFO, motion_wav, Kind::text),
    KEY_FIELD(RC_SYSTEM_INFO, sensor_wav, Kind::text),
    KEY_FIELD(RC_SYSTEM_INFO, language, Kind::text),
    KEY_FIELD(RC_SYSTEM_INFO, resolution, Kind::text),
    KEY_FIELD(RC_SYSTEM_INFO, watchdog, Kind::u8),
    KEY_FIELD(RC_SYSTEM_INFO, event_popup_type, Kind::u8),
    KEY_FIELD(RC_SYSTEM_INFO, event_popup_time, Kind::u32),
    KEY_FIELD(RC_SYSTEM_INFO, check_update, Kind::u8),
    KEY_FIELD(RC_SYSTEM_INFO, relay_duration, Kind::u32),
};

constexpr KeyField kEmailKeys[] = {
    KEY_FIELD(RC_EMAIL_INFO, receipient, Kind::text),
    KEY_FIELD(RC_EMAIL_INFO, from, Kind::text),
    KEY_FIELD(RC_EMAIL_INFO, subject, Kind::text),
    KEY_FIELD(RC_EMAIL_INFO, attachment, Kind::u8),
    KEY_FIELD(RC_EMAIL_INFO, inline_msg, Kind::text),
    KEY_FIELD(RC_EMAIL_INFO, replyto, Kind::text),
    KEY_FIELD(RC_EMAIL_INFO, cc, Kind::text),
    KEY_FIELD(RC_EMAIL_INFO, bcc, Kind::text),
    KEY_FIELD(RC_EMAIL_INFO, username, Kind::text),
    KEY_FIELD(RC_EMAIL_INFO, password, Kind::text),
    KEY_FIELD(RC_EMAIL_INFO, smtpserver, Kind::text),
    KEY_FIELD(RC_EMAIL_INFO, domain, Kind::text),
    KEY_FIELD(RC_EMAIL_INFO, delay, Kind::u32),
};
#undef KEY_FIELD

// The one key store of both records: numbers as read_setup_number reads them, texts cut to
// their field.
template <typename Record, size_t N>
bool store_key(Record& rec, const KeyField (&table)[N], const char* section, const char* key,
               const char* v, const char** cut, std::string* unfit) {
  // The lookup is a linear strcmp over the table, and the first row with the same key wins.
  for (const KeyField& f : table) {
    if (strcmp(key, f.key) != 0) continue;
    char* field = reinterpret_cast<char*>(&rec) + f.offset;
    // put copies the converted value's bytes to the member's offset, so each row's Kind must match
    // the member's type in size.
    auto put = [field](auto value) { memcpy(field, &value, sizeof value); };
    auto number = [&](NumberField kind) { return read_setup_number(section, key, v, kind, unfit); };
    switch (f.kind) {
      // The casts cannot wrap, since read_setup_number has already clamped each value into the
      // range of its kind.
      case Kind::u8: put(static_cast<uint8_t>(number(NumberField::u8))); break;
      case Kind::s8: put(static_cast<int8_t>(number(NumberField::s8))); break;
      case Kind::u32: put(static_cast<uint32_t>(number(NumberField::u32))); break;
      case Kind::f32: put(static_cast<float>(number(NumberField::f32))); break;
      case Kind::text:
        // A nonzero result from copy_field means the text was cut; *cut then points into the
        // record itself, not into `v`.
        if (copy_field(field, f.size, v)) {
          printf("setup.cfg: value of %s too long, cut.\n", key);
          if (cut) *cut = field;
        }
        break;
    }
    // True even when a value was cut or clamped: the key was known, and read_keys then marks its
    // line as taken.
    return true;
  }
  // An unknown key returns false, and its line stays untaken so the kept lines can write it back.
  return false;
}

}  // namespace

bool store_system_key(RC_SYSTEM_INFO& s, const char* key, const char* v, const char** cut,
                      std::string* unfit) {
  return store_key(s, kSystemKeys, "[SYSTEM]", key, v, cut, unfit);
}

bool store_email_key(RC_EMAIL_INFO& m, const char* key, const char* v, const char** cut,
                     std::string* unfit) {
  return store_key(m, kEmailKeys, "[EMAIL]", key, v, cut, unfit);
}

RC_SYSTEM_INFO system_defaults() {
  // Value-initialised, so every member not set below starts at zero, e.g. enable_debug,
  // enable_mail, watchdog and check_update.
  RC_SYSTEM_INFO s{};
  s.num_decoder = 2;
  s.cycle_time = 5;
  copy_field(s.rec_path, "./record/");
  copy_field(s.log_path, "./logs/");
  s.buf_level = 1.0f;
  s.enable_log = 1;
  s.enable_alarm = 1;
  s.max_select = 16;
  // The backslashes are stored as single characters, as the paths stand in the file.
  copy_field(s.motion_wav, "wave\\ding.wav");
  copy_field(s.sensor_wav, "wave\\chord.wav");
  copy_field(s.language, "English");
  copy_field(s.resolution, "1280x1024");
  s.event_popup_time = 5;
  s.relay_duration = 5;
  return s;
}

RC_EMAIL_INFO email_defaults() {
  // Every member not set below is empty or zero, such as the recipient, server and account.
  RC_EMAIL_INFO m{};
  copy_field(m.subject, "DVR event");
  m.attachment = 1;
  m.delay = 60;
  return m;
}

// ---------------------------------------------------------------------------------------
// Debug printers (passwords are never printed)

void print_dvr_info(const RC_DVR_INFO* d) {
  // Each printer returns at once on null.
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
  // No members print when either array is null, even when num_dvr is above 0.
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
  // Prints only a file's name and path.
  printf("Name:%s\nPath:%s\n", f->name, f->path);
}
