// One [DVR] line of setup.cfg read into its record: the store's loader calls it for each
// line of the section (window-loop thread; it keeps no state, so any thread may).
//
// Fails soft: a field it cannot read stays empty, and the caller keeps the line as the file
// holds it when the record could not take all of it. Notes on what was lost go to stdout.
#pragma once

#include "client/foundation/config/setup_config.h"

// Fills `d` (zeroed by the caller) from `line`; `line_no` (1-based) names the line in the
// notes, and 0 prints none (a writer checking its own line). False when the record does not hold the whole line: a field was cut, text is left
// that no field took, or its camera names cannot be told from its user and password.
bool parse_dvr_line(const char* line, RC_DVR_INFO& d, int line_no);
