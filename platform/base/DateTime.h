#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace zem {

// The original platform's date-time value: days since 30 December 1899, time as the fraction.
using DateTime = double;

struct DateParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

DateTime encodeDateTime(const DateParts& p);
DateParts decodeDateTime(DateTime dt);
DateTime nowLocal();
// Whole days between 1899-12-30 and the given civil date (may be negative).
long daysFromCivil(int year, int month, int day);

// The program's date and time text, as the original platform's FormatDateTime wrote it:
// d dd m mm yy yyyy h hh n nn s ss z zzz, "/" prints the date separator "." and ":" the time
// separator; an "m" right after an hour means minutes; quoted text is copied; "c" is the
// short date and, unless the time is midnight, the long time.
std::string formatDateTime(std::string_view format, DateTime dt);
// The process-wide date-time text ("dd.mm.yyyy hh:mm:ss"; the time left out at midnight).
std::string dateTimeToStr(DateTime dt);

} // namespace zem
