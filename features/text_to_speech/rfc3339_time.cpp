/*
 * Parses an internet date-time text into a microsecond instant in UTC, and returns the clock's
 * epoch on any mismatch. The helpers all advance one shared cursor `at` and return false at the
 * first wrong character, so the parser chains them with || and stops at the first failure. The
 * date and time fields are read in full before their ranges are checked. After that, an optional
 * fraction and an optional zone are consumed, and the whole text must be used up.
 */
#include "features/text_to_speech/rfc3339_time.h"

#include <cstdint>

namespace zunt::mac::tts_detail {

namespace {

// Reads exactly `digits` decimal digits at `at`; false when they are not there.
bool read_number(std::string_view text, std::size_t& at, int digits, int& value) {
  // The length check comes first, so a short text fails without indexing past its end; `at` moves
  // only on success.
  if (at + static_cast<std::size_t>(digits) > text.size()) return false;
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = text[at + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    // Four digits at most are read, so `value` stays at or below 9999 and a sign is never
    // accepted.
    value = value * 10 + (c - '0');
  }
  at += static_cast<std::size_t>(digits);
  return true;
}

bool expect(std::string_view text, std::size_t& at, char wanted) {
  if (at >= text.size() || text[at] != wanted) return false;
  ++at;
  return true;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Indexed by month - 1, so the month must already be known to lie in 1..12.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

TtsTimePoint parse_iso8601(std::string_view text) {
  using namespace std::chrono;
  const TtsTimePoint epoch{};
  std::size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_number(text, at, 4, year) || !expect(text, at, '-') || !read_number(text, at, 2, month) ||
      !expect(text, at, '-') || !read_number(text, at, 2, day)) {
    return epoch;
  }
  if (at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' ')) return epoch;
  ++at;
  if (!read_number(text, at, 2, hour) || !expect(text, at, ':') || !read_number(text, at, 2, minute) ||
      !expect(text, at, ':') || !read_number(text, at, 2, second)) {
    return epoch;
  }
  // Month is tested before `days_in_month` is called, and the || short-circuits, so the table
  // never sees 0 or 13. Hour 24 is refused; second 60 passes and just adds one more second below.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return epoch;
  }

  int64_t micros = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t first_digit = at;
    // The first digit is worth 100000 µs. From the seventh digit on, `scale` is 0, so extra digits
    // add nothing: ".25" gives 200000 + 50000 = 250000.
    int64_t scale = 100000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      micros += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    // A dot with no digits after it is refused.
    if (at == first_digit) return epoch;
  }

  int offset_minutes = 0;
  if (at < text.size()) {
    const char zone = text[at++];
    if (zone == 'Z' || zone == 'z') {
      // UTC
    } else if (zone == '+' || zone == '-') {
      int offset_hours = 0, offset_mins = 0;
      if (!read_number(text, at, 2, offset_hours) || !expect(text, at, ':') ||
          !read_number(text, at, 2, offset_mins) || offset_hours > 23 || offset_mins > 59) {
        return epoch;
      }
      // "-05:30" gives -330; it is subtracted below, so 10:00-05:30 becomes 15:30 UTC.
      offset_minutes = (offset_hours * 60 + offset_mins) * (zone == '-' ? -1 : 1);
    } else {
      return epoch;
    }
  }
  // Anything left after the zone, or after the time when there is no zone, fails.
  if (at != text.size()) return epoch;

  const sys_days date = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                       std::chrono::day{static_cast<unsigned>(day)}};
  // Local wall time at the given offset, brought back to UTC.
  return TtsTimePoint{date} + hours{hour} + std::chrono::minutes{minute} + seconds{second} + microseconds{micros} -
         std::chrono::minutes{offset_minutes};
}

}  // namespace zunt::mac::tts_detail
