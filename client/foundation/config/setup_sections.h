// The records a counted section's count gives: [DVR] num_dvr, [USER] num_user and the member
// lines of [GROUP_n] num_dvr. The file has no comment lines inside a section, so each line
// the count gives is a record whatever its first character ('#', ';', ...); a line that is
// no record of its section (no key, no '=') is told and passed over, so it never takes the
// place of a real record. Used by the store's readers (setup_readers.cpp) on its own thread:
// window-loop thread only, no state of its own.
#pragma once

#include <string>

// A line that has the shape of a record: a key (after blanks and tabs, up to the first '='
// or tab) and then a '=' or a tab.
bool setup_record_line(const char* line);

// What a load tells about one counted section: the lines the count gives that are no record,
// and a count that does not match the records after it. Each note is one line of text, for
// standard output and the load's box.
struct CountedSection {
  std::string section;  // "[DVR]", "[USER]", "[GROUP_2]"
  std::string key;      // "num_dvr", "num_user"
  int count = 0;
  int count_line = 0;            // line number (from 1) of the count line
  std::string* notes = nullptr;  // where the notes go, one line each (may be null)

  // Line `line_no` stands where the count gives a record, and it is none.
  void not_a_record(int line_no, const char* text) const;
  // The count gave `count` records and `read` followed before the section's end.
  void short_of(int read) const;
  // `more` record lines follow the count's records, the first at line `line_no`.
  void past_count(int more, int line_no, const char* text) const;
};

// The next line the count gives that is a record of its section (`is_record`), taken into
// the table; a line that is none is told and left for a save to keep. nullptr at the end of
// the section: a header of a section the store reads, or the file's end (a header of one it
// does not read is passed over while records are still due). `Cursor` is the store's line
// walk: data(true) gives the next line where a count gives records, null from the
// section's end on; end_at_any_header() makes any header end it; take() marks the line
// taken, line_no() and line_text() name it.
template <typename Cursor, typename IsRecord>
char* next_record(Cursor& cur, const CountedSection& c, IsRecord is_record) {
  while (char* line = cur.data(true)) {
    if (is_record(line)) {
      cur.take();
      return line;
    }
    c.not_a_record(cur.line_no(), cur.line_text());
  }
  return nullptr;
}

// After the records a count gave: records the section still holds up to the next header,
// whatever its name, are told. The lines stay where they stand (kept for a save). After a
// count above its records the section has already ended (cur.data() stays null), so only
// short_of() tells of it, never with lines of the next section.
template <typename Cursor, typename IsRecord>
void note_past_count(Cursor& cur, const CountedSection& c, IsRecord is_record) {
  cur.end_at_any_header();
  int more = 0, first = 0;
  std::string text;
  while (char* line = cur.data(true)) {
    if (!is_record(line)) continue;
    if (more++ == 0) {
      first = cur.line_no();
      text = cur.line_text();
    }
  }
  c.past_count(more, first, text.c_str());
}
