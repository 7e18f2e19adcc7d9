/*
 * Converts between calendar parts and a day count with the time as its fraction, and writes such a
 * value as text. Formatting decodes the value once and then walks the format run by run, the
 * length of a letter run choosing the padding. Encoding and decoding use the same calendar
 * arithmetic and offsets in opposite directions, so a change to one needs the matching change in
 * the other.
 */
#include "platform/base/DateTime.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

namespace zem {

namespace {
constexpr char kDateSeparator = '.';
constexpr char kTimeSeparator = ':';
// The "/" prints as kDateSeparator, so the text comes out as dd.mm.yyyy.
constexpr std::string_view kShortDateFormat = "dd/mm/yyyy";
constexpr std::string_view kLongTimeFormat = "hh:mm:ss";
} // namespace

long daysFromCivil(int y, int m, int d) {
    // Howard Hinnant's days_from_civil, shifted so that 1899-12-30 is day 0.
    y -= m <= 2;
    // Years run from March here, with January and February counted in the year before, so the leap
    // day comes last. An era is 400 years, or 146097 days; the subtraction makes the division
    // round down for negative years.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves day 0 to 1970-01-01, and 25569 moves it on to 1899-12-30.
    return era * 146097 + doe - 719468 + 25569;
}

DateTime encodeDateTime(const DateParts& p) {
    double days = static_cast<double>(daysFromCivil(p.year, p.month, p.day));
    double frac = (p.hour * 3600000.0 + p.minute * 60000.0 + p.second * 1000.0 + p.millisecond) /
                  86400000.0;
    // Before the epoch the fraction still counts forward from midnight (the original encoding).
    return days >= 0 ? days + frac : days - frac;
}

DateParts decodeDateTime(DateTime dt) {
    double whole = std::trunc(dt);
    // The size of the fraction is the time even before the epoch: -1.25 is day -1 at 06:00.
    double frac = std::fabs(dt - whole);
    long ms = std::lround(frac * 86400000.0);
    long z = static_cast<long>(whole);
    // Rounding to milliseconds can reach a full day; it is carried into the day so that hour 24
    // never comes out.
    if (ms >= 86400000) {
        ms -= 86400000;
        z += dt >= 0 ? 1 : -1;
    }
    // civil_from_days
    z += 719468 - 25569;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long y = yoe + era * 400;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March: 0 is March, 9 is December, 10 and 11 are January and February,
    // which belong to the next calendar year.
    const long m = mp + (mp < 10 ? 3 : -9);
    DateParts p;
    p.year = static_cast<int>(y + (m <= 2));
    p.month = static_cast<int>(m);
    p.day = static_cast<int>(d);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.millisecond = static_cast<int>(ms % 1000);
    return p;
}

DateTime nowLocal() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Taken from the same clock reading as the seconds, so the two cannot disagree across a second
    // boundary.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
              1000;
    return encodeDateTime({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                           tm.tm_sec, static_cast<int>(ms)});
}

namespace {

void formatInto(std::string& out, std::string_view f, const DateParts& p, bool midnight) {
    bool lastWasHour = false;
    size_t i = 0;
    // Length of the run of one letter from i on, upper and lower case alike.
    auto count = [&](char c) {
        size_t n = 0;
        while (i + n < f.size() && (f[i + n] | 0x20) == c) ++n;
        return n;
    };
    while (i < f.size()) {
        char c = f[i];
        char lc = static_cast<char>(c | 0x20);
        if (c == '\'' || c == '"') {
            size_t end = f.find(c, i + 1);
            // An unclosed quote copies the rest of the format.
            if (end == std::string_view::npos) end = f.size();
            out.append(f.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        if (c == '/') {
            out += kDateSeparator;
            ++i;
            continue;
        }
        if (c == ':') {
            out += kTimeSeparator;
            ++i;
            continue;
        }
        size_t n = (lc >= 'a' && lc <= 'z') ? count(lc) : 0;
        switch (n ? lc : '\0') {
        case 'y':
            out += n <= 2 ? fmt::format("{:02}", p.year % 100) : fmt::format("{:04}", p.year);
            break;
        case 'm':
            // One or two letters straight after an hour are minutes; a longer run is the month, as
            // is an "m" elsewhere.
            if (lastWasHour && n <= 2)
                out += n == 1 ? fmt::format("{}", p.minute) : fmt::format("{:02}", p.minute);
            else
                out += n == 1 ? fmt::format("{}", p.month) : fmt::format("{:02}", p.month);
            break;
        case 'd':
            out += n == 1 ? fmt::format("{}", p.day) : fmt::format("{:02}", p.day);
            break;
        case 'h':
            out += n == 1 ? fmt::format("{}", p.hour) : fmt::format("{:02}", p.hour);
            break;
        case 'n':
            out += n == 1 ? fmt::format("{}", p.minute) : fmt::format("{:02}", p.minute);
            break;
        case 's':
            out += n == 1 ? fmt::format("{}", p.second) : fmt::format("{:02}", p.second);
            break;
        case 'z':
            out += n >= 3 ? fmt::format("{:03}", p.millisecond) : fmt::format("{}", p.millisecond);
            break;
        case 'c':
            // Expands through the fixed formats. n becomes 1 so that just this one letter is
            // consumed.
            formatInto(out, kShortDateFormat, p, midnight);
            if (!midnight) {
                out += ' ';
                formatInto(out, kLongTimeFormat, p, midnight);
            }
            n = 1;
            break;
        default:
            out += c;
            n = 1;
        }
        // Colons and quoted text skip this step and blanks keep the flag, so "mm" in "hh:mm" is
        // minutes. The flag is dropped after those minutes, so in "hh:mm dd/mm" the last "mm" is
        // the month.
        if (lc == 'h')
            lastWasHour = true;
        else if (lc != ' ' && !(lc == 'm' && lastWasHour))
            lastWasHour = lastWasHour && (c == ':');
        if (lc == 'm' || lc == 'n') lastWasHour = false;
        i += n;
    }
}

} // namespace

std::string formatDateTime(std::string_view format, DateTime dt) {
    DateParts p = decodeDateTime(dt);
    // Judged on the rounded parts, so a time that rounds to 0 milliseconds past midnight counts as
    // midnight.
    bool midnight = p.hour == 0 && p.minute == 0 && p.second == 0 && p.millisecond == 0;
    std::string out;
    formatInto(out, format, p, midnight);
    return out;
}

std::string dateTimeToStr(DateTime dt) { return formatDateTime("c", dt); }

} // namespace zem
