#pragma once
// Small text helpers shared by the readers and writers of our files.
#include <string>
#include <string_view>

namespace zv::text {

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Appends `s` as a JSON string literal: quotes, backslashes and control
// characters escaped, everything else as is.
void append_json_string(std::string& out, std::string_view s);

// Appends `s` as HTML text or attribute content: & < > " ' become character
// references, so outside text can never open a tag or leave an attribute.
void append_html_escaped(std::string& out, std::string_view s);
// Outside text (a server's reply, a file's content) made safe to quote in one
// log line: at most `max_bytes` of it, then a marker with how much was left
// out; control characters (C0, DEL, C1), bidirectional overrides and isolates,
// line separators and bytes that are not UTF-8 written as \xNN or \u{NNNN}.
std::string quote_outside(std::string_view s, std::size_t max_bytes = 200);

// `s` itself when it has at most `max_bytes`; else its first and last bytes,
// about half of `max_bytes` each, cut where a character starts and joined by
// "…": for text shown in a line whose middle the toolkit would drop anyway.
std::string shorten_middle(std::string_view s, std::size_t max_bytes);

// ASCII letters lower-cased, every other byte as it is: for protocol names
// (header names, media types, cookie attributes) that compare without regard to case.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace zv::text
