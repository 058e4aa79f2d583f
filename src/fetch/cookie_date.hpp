#pragma once
// The three time texts the cookie jar deals in: the lenient date of a
// Set-Cookie Expires attribute (servers write it in many shapes), the fixed
// HTTP date we write back into a cookie's own text, and the UTC timestamp of
// the cookie file.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::fetch {

using CookieTime = std::chrono::sys_seconds;

// The latest time a cookie can carry; later expiries are clamped to it.
CookieTime latest_cookie_time();

// The cookie-date algorithm of the cookie standard: tokens in any order, two-digit
// years, unknown tokens skipped. Nothing for a text that names no valid date.
std::optional<CookieTime> parse_cookie_date(std::string_view text);

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string format_http_date(CookieTime time);

// "1994-11-06T08:49:37Z" and back; the parser takes exactly that shape.
std::string format_utc_timestamp(CookieTime time);
std::optional<CookieTime> parse_utc_timestamp(std::string_view text);

// `now` plus `seconds`, clamped to the representable range.
CookieTime add_seconds_clamped(CookieTime now, std::int64_t seconds);

}  // namespace zv::fetch
