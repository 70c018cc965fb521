// The [DVR] line reader: fields in order, the camera-name count rule, lines read in part.
#include "client/foundation/config/setup_dvr_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/foundation/config/setup_keys.h"
#include "client/foundation/config/utils.h"

namespace {

// The fields of a [DVR] line in order, each with the separators before it. A line is read
// field by field and stops at the first field it cannot read; the fields after it stay zero.
// The password takes the one separator after the user only: its encoding may open with ','.
// A number's text starts at the first %n, so it can be read within its field.
constexpr int kDvrLineFields = 35;
constexpr int kDvrPortField = 3;  // 3..9: the seven ports
constexpr int kDvrChannelsField = 11;
constexpr int kDvrPasswordField = 34;
constexpr const char* kDvrFieldFormats[kDvrLineFields] = {
    "%[^\t=]%n",         "%*[\t=]%[^\t,]%n",   "%*[\t,]%[^\t,]%n",  "%*[\t,]%n%d%n",
    "%*[\t,]%n%d%n",     "%*[\t,]%n%d%n",      "%*[\t,]%n%d%n",     "%*[\t,]%n%d%n",
    "%*[\t,]%n%d%n",     "%*[\t,]%n%d%n",      "%*[\t,]%[^,]%n",    "%*[\t,]%n%d%n",
    "%*[\t,\"]%[^\"]%n", "%*[\t ,\"]%[^\"]%n", "%*[\t,\"]%[^\"]%n", "%*[\t,\"]%[^\"]%n",
    "%*[\t,\"]%[^\"]%n", "%*[\t,\"]%[^\t,]%n", "%*[\t,]%[^\t,]%n",  "%*[\t,]%[^\t,]%n",
    "%*[\t,]%[^\t,]%n",  "%*[\t,]%[^\t,]%n",   "%*[\t,]%[^\t,]%n",  "%*[\t,]%[^\t,]%n",
    "%*[\t,]%[^\t,]%n",  "%*[\t,]%[^\t,]%n",   "%*[\t,]%[^\t,]%n",  "%*[\t,]%[^\t,]%n",
    "%*[\t,]%[^\t,]%n",  "%*[\t,]%[^\t,]%n",   "%*[\t,]%[^\t,]%n",  "%*[\t,]%[^\t,]%n",
    "%*[\t,]%[^\t,]%n",  "%*[\t,]%[^\t,]%n",   "%*1[\t,]%[^\t]%n",
};
constexpr int kDvrFirstCameraField = 17;
// The numbers' names in the notes, as the comment line the setup tool writes names them.
constexpr const char* kDvrPortNames[DVR_NUM_PORTS] = {"connection", "video", "listening", "control",
                                                      "playback",   "http",  "audio"};

// A scratch field as long as the line, so no conversion can overrun it.
struct Scratch {
  explicit Scratch(size_t, const char* line) : buf(strlen(line) + 1, '\0') {}
  char* operator[](size_t) { return buf.data(); }
  std::string buf;
};

void report_cut(const char* section, int line_no, int cuts) {
  if (cuts > 0 && line_no > 0)
    printf("setup.cfg: %d field(s) of %s line %d too long for the record, cut.\n", cuts, section,
           line_no);
}

bool is_separator(char c) { return c == ',' || c == '\t'; }

// The length of the uuencoded text at text[0, len) as its first character gives it: the
// count of bytes ((c - 32) & 63; the setup tool writes 'l' for the ',' of 12 bytes), then
// four characters for every three of them. 0 unless text[0, len) is that long, or longer by
// blanks alone (they change nothing).
size_t encoding_length(const char* text, size_t len) {
  if (len == 0) return 0;
  const size_t n = (static_cast<unsigned char>(text[0]) - 32u) & 63u;
  const size_t want = 1 + (n + 2) / 3 * 4;
  if (len < want) return 0;
  for (size_t i = want; i < len; ++i)
    if (text[i] != ' ') return 0;
  return want;
}

// Whether text[0, len) is one whole uuencoded password and nothing else: its length fits,
// it is written as an encoder writes it (the encoding's alphabet, padding bits zero, a blank
// or '`' for zero bits) and it encodes text without control characters, as a typed password
// is (letters beyond ASCII included). "`" is the empty password. Names and users that happen
// to line up with a length rarely pass all of it.
bool is_password_encoding(const char* text, size_t len) {
  const size_t want = encoding_length(text, len);
  if (want == 1) return text[0] == '`';
  if (want == 0) return false;
  const unsigned char first = static_cast<unsigned char>(text[0]);
  if ((first < 33 || first > 96) && first != 'l') return false;
  std::string encoded(text, want);
  for (char& c : encoded.replace(0, 1, 1, '!')) {
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 96) return false;
    if (c == ' ') c = '`';
  }
  encoded[0] = static_cast<char>(32 + ((first - 32u) & 63u));
  char plain[80];
  char again[96];
  if (uudecode_to(plain, sizeof plain, encoded.c_str()) < 0) return false;
  if (strlen(plain) != ((first - 32u) & 63u)) return false;  // a byte of it is NUL
  for (const char* c = plain; *c; ++c)
    if (static_cast<unsigned char>(*c) < 32 || *c == 127) return false;
  return uuencode_to(again, sizeof again, plain) == static_cast<int>(want) &&
         strcmp(again + 1, encoded.c_str() + 1) == 0;
}

// The camera names, user and password of a line's end, found from its end: the password is
// the last field and its encoding (which may hold ',' anywhere, first too) is as long as
// its first character says; one separator stands before it, the user before that, and the
// names fill what is left. The longest encoding that fits wins, since a shorter one inside
// it may fit too. Separators or tabs may close the line after the password; after the user
// with no password, the password is empty.
struct LineEnd {
  std::vector<std::string> names;
  std::string user;
  std::string password;  // encoded
};

bool split_line_end(const char* tail, LineEnd& out) {
  tail += strspn(tail, "\t,\"");  // the separators and the closing quote of the last text
  const size_t len = strlen(tail);
  size_t core = len;
  while (core > 0 && is_separator(tail[core - 1])) --core;
  size_t user_end = 0;
  out.password.clear();
  // As the line stands first: an encoding may end in ',' or ' '.
  for (size_t end : {len, core}) {
    for (size_t at = 2; at < end && user_end == 0; ++at) {
      if (!is_separator(tail[at - 1]) || is_separator(tail[at - 2]) ||
          !is_password_encoding(tail + at, end - at))
        continue;
      user_end = at - 1;
      out.password.assign(tail + at, end - at);
    }
    if (user_end > 0) break;
  }
  if (user_end == 0) {
    if (core == 0 || core == len || !is_separator(tail[core])) return false;
    user_end = core;  // "...,user," : an empty password
  }
  size_t user_at = user_end;
  while (user_at > 0 && !is_separator(tail[user_at - 1])) --user_at;
  out.user.assign(tail + user_at, user_end - user_at);
  out.names.clear();
  for (size_t i = 0; i < user_at;) {
    const size_t end = std::min(user_at, i + strcspn(tail + i, "\t,"));
    if (end > i) out.names.emplace_back(tail + i, end - i);
    i = end + 1;
  }
  return true;
}

// The password field read by position: as it stands or, when that is no encoding, without
// the separators and tabs that close the line. "" when neither is one.
std::string password_field(const char* text) {
  std::string t = text;
  if (is_password_encoding(t.c_str(), t.size())) return t;
  t.erase(t.find_last_not_of("\t,") + 1);
  return is_password_encoding(t.c_str(), t.size()) ? t : "";
}

}  // namespace

bool parse_dvr_line(const char* line, RC_DVR_INFO& d, int line_no,
                    std::vector<DvrLineNumber>* unfit) {
  struct Text {
    char* field;
    size_t cap;
  };
  Text texts[kDvrLineFields] = {};
  texts[0] = {d.name, sizeof d.name};
  texts[1] = {d.model, sizeof d.model};
  texts[2] = {d.ipaddress, sizeof d.ipaddress};
  texts[10] = {d.host_type, sizeof d.host_type};
  texts[12] = {d.location, sizeof d.location};
  texts[13] = {d.manager, sizeof d.manager};
  texts[14] = {d.tel_no, sizeof d.tel_no};
  texts[15] = {d.police_no, sizeof d.police_no};
  texts[16] = {d.fire_dept_no, sizeof d.fire_dept_no};
  for (int c = 0; c < DVR_MAX_CAMERAS; ++c)
    texts[17 + c] = {d.camera_name[c], sizeof d.camera_name[c]};
  texts[33] = {d.username, sizeof d.username};

  Scratch s(1, line);
  const char* p = line;
  int cuts = 0;
  int cuts_before_names = 0;
  const char* after_texts = p;  // where the camera names start
  int f = 0;
  for (; f < kDvrLineFields; ++f) {
    if (f == kDvrFirstCameraField) {
      after_texts = p;
      cuts_before_names = cuts;
    }
    int used = 0;
    int from = 0;
    int number = 0;
    const bool numeric =
        (f >= kDvrPortField && f < kDvrPortField + DVR_NUM_PORTS) || f == kDvrChannelsField;
    const int got = numeric ? sscanf(p, kDvrFieldFormats[f], &from, &number, &used)
                            : sscanf(p, kDvrFieldFormats[f], s[0], &used);
    if (got < 1) break;
    const std::string text = numeric ? std::string(p + from, static_cast<size_t>(used - from)) : "";
    p += used;
    if (numeric) {
      // Each channel needs a camera name slot: the count is read within them.
      const bool channels = f == kDvrChannelsField;
      const std::string key =
          std::string(d.name) + " " + (channels ? "channels" : kDvrPortNames[f - kDvrPortField]);
      std::string held;
      const double value =
          read_setup_number("[DVR]", key.c_str(), text.c_str(),
                            channels ? NumberField::channels : NumberField::u16, &held);
      if (channels)
        d.num_video = static_cast<uint8_t>(value);
      else
        d.port[f - kDvrPortField] = static_cast<uint16_t>(value);
      if (unfit && !held.empty())
        unfit->push_back({key, text.substr(text.find_first_not_of(" \t\v\f\r\n")), held});
    } else if (f == kDvrPasswordField) {
      // A length character of 0 bytes ("`") is an empty password.
      if (uudecode_to(d.password, sizeof d.password, s[0]) < 0) d.password[0] = '\0';
    } else {
      cuts += copy_field(texts[f].field, texts[f].cap, s[0]);
    }
  }
  // Fields go by position, so a camera name too many or too few moves the user and the
  // password. The setup tool puts all 16 names before a user and always one separator and
  // one whole encoded password after it (nothing after the separator for an empty password):
  // such a line reads by position, whatever its end would give read from there (a user and
  // its password may together look like one encoding). A line that ends in a password, or in
  // a user and a separator, after fewer names (written by hand, or by the setup tool with its
  // names up to the first empty one) is read from its end.
  bool miscounted = false;
  bool by_position = false;
  if (f == kDvrPasswordField) {
    miscounted = *p == '\0';  // the user's separator is missing: one name too few
  } else if (f == kDvrLineFields) {
    const std::string password = password_field(s[0]);
    by_position = !password.empty();
    miscounted = !by_position && encoding_length(s[0], strlen(s[0])) == 0;  // a name too many
    if (by_position &&
        (password == "`" || uudecode_to(d.password, sizeof d.password, password.c_str()) < 0))
      d.password[0] = '\0';
  }
  LineEnd end;
  if (f >= kDvrFirstCameraField && !by_position && split_line_end(after_texts, end) &&
      end.names.size() < static_cast<size_t>(DVR_MAX_CAMERAS)) {
    cuts = cuts_before_names;
    memset(d.camera_name, 0, sizeof d.camera_name);
    memset(d.username, 0, sizeof d.username);
    memset(d.password, 0, sizeof d.password);
    for (int c = 0; c < DVR_MAX_CAMERAS; ++c) {
      const char* name = static_cast<size_t>(c) < end.names.size() ? end.names[c].c_str() : "";
      cuts += copy_field(d.camera_name[c], sizeof d.camera_name[c], name);
    }
    cuts += copy_field(d.username, sizeof d.username, end.user.c_str());
    if (!end.password.empty() && end.password[0] != '`' &&
        uudecode_to(d.password, sizeof d.password, end.password.c_str()) < 0)
      d.password[0] = '\0';
    report_cut("[DVR]", line_no, cuts);
    return cuts == 0;
  }
  report_cut("[DVR]", line_no, cuts);
  // Separators alone may be left: the writer ends a line before its first empty text.
  const bool left = p[strspn(p, "\t ,\"=")] != '\0';
  if (left && line_no > 0)
    printf("setup.cfg: [DVR] line %d holds text that none of its fields takes.\n", line_no);
  if (miscounted && line_no > 0)
    printf("setup.cfg: [DVR] line %d does not hold 16 camera names before its user.\n", line_no);
  return !left && cuts == 0 && !miscounted;
}
