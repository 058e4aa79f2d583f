/*
 * Converts cookie times to and from text and adds seconds to them without overflow. The lenient
 * parser cuts its input into tokens and offers each to the time, day, month and year readers in
 * that order; the first one still without a value that accepts the token keeps it. The strict
 * timestamp parser reads fixed positions instead, and takes back what the timestamp formatter
 * writes for four-digit years. Both parsers check the calendar date before they build a time, and
 * both formatters split a time into its day and the time within that day.
 */
#include "fetch/cookie_date.hpp"

#include <array>
#include <cstdio>
#include <limits>
#include <vector>

namespace zv::fetch {

namespace {

using namespace std::chrono;

// Lower case because read_month lowers the token before comparing; the index plus one is the month
// number.
constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed by weekday::c_encoding(), which counts from Sunday as 0, so the order matters.
constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The colon (0x3A) and the digits are not delimiters, so "08:49:37" stays one token, while the
// hyphens in "06-Nov-94" split it into three.
bool is_delimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads min..max digits at `pos`; the digits must be followed by the end of the
// token or by a non-digit.
std::optional<int> read_number(std::string_view token, std::size_t& pos, std::size_t min,
                               std::size_t max) {
    std::size_t start = pos;
    int value = 0;
    while (pos < token.size() && is_digit(token[pos]) && pos - start < max) {
        value = value * 10 + (token[pos] - '0');
        ++pos;
    }
    if (pos - start < min) return std::nullopt;
    // A longer run of digits is refused, not cut: "1994" with max 2 stops before its third digit
    // and fails here. `pos` has moved by then, so a caller that tries another reading must set it
    // back.
    if (pos < token.size() && is_digit(token[pos])) return std::nullopt;
    return value;
}

struct Clock {
    int hour, minute, second;
};

std::optional<Clock> read_time(std::string_view token) {
    std::size_t pos = 0;
    Clock clock{};
    auto h = read_number(token, pos, 1, 2);
    if (!h || pos >= token.size() || token[pos] != ':') return std::nullopt;
    ++pos;
    auto m = read_number(token, pos, 1, 2);
    if (!m || pos >= token.size() || token[pos] != ':') return std::nullopt;
    ++pos;
    // Text after the seconds is accepted unless it is a third digit, so "08:49:37Z" reads as a
    // time. Ranges are left to parse_cookie_date.
    auto s = read_number(token, pos, 1, 2);
    if (!s) return std::nullopt;
    clock = {*h, *m, *s};
    return clock;
}

// Looks at the first three letters alone, in either case, so "November" and "NOV" both give 11.
std::optional<int> read_month(std::string_view token) {
    if (token.size() < 3) return std::nullopt;
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        const char* name = kMonths[i];
        if (lower(token[0]) == name[0] && lower(token[1]) == name[1] && lower(token[2]) == name[2])
            return static_cast<int>(i) + 1;
    }
    return std::nullopt;
}

std::string two(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

}  // namespace

// The last second whose year still fits the four digits of both text forms.
CookieTime latest_cookie_time() {
    static const CookieTime latest =
        sys_days{year{9999} / December / 31} + hours{23} + minutes{59} + seconds{59};
    return latest;
}

// In "Sun, 06 Nov 1994 08:49:37 GMT", "Sun" suits no reader, "06" becomes the day, "Nov" the
// month, "1994" the year and "08:49:37" the time; "GMT" is skipped too. The first one- or
// two-digit number is taken as the day, so in "06-Nov-94" the 94 is left for the year.
std::optional<CookieTime> parse_cookie_date(std::string_view text) {
    std::optional<Clock> clock;
    std::optional<int> day_of_month, month_number, year_number;

    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
        // Happens when the text ends in delimiters; `i` is then at the end and the outer loop
        // stops.
        if (start == i) continue;
        std::string_view token = text.substr(start, i - start);

        if (!clock) {
            if (auto t = read_time(token)) {
                clock = t;
                continue;
            }
        }
        std::size_t pos = 0;
        if (!day_of_month) {
            if (auto d = read_number(token, pos, 1, 2)) {
                day_of_month = d;
                continue;
            }
        }
        if (!month_number) {
            if (auto m = read_month(token)) {
                month_number = m;
                continue;
            }
        }
        // A failed day read leaves `pos` past two digits. In "1994 Nov 06" the year would
        // otherwise be read as 94 from the middle of the token.
        pos = 0;
        if (!year_number) {
            if (auto y = read_number(token, pos, 2, 4)) {
                year_number = y;
                continue;
            }
        }
    }

    if (!clock || !day_of_month || !month_number || !year_number) return std::nullopt;
    int y = *year_number;
    // Short years are widened: 94 becomes 1994 and 69 becomes 2069. A three-digit year stays as it
    // is and fails the 1601 check below.
    if (y >= 70 && y <= 99) y += 1900;
    if (y >= 0 && y <= 69) y += 2000;
    if (*day_of_month < 1 || *day_of_month > 31 || y < 1601 || clock->hour > 23 ||
        clock->minute > 59 || clock->second > 59)
        return std::nullopt;
    year_month_day date{year{y}, month{static_cast<unsigned>(*month_number)},
                        day{static_cast<unsigned>(*day_of_month)}};
    // Catches days that pass the 1 to 31 test but are not in that month, such as 30 February.
    if (!date.ok()) return std::nullopt;
    return sys_days{date} + hours{clock->hour} + minutes{clock->minute} + seconds{clock->second};
}

std::string format_http_date(CookieTime time) {
    // floor rounds towards the past, so a time before 1970 still gets a non-negative time of day:
    // one second before the epoch is 23:59:59 on 31 December 1969.
    const auto day_start = floor<days>(time);
    const year_month_day date{day_start};
    const hh_mm_ss<seconds> clock{time - day_start};
    const weekday wd{day_start};
    char buf[64];
    std::snprintf(
        buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kWeekdays[wd.c_encoding()],
        static_cast<unsigned>(date.day()), kMonthNames[static_cast<unsigned>(date.month()) - 1],
        static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return buf;
}

std::string format_utc_timestamp(CookieTime time) {
    const auto day_start = floor<days>(time);
    const year_month_day date{day_start};
    const hh_mm_ss<seconds> clock{time - day_start};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%s-%sT%s:%s:%sZ", static_cast<int>(date.year()),
                  two(static_cast<int>(static_cast<unsigned>(date.month()))).c_str(),
                  two(static_cast<int>(static_cast<unsigned>(date.day()))).c_str(),
                  two(static_cast<int>(clock.hours().count())).c_str(),
                  two(static_cast<int>(clock.minutes().count())).c_str(),
                  two(static_cast<int>(clock.seconds().count())).c_str());
    return buf;
}

std::optional<CookieTime> parse_utc_timestamp(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    // The length check above keeps these reads inside the text. A sign or blank in a number's
    // place is refused, as each character must be a digit.
    auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
        int v = 0;
        for (std::size_t k = at; k < at + len; ++k) {
            if (!is_digit(text[k])) return std::nullopt;
            v = v * 10 + (text[k] - '0');
        }
        return v;
    };
    auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2),
         mi = number(14, 2), s = number(17, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    // A leap second written as 60 is refused.
    if (*h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                        day{static_cast<unsigned>(*d)}};
    if (!date.ok()) return std::nullopt;
    return sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s};
}

CookieTime add_seconds_clamped(CookieTime now, std::int64_t delta) {
    const auto latest = latest_cookie_time().time_since_epoch().count();
    const auto earliest =
        sys_seconds{sys_days{year{1601} / January / 1}}.time_since_epoch().count();
    const std::int64_t base = now.time_since_epoch().count();
    std::int64_t result;
    // The bound is moved by `delta` instead of adding first, so the sum cannot overflow. With
    // `base` 10 seconds before the latest time and `delta` 60, `base` exceeds latest - 60 and the
    // result is the latest time.
    if (delta > 0 && base > latest - delta) {
        result = latest;
    } else if (delta < 0 && base < earliest - delta) {
        result = earliest;
    } else {
        result = base + delta;
    }
    // Needed when `now` itself lies outside the range, for example with a `delta` of zero.
    if (result > latest) result = latest;
    if (result < earliest) result = earliest;
    return CookieTime{seconds{result}};
}

}  // namespace zv::fetch
