// Which lines of a counted section are records, and the notes a load gives about them.
#include "client/foundation/config/setup_sections.h"

#include <cstdio>
#include <cstring>

bool setup_record_line(const char* line) {
  if (!line) return false;
  line += strspn(line, " \t");
  const size_t key = strcspn(line, "=\t\r\n");
  if (line[key] != '=' && line[key] != '\t') return false;
  // A key of blanks alone is no key.
  for (size_t i = 0; i < key; ++i)
    if (line[i] != ' ') return true;
  return false;
}

namespace {

// A line as a note quotes it: its first 80 bytes, without the line end.
std::string quoted(const char* text) {
  std::string t(text ? text : "", text ? strcspn(text, "\r\n") : 0);
  if (t.size() > 80) t = t.substr(0, 77) + "...";
  return "\"" + t + "\"";
}

void add(std::string* notes, const std::string& note) {
  printf("%s\n", note.c_str());
  if (notes) *notes += note + "\n";
}

}  // namespace

void CountedSection::not_a_record(int line_no, const char* text) const {
  add(notes, "setup.cfg line " + std::to_string(line_no) + " " + quoted(text) + " in " + section +
                 " is not a record of it (a name, then '='): it is not read.");
}

void CountedSection::short_of(int read) const {
  if (read >= count) return;
  add(notes, "setup.cfg line " + std::to_string(count_line) + ": " + section + " " + key + "=" +
                 std::to_string(count) + ", but " + std::to_string(read) +
                 " record(s) follow; those are read.");
}

void CountedSection::past_count(int more, int line_no, const char* text) const {
  if (more <= 0) return;
  add(notes, "setup.cfg line " + std::to_string(count_line) + ": " + section + " " + key + "=" +
                 std::to_string(count) + ", but " + std::to_string(more) +
                 " more record(s) follow from line " + std::to_string(line_no) + " " +
                 quoted(text) + ": they are not read, and a save keeps them where they stand.");
}
