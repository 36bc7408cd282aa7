#pragma once

// The display forms of points in time, one home for every time a command
// shows:
//
//   timefmt::Clock12({1669842307, 0}, Zone::kUTC)     -> "2022-11-30 09:05:07PM"
//   timefmt::GoString({1622516645, 250000000}, zone)  -> "2021-06-01 05:04:05.25 +0200 CEST"
//   timefmt::LogStamp({1622516645, 0}, Zone::kUTC)    -> "2021/06/01 03:04:05"
//
// A point is seconds and nanoseconds since the Unix epoch as a timestamp
// holds them, taken as they come: nanoseconds out of range carry into the
// seconds, and every value of the two has a date. The calendar is the
// proleptic Gregorian one, computed here; the C library only names the
// local zone's offset and abbreviation. Years print with at least four
// digits ("0001", "-0001", "10000").

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick::timefmt {

enum class Zone { kLocal, kUTC };

// The local zone, as TZ or the system's setting says now.
Zone LocalZone();

struct Instant {
  int64_t seconds = 0;
  int64_t nanos = 0;
};

// Whether the point is the Unix epoch itself, once its nanoseconds are
// carried.
bool IsEpoch(Instant t);

// The longest text any form below gives, in bytes.
inline constexpr std::size_t kMaxText = 72;

// "2006-01-02 03:04:05PM": the hour on the 12-hour clock. Writes into out,
// which has room for kMaxText bytes, and returns the length.
std::size_t WriteClock12(char* out, Instant t, Zone zone);
std::string Clock12(Instant t, Zone zone);

// "2006-01-02 15:04:05.999999999 -0700 MST": the fraction only when there
// is one, its trailing zeros dropped; the offset in whole minutes; the
// offset again in place of an abbreviation the zone lacks.
std::string GoString(Instant t, Zone zone);

// "2006/01/02 15:04:05".
std::string LogStamp(Instant t, Zone zone);

}  // namespace tarnwick::timefmt
