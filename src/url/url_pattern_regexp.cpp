/*
 * Translates ECMAScript regular expressions, as read under the "v" flag, into PCRE2 source,
 * compiles that and matches whole subjects against it. Translator is a recursive descent reader
 * that appends to one output string while it reads; the first error stops it and is what the
 * caller gets. Character classes and class escapes are computed as ICU sets and written out as
 * explicit ranges, so PCRE2 sees none of the original class syntax. Regexp::compile runs the
 * translation and hands the result to PCRE2, and exec matches under limits scaled to the subject's
 * length.
 */
#include "url/url_pattern_regexp.hpp"

// Must come before pcre2.h, which uses it to map the generic function names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>

#include "url/url_pattern_parser.hpp"

namespace zv::url::pattern {

namespace {

// ---------------------------------------------------------------------------
// Code point sets (ICU), used for every character class so that set operations,
// negation and property escapes are computed exactly rather than approximated in
// PCRE2 syntax.

struct SetCloser {
    void operator()(USet* s) const { uset_close(s); }
};
using Set = std::unique_ptr<USet, SetCloser>;

Set empty_set() { return Set(uset_openEmpty()); }
Set range_set(char32_t lo, char32_t hi) {
    return Set(uset_open(static_cast<UChar32>(lo), static_cast<UChar32>(hi)));
}

// The lookup is given no buffer, so a string item shows itself by a positive length or by the
// overflow error, while a range of code points returns 0.
bool set_has_strings(const USet* s) {
    const int32_t n = uset_getItemCount(s);
    for (int32_t i = 0; i < n; ++i) {
        UChar32 lo = 0, hi = 0;
        UErrorCode err = U_ZERO_ERROR;
        if (uset_getItem(s, i, &lo, &hi, nullptr, 0, &err) > 0 || err == U_BUFFER_OVERFLOW_ERROR)
            return true;
    }
    return false;
}

// Braces allow any number of digits, so a digit that follows in the output cannot be taken as part
// of the escape.
std::string hex(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
    return buf;
}

// A single code point as a PCRE2 literal.
std::string literal(char32_t c) {
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
        c == U'_')
        return std::string(1, static_cast<char>(c));
    if (c >= 0xD800 && c <= 0xDFFF) return "(?:(?!))";  // cannot occur in UTF-8 text
    return hex(c);
}

// A set as PCRE2 source: one class for its code points, alternatives for its strings
// (longest first, as ECMAScript tries them).
std::string emit_set(const USet* in) {
    Set s(uset_clone(in));
    // PCRE2 refuses surrogates in a pattern in UTF mode, and a complemented set would contain
    // them. Working on a clone leaves the caller's set as it was.
    uset_removeRange(s.get(), 0xD800, 0xDFFF);
    std::string cls;
    std::vector<std::u32string> strings;
    const int32_t n = uset_getItemCount(s.get());
    for (int32_t i = 0; i < n; ++i) {
        UChar32 lo = 0, hi = 0;
        UChar buf[256];
        UErrorCode err = U_ZERO_ERROR;
        const int32_t len = uset_getItem(s.get(), i, &lo, &hi, buf, 256, &err);
        if (len == 0) {
            // A set of a to c and z comes out as "[\x{61}-\x{63}\x{7A}]".
            cls += hex(static_cast<char32_t>(lo));
            if (hi != lo) cls += "-" + hex(static_cast<char32_t>(hi));
        } else if (U_SUCCESS(err)) {
            std::u32string str;
            for (int32_t k = 0; k < len;) {
                UChar32 c;
                U16_NEXT(buf, k, len, c);
                str.push_back(static_cast<char32_t>(c));
            }
            strings.push_back(std::move(str));
        }
    }
    // An empty class is not valid PCRE2 syntax in this form, so a set without code points becomes
    // an assertion that fails everywhere.
    std::string chars = cls.empty() ? "(?:(?!))" : "[" + cls + "]";
    if (strings.empty()) return chars;
    std::stable_sort(strings.begin(), strings.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string out = "(?:";
    for (const auto& str : strings) {
        for (char32_t c : str) out += literal(c);
        out += "|";
    }
    // Single characters come last as the shortest alternatives. The enclosing group makes a
    // following quantifier apply to the whole choice.
    return out + chars + ")";
}

bool is_syntax_char(char32_t c) {
    return std::u32string_view(U"^$\\.*+?()[]{}|").find(c) != std::u32string_view::npos;
}
bool is_hex(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
// Expects a character that passed is_hex. The tests rely on ASCII order: digits, then capitals,
// then small letters.
unsigned hex_value(char32_t c) {
    if (c <= U'9') return c - U'0';
    if (c >= U'a') return c - U'a' + 10;
    return c - U'A' + 10;
}
bool is_decimal(char32_t c) { return c >= U'0' && c <= U'9'; }

// ---------------------------------------------------------------------------
// ECMAScript ("v" flag) pattern reader and PCRE2 writer.

class Translator {
  public:
    Translator(std::u32string source, bool ignore_case)
        : src_(std::move(source)), ignore_case_(ignore_case) {}

    Result<std::string> run() {
        collect_group_names();
        disjunction();
        // At the top level disjunction stops early just at a ")" that no group opened.
        if (error_.empty() && pos_ < src_.size()) set_error("unmatched \")\"");
        if (!error_.empty()) return fail(error_);
        return std::move(out_);
    }

  private:
    bool at_end() const { return pos_ >= src_.size(); }
    // Past the end it returns a value above every code point, so comparisons with a character
    // simply fail and callers need no separate end test.
    char32_t peek(std::size_t ahead = 0) const {
        return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : char32_t{0xFFFFFFFF};
    }
    bool eat(char32_t c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    void set_error(std::string message) {
        // Keeps the first message, since errors noticed while unwinding are consequences of it.
        if (error_.empty()) error_ = std::move(message);
    }
    bool failed() const { return !error_.empty(); }

    // Group names and the number of capturing groups, known before the body is read
    // because back references may point forward.
    void collect_group_names() {
        std::size_t depth = 0;
        for (std::size_t i = 0; i < src_.size(); ++i) {
            const char32_t c = src_[i];
            // The escaped character is skipped, so "\(" and "\[" are not counted.
            if (c == U'\\') {
                ++i;
            } else if (c == U'[') {
                // Classes can nest under the "v" flag, so a depth is kept rather than a flag. A
                // "(" inside a class opens no group.
                ++depth;
            } else if (c == U']') {
                if (depth > 0) --depth;
            } else if (c == U'(' && depth == 0) {
                if (i + 1 < src_.size() && src_[i + 1] == U'?') {
                    // "(?<" also starts the lookbehinds "(?<=" and "(?<!", which capture nothing.
                    if (i + 3 < src_.size() && src_[i + 2] == U'<' && src_[i + 3] != U'=' &&
                        src_[i + 3] != U'!') {
                        ++capture_count_;
                        std::size_t end = src_.find(U'>', i + 3);
                        if (end == std::u32string::npos) continue;
                        const std::u32string name = src_.substr(i + 3, end - i - 3);
                        if (group_names_.count(name)) {
                            set_error("duplicate capture group name");
                        }
                        // The number given here becomes the group's name in the output: the first
                        // name is written as g0, the second as g1.
                        group_names_.emplace(name, group_names_.size());
                    }
                } else {
                    ++capture_count_;
                }
            }
        }
    }

    // Stops at the end or at a ")", which it leaves for the caller: close_group takes it inside a
    // group, and run reports it at the top level.
    void disjunction() {
        alternative();
        while (!failed() && eat(U'|')) {
            out_ += "|";
            alternative();
        }
    }

    void alternative() {
        while (!failed() && !at_end() && peek() != U'|' && peek() != U')') term();
    }

    void term() {
        const char32_t c = peek();
        if (c == U'^' || c == U'$') {
            ++pos_;
            out_ += static_cast<char>(c);
            // Assertions take no quantifier in this grammar, while PCRE2 would accept some, so the
            // check has to be made here.
            no_quantifier();
            return;
        }
        if (c == U'\\' && (peek(1) == U'b' || peek(1) == U'B')) {
            pos_ += 2;
            out_ += c == U'\\' && src_[pos_ - 1] == U'b' ? "\\b" : "\\B";
            no_quantifier();
            return;
        }
        if (c == U'(') {
            group();
            return;
        }
        atom();
        if (!failed()) quantifier();
    }

    // Also called after a complete quantifier. Without it "a++", an error in ECMAScript, would
    // reach PCRE2 and be read there as a possessive repeat.
    void no_quantifier() {
        const char32_t c = peek();
        if (c == U'*' || c == U'+' || c == U'?' || c == U'{') set_error("nothing to repeat");
    }

    // Groups and classes nest by recursion here; PCRE2 allows 250 levels of
    // parentheses anyway, so deeper nesting is refused before it can exhaust the stack.
    static constexpr int kMaxNesting = 250;

    // Raises the nesting level for the lifetime of the object, so each early return lowers it
    // again. The constructor can record an error, so its users test failed() right after it.
    struct Nest {
        Translator& t;
        explicit Nest(Translator& translator) : t(translator) {
            if (++t.nesting_ > kMaxNesting) t.set_error("regular expression too deeply nested");
        }
        ~Nest() { --t.nesting_; }
    };

    void group() {
        const Nest nest(*this);
        if (failed()) return;
        ++pos_;  // "("
        if (eat(U'?')) {
            if (eat(U'=')) {
                out_ += "(?=";
            } else if (eat(U'!')) {
                out_ += "(?!";
            } else if (peek() == U'<' && (peek(1) == U'=' || peek(1) == U'!')) {
                // The test for lookbehind comes before the one for "(?<name>", as both start with
                // the same two characters.
                out_ += peek(1) == U'=' ? "(?<=" : "(?<!";
                pos_ += 2;
            } else if (eat(U':')) {
                out_ += "(?:";
                disjunction();
                close_group();
                if (!failed()) quantifier();
                return;
            } else if (eat(U'<')) {
                auto name = group_name();
                if (failed()) return;
                // Names are replaced by g and a number because ECMAScript allows characters in
                // them, such as "$", that PCRE2 does not.
                out_ += "(?<g" + std::to_string(group_names_.at(name)) + ">";
                disjunction();
                close_group();
                if (!failed()) quantifier();
                return;
            } else {
                set_error("invalid group");
                return;
            }
            disjunction();
            close_group();
            no_quantifier();
            return;
        }
        // Capturing groups are copied one for one and no capturing group is added, so capture
        // numbers are the same in both expressions.
        out_ += "(";
        disjunction();
        close_group();
        if (!failed()) quantifier();
    }

    void close_group() {
        if (failed()) return;
        if (!eat(U')')) {
            set_error("unterminated group");
            return;
        }
        out_ += ")";
    }

    // After "<": an identifier and ">".
    std::u32string group_name() {
        std::u32string name;
        while (!at_end() && peek() != U'>') {
            char32_t c = peek();
            if (c == U'\\') {
                // \uXXXX / \u{...} inside a name
                ++pos_;
                if (!eat(U'u')) {
                    set_error("invalid capture group name");
                    return {};
                }
                // The decoded code point goes through the same name check as one written directly,
                // so an escape cannot bring in a character that names forbid.
                auto cp = unicode_escape_body();
                if (!cp) {
                    set_error("invalid capture group name");
                    return {};
                }
                c = *cp;
            } else {
                ++pos_;
            }
            if (!is_valid_name_code_point(c, name.empty())) {
                set_error("invalid capture group name");
                return {};
            }
            name.push_back(c);
        }
        if (!eat(U'>') || name.empty()) {
            set_error("invalid capture group name");
            return {};
        }
        if (!group_names_.count(name)) {
            // The name was written with escapes; collect_group_names saw its raw text.
            group_names_.emplace(name, group_names_.size());
        }
        return name;
    }

    // Reads an optional quantifier and writes it in normal form: "{3,3}" becomes "{3}" and "{2,}"
    // stays as it is.
    void quantifier() {
        const char32_t c = peek();
        if (c == U'*' || c == U'+' || c == U'?') {
            ++pos_;
            out_ += static_cast<char>(c);
        } else if (c == U'{') {
            ++pos_;
            auto lo = decimal();
            if (!lo) {
                set_error("incomplete quantifier");
                return;
            }
            std::optional<unsigned long long> hi = lo;
            bool open = false;
            if (eat(U',')) {
                hi = decimal();
                // A comma without a second number means no upper bound. hi is then empty, which is
                // why the order check below tests open before reading it.
                open = !hi;
            }
            if (!eat(U'}')) {
                set_error("incomplete quantifier");
                return;
            }
            if (!open && *hi < *lo) {
                set_error("numbers out of order in {} quantifier");
                return;
            }
            out_ += "{" + std::to_string(*lo);
            if (open) {
                out_ += ",";
            } else if (*hi != *lo) {
                out_ += "," + std::to_string(*hi);
            }
            out_ += "}";
        } else {
            return;
        }
        if (eat(U'?')) out_ += "?";
        no_quantifier();
    }

    std::optional<unsigned long long> decimal() {
        if (!is_decimal(peek())) return std::nullopt;
        unsigned long long v = 0;
        while (is_decimal(peek())) {
            // Capping at 2^53 keeps v * 10 from overflowing however many digits follow. Such a
            // count still fails later, since PCRE2 limits repeat counts to 65535.
            v = std::min<unsigned long long>(v * 10 + (peek() - U'0'), 1ULL << 53);
            ++pos_;
        }
        return v;
    }

    void atom() {
        const char32_t c = peek();
        switch (c) {
            case U'.': {
                ++pos_;
                // The four ECMAScript line terminators are spelled out because what PCRE2's own
                // "." excludes depends on its newline setting.
                out_ += "[^\\x{A}\\x{D}\\x{2028}\\x{2029}]";
                return;
            }
            case U'[': {
                auto set = class_();
                if (!failed()) out_ += emit_set(set.get());
                return;
            }
            case U'\\':
                atom_escape();
                return;
            case U'*':
            case U'+':
            case U'?':
            case U'{':
                set_error("nothing to repeat");
                return;
            // Closing brackets have no literal meaning on their own under this flag and must be
            // escaped.
            case U']':
            case U'}':
                set_error("lone quantifier brackets");
                return;
            default:
                ++pos_;
                out_ += literal(c);
        }
    }

    void atom_escape() {
        ++pos_;  // "\"
        if (at_end()) {
            set_error("\\ at end of pattern");
            return;
        }
        const char32_t c = peek();
        if (c >= U'1' && c <= U'9') {
            // The whole run of digits is one number: "\12" means group 12 and is an error when
            // there are fewer groups, not "\1" followed by "2". capture_count_ covers the entire
            // pattern, so references to later groups pass.
            auto n = decimal();
            if (*n > capture_count_) {
                set_error("invalid escape");
                return;
            }
            out_ += "(?:\\g{" + std::to_string(*n) + "})";
            return;
        }
        if (c == U'k') {
            ++pos_;
            if (!eat(U'<')) {
                set_error("invalid named reference");
                return;
            }
            // A reference to a name that no group has receives a fresh number here, and PCRE2 then
            // rejects the output because that group does not exist.
            auto name = group_name();
            if (failed()) return;
            out_ += "(?:\\k<g" + std::to_string(group_names_.at(name)) + ">)";
            return;
        }
        if (auto set = class_escape()) {
            out_ += emit_set(set->get());
            return;
        }
        // class_escape returns nothing in two cases: the escape is of another kind, or it was a
        // faulty property. Just the first may go on to character_escape.
        if (failed()) return;
        auto cp = character_escape();
        if (cp) out_ += literal(*cp);
    }

    // \d \D \s \S \w \W \p{..} \P{..}; nothing (and no error) for other escapes.
    // Expects pos_ just after the backslash.
    std::optional<Set> class_escape() {
        const char32_t c = peek();
        Set s;
        switch (c) {
            case U'd':
            case U'D':
                s = range_set(U'0', U'9');
                break;
            case U's':
            case U'S':
                s = whitespace_set();
                break;
            case U'w':
            case U'W':
                s = word_set();
                break;
            case U'p':
            case U'P': {
                // The letter is consumed first since property starts at the "{". The other escapes
                // are consumed after the switch, and in the default case pos_ stays put so that
                // the caller can try another reading.
                ++pos_;
                auto prop = property();
                if (!prop) return std::nullopt;
                if (c == U'P') {
                    // A complement is defined for code points alone, so a property that contains
                    // strings cannot be negated.
                    if (set_has_strings(prop->get())) {
                        set_error("negated property of strings");
                        return std::nullopt;
                    }
                    uset_complement(prop->get());
                }
                return prop;
            }
            default:
                return std::nullopt;
        }
        ++pos_;
        if (c == U'D' || c == U'S' || c == U'W') uset_complement(s.get());
        return s;
    }

    Set whitespace_set() {
        Set s = empty_set();
        for (char32_t c :
             std::u32string_view(U"\t\n\v\f\r \u00A0\u1680\u2028\u2029\u202F\u205F\u3000\uFEFF"))
            uset_add(s.get(), static_cast<UChar32>(c));
        uset_addRange(s.get(), 0x2000, 0x200A);
        return s;
    }

    Set word_set() {
        Set s = range_set(U'a', U'z');
        uset_addRange(s.get(), U'A', U'Z');
        uset_addRange(s.get(), U'0', U'9');
        uset_add(s.get(), U'_');
        if (ignore_case_) {
            // Under case-insensitive Unicode matching these fold to "s" and "k".
            uset_add(s.get(), 0x017F);
            uset_add(s.get(), 0x212A);
        }
        return s;
    }

    // After "\p" / "\P": "{Name}" or "{Name=Value}".
    std::optional<Set> property() {
        if (!eat(U'{')) {
            set_error("invalid property name");
            return std::nullopt;
        }
        std::string name, value;
        bool in_value = false;
        while (!at_end() && peek() != U'}') {
            const char32_t c = peek();
            ++pos_;
            // Restricting names to ASCII is what makes the later widening from char to UTF-16
            // correct. A second "=" fails this test as well.
            const bool ok = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
                            (c >= U'0' && c <= U'9') || c == U'_';
            if (c == U'=' && !in_value) {
                in_value = true;
                continue;
            }
            if (!ok) {
                set_error("invalid property name");
                return std::nullopt;
            }
            (in_value ? value : name) += static_cast<char>(c);
        }
        if (!eat(U'}') || name.empty() || (in_value && value.empty())) {
            set_error("invalid property name");
            return std::nullopt;
        }
        // ICU understands more "name=value" properties than ECMAScript allows, so the three
        // permitted names and their short forms are listed here.
        if (in_value && name != "General_Category" && name != "gc" && name != "Script" &&
            name != "sc" && name != "Script_Extensions" && name != "scx") {
            set_error("invalid property name");
            return std::nullopt;
        }
        Set s = empty_set();
        UErrorCode err = U_ZERO_ERROR;
        std::u16string uname(name.begin(), name.end()), uvalue(value.begin(), value.end());
        // With an empty value ICU takes the name alone, which covers binary properties and general
        // categories: "\p{Lu}" as well as "\p{Alphabetic}".
        uset_applyPropertyAlias(s.get(), reinterpret_cast<const UChar*>(uname.c_str()),
                                static_cast<int32_t>(uname.size()),
                                reinterpret_cast<const UChar*>(uvalue.c_str()),
                                static_cast<int32_t>(uvalue.size()), &err);
        if (U_FAILURE(err)) {
            set_error("invalid property name");
            return std::nullopt;
        }
        return s;
    }

    // CharacterEscape after the backslash (pos_ at the escape letter).
    std::optional<char32_t> character_escape() {
        const char32_t c = peek();
        ++pos_;
        switch (c) {
            case U'f':
                return U'\f';
            case U'n':
                return U'\n';
            case U'r':
                return U'\r';
            case U't':
                return U'\t';
            case U'v':
                return U'\v';
            case U'c': {
                const char32_t l = peek();
                if ((l >= U'a' && l <= U'z') || (l >= U'A' && l <= U'Z')) {
                    ++pos_;
                    // Letters map to control characters by their position in the alphabet,
                    // whatever their case: "J" is 74 and "j" is 106, and both leave 10, a line
                    // feed.
                    return l % 32;
                }
                break;
            }
            case U'0':
                // "\0" followed by a digit would look like an octal escape, which this grammar
                // does not have.
                if (!is_decimal(peek())) return U'\0';
                break;
            case U'x':
                if (is_hex(peek()) && is_hex(peek(1))) {
                    const char32_t v = hex_value(peek()) * 16 + hex_value(peek(1));
                    pos_ += 2;
                    return v;
                }
                break;
            case U'u':
                if (auto v = unicode_escape_body()) return v;
                break;
            default:
                // Only characters with a syntactic role may be escaped for their own sake. An
                // unknown letter such as "\y" is an error rather than a plain "y".
                if (is_syntax_char(c) || c == U'/') return c;
        }
        set_error("invalid escape");
        return std::nullopt;
    }

    // After "\u": "XXXX" (joining an escaped surrogate pair) or "{X...}".
    std::optional<char32_t> unicode_escape_body() {
        if (eat(U'{')) {
            unsigned long v = 0;
            std::size_t digits = 0;
            while (is_hex(peek())) {
                v = v * 16 + hex_value(peek());
                ++pos_;
                if (++digits > 8 || v > 0x10FFFF) return std::nullopt;
            }
            if (digits == 0 || !eat(U'}')) return std::nullopt;
            return static_cast<char32_t>(v);
        }
        // Reads ahead without moving pos_, so a failed attempt costs nothing.
        auto four = [&](std::size_t at) -> std::optional<char32_t> {
            char32_t v = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                if (!is_hex(peek(at + i))) return std::nullopt;
                v = v * 16 + hex_value(peek(at + i));
            }
            return v;
        };
        auto lead = four(0);
        if (!lead) return std::nullopt;
        pos_ += 4;
        if (*lead >= 0xD800 && *lead <= 0xDBFF && peek() == U'\\' && peek(1) == U'u') {
            auto trail = four(2);
            if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
                pos_ += 6;
                return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
            }
        }
        // A lead surrogate without its partner is returned as it is; literal and emit_set turn it
        // into something that cannot match.
        return lead;
    }

    // ---- character classes ("v" flag grammar)

    Set class_() {
        const Nest nest(*this);
        if (failed()) return empty_set();
        ++pos_;  // "["
        const bool negated = eat(U'^');
        Set s = class_contents();
        if (failed()) return s;
        if (!eat(U']')) {
            set_error("unterminated character class");
            return s;
        }
        if (negated) {
            if (set_has_strings(s.get())) {
                set_error("negated character class may contain strings");
                return s;
            }
            uset_complement(s.get());
        }
        return s;
    }

    bool at_double(char32_t c) const { return peek() == c && peek(1) == c; }

    // A class is a union, a chain of "&&" or a chain of "--", and the operator after the first
    // operand decides which. Mixing them without inner brackets is an error.
    Set class_contents() {
        Set result = empty_set();
        if (peek() == U']') return result;
        bool was_range = false;
        Set first = class_operand_or_range(&was_range);
        if (failed()) return result;
        // A range is not an operand of a set operation. "[a-z&&[aeiou]]" therefore falls through
        // to the union loop and is refused there, whereas "[[a-z]&&[aeiou]]" leaves the five
        // vowels.
        if (!was_range && (at_double(U'&') || at_double(U'-'))) {
            const char32_t op = peek();
            result = std::move(first);
            while (!failed() && at_double(op)) {
                pos_ += 2;
                // Refuses "&&&", where the third "&" could be taken for an operand.
                if (op == U'&' && peek() == U'&') {
                    set_error("invalid set operation in character class");
                    break;
                }
                bool range = false;
                Set operand = class_operand_or_range(&range, /*operand_only=*/true);
                if (failed()) break;
                if (op == U'&') {
                    uset_retainAll(result.get(), operand.get());
                } else {
                    // Applied from left to right: "[\w--\d--_]" first removes the digits and then
                    // the underscore, leaving the letters.
                    uset_removeAll(result.get(), operand.get());
                }
            }
            // Anything other than "]" after the chain is a further operand without an operator, as
            // in "[a&&bc]", or the end of the pattern.
            if (!failed() && peek() != U']') set_error("invalid set operation in character class");
            return result;
        }
        uset_addAll(result.get(), first.get());
        while (!failed() && !at_end() && peek() != U']') {
            if (at_double(U'&') || at_double(U'-')) {
                set_error("invalid set operation in character class");
                break;
            }
            bool range = false;
            Set next = class_operand_or_range(&range);
            if (failed()) break;
            uset_addAll(result.get(), next.get());
        }
        return result;
    }

    Set class_operand_or_range(bool* was_range, bool operand_only = false) {
        *was_range = false;
        if (at_end()) {
            set_error("unterminated character class");
            return empty_set();
        }
        if (peek() == U'[') return class_();
        if (peek() == U'\\') {
            if (peek(1) == U'q') {
                pos_ += 2;
                return class_strings();
            }
            ++pos_;
            if (auto s = class_escape()) return std::move(*s);
            if (failed()) return empty_set();
            // Steps back to the backslash, because class_set_character expects to read the escape
            // from its start.
            --pos_;
        }
        auto lo = class_set_character();
        if (!lo) return empty_set();
        // Looking one character further tells the range "a-z" from the subtraction "a--z". With
        // operand_only the "-" is left in place and the caller reports it.
        if (!operand_only && peek() == U'-' && peek(1) != U'-') {
            ++pos_;
            auto hi = class_set_character();
            if (!hi) return empty_set();
            if (*hi < *lo) {
                set_error("range out of order in character class");
                return empty_set();
            }
            *was_range = true;
            return range_set(*lo, *hi);
        }
        return range_set(*lo, *lo);
    }

    // After "\q": "{abc|d|...}".
    Set class_strings() {
        Set s = empty_set();
        if (!eat(U'{')) {
            set_error("invalid escape");
            return s;
        }
        std::u16string current;
        auto flush = [&] {
            // An alternative of one code point, in one or two UTF-16 units, is added as a
            // character and not as a string. "\q{abc|d}" holds the string "abc" and the character
            // "d", and "[^\q{d}]" is allowed because no string is involved.
            if (current.size() == 1 || (current.size() == 2 && U16_IS_LEAD(current[0]))) {
                UChar32 c;
                int32_t i = 0;
                U16_NEXT(current.data(), i, static_cast<int32_t>(current.size()), c);
                uset_add(s.get(), c);
            } else {
                uset_addString(s.get(), reinterpret_cast<const UChar*>(current.data()),
                               static_cast<int32_t>(current.size()));
            }
            current.clear();
        };
        for (;;) {
            if (at_end()) {
                set_error("unterminated class string disjunction");
                return s;
            }
            if (eat(U'}')) break;
            if (eat(U'|')) {
                flush();
                continue;
            }
            auto c = class_set_character();
            if (!c) return s;
            // ICU strings are UTF-16, so code points beyond the BMP are stored as a surrogate
            // pair.
            if (*c >= 0x10000) {
                current.push_back(static_cast<char16_t>(U16_LEAD(*c)));
                current.push_back(static_cast<char16_t>(U16_TRAIL(*c)));
            } else {
                current.push_back(static_cast<char16_t>(*c));
            }
        }
        // The last alternative ends at the "}" and has no "|" to trigger its flush.
        flush();
        return s;
    }

    std::optional<char32_t> class_set_character() {
        const char32_t c = peek();
        if (c == U'\\') {
            ++pos_;
            const char32_t e = peek();
            // Inside a class "\b" is a backspace; outside, term has already handled it as a word
            // boundary.
            if (e == U'b') {
                ++pos_;
                return U'\b';
            }
            if (std::u32string_view(U"&-!#%,:;<=>@`~").find(e) != std::u32string_view::npos) {
                ++pos_;
                return e;
            }
            return character_escape();
        }
        // These characters are syntax within a class and need a backslash to stand for themselves.
        if (std::u32string_view(U"()[]{}/-|").find(c) != std::u32string_view::npos) {
            set_error("invalid character in character class");
            return std::nullopt;
        }
        // Doubled punctuation is reserved for operators in this grammar, so "[!!]" is an error
        // although "[!]" is not.
        if (peek(1) == c &&
            std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos) {
            set_error("invalid set operation in character class");
            return std::nullopt;
        }
        ++pos_;
        return c;
    }

    std::u32string src_;
    bool ignore_case_;
    std::size_t pos_ = 0;
    std::string out_;
    std::string error_;
    std::size_t capture_count_ = 0;
    int nesting_ = 0;
    std::map<std::u32string, std::size_t> group_names_;
};

// Bounds on the work one match may do. They grow linearly with the subject, so a
// long but ordinary input (a 500 kB path against "/:id") still matches, while a
// pattern that backtracks exponentially gives up after a bounded amount of work.
uint32_t scaled_limit(std::size_t base, std::size_t per_byte, std::size_t subject_size) {
    // For a subject of 500,000 bytes, a base of 1,000,000 and 64 per byte give 33,000,000. The
    // result is capped because PCRE2 takes its limits as 32-bit numbers.
    const std::size_t limit = base + per_byte * subject_size;
    return static_cast<uint32_t>(std::min<std::size_t>(limit, UINT32_MAX));
}
// PCRE2 counts this limit in KiB, so the value amounts to 64 MiB.
constexpr PCRE2_SIZE kHeapLimitKiB = 64 * 1024;

// One JIT stack per thread, reserved up to 8 MiB and committed as it is used: the
// default 32 KiB stack runs out on long repetitions of groups.
struct JitStackFree {
    void operator()(pcre2_jit_stack* s) const { pcre2_jit_stack_free(s); }
};
// A JIT stack may serve just one match at a time, which having one per thread guarantees. It is
// created on first use and freed when the thread ends.
pcre2_jit_stack* thread_jit_stack() {
    thread_local std::unique_ptr<pcre2_jit_stack, JitStackFree> stack(
        pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr));
    return stack.get();
}

}  // namespace

// Follows the same scanning rules as Translator::collect_group_names, and the two must stay in
// step because generate_regexp derives capture indexes from this count. "(?:a)(b)[(](?<n>c)" gives
// 2: the non-capturing group and the parenthesis in the class do not count.
std::size_t count_capturing_groups(std::string_view source) {
    const std::u32string src = to_code_points(source);
    std::size_t count = 0, depth = 0;
    for (std::size_t i = 0; i < src.size(); ++i) {
        const char32_t c = src[i];
        if (c == U'\\') {
            ++i;
        } else if (c == U'[') {
            ++depth;
        } else if (c == U']') {
            if (depth > 0) --depth;
        } else if (c == U'(' && depth == 0) {
            if (i + 1 < src.size() && src[i + 1] == U'?') {
                if (i + 3 < src.size() && src[i + 2] == U'<' && src[i + 3] != U'=' &&
                    src[i + 3] != U'!')
                    ++count;
            } else {
                ++count;
            }
        }
    }
    return count;
}

Result<std::string> translate_ecmascript_regexp(std::string_view source, bool ignore_case) {
    auto translated = Translator(to_code_points(source), ignore_case).run();
    if (!translated) {
        return fail("invalid regular expression /" + std::string(source) +
                    "/: " + translated.error().message);
    }
    return translated;
}

// Owns the compiled pattern. Freeing is harmless when compilation failed, since pcre2_code_free
// ignores a null pointer.
struct Regexp::Code {
    pcre2_code* code = nullptr;
    bool jit = false;
    ~Code() { pcre2_code_free(code); }
};

Result<Regexp> Regexp::compile(std::string_view ecmascript_source, bool ignore_case) {
    auto pcre_source = translate_ecmascript_regexp(ecmascript_source, ignore_case);
    if (!pcre_source) return std::unexpected(pcre_source.error());
    // No PCRE2_UCP: ECMAScript's \b and word characters are ASCII, and the
    // translation spells out every other class. UTF mode still folds case over all of
    // Unicode. Unset back references match the empty string, and "$" means the end of
    // the subject, as in ECMAScript.
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY |
                       PCRE2_NEVER_BACKSLASH_C | PCRE2_ANCHORED;
    if (ignore_case) options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto code = std::make_shared<Code>();
    code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcre_source->data()),
                               pcre_source->size(), options, &error, &offset, nullptr);
    if (!code->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        return fail("invalid regular expression /" + std::string(ecmascript_source) +
                    "/: " + reinterpret_cast<const char*>(message));
    }
    // A failure here is no error: matching then runs in the interpreter, and the flag merely
    // decides whether exec assigns a JIT stack.
    code->jit = pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE) == 0;
    Regexp r;
    r.code_ = std::move(code);
    return r;
}

// Returns the groups by number, with the whole match at 0, or nothing when the subject does not
// match in full. Running into a limit and a subject that is not valid UTF-8 also give nothing,
// because PCRE2 reports both as negative results.
std::optional<std::vector<std::optional<std::string>>> Regexp::exec(
    std::string_view subject) const {
    struct DataFree {
        void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
    };
    // Sized from the pattern, so there is room for every group and a successful match cannot
    // return 0 for lack of space.
    std::unique_ptr<pcre2_match_data, DataFree> data(
        pcre2_match_data_create_from_pattern(code_->code, nullptr));
    struct ContextFree {
        void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
    };
    std::unique_ptr<pcre2_match_context, ContextFree> context(pcre2_match_context_create(nullptr));
    if (!data || !context) return std::nullopt;
    pcre2_set_match_limit(context.get(), scaled_limit(1'000'000, 64, subject.size()));
    pcre2_set_depth_limit(context.get(), scaled_limit(10'000, 4, subject.size()));
    pcre2_set_heap_limit(context.get(), kHeapLimitKiB);
    if (code_->jit) pcre2_jit_stack_assign(context.get(), nullptr, thread_jit_stack());
    auto run = [&](uint32_t extra) {
        return pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                           subject.size(), 0, extra, data.get(), context.get());
    };
    int rc = run(0);
    // The JIT's small default stack can run out on deep patterns where the
    // interpreter, with its heap-allocated frames, still succeeds within the limits.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = run(PCRE2_NO_JIT);
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const uint32_t pairs = pcre2_get_ovector_count(data.get());
    // PCRE2_ANCHORED fixes the start, and this test fixes the end after the fact. It does not make
    // PCRE2 try again: the source "a|ab" finds "a" in "ab" and is refused here. A source that ends
    // in "$", as the generated ones do, has its alternatives tried until one reaches the end.
    if (ovector[1] != subject.size()) return std::nullopt;
    std::vector<std::optional<std::string>> groups(pairs);
    for (uint32_t i = 0; i < pairs; ++i) {
        // A group that took no part in the match stays empty as an optional, distinct from a group
        // that matched the empty string.
        if (ovector[2 * i] == PCRE2_UNSET) continue;
        groups[i] =
            std::string(subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
    }
    return groups;
}

bool Regexp::test(std::string_view subject) const { return exec(subject).has_value(); }

}  // namespace zv::url::pattern
