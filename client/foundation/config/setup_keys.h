// The keys of [SYSTEM] and [EMAIL]: the record field each key fills and what a key missing
// from the file holds; and the one reading of every number of setup.cfg. Internal to the
// configuration store, whose readers call them; no state, any thread.
#pragma once

#include <string>

#include "client/foundation/config/setup_config.h"

// The field a number of setup.cfg goes to: 8-bit unsigned or signed, 16-bit unsigned, the
// int of a count, 32-bit unsigned, float; an account's level (16-bit, which older writers
// wrote as a signed byte), a DVR's channel count (0 to DVR_MAX_CAMERAS, one camera name
// each) and a 32-bit mask written in hexadecimal.
enum class NumberField : uint8_t { u8, s8, u16, s32, u32, f32, level, channels, x32 };

// The number `text` starts with, as a field of `kind` holds it: an integer's sign and
// digits after blanks (0 when there are none, as atoi reads it; hexadecimal for x32), a
// float as atof reads it. A negative number in an unsigned field is what older writers
// wrote for the value with the same bits: it reads as that value (-56 in a u8 is 200, in a
// level too; -1294967296 in a u32 is 3000000000); below that width's range it is past the
// field, and so is any negative channel count. A number past the field's range reads as
// the nearest value the field holds, never wrapped: stdout names it ("<key>" of `section`)
// and *held (when given) gets the value read as text; *held is left alone for a number that
// fits. Integers come back whole.
double read_setup_number(const char* section, const char* key, const char* text, NumberField kind,
                         std::string* held);

// Stores `value` into the field of key `key`; false for a key the record does not have. A
// text longer than its field is cut (stdout says so) and *cut, when `cut` is given, points
// at the field that holds what was kept; otherwise *cut is left as it was. A number past its
// field's range is read as read_setup_number reads it, which fills *unfit.
bool store_system_key(RC_SYSTEM_INFO& s, const char* key, const char* value, const char** cut,
                      std::string* unfit);
bool store_email_key(RC_EMAIL_INFO& m, const char* key, const char* value, const char** cut,
                     std::string* unfit);

// What a key missing from [SYSTEM] or [EMAIL] holds: the demo setup.cfg's values, and the
// log folder the system log writes to.
RC_SYSTEM_INFO system_defaults();
RC_EMAIL_INFO email_defaults();
