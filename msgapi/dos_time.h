// Packed DOS dates and times, as message headers keep the dates a message
// was written and arrived.
//
// Packed date: bits 0-4 day, 5-8 month (1-12), 9-15 years since 1980.
// Packed time: bits 0-4 seconds halved (an odd second is stored as the even
// one below it, 59 as 29), 5-10 minutes, 11-15 hours. The tm fields count
// as in the C library (tm_year from 1900, tm_mon from 0). Packing never
// fails: a value outside its field's range (a year before 1980 or after
// 2107, a leap second) is held at the nearest end rather than spilling into
// the next field. Unpacking takes the fields as they stand, so a date of 0
// reads as day 0 of month 0 of 1980; a caller that shows dates treats 0 as
// "no date".
#pragma once

#include <cstdint>
#include <ctime>

#include "msgapi/msgapi.h"

namespace msgapi {

std::uint16_t PackDate(const std::tm& when);
std::uint16_t PackTime(const std::tm& when);
Stamp PackStamp(const std::tm& when);

// And back: set the date fields (tm_mday, tm_mon, tm_year) or the time
// fields (tm_hour, tm_min, tm_sec, the second always even) of *when; the
// other fields are left as they are.
void UnpackDate(std::uint16_t date, std::tm* when);
void UnpackTime(std::uint16_t time, std::tm* when);

// The old text date "DD Mon YY  HH:MM:SS" (FTS-0001) of the time, into a
// field of 20 bytes: 19 characters and a zero. A field out of its range
// (as an unpacked damaged stamp may hold) is shown by its last two digits,
// a month outside 0-11 as "Jan".
void FormatTextDate(const std::tm& when, char out[20]);

}  // namespace msgapi
