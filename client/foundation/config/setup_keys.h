// The keys of [SYSTEM] and [EMAIL]: the record field each key fills and what a key missing
// from the file holds. Internal to the configuration store, whose key loop calls them; no
// state, any thread.
#pragma once

#include "client/foundation/config/setup_config.h"

// Stores `value` into the field of key `key`; false for a key the record does not have. A
// text longer than its field is cut (stdout says so) and *cut, when `cut` is given, points
// at the field that holds what was kept; otherwise *cut is left as it was.
bool store_system_key(RC_SYSTEM_INFO& s, const char* key, const char* value, const char** cut);
bool store_email_key(RC_EMAIL_INFO& m, const char* key, const char* value, const char** cut);

// What a key missing from [SYSTEM] or [EMAIL] holds: the demo setup.cfg's values, and the
// log folder the system log writes to.
RC_SYSTEM_INFO system_defaults();
RC_EMAIL_INFO email_defaults();
