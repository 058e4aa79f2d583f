/*
 * Decodes pattern text into code points, cuts it into tokens, groups the tokens into a list of
 * parts, and writes such a list back out as a regular expression or as a pattern string.
 * parse_pattern_string runs the first three steps; the two generators take the finished list
 * together with the Options that describe the component. Fixed text gathers in a pending buffer
 * and goes through the caller's encoding callback before it enters the list. The tokenizer and the
 * parser keep their progress in members and move the result out at the end, so one object serves
 * one run.
 */
#include "url/url_pattern_parser.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "url/url_pattern_regexp.hpp"

namespace zv::url::pattern {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_ascii(char32_t c) { return c < 0x80; }

}  // namespace

// The lead byte fixes the length, the payload bits and the smallest value that length may encode.
// E2 82 AC starts as 0x2, grows to 0x82 and ends as 0x20AC. Stray continuation bytes and the leads
// C0, C1 and F5 to FF leave len at 0 and count as ill-formed.
std::u32string to_code_points(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2, c = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, c = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, c = b & 0x07, min = 0x10000;
        }
        // Counts the lead byte plus the continuation bytes accepted so far, which is also how far
        // to skip when the sequence breaks off. In E2 82 41 the 41 is no continuation byte, so
        // taken is 2, one U+FFFD is written and the next round reads 41 as "A".
        std::size_t taken = 1;
        bool ok = len != 0;
        for (; ok && taken < len; ++taken) {
            if (i + taken >= s.size()) {
                ok = false;
                break;
            }
            const auto cont = static_cast<unsigned char>(s[i + taken]);
            if ((cont & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (cont & 0x3F);
        }
        // A well-shaped sequence can still be invalid: min rejects overlong forms (E0 80 AF
        // decodes to 0x2F, below 0x800), and the other tests reject values past U+10FFFF and
        // surrogates.
        if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(kReplacement);
            // Moving on by at least one byte is what keeps the loop finite on bytes that start no
            // sequence.
            i += std::max<std::size_t>(1, len == 0 ? 1 : taken);
            continue;
        }
        out.push_back(c);
        i += len;
    }
    return out;
}

// Chooses the length by value range and checks nothing else, so c has to be a code point that
// UTF-8 can carry; to_code_points yields no others. U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string to_utf8(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t c : cps) append_utf8(out, c);
    return out;
}

// The ECMAScript identifier rule, used for pattern names here and for group names in the regexp
// translator. Digits are allowed after the first position but not in it, and the parser relies on
// that: it names unnamed groups "0", "1" and so on without risk of meeting a written name.
bool is_valid_name_code_point(char32_t c, bool first) {
    if (c == U'$' || c == U'_') return true;
    if (first) return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
    // Zero width non-joiner and joiner, which identifiers accept after their first character
    // although they are not ID_Continue.
    if (c == 0x200C || c == 0x200D) return true;
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

// ---------------------------------------------------------------------------
// Tokenizer

namespace {

// index_ marks the start of the token being read, while next_index_ is a cursor that may run ahead
// of it and be thrown away. Only add moves index_. input_ is a view, so the code points must
// outlive run; the tokens own their text.
class Tokenizer {
  public:
    Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

    Result<std::vector<Token>> run() {
        while (index_ < input_.size()) {
            next_index_ = index_;
            const char32_t c = next_code_point();
            if (c == U'*') {
                add(TokenType::asterisk);
            } else if (c == U'+' || c == U'?') {
                add(TokenType::other_modifier);
            } else if (c == U'\\') {
                // A backslash as the last code point has nothing to escape. Testing this first
                // also keeps next_code_point below from reading past the input.
                if (index_ == input_.size() - 1) {
                    if (auto r = error(next_index_, index_); !r) return std::unexpected(r.error());
                    continue;
                }
                // Points behind the backslash, so the token's value is the bare character while
                // its index still names the backslash.
                const std::size_t escaped_index = next_index_;
                next_code_point();
                add(TokenType::escaped_char, next_index_, escaped_index,
                    next_index_ - escaped_index);
            } else if (c == U'{') {
                add(TokenType::open);
            } else if (c == U'}') {
                add(TokenType::close);
            } else if (c == U':') {
                if (auto r = name(); !r) return std::unexpected(r.error());
            } else if (c == U'(') {
                if (auto r = regexp(); !r) return std::unexpected(r.error());
            } else {
                add(TokenType::character);
            }
        }
        // The end token gives the parser something to stop on, and its index, the input length,
        // serves error messages about text that ends too soon.
        add(TokenType::end, index_, index_, 0);
        return std::move(tokens_);
    }

  private:
    char32_t next_code_point() { return input_[next_index_++]; }

    // The text kept and the place to resume are passed separately because markers are dropped: for
    // ":id" the value is "id", the index is that of ":", and reading resumes after "d".
    void add(TokenType type, std::size_t next, std::size_t value_pos, std::size_t value_len) {
        tokens_.push_back(Token{type, index_, to_utf8(input_.substr(value_pos, value_len))});
        index_ = next;
    }
    void add(TokenType type) { add(type, next_index_, index_, next_index_ - index_); }

    // Under the strict policy this ends the run. Under the lenient one it records an invalid_char
    // token and reports success, so callers simply return its result. name and regexp pass start
    // as next: for "(ab" just the "(" becomes invalid, and "a" and "b" are then read as ordinary
    // characters.
    Result<void> error(std::size_t next, std::size_t value_pos) {
        if (policy_ == TokenizePolicy::strict) {
            return fail("invalid URL pattern: unexpected character at position " +
                        std::to_string(index_));
        }
        add(TokenType::invalid_char, next, value_pos, next - value_pos);
        return {};
    }

    Result<void> name() {
        std::size_t pos = next_index_;
        const std::size_t start = pos;
        // pos is the end of the accepted name; next_index_ has already passed the code point that
        // stopped the loop. For ":id/x" the add below must use pos, or the "/" would be swallowed.
        while (pos < input_.size()) {
            next_index_ = pos;
            const char32_t c = next_code_point();
            if (!is_valid_name_code_point(c, pos == start)) break;
            pos = next_index_;
        }
        if (pos <= start) return error(start, index_);
        add(TokenType::name, pos, start, pos - start);
        return {};
    }

    // Finds the closing parenthesis by counting depth. It checks just what is needed to delimit
    // the group; whether the body is a valid regular expression is left to the later compilation.
    Result<void> regexp() {
        int depth = 1;
        std::size_t pos = next_index_;
        const std::size_t start = pos;
        while (pos < input_.size()) {
            next_index_ = pos;
            const char32_t c = next_code_point();
            if (!is_ascii(c)) return error(start, index_);
            // The generator wraps the body in "(" and ")", so a body starting with "?" would turn
            // into group syntax such as "(?:".
            if (pos == start && c == U'?') return error(start, index_);
            if (c == U'\\') {
                if (pos == input_.size() - 1) return error(start, index_);
                // The escaped code point is consumed along with its backslash, so "\(" and "\)" do
                // not change the depth.
                const char32_t escaped = next_code_point();
                if (!is_ascii(escaped)) return error(start, index_);
                pos = next_index_;
                continue;
            }
            if (c == U')') {
                if (--depth == 0) {
                    pos = next_index_;
                    break;
                }
            } else if (c == U'(') {
                ++depth;
                if (pos == input_.size() - 1) return error(start, index_);
                // An inner "(" must be followed by "?", which lets "(?:a|b)" through and refuses a
                // plain capturing group. The cursor is then put back so that the loop reads the
                // "?" in its turn.
                const std::size_t temp = next_index_;
                if (next_code_point() != U'?') return error(start, index_);
                next_index_ = temp;
            }
            pos = next_index_;
        }
        if (depth != 0) return error(start, index_);
        // pos lies just behind the closing parenthesis, which is not part of the value. For "(ab)"
        // start is 1 and pos is 4, giving length 2.
        const std::size_t length = pos - start - 1;
        if (length == 0) return error(start, index_);
        add(TokenType::regexp, pos, start, length);
        return {};
    }

    std::u32string_view input_;
    TokenizePolicy policy_;
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    std::size_t next_index_ = 0;
};

}  // namespace

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

// ---------------------------------------------------------------------------
// Options and escaping

Options default_options() { return Options{}; }
// With "." as delimiter a name stops at the next dot, and with no prefix a dot before a name stays
// fixed text.
Options hostname_options() { return Options{".", "", false}; }
// Here "/" is the prefix as well, so in "/:id" the slash belongs to the group, and "/:id?" makes
// both optional together.
Options pathname_options() { return Options{"/", "/", false}; }

namespace {
constexpr std::string_view kFullWildcardRegexp = ".*";

std::string modifier_string(Modifier m) {
    switch (m) {
        case Modifier::zero_or_more:
            return "*";
        case Modifier::optional:
            return "?";
        case Modifier::one_or_more:
            return "+";
        case Modifier::none:
            break;
    }
    return "";
}

bool starts_with_ascii_digit(std::string_view s) {
    return !s.empty() && s[0] >= '0' && s[0] <= '9';
}
}  // namespace

// Working on bytes is enough: the characters to escape are ASCII, and a multi-byte UTF-8 sequence
// contains no ASCII byte. "a.b/c" becomes "a\.b\/c".
std::string escape_regexp_string(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string escape_pattern_string(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Matches one or more characters up to the delimiter, lazily: "[^\/]+?" for paths. An empty
// delimiter gives "[^]+?", which in ECMAScript accepts any character.
std::string segment_wildcard_regexp(const Options& options) {
    return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// ---------------------------------------------------------------------------
// Pattern parser

namespace {

// Holds references to the options and the callback, so both must outlive run. The Token pointers
// passed around point into tokens_, which stays unchanged while parsing.
class PatternParser {
  public:
    PatternParser(std::vector<Token> tokens, const Options& options, const EncodingCallback& encode)
        : tokens_(std::move(tokens)),
          options_(options),
          encode_(encode),
          segment_wildcard_(segment_wildcard_regexp(options)) {}

    Result<std::vector<Part>> run() {
        while (index_ < tokens_.size()) {
            // The three attempts follow the order in which a group may be written without braces:
            // one character that may be its prefix, a name, then a regexp or "*".
            const Token* char_token = try_consume(TokenType::character);
            const Token* name_token = try_consume(TokenType::name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard) {
                std::string prefix = char_token ? char_token->value : "";
                // Only the component's own prefix is attached to the group; another character is
                // plain text. In a path, "/a:id" leaves "/a" pending and gives id no prefix,
                // whereas "/a/:id" leaves "/a" pending and gives id the prefix "/".
                if (!prefix.empty() && prefix != options_.prefix) {
                    pending_ += prefix;
                    prefix.clear();
                }
                if (auto r = flush_pending(); !r) return std::unexpected(r.error());
                const Token* modifier = try_consume_modifier();
                if (auto r = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !r)
                    return std::unexpected(r.error());
                continue;
            }
            const Token* fixed = char_token ? char_token : try_consume(TokenType::escaped_char);
            if (fixed) {
                pending_ += fixed->value;
                continue;
            }
            if (try_consume(TokenType::open)) {
                std::string prefix = consume_text();
                const Token* name = try_consume(TokenType::name);
                const Token* re = try_consume_regexp_or_wildcard(name);
                std::string suffix = consume_text();
                if (!try_consume(TokenType::close)) return unexpected_token("\"}\"");
                const Token* modifier = try_consume_modifier();
                if (auto r = add_part(prefix, name, re, suffix, modifier); !r)
                    return std::unexpected(r.error());
                continue;
            }
            // Neither text, a group nor "{" comes next, so the pattern must be finished. Pending
            // text is flushed first, since no further part will do it.
            if (auto r = flush_pending(); !r) return std::unexpected(r.error());
            if (!try_consume(TokenType::end)) return unexpected_token("the end of the pattern");
        }
        return std::move(parts_);
    }

  private:
    const Token* try_consume(TokenType type) {
        if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
        return &tokens_[index_++];
    }
    const Token* try_consume_modifier() {
        if (const Token* t = try_consume(TokenType::other_modifier)) return t;
        return try_consume(TokenType::asterisk);
    }
    // After a name, "*" is left alone because it is the modifier there: ":id*" repeats id, while a
    // "*" on its own is a wildcard.
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* t = try_consume(TokenType::regexp);
        if (!name_token && !t) t = try_consume(TokenType::asterisk);
        return t;
    }
    std::string consume_text() {
        std::string result;
        for (;;) {
            const Token* t = try_consume(TokenType::character);
            if (!t) t = try_consume(TokenType::escaped_char);
            if (!t) break;
            result += t->value;
        }
        return result;
    }
    std::unexpected<Error> unexpected_token(std::string_view expected) const {
        // The index can stand one past the last token, so it is clamped to report the end token's
        // position.
        const Token& t = tokens_[std::min(index_, tokens_.size() - 1)];
        return fail("invalid URL pattern: expected " + std::string(expected) + " at position " +
                    std::to_string(t.index));
    }

    // Neighbouring text reaches the callback as one piece, so "abc" is encoded once and yields one
    // part rather than three.
    Result<void> flush_pending() {
        if (pending_.empty()) return {};
        auto encoded = encode_(pending_);
        if (!encoded) return std::unexpected(encoded.error());
        pending_.clear();
        parts_.push_back(
            Part{PartType::fixed_text, std::move(*encoded), Modifier::none, "", "", ""});
        return {};
    }

    Result<void> add_part(const std::string& prefix, const Token* name_token,
                          const Token* regexp_or_wildcard, const std::string& suffix,
                          const Token* modifier_token) {
        Modifier modifier = Modifier::none;
        if (modifier_token) {
            if (modifier_token->value == "?") {
                modifier = Modifier::optional;
            } else if (modifier_token->value == "*") {
                modifier = Modifier::zero_or_more;
            } else {
                modifier = Modifier::one_or_more;
            }
        }
        // Braces around plain text without a modifier mean nothing, so the text joins its
        // neighbours: "a{b}c" becomes the single part "abc". The suffix needs no handling, since
        // without a name or regexp consume_text has already put all the text into the prefix.
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::none) {
            pending_ += prefix;
            return {};
        }
        if (auto r = flush_pending(); !r) return r;
        if (!name_token && !regexp_or_wildcard) {
            if (prefix.empty()) return {};
            auto encoded = encode_(prefix);
            if (!encoded) return std::unexpected(encoded.error());
            parts_.push_back(Part{PartType::fixed_text, std::move(*encoded), modifier, "", "", ""});
            return {};
        }
        std::string regexp_value;
        if (!regexp_or_wildcard) {
            regexp_value = segment_wildcard_;
        } else if (regexp_or_wildcard->type == TokenType::asterisk) {
            regexp_value = kFullWildcardRegexp;
        } else {
            regexp_value = regexp_or_wildcard->value;
        }
        PartType type = PartType::regexp;
        // A regexp written out by hand that equals one of the wildcards is stored as that
        // wildcard, so "(.*)" and "*" give equal parts. The value is cleared because the type now
        // says it all.
        if (regexp_value == segment_wildcard_) {
            type = PartType::segment_wildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcardRegexp) {
            type = PartType::full_wildcard;
            regexp_value.clear();
        }
        std::string name;
        if (name_token) {
            name = name_token->value;
        } else {
            name = std::to_string(next_numeric_name_++);
        }
        // Fixed text parts have an empty name and cannot clash, as a group's name is never empty.
        for (const Part& p : parts_) {
            if (p.name == name)
                return fail("invalid URL pattern: duplicate group name \"" + name + "\"");
        }
        auto encoded_prefix = encode_(prefix);
        if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
        auto encoded_suffix = encode_(suffix);
        if (!encoded_suffix) return std::unexpected(encoded_suffix.error());
        parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                              std::move(*encoded_prefix), std::move(*encoded_suffix)});
        return {};
    }

    std::vector<Token> tokens_;
    const Options& options_;
    const EncodingCallback& encode_;
    std::string segment_wildcard_;
    std::vector<Part> parts_;
    std::string pending_;
    std::size_t index_ = 0;
    std::size_t next_numeric_name_ = 0;
};

}  // namespace

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               const EncodingCallback& encode) {
    // The decoded text is a temporary that lives until this statement ends, which is long enough
    // because the tokens hold copies.
    auto tokens = tokenize(to_code_points(input), TokenizePolicy::strict);
    if (!tokens) return std::unexpected(tokens.error());
    return PatternParser(std::move(*tokens), options, encode).run();
}

// ---------------------------------------------------------------------------
// Generation

GeneratedRegexp generate_regexp(const std::vector<Part>& parts, const Options& options) {
    GeneratedRegexp out;
    std::string& r = out.source;
    r = "^";
    std::size_t captures = 0;
    for (const Part& part : parts) {
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                r += escape_regexp_string(part.value);
            } else {
                r +=
                    "(?:" + escape_regexp_string(part.value) + ")" + modifier_string(part.modifier);
            }
            continue;
        }
        out.names.push_back(part.name);
        out.capture_indexes.push_back(captures + 1);
        captures += 1;
        std::string value = part.value;
        if (part.type == PartType::segment_wildcard) {
            value = segment_wildcard_regexp(options);
        } else if (part.type == PartType::full_wildcard) {
            value = kFullWildcardRegexp;
        } else {
            // Groups inside a custom regexp take numbers too. After an unrepeated part "(?<x>a)b"
            // at index 1, captures is 2 and the next part gets index 3.
            captures += count_capturing_groups(part.value);
        }
        const std::string mod = modifier_string(part.modifier);
        const bool single = part.modifier == Modifier::none || part.modifier == Modifier::optional;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (single) {
                r += "(" + value + ")" + mod;
            } else {
                // The repetition goes inside the capture; a capture that was itself repeated would
                // keep just its last round.
                r += "((?:" + value + ")" + mod + ")";
            }
            continue;
        }
        const std::string prefix = escape_regexp_string(part.prefix);
        const std::string suffix = escape_regexp_string(part.suffix);
        if (single) {
            r += "(?:" + prefix + "(" + value + ")" + suffix + ")" + mod;
            continue;
        }
        // Suffix and prefix act as separators between rounds, and the capture spans them all. In a
        // path "/:id+" matches "/a/b" and captures "a/b", without the leading slash.
        r += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
             suffix + ")";
        if (part.modifier == Modifier::zero_or_more) r += "?";
    }
    r += "$";
    return out;
}

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
        const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                result += escape_pattern_string(part.value);
            } else {
                result +=
                    "{" + escape_pattern_string(part.value) + "}" + modifier_string(part.modifier);
            }
            continue;
        }
        // A leading digit marks a number given by the parser, which must not be written out as
        // ":0".
        const bool custom_name = !starts_with_ascii_digit(part.name);
        // Braces are added where the text would otherwise be read back as different parts. A
        // suffix, or a prefix other than the component's own, can be expressed in no other way.
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
            part.modifier == Modifier::none && next && next->prefix.empty() &&
            next->suffix.empty()) {
            // Guards the end of a bare name: id followed by the text "s" must be "{:id}s", since
            // ":ids" is one longer name. An unnamed group after it would likewise be taken as id's
            // own regexp or modifier.
            if (next->type == PartType::fixed_text) {
                const std::u32string cps = to_code_points(next->value);
                if (!cps.empty() && is_valid_name_code_point(cps.front(), false))
                    needs_grouping = true;
            } else if (starts_with_ascii_digit(next->name)) {
                needs_grouping = true;
            }
        }
        // Keeps a "/" that is separate text from becoming the group's prefix when read again: the
        // text "/" followed by id without prefix is written "/{:id}".
        if (!needs_grouping && part.prefix.empty() && previous &&
            previous->type == PartType::fixed_text && !previous->value.empty() &&
            !options.prefix.empty() && previous->value.ends_with(options.prefix)) {
            needs_grouping = true;
        }
        if (needs_grouping) result += "{";
        result += escape_pattern_string(part.prefix);
        if (custom_name) result += ":" + part.name;
        if (part.type == PartType::regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::segment_wildcard && !custom_name) {
            result += "(" + segment_wildcard_regexp(options) + ")";
        } else if (part.type == PartType::full_wildcard) {
            // A bare "*" directly after a group without modifier would be read as that group's
            // modifier, so "(.*)" is written in that position.
            if (!custom_name &&
                (!previous || previous->type == PartType::fixed_text ||
                 previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(" + std::string(kFullWildcardRegexp) + ")";
            }
        }
        // Inside the braces a suffix such as "s" would lengthen the name, so a backslash separates
        // them: "{:id\s}".
        if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty()) {
            const std::u32string cps = to_code_points(part.suffix);
            if (is_valid_name_code_point(cps.front(), false)) result += "\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) result += "}";
        result += modifier_string(part.modifier);
    }
    return result;
}

}  // namespace zv::url::pattern
