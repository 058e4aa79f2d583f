#pragma once
// Regular expressions for URL patterns. Pattern authors write ECMAScript regular
// expressions (as in the browser, with the "v" flag); we run them on PCRE2. The
// ECMAScript source is parsed and checked here, then rewritten into PCRE2 syntax with
// ECMAScript's meaning: "." stops at line terminators, \d \w \s \b are the ECMAScript
// sets, class set operations (&&, --, nested classes) are computed up front, and every
// literal is written as an explicit code point.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace zv::url::pattern {

// The number of capturing groups, named ones included, in ECMAScript regexp source.
std::size_t count_capturing_groups(std::string_view source);

// Rewrites ECMAScript source into PCRE2 source, or fails with a SyntaxError-like message.
Result<std::string> translate_ecmascript_regexp(std::string_view source, bool ignore_case);

// One compiled expression. Matching is bounded: a match that needs more than a fixed
// amount of backtracking counts as no match, so a hostile pattern cannot stall a caller.
class Regexp {
  public:
    static Result<Regexp> compile(std::string_view ecmascript_source, bool ignore_case);

    // The captures of a whole-subject match (index 0 is the whole match), each absent
    // when its group did not take part; nothing when the subject does not match.
    std::optional<std::vector<std::optional<std::string>>> exec(std::string_view subject) const;
    bool test(std::string_view subject) const;

  private:
    struct Code;
    std::shared_ptr<const Code> code_;
};

}  // namespace zv::url::pattern
