// One [DVR] line of setup.cfg read into its record: the store's loader calls it for each
// line of the section (window-loop thread; it keeps no state, so any thread may).
//
// Fails soft: a field it cannot read stays empty, and the caller keeps the line as the file
// holds it when the record could not take all of it. Notes on what was lost go to stdout.
#pragma once

#include <string>
#include <vector>

#include "client/foundation/config/setup_config.h"

// A number of a [DVR] line past its field's range: its key ("<DVR name> connection", the
// names of the ports as the file's comment line gives them, "<DVR name> channels"), the
// number as the line holds it and the value read.
struct DvrLineNumber {
  std::string key, whole, held;
};

// Fills `d` (zeroed by the caller) from `line`; `line_no` (1-based) names the line in the
// notes, and 0 prints none (a writer checking its own line). False when the record does not
// hold the whole line: a field was cut, text is left that no field took, or its camera names
// cannot be told from its user and password. Each port and the channel count are read as
// read_setup_number reads them (setup_keys.h); those past their range go to *unfit, when
// given.
bool parse_dvr_line(const char* line, RC_DVR_INFO& d, int line_no,
                    std::vector<DvrLineNumber>* unfit = nullptr);
