#include "platform/timefmt/timefmt.h"

#include <cstring>
#include <ctime>

namespace tarnwick::timefmt {

namespace {

// The point as the calendar and the clock of a zone show it.
struct Civil {
  int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanos = 0;    // 0 to 999999999
  long offset = 0;  // seconds east of UTC
  char abbrev[16] = {};
};

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;
// The Gregorian calendar repeats itself every 400 years, 146097 days.
constexpr int64_t kCycleDays = 146097;
constexpr int64_t kCycleSeconds = kCycleDays * kSecondsPerDay;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }
int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r != 0 && (r < 0) != (b < 0) ? r + b : r;
}

// 0001-01-01 00:00:00 UTC.
constexpr int64_t kYearOne = -62135596800;

// The offset and abbreviation of the local zone at secs. Beyond the years
// the C library converts, the same point of a 400-year cycle stands in,
// which has the same calendar and weekdays: for the future one from 1970
// on, where the zone's present rules hold, for the past one from the year
// 1, before any zone's first rule.
void LocalZoneAt(int64_t secs, Civil& c) {
  std::tm tm{};
  std::time_t tt = static_cast<std::time_t>(secs);
  if (localtime_r(&tt, &tm) == nullptr) {
    const int64_t from = secs < 0 ? kYearOne : 0;
    tt = static_cast<std::time_t>(from + FloorMod(secs - from, kCycleSeconds));
    tm = std::tm{};
    if (localtime_r(&tt, &tm) == nullptr) return;
  }
  c.offset = tm.tm_gmtoff;
  if (tm.tm_zone != nullptr) {
    std::strncpy(c.abbrev, tm.tm_zone, sizeof c.abbrev - 1);
    c.abbrev[sizeof c.abbrev - 1] = '\0';
  }
}

// The date of a day counted from 1970-01-01, in the proleptic Gregorian
// calendar (days_from_civil inverted, after H. Hinnant's algorithm).
void CivilFromDays(int64_t z, Civil& c) {
  z += 719468;  // days from 0000-03-01
  const int64_t era = FloorDiv(z, kCycleDays);
  const int64_t doe = z - era * kCycleDays;                                   // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365], from March 1
  const int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11], March is 0
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
}

// Writes v in decimal with at least width digits, zeros in front, a minus
// sign before them.
char* Pad(char* out, int64_t v, int width) {
  char digits[24];
  int n = 0;
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) *out++ = '-';
  for (int i = n; i < width; ++i) *out++ = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* Date(char* p, const Civil& c, char sep) {
  p = Pad(p, c.year, 4);
  *p++ = sep;
  p = Pad(p, c.month, 2);
  *p++ = sep;
  return Pad(p, c.day, 2);
}

char* Clock(char* p, int hour, const Civil& c) {
  p = Pad(p, hour, 2);
  *p++ = ':';
  p = Pad(p, c.minute, 2);
  *p++ = ':';
  return Pad(p, c.second, 2);
}

// "-0700": the offset in whole minutes, rounded towards zero.
char* Offset(char* p, long offset) {
  long minutes = offset / 60;
  *p++ = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  p = Pad(p, minutes / 60, 2);
  return Pad(p, minutes % 60, 2);
}

Civil ToCivil(Instant t, Zone zone) {
  Civil c;
  // Carried apart from the seconds, so that no sum overflows: days, then
  // the second of the day with the carry and the offset on top.
  const int64_t carry = FloorDiv(t.nanos, kNanosPerSecond);
  c.nanos = static_cast<int>(FloorMod(t.nanos, kNanosPerSecond));
  if (zone == Zone::kUTC) {
    std::strcpy(c.abbrev, "UTC");
  } else {
    int64_t secs = 0;
    if (__builtin_add_overflow(t.seconds, carry, &secs)) secs = t.seconds;
    LocalZoneAt(secs, c);
  }
  int64_t days = FloorDiv(t.seconds, kSecondsPerDay);
  int64_t sod = FloorMod(t.seconds, kSecondsPerDay) + carry + c.offset;
  days += FloorDiv(sod, kSecondsPerDay);
  sod = FloorMod(sod, kSecondsPerDay);
  CivilFromDays(days, c);
  c.hour = static_cast<int>(sod / 3600);
  c.minute = static_cast<int>(sod / 60 % 60);
  c.second = static_cast<int>(sod % 60);
  return c;
}

}  // namespace

Zone LocalZone() {
  // localtime_r need not read TZ itself.
  tzset();
  return Zone::kLocal;
}

bool IsEpoch(Instant t) {
  return t.seconds == -FloorDiv(t.nanos, kNanosPerSecond) && FloorMod(t.nanos, kNanosPerSecond) == 0;
}

std::size_t WriteClock12(char* out, Instant t, Zone zone) {
  const Civil c = ToCivil(t, zone);
  char* p = Date(out, c, '-');
  *p++ = ' ';
  p = Clock(p, c.hour % 12 == 0 ? 12 : c.hour % 12, c);
  *p++ = c.hour < 12 ? 'A' : 'P';
  *p++ = 'M';
  return static_cast<std::size_t>(p - out);
}

std::string Clock12(Instant t, Zone zone) {
  char buf[kMaxText];
  return std::string(buf, WriteClock12(buf, t, zone));
}

std::string GoString(Instant t, Zone zone) {
  const Civil c = ToCivil(t, zone);
  char buf[kMaxText];
  char* p = Date(buf, c, '-');
  *p++ = ' ';
  p = Clock(p, c.hour, c);
  if (c.nanos != 0) {
    char frac[9];
    Pad(frac, c.nanos, 9);
    int n = 9;
    while (frac[n - 1] == '0') --n;
    *p++ = '.';
    std::memcpy(p, frac, static_cast<std::size_t>(n));
    p += n;
  }
  *p++ = ' ';
  p = Offset(p, c.offset);
  *p++ = ' ';
  if (c.abbrev[0] != '\0') {
    const std::size_t n = std::strlen(c.abbrev);
    std::memcpy(p, c.abbrev, n);
    p += n;
  } else {
    p = Offset(p, c.offset);
  }
  return std::string(buf, static_cast<std::size_t>(p - buf));
}

std::string LogStamp(Instant t, Zone zone) {
  const Civil c = ToCivil(t, zone);
  char buf[kMaxText];
  char* p = Date(buf, c, '/');
  *p++ = ' ';
  p = Clock(p, c.hour, c);
  return std::string(buf, static_cast<std::size_t>(p - buf));
}

}  // namespace tarnwick::timefmt
