#pragma once
// The pure text side of URL patterns: the tokenizer, the part-list parser, the
// regular expression and pattern string generated from a part list, and the parser
// that splits a whole-URL pattern string into its components. Nothing here parses
// URLs; canonicalisation comes in through the encoding callback.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace zv::url::pattern {

// Pattern text is handled as code points: every index below counts code points.
// Ill-formed UTF-8 decodes to U+FFFD, as a USVString conversion would.
std::u32string to_code_points(std::string_view utf8);
std::string to_utf8(std::u32string_view code_points);
void append_utf8(std::string& out, char32_t c);

enum class TokenType {
    open,            // "{"
    close,           // "}"
    regexp,          // "(...)"
    name,            // ":name"
    character,       // any other code point
    escaped_char,    // "\x"
    other_modifier,  // "?" or "+"
    asterisk,        // "*"
    end,
    invalid_char,  // only with the lenient policy
};

struct Token {
    TokenType type = TokenType::invalid_char;
    std::size_t index = 0;  // code point index of the token in the input
    std::string value;      // UTF-8
};

enum class TokenizePolicy { strict, lenient };

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy);

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

struct Part {
    PartType type = PartType::fixed_text;
    std::string value;  // fixed text, or the regexp of a regexp part
    Modifier modifier = Modifier::none;
    std::string name;
    std::string prefix;
    std::string suffix;

    friend bool operator==(const Part&, const Part&) = default;
};

// How one component's pattern is read: the delimiter a segment wildcard stops at
// ("/" for paths, "." for hostnames, "" elsewhere) and the prefix that a named
// group implicitly takes ("/" for paths).
struct Options {
    std::string delimiter;
    std::string prefix;
    bool ignore_case = false;
};

Options default_options();
Options hostname_options();
Options pathname_options();

// Canonicalises a piece of fixed text of one component, or fails when the text can
// never appear in that component.
using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               const EncodingCallback& encode);

// The ECMAScript source of the component's regular expression ("^...$") and, for
// every group the pattern names, its name and its capture index in that expression.
struct GeneratedRegexp {
    std::string source;
    std::vector<std::string> names;
    std::vector<std::size_t> capture_indexes;
};
GeneratedRegexp generate_regexp(const std::vector<Part>& parts, const Options& options);

// The normalised pattern string of a part list (what the component getters return).
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);

std::string segment_wildcard_regexp(const Options& options);
std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);
bool is_valid_name_code_point(char32_t c, bool first);

// The components of a pattern written as one URL string ("https://*.example.com/*").
// Each member is present when the string gave it.
struct ConstructorStringResult {
    std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
};

// Whether a protocol pattern matches one of the special schemes; needed to decide
// whether "scheme:" is followed by an authority. Fails when the protocol pattern
// itself does not compile.
using ProtocolIsSpecial = std::function<Result<bool>(std::string_view protocol_pattern)>;

Result<ConstructorStringResult> parse_constructor_string(std::string_view input,
                                                         const ProtocolIsSpecial& is_special);

}  // namespace zv::url::pattern
