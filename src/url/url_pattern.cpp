// URL patterns: the init record is completed (base URL, defaults, canonical form),
// each component's pattern string is compiled into a regular expression, and an input
// matches when every component's expression matches the input's component.
#include "url/url_pattern.hpp"

#include <array>

#include "url/url.hpp"
#include "url/url_pattern_canonicalize.hpp"
#include "url/url_pattern_parser.hpp"
#include "url/url_pattern_regexp.hpp"

namespace zv::url {

using namespace pattern;

namespace {

// One component after compilation. `pattern_string` is the text the accessors return and `regexp`
// does the matching. `names` and `capture_indexes` run in parallel: the group called `names[g]` is
// found at index `capture_indexes[g]` of the regexp's result, so the two must always be filled
// together.
struct Component {
    std::string pattern_string;
    Regexp regexp;
    std::vector<std::string> names;
    std::vector<std::size_t> capture_indexes;
    bool has_regexp_groups = false;
};

// Turns one component's pattern text into a Component. The text is parsed once, with `encode`
// handed to the parser to canonicalise the text, and both the regexp and the readable pattern
// string are generated from that one list of parts, so they describe the same thing. Parse and
// regexp errors both come back prefixed with the component name.
Result<Component> compile_component(std::string_view input, const EncodingCallback& encode,
                                    const Options& options, std::string_view component_name) {
    auto parts = parse_pattern_string(input, options, encode);
    if (!parts) {
        return fail("invalid " + std::string(component_name) +
                    " pattern: " + parts.error().message);
    }
    GeneratedRegexp generated = generate_regexp(*parts, options);
    auto regexp = Regexp::compile(generated.source, options.ignore_case);
    if (!regexp) {
        return fail("invalid " + std::string(component_name) +
                    " pattern: " + regexp.error().message);
    }
    // The pattern string is generated from the parts, not copied from `input`, so it can differ in
    // spelling from what the caller wrote. The regexp source has been used by now, so the vectors
    // can be moved out of `generated`.
    Component c{generate_pattern_string(*parts, options), std::move(*regexp),
                std::move(generated.names), std::move(generated.capture_indexes), false};
    for (const Part& p : *parts) {
        if (p.type == PartType::regexp) c.has_regexp_groups = true;
    }
    return c;
}

// Asks whether the protocol pattern can match at least one special scheme, by running its regexp
// on each of them. A pattern such as "http{s}?" therefore counts, since it matches "http", and so
// does "*".
bool matches_special_scheme(const Component& protocol) {
    for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
        if (protocol.regexp.test(scheme)) return true;
    }
    return false;
}

// Says how the strings of an init record are read: `pattern` means pattern syntax, `url` means
// literal values that are to be matched.
enum class InitType { pattern, url };

// A base URL holds literal text. When it becomes part of a pattern it has to be escaped, or a
// character such as "*" in its path would act as a wildcard. Inputs are compared as they are and
// need no escaping.
std::string process_base_url_string(std::string_view input, InitType type) {
    if (type != InitType::pattern) return std::string(input);
    return escape_pattern_string(input);
}

// A pattern may also write its leading slash as "\/" or "{/", so "{/a}" is absolute as a pattern
// but relative as a literal input. Empty text is never absolute.
bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (type == InitType::url) return false;
    if (input.size() < 2) return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// Completes an init record: components missing from it come from its base URL (up to
// the first component it gives), and for inputs every component is canonicalised.
// `defaults` gives the starting value of every component ("" for inputs).
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    std::optional<std::string> defaults) {
    UrlPatternInit result;
    for (auto member :
         {&UrlPatternInit::protocol, &UrlPatternInit::username, &UrlPatternInit::password,
          &UrlPatternInit::hostname, &UrlPatternInit::port, &UrlPatternInit::pathname,
          &UrlPatternInit::search, &UrlPatternInit::hash}) {
        // Patterns pass nullopt here, so components that nobody sets stay absent and `create` can
        // turn them into "*". Inputs pass "", so every member holds a value and `exec` can
        // dereference them all.
        result.*member = defaults;
    }
    std::optional<Url> base;
    if (init.base_url) {
        auto parsed = Url::parse(*init.base_url);
        if (!parsed) return fail("invalid base URL \"" + *init.base_url + "\"");
        base = std::move(*parsed);
        const bool p = init.protocol.has_value(), h = init.hostname.has_value(),
                   o = init.port.has_value(), u = init.username.has_value(),
                   w = init.password.has_value(), pa = init.pathname.has_value(),
                   s = init.search.has_value(), ha = init.hash.has_value();
        if (!p) result.protocol = process_base_url_string(base->scheme(), type);
        // User name and password are inherited for inputs only. In a pattern they stay absent and
        // later become "*", so credentials in the base URL do not narrow what the pattern matches.
        if (type != InitType::pattern && !p && !h && !o && !u)
            result.username = process_base_url_string(base->username(), type);
        if (type != InitType::pattern && !p && !h && !o && !u && !w)
            result.password = process_base_url_string(base->password(), type);
        // A base without a host yields "", which is a present value and not an absent one. A
        // pattern built on it thus requires an empty hostname instead of getting the "*" wildcard.
        // The same holds for an empty port, query or fragment below.
        if (!p && !h)
            result.hostname = process_base_url_string(base->serialized_host().value_or(""), type);
        if (!p && !h && !o) result.port = base->port();
        if (!p && !h && !o && !pa)
            result.pathname = process_base_url_string(base->pathname(), type);
        if (!p && !h && !o && !pa && !s)
            result.search = process_base_url_string(base->query().value_or(""), type);
        if (!p && !h && !o && !pa && !s && !ha)
            result.hash = process_base_url_string(base->fragment().value_or(""), type);
    }
    // Pattern text is stored uncanonicalised here, because it may contain pattern syntax. Its
    // canonicalisation happens later, through the encoding callback given to `compile_component`.
    const bool as_pattern = type == InitType::pattern;
    // Stores a successful value in `target` or passes the error on, leaving `target` as it was.
    auto set = [](std::optional<std::string>& target, Result<std::string> value) -> Result<void> {
        if (!value) return std::unexpected(value.error());
        target = std::move(*value);
        return {};
    };
    Result<void> ok;
    if (init.protocol) {
        std::string_view v = *init.protocol;
        // Protocols are compared without their colon, so "https:" and "https" mean the same. The
        // search and hash blocks below drop a leading "?" or "#" for the same reason.
        if (v.ends_with(':')) v.remove_suffix(1);
        ok = set(result.protocol, as_pattern ? std::string(v) : canonicalize_protocol(v));
        if (!ok) return std::unexpected(ok.error());
    }
    if (init.username) {
        ok = set(result.username,
                 as_pattern ? *init.username : canonicalize_username(*init.username));
        if (!ok) return std::unexpected(ok.error());
    }
    if (init.password) {
        ok = set(result.password,
                 as_pattern ? *init.password : canonicalize_password(*init.password));
        if (!ok) return std::unexpected(ok.error());
    }
    if (init.hostname) {
        ok = set(result.hostname,
                 as_pattern ? *init.hostname : canonicalize_hostname(*init.hostname));
        if (!ok) return std::unexpected(ok.error());
    }
    // Canonicalising the port needs the final protocol, whether given or inherited, so this block
    // has to come after the protocol has been settled.
    if (init.port) {
        ok = set(result.port, as_pattern
                                  ? *init.port
                                  : canonicalize_port(*init.port, result.protocol.value_or("")));
        if (!ok) return std::unexpected(ok.error());
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // Resolves a relative path against the directory of the base path. With base path "/a/b"
        // and pathname "c", the last slash is at 2, so "/a/" is kept and the result is "/a/c". A
        // base with an opaque path has no directories, so the pathname is then left alone.
        if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            const std::string base_path = process_base_url_string(base->pathname(), type);
            if (const auto slash = base_path.rfind('/'); slash != std::string::npos) {
                pathname = base_path.substr(0, slash + 1) + pathname;
            }
        }
        if (as_pattern) {
            result.pathname = std::move(pathname);
        } else {
            // An empty protocol, meaning that neither the input nor a base gave one, is treated
            // like a special scheme, so the path is canonicalised as a hierarchical one. Other
            // schemes get the opaque form.
            const std::string protocol = result.protocol.value_or("");
            ok = set(result.pathname, is_special_scheme(protocol) || protocol.empty()
                                          ? canonicalize_pathname(pathname)
                                          : canonicalize_opaque_pathname(pathname));
            if (!ok) return std::unexpected(ok.error());
        }
    }
    if (init.search) {
        std::string_view v = *init.search;
        if (v.starts_with('?')) v.remove_prefix(1);
        ok = set(result.search, as_pattern ? std::string(v) : canonicalize_search(v));
        if (!ok) return std::unexpected(ok.error());
    }
    if (init.hash) {
        std::string_view v = *init.hash;
        if (v.starts_with('#')) v.remove_prefix(1);
        ok = set(result.hash, as_pattern ? std::string(v) : canonicalize_hash(v));
        if (!ok) return std::unexpected(ok.error());
    }
    return result;
}

// Recognises a hostname pattern that starts with an IPv6 bracket, either bare, escaped as "\[" or
// grouped as "{[". `create` uses this to choose the encoding callback.
bool hostname_pattern_is_ipv6(std::string_view input) {
    if (input.size() < 2) return false;
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// The eight input texts of one match, in component order.
using ComponentInputs = std::array<std::string, 8>;

}  // namespace

// The array order is a contract: `kComponentNames`, the steps in `create`, both `ComponentInputs`
// lists, the result slots and the accessors all rely on the same indexes. A change of order has to
// be made in each of them.
struct UrlPattern::Compiled {
    std::array<Component, 8> components;  // protocol, username, ..., hash
};

namespace {
constexpr std::array<std::string_view, 8> kComponentNames = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};
}

Result<UrlPattern> UrlPattern::create(std::string_view pattern,
                                      std::optional<std::string_view> base) {
    return create(pattern, base, UrlPatternOptions{});
}

// Splits a constructor string into an init record and hands that to the overload below, which does
// the real compilation.
Result<UrlPattern> UrlPattern::create(std::string_view pattern,
                                      std::optional<std::string_view> base,
                                      UrlPatternOptions options) {
    // The constructor string parser uses this callback to learn whether the protocol pattern
    // covers a special scheme. The component compiled here serves only that answer and is dropped;
    // the protocol is compiled again with the others.
    auto parsed = parse_constructor_string(pattern, [](std::string_view protocol) -> Result<bool> {
        auto component =
            compile_component(protocol, canonicalize_protocol, default_options(), "protocol");
        if (!component) return std::unexpected(component.error());
        return matches_special_scheme(*component);
    });
    if (!parsed) return std::unexpected(parsed.error());
    if (!base && !parsed->protocol) {
        return fail("invalid URL pattern \"" + std::string(pattern) +
                    "\": a relative pattern needs a base URL");
    }
    // The initialiser is positional, so its order must follow the members of UrlPatternInit. The
    // base URL comes last and is filled in afterwards.
    UrlPatternInit init{parsed->protocol, parsed->username, parsed->password,
                        parsed->hostname, parsed->port,     parsed->pathname,
                        parsed->search,   parsed->hash,     std::nullopt};
    if (base) init.base_url = std::string(*base);
    return create(init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
    auto processed = process_init(init, InitType::pattern, std::nullopt);
    if (!processed) return std::unexpected(processed.error());
    UrlPatternInit& p = *processed;
    for (auto member :
         {&UrlPatternInit::protocol, &UrlPatternInit::username, &UrlPatternInit::password,
          &UrlPatternInit::hostname, &UrlPatternInit::port, &UrlPatternInit::pathname,
          &UrlPatternInit::search, &UrlPatternInit::hash}) {
        // Only absent members become wildcards; a present "" stays and matches just the empty
        // string. After this loop every member holds a value, which the dereferences below depend
        // on.
        if (!(p.*member)) p.*member = "*";
    }
    if (is_special_scheme(*p.protocol) && *p.port == default_port_of(*p.protocol)) p.port = "";

    auto compiled = std::make_shared<Compiled>();
    auto& c = compiled->components;
    // `ignore_case` reaches pathname, search and hash only. The first five components are compiled
    // without it.
    Options case_options = default_options();
    case_options.ignore_case = options.ignore_case;

    // `input` borrows a string inside `processed`, which outlives the steps. The wildcard and
    // default port changes above must be done before the steps are compiled.
    struct Step {
        const std::string* input;
        EncodingCallback encode;
        Options options;
    };
    // An encoding callback receives only the text, whereas `canonicalize_port` can also take a
    // protocol, so this wrapper calls it without one.
    auto port_encode = [](std::string_view v) { return canonicalize_port(v); };
    const bool ipv6 = hostname_pattern_is_ipv6(*p.hostname);
    std::array<Step, 5> first = {{
        {&*p.protocol, canonicalize_protocol, default_options()},
        {&*p.username, canonicalize_username, default_options()},
        {&*p.password, canonicalize_password, default_options()},
        {&*p.hostname, ipv6 ? canonicalize_ipv6_hostname : canonicalize_hostname,
         hostname_options()},
        {&*p.port, port_encode, default_options()},
    }};
    for (std::size_t i = 0; i < first.size(); ++i) {
        auto component = compile_component(*first[i].input, first[i].encode, first[i].options,
                                           kComponentNames[i]);
        if (!component) return std::unexpected(component.error());
        c[i] = std::move(*component);
    }
    // The path rules depend on the compiled protocol in `c[0]`, so the loop above must have run. A
    // protocol of "https" or "*" selects the hierarchical path options, while "data" selects
    // opaque path encoding and the plain options.
    Result<Component> pathname = [&] {
        if (matches_special_scheme(c[0])) {
            Options path_options = pathname_options();
            path_options.ignore_case = options.ignore_case;
            return compile_component(*p.pathname, canonicalize_pathname, path_options, "pathname");
        }
        return compile_component(*p.pathname, canonicalize_opaque_pathname, case_options,
                                 "pathname");
    }();
    if (!pathname) return std::unexpected(pathname.error());
    c[5] = std::move(*pathname);
    auto search = compile_component(*p.search, canonicalize_search, case_options, "search");
    if (!search) return std::unexpected(search.error());
    c[6] = std::move(*search);
    auto hash = compile_component(*p.hash, canonicalize_hash, case_options, "hash");
    if (!hash) return std::unexpected(hash.error());
    c[7] = std::move(*hash);

    UrlPattern pattern;
    pattern.compiled_ = std::move(compiled);
    return pattern;
}

namespace {

// Runs each component's regexp on its input and gives up at the first that does not match, so a
// result exists only when all eight match.
std::optional<UrlPatternResult> match_components(const std::array<Component, 8>& components,
                                                 const ComponentInputs& inputs) {
    UrlPatternResult result;
    std::array<UrlPatternComponentResult*, 8> slots = {
        &result.protocol, &result.username, &result.password, &result.hostname,
        &result.port,     &result.pathname, &result.search,   &result.hash};
    for (std::size_t i = 0; i < components.size(); ++i) {
        const Component& component = components[i];
        auto groups = component.regexp.exec(inputs[i]);
        if (!groups) return std::nullopt;
        slots[i]->input = inputs[i];
        // The capture number is looked up, not assumed to equal `g`. A group that took no part in
        // the match is still listed under its name, with no value, so callers can tell it from one
        // that matched empty text.
        for (std::size_t g = 0; g < component.names.size(); ++g) {
            const std::size_t index = component.capture_indexes[g];
            slots[i]->groups.emplace_back(component.names[g],
                                          index < groups->size() ? (*groups)[index] : std::nullopt);
        }
    }
    return result;
}

}  // namespace

// An input or base that does not parse counts as no match and not as an error.
std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input,
                                                 std::optional<std::string_view> base) const {
    auto url = base ? Url::parse(input, *base) : Url::parse(input);
    if (!url) return std::nullopt;
    ComponentInputs inputs = {std::string(url->scheme()),
                              url->username(),
                              url->password(),
                              std::string(url->serialized_host().value_or("")),
                              url->port(),
                              url->pathname(),
                              std::string(url->query().value_or("")),
                              std::string(url->fragment().value_or(""))};
    auto result = match_components(compiled_->components, inputs);
    if (!result) return std::nullopt;
    result->input_strings.emplace_back(input);
    if (base) result->input_strings.emplace_back(*base);
    return result;
}

// Matches a record of separate components. Those neither given nor inherited are matched as "", so
// a record with only pathname "/a" fails a pattern whose protocol is "https". A record that cannot
// be canonicalised, or has an invalid base URL, is no match.
std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
    auto applied = process_init(input, InitType::url, std::string());
    if (!applied) return std::nullopt;
    ComponentInputs inputs = {*applied->protocol, *applied->username, *applied->password,
                              *applied->hostname, *applied->port,     *applied->pathname,
                              *applied->search,   *applied->hash};
    auto result = match_components(compiled_->components, inputs);
    if (!result) return std::nullopt;
    result->input_init = input;
    return result;
}

// Does the full work of `exec`, groups included, and discards the result. Callers that need the
// groups too should call `exec` once.
bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base) const {
    return exec(input, base).has_value();
}

bool UrlPattern::test(const UrlPatternInit& input) const { return exec(input).has_value(); }

// The accessors return the generated pattern strings, after defaults and canonicalisation: an
// omitted component reads "*" and a dropped default port reads "". The references point into the
// compiled data, not into a temporary.
const std::string& UrlPattern::protocol() const { return compiled_->components[0].pattern_string; }
const std::string& UrlPattern::username() const { return compiled_->components[1].pattern_string; }
const std::string& UrlPattern::password() const { return compiled_->components[2].pattern_string; }
const std::string& UrlPattern::hostname() const { return compiled_->components[3].pattern_string; }
const std::string& UrlPattern::port() const { return compiled_->components[4].pattern_string; }
const std::string& UrlPattern::pathname() const { return compiled_->components[5].pattern_string; }
const std::string& UrlPattern::search() const { return compiled_->components[6].pattern_string; }
const std::string& UrlPattern::hash() const { return compiled_->components[7].pattern_string; }

// True once some component has a part of type `regexp`. Wildcards do not count, although they too
// are matched through a generated regexp.
bool UrlPattern::has_regexp_groups() const {
    for (const Component& c : compiled_->components) {
        if (c.has_regexp_groups) return true;
    }
    return false;
}

}  // namespace zv::url
