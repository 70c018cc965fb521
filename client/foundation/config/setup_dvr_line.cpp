// The [DVR] line reader: fields in order, the camera-name count rule, lines read in part.
#include "client/foundation/config/setup_dvr_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/foundation/config/utils.h"

namespace {

uint16_t to_port(int v) { return (v >= 0 && v <= 65535) ? static_cast<uint16_t>(v) : 0; }

// The fields of a [DVR] line in order, each with the separators before it. A line is read
// field by field and stops at the first field it cannot read; the fields after it stay zero.
constexpr int kDvrLineFields = 35;
constexpr int kDvrPortField = 3;  // 3..9: the seven ports
constexpr int kDvrChannelsField = 11;
constexpr int kDvrPasswordField = 34;
constexpr const char* kDvrFieldFormats[kDvrLineFields] = {
    "%[^\t=]%n",         "%*[\t=]%[^\t,]%n",   "%*[\t,]%[^\t,]%n",  "%*[\t,]%d%n",
    "%*[\t,]%d%n",       "%*[\t,]%d%n",        "%*[\t,]%d%n",       "%*[\t,]%d%n",
    "%*[\t,]%d%n",       "%*[\t,]%d%n",        "%*[\t,]%[^,]%n",    "%*[\t,]%d%n",
    "%*[\t,\"]%[^\"]%n", "%*[\t ,\"]%[^\"]%n", "%*[\t,\"]%[^\"]%n", "%*[\t,\"]%[^\"]%n",
    "%*[\t,\"]%[^\"]%n", "%*[\t,\"]%[^\t,]%n", "%*[\t,]%[^\t,]%n",  "%*[\t,]%[^\t,]%n",
    "%*[\t,]%[^\t,]%n",  "%*[\t,]%[^\t,]%n",   "%*[\t,]%[^\t,]%n",  "%*[\t,]%[^\t,]%n",
    "%*[\t,]%[^\t,]%n",  "%*[\t,]%[^\t,]%n",   "%*[\t,]%[^\t,]%n",  "%*[\t,]%[^\t,]%n",
    "%*[\t,]%[^\t,]%n",  "%*[\t,]%[^\t,]%n",   "%*[\t,]%[^\t,]%n",  "%*[\t,]%[^\t,]%n",
    "%*[\t,]%[^\t,]%n",  "%*[\t,]%[^\t,]%n",   "%*[\t,]%[^\t]%n",
};

// A scratch field as long as the line, so no conversion can overrun it.
struct Scratch {
  explicit Scratch(size_t, const char* line) : buf(strlen(line) + 1, '\0') {}
  char* operator[](size_t) { return buf.data(); }
  std::string buf;
};

void report_cut(const char* section, int line_no, int cuts) {
  if (cuts > 0)
    printf("setup.cfg: %d field(s) of %s line %d too long for the record, cut.\n", cuts, section,
           line_no);
}

}  // namespace

bool parse_dvr_line(const char* line, RC_DVR_INFO& d, int line_no) {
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
  int f = 0;
  for (; f < kDvrLineFields; ++f) {
    int used = 0;
    int number = 0;
    const bool numeric =
        (f >= kDvrPortField && f < kDvrPortField + DVR_NUM_PORTS) || f == kDvrChannelsField;
    const int got = numeric ? sscanf(p, kDvrFieldFormats[f], &number, &used)
                            : sscanf(p, kDvrFieldFormats[f], s[0], &used);
    if (got < 1) break;
    p += used;
    if (f == kDvrChannelsField) {
      // Each channel needs a camera name slot; a count beyond them would index past the table.
      d.num_video = static_cast<uint8_t>(std::clamp(number, 0, DVR_MAX_CAMERAS));
    } else if (numeric) {
      d.port[f - kDvrPortField] = to_port(number);
    } else if (f == kDvrPasswordField) {
      // A length character of 0 bytes ("`") is an empty password.
      if (uudecode_to(d.password, sizeof d.password, s[0]) < 0) d.password[0] = '\0';
    } else {
      cuts += copy_field(texts[f].field, texts[f].cap, s[0]);
    }
  }
  report_cut("[DVR]", line_no, cuts);
  // Separators alone may be left: the writer ends a line before its first empty text.
  const bool left = p[strspn(p, "\t ,\"=")] != '\0';
  if (left) printf("setup.cfg: [DVR] line %d holds text that none of its fields takes.\n", line_no);
  // Fields go by position, so a camera name too many or too few moves the user and the
  // password. The writer puts all 16 names before a user and always a separator and one
  // whole encoded password after it (nothing after the separator for an empty password).
  bool miscounted = false;
  if (f == kDvrPasswordField) {
    miscounted = *p == '\0';  // the user's separator is missing: one name too few
  } else if (f == kDvrLineFields) {
    const char* pw = s[0];
    const size_t n = (static_cast<unsigned char>(pw[0]) - 32u) & 63u;
    size_t len = strlen(pw);
    while (len > 0 && pw[len - 1] == ' ') --len;  // blanks after it change nothing
    miscounted = len != 1 + (n + 2) / 3 * 4;      // a name too many: more than the password
  }
  if (miscounted)
    printf("setup.cfg: [DVR] line %d does not hold 16 camera names before its user.\n", line_no);
  return !left && cuts == 0 && !miscounted;
}

