// The URL record and its parser: a state machine over the input bytes that follows
// the WHATWG URL Standard's basic URL parser, including the state overrides that the
// URL API setters use.
#include "url/url.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "url/host.hpp"
#include "url/percent_encoding.hpp"

namespace zv::url {
namespace {

// Input bytes are handed out as 0 to 255, so -1 collides with none of them and a zero byte in the
// input is not taken for the end.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
// ASCII only and independent of the locale: 'A' (65) becomes 'a' (97), and other values are just
// narrowed to char.
char to_lower(int c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : char(c); }

// Compares exactly, so the scheme must already be in lower case; the scheme states lower each
// letter as they collect it.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// "file" is special but has no default port, so it yields nullopt like an unknown scheme.
// parse_common relies on this to tell the five schemes it handles from the rest.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The form with ":" only. The path state rewrites "C|" to "C:" in the first segment of a file
// path, so this is the form to look for in a path that is already stored.
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The letter must be a whole segment: "C:", "C|/x" and "C:?q" pass, while "C:x" does not, because
// its third byte does not end the segment.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only `a` is folded, so `lower` has to be given in lower case; "%2E" then equals "%2e".
bool equals_ignore_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
    }
    return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }

// The three lengths are those of "..", of one escaped dot beside a plain one, and of two escaped
// dots; a segment of another length is turned down without comparing text.
bool is_double_dot(std::string_view s) {
    switch (s.size()) {
        case 2:
            return s == "..";
        case 4:
            return equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.");
        case 6:
            return equals_ignore_case(s, "%2e%2e");
        default:
            return false;
    }
}

// Takes a single byte, so a longer code point is escaped over several calls: C3 A9 becomes
// "%C3%A9". "%" is in none of the sets passed here, so an escape already in the input is not
// escaped twice.
void append_encoded(std::string& out, int c, EncodeSet set) {
    const auto byte = static_cast<unsigned char>(c);
    if (!in_encode_set(byte, set)) {
        out += static_cast<char>(byte);
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    out.append(escaped, 3);
}

// A stop table joins the bytes to escape with the delimiters a state reacts to. Whatever lies
// before the first stop can be copied in one append, and the stop itself is then handled singly.
// The special variant adds the backslash, which acts as "/" there.
constexpr StopTable kPathSpecialStops = stop_table_for(EncodeSet::path, "/\\?#");
constexpr StopTable kPathStops = stop_table_for(EncodeSet::path, "/?#");
// The space is a stop although the set does not escape it, because its treatment depends on the
// byte that follows.
constexpr StopTable kOpaquePathStops = stop_table_for(EncodeSet::c0_control, "?# ");
constexpr StopTable kSpecialQueryStops = stop_table_for(EncodeSet::special_query, "#");
constexpr StopTable kQueryStops = stop_table_for(EncodeSet::query, "#");
constexpr StopTable kFragmentStops = stop_table_for(EncodeSet::fragment, "");

// Where the authority ends, and where a host ends (":" only counts outside brackets).
constexpr StopTable kSpecialAuthorityEnd = byte_set("/?#\\");
constexpr StopTable kAuthorityEnd = byte_set("/?#");
// With "@" as a further stop, parse_common can find the last "@" and the end of the authority in
// one pass.
constexpr StopTable kSpecialAuthorityEndOrAt = byte_set("/?#\\@");
// Brackets are stops so that the host loop can note when it enters and leaves them; they do not
// end the host themselves.
constexpr StopTable kSpecialHostEnd = byte_set(":/?#\\[]");
constexpr StopTable kHostEnd = byte_set(":/?#[]");
constexpr StopTable kTabOrNewline = byte_set("\t\n\r");
// What the common-shape path check has to look at: the end of the path, backslashes,
// possible dot segments, and bytes to escape.
constexpr StopTable kCommonPathStops = stop_table_for(EncodeSet::path, "?#\\.%");

// Whether the input holds a byte above 0x7F or an ASCII tab or newline, sixteen bytes
// at a time: nearly every input has neither and skips both clean-up passes.
bool needs_cleanup(std::string_view input) {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    // Loading through memcpy lets the sixteen bytes start at any address, which the overlapping
    // last block needs.
    auto any = [](const char* sixteen) {
        Bytes v;
        std::memcpy(&v, sixteen, 16);
        // Tab and newline are 0x09 and 0x0A; below 0x09, v - 9 wraps to a large value.
        const auto hit = (v - 9 < 2) | (v == '\r') | (v >= 0x80);
        // A vector comparison fills a matching byte with ones and the others with zeros, so the
        // sixteen answers can be read as two 64-bit words and tested together.
        std::uint64_t halves[2];
        std::memcpy(halves, &hit, 16);
        return (halves[0] | halves[1]) != 0;
    };
    // Short input is padded with zeros. A zero byte is no hit, since 0 - 9 wraps to 247, so the
    // padding cannot change the answer.
    if (input.size() < 16) {
        char padded[16] = {};
        std::memcpy(padded, input.data(), input.size());
        return any(padded);
    }
    // The strict "<" leaves the final block to the check after the loop. With 40 bytes the loop
    // looks at 0 to 15 and 16 to 31, and the last check at 24 to 39; with exactly 16 the loop does
    // not run.
    for (std::size_t i = 0; i + 16 < input.size(); i += 16) {
        if (any(input.data() + i)) return true;
    }
    // The last sixteen bytes, overlapping what was already checked.
    return any(input.data() + input.size() - 16);
}

}  // namespace

namespace {

// The URL as the state machine edits it, one string per component. A Url keeps its
// serialisation in one buffer instead; the two convert into each other.
struct UrlRecord {
    // Lower case and without the ":". run() keeps a flag derived from this value, so a change here
    // during a run has to refresh that flag too.
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    // A port equal to the default of the scheme is stored as nullopt, so ":80" does not show up in
    // an http URL.
    std::optional<std::uint16_t> port_;
    bool opaque_path_ = false;
    // The serialised path: "/seg1/seg2" (every segment behind a "/", so "" is the empty
    // list and "/" one empty segment), or the opaque path itself when opaque_path_.
    std::string path_;
    // nullopt writes nothing, while an empty string still writes "?"; the fragment and its "#"
    // follow the same rule.
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;

    bool is_special() const { return is_special_scheme(scheme_); }
};

}  // namespace

// The parser works on UTF-8 bytes: every delimiter is ASCII, and percent-encoding a
// code point is the same as percent-encoding each of its bytes.
class UrlParser {
  public:
    // A setter enters at scheme_start, host, hostname, port, path_start, query or fragment. The
    // two relative states read the base without testing it, so they may be entered only after a
    // check that there is one.
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        hostname,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };

    // Runs the state machine on `url`. With a state override the run may end early
    // without failure, keeping what it changed so far, exactly as the setters need.
    static Result<void> run(std::string_view input, const Url* base, UrlRecord& url,
                            std::optional<State> state_override);

    // The common shape of an address, component by component instead of byte by
    // byte, written straight into the URL's buffer; false for anything the state
    // machine must see (`url` is then to be rebuilt from scratch).
    static bool parse_common(std::string_view input, Url& url);

    static UrlRecord record_of(const Url& url);
    static void assign(Url& url, const UrlRecord& record);

    // Runs a setter's state override on a record of `url` and writes the outcome back.
    static bool apply(Url& url, std::string_view input, State state,
                      void (*prepare)(UrlRecord&) = nullptr) {
        // The record is written back whether or not the run succeeded, so a false result does not
        // mean an unchanged URL: for the host text "b:" the host is stored first, and the port
        // state then fails for want of digits.
        UrlRecord record = record_of(url);
        // Has to come before the run: the path, query and fragment states append to their
        // component, and the last two also need the optional to hold a string.
        if (prepare != nullptr) prepare(record);
        const bool applied = run(input, nullptr, record, state).has_value();
        assign(url, record);
        return applied;
    }

    static void shorten_path(UrlRecord& url);

    // Appends a path of "/"-separated segments to `out` as the path state would,
    // dropping "." and undoing ".." (the URL is special and not "file"); the path
    // starts at `path_begin`.
    static void append_path_segments(std::string& out, std::size_t path_begin,
                                     std::string_view path, bool plain) {
        // The bound keeps ".." from climbing out of the path. With no segment written yet, the
        // last "/" in the buffer belongs to "://", lies before path_begin and is left alone.
        auto shorten = [&] {
            const std::size_t last = out.rfind('/');
            if (last != std::string::npos && last >= path_begin) out.resize(last);
        };
        // Each turn takes one "/" and the text up to the next, so the path has to start with "/".
        // For "/a/../b" the buffer gets "/a", is cut back to an empty path and then gets "/b".
        for (std::size_t start = 0; start < path.size();) {
            const std::size_t end = std::min(path.find('/', start + 1), path.size());
            const std::string_view segment = path.substr(start + 1, end - start - 1);
            const bool last = end == path.size();
            if (is_double_dot(segment)) {
                shorten();
                // A dot segment at the end still leaves a directory: "/a/.." becomes "/" and
                // "/a/." becomes "/a/". In the middle, the next segment brings its own "/".
                if (last) out += '/';
            } else if (is_single_dot(segment)) {
                if (last) out += '/';
            } else {
                out += '/';
                if (plain) {
                    out += segment;
                } else {
                    percent_encode_append(out, segment, EncodeSet::path);
                }
            }
            start = end;
        }
    }

    // Everything before the last "@" of an authority: the username up to the first
    // ":", the password after it; an "@" inside is escaped like any userinfo byte.
    static void set_credentials(UrlRecord& url, std::string_view userinfo) {
        // Without a colon, substr(0, npos) takes the whole text as username. "a:b:c" gives the
        // username "a" and the password "b%3Ac". Both fields are appended to, so they are expected
        // to start empty.
        const std::size_t colon = userinfo.find(':');
        percent_encode_append(url.username_, userinfo.substr(0, colon), EncodeSet::userinfo);
        if (colon != std::string_view::npos) {
            percent_encode_append(url.password_, userinfo.substr(colon + 1), EncodeSet::userinfo);
        }
    }
    static bool includes_credentials(const UrlRecord& url) {
        return !url.username_.empty() || !url.password_.empty();
    }
    // Asked of the Url before it is converted, so a refused setter leaves the buffer untouched. An
    // empty host counts as none here.
    static bool cannot_have_credentials_or_port(const Url& url) {
        return !url.has_host_ || url.host_begin_ == url.host_end_ || url.scheme() == "file";
    }
    static std::string_view path_of(const Url& url) {
        return url.view(url.path_begin_, url.path_end_);
    }
    // Skips the leading "/" that a non-opaque path has, so "/C:/x" gives "C:". The result is a
    // view into the given path and lives no longer than it.
    static std::string_view first_segment(std::string_view path) {
        if (path.empty()) return {};
        const std::size_t end = path.find('/', 1);
        return path.substr(1, end == std::string_view::npos ? end : end - 1);
    }
};

namespace {

// Copies the text but keeps nullopt apart from an empty string, a difference that decides whether
// "//", "?" or "#" is written.
std::optional<std::string> owned(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

// Five digits hold the largest value, 65535, so the conversion always fits and its error code
// needs no test.
void append_number(std::string& out, std::uint16_t value) {
    char digits[5];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, std::size_t(end - digits));
}

}  // namespace

// The record owns copies of its text, which lets assign clear and rebuild the buffer of the same
// URL. The path range leaves out a "/." written before it, and assign adds that again if it is
// still needed.
UrlRecord UrlParser::record_of(const Url& url) {
    UrlRecord record;
    record.scheme_ = url.scheme();
    record.username_ = url.view(url.username_begin_, url.username_end_);
    record.password_ = url.view(url.password_begin_, url.password_end_);
    record.host_ = owned(url.serialized_host());
    record.port_ = url.port_;
    record.opaque_path_ = url.opaque_path_;
    record.path_ = path_of(url);
    record.query_ = owned(url.query());
    record.fragment_ = owned(url.fragment());
    return record;
}

// Rebuilds the whole buffer, noting its size at each boundary as the offset of that component. The
// accessors cut their views from these offsets, so parse_common has to produce the same layout.
void UrlParser::assign(Url& url, const UrlRecord& record) {
    std::string& out = url.href_;
    out.clear();
    // The 16 covers the punctuation and the port. With a host that is at most 13 bytes: ":", "//",
    // ":", "@", ":" with five digits, "?" and "#".
    out.reserve(record.scheme_.size() + record.username_.size() + record.password_.size() +
                (record.host_ ? record.host_->size() : 0) + record.path_.size() +
                (record.query_ ? record.query_->size() : 0) +
                (record.fragment_ ? record.fragment_->size() : 0) + 16);
    out += record.scheme_;
    url.scheme_end_ = out.size();
    out += ':';
    if (record.host_) {
        out += "//";
        url.username_begin_ = out.size();
        out += record.username_;
        url.username_end_ = out.size();
        // The username ends before this ":" and the password begins after it, so neither view
        // contains the separator. For a username alone both password offsets coincide and the text
        // is "u@".
        if (!record.password_.empty()) out += ':';
        url.password_begin_ = out.size();
        out += record.password_;
        url.password_end_ = out.size();
        if (includes_credentials(record)) out += '@';
        url.host_begin_ = out.size();
        out += *record.host_;
        url.host_end_ = out.size();
        if (record.port_) {
            out += ':';
            append_number(out, *record.port_);
        }
    } else {
        // Without a host there is no place for credentials; the offsets become empty ranges at one
        // spot, so the accessors return empty strings.
        url.username_begin_ = url.username_end_ = out.size();
        url.password_begin_ = url.password_end_ = out.size();
        url.host_begin_ = url.host_end_ = out.size();
        // Without this, the empty first segment would read back as an authority.
        if (!record.opaque_path_ && record.path_.starts_with("//")) out += "/.";
    }
    // Taken after a possible "/.", which thus stays outside the path: the path "//x" under the
    // scheme "a" is written "a:/.//x", yet pathname() still gives "//x".
    url.path_begin_ = out.size();
    out += record.path_;
    url.path_end_ = out.size();
    if (record.query_) {
        out += '?';
        out += *record.query_;
    }
    // Set with or without a query; without one it equals path_end_. search() and hash() work out
    // from such distances whether there is anything to return.
    url.query_end_ = out.size();
    if (record.fragment_) {
        out += '#';
        out += *record.fragment_;
    }
    url.port_ = record.port_;
    url.has_host_ = record.host_.has_value();
    url.opaque_path_ = record.opaque_path_;
    url.has_query_ = record.query_.has_value();
    url.has_fragment_ = record.fragment_.has_value();
}

// Cuts from the last "/": "/a/b" becomes "/a", and an empty path stays empty. In a file URL the
// three bytes of a path like "/C:" are kept, so ".." cannot remove the drive.
void UrlParser::shorten_path(UrlRecord& url) {
    std::string& path = url.path_;
    if (url.scheme_ == "file" && path.size() == 3 &&
        is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
        return;
    }
    const std::size_t last = path.rfind('/');
    if (last != std::string::npos) path.resize(last);
}

Result<void> UrlParser::run(std::string_view raw_input, const Url* base, UrlRecord& url,
                            std::optional<State> state_override) {
    // Work on well-formed UTF-8 without ASCII tab or newline.
    std::string cleaned;
    // Ends up viewing either the caller's text or `cleaned`, so `cleaned` is declared outside the
    // block and has to stay unchanged once this view points into it.
    std::string_view input = raw_input;
    if (needs_cleanup(input)) {
        if (repair_utf8(input, cleaned)) input = cleaned;
        if (input.find_first_of("\t\n\r") != std::string_view::npos) {
            // A separate string is needed because `input` may be a view into `cleaned`, which
            // would otherwise be overwritten while it is read. The view is set again after the
            // move.
            std::string stripped;
            stripped.reserve(input.size());
            for (char c : input) {
                if (c != '\t' && c != '\n' && c != '\r') stripped += c;
            }
            cleaned = std::move(stripped);
            input = cleaned;
        }
    }

    const bool override_given = state_override.has_value();
    // Many steps below ask for this, so it is cached; each assignment to url.scheme_ in this
    // function is followed by a refresh.
    bool special = url.is_special();  // kept in step with url.scheme_
    State state = state_override.value_or(State::scheme_start);
    // Shared by the scheme, port and file host states, so a state that is done with it empties it
    // before another can collect into it.
    std::string buffer;

    // Signed, because p drops to -1 when the scheme attempt is restarted or when a state steps
    // back from the first byte.
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    // Both bounds are tested, so looking ahead with at(p + 1) near the end gives kEof instead of
    // reading past the input.
    auto at = [&](std::ptrdiff_t i) -> int {
        return (i >= 0 && i < n) ? static_cast<unsigned char>(input[std::size_t(i)]) : kEof;
    };

    // End of the run of bytes from `from` that the state copies unchanged.
    auto plain_run = [&](std::ptrdiff_t from, const StopTable& stops) {
        return static_cast<std::ptrdiff_t>(
            scan(input.data(), std::size_t(from), std::size_t(n), stops));
    };
    // The path segment being written straight into url.path_ (its "/" included), or
    // npos between segments.
    std::size_t segment = std::string::npos;

    // One turn handles the byte at p; a "--p" hands the same byte to the next state. The exit test
    // comes after the switch, so the state also sees kEof at p == n, and a state that steps back
    // from there gets its successor another turn. The bulk copies set p to the last byte they
    // took, for the same increment.
    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = at(p);
        switch (state) {
            case State::scheme_start:
                if (is_ascii_alpha(c)) {
                    buffer += to_lower(c);
                    state = State::scheme;
                } else if (!override_given) {
                    state = State::no_scheme;
                    --p;
                } else {
                    return fail("invalid scheme");
                }
                break;

            case State::scheme:
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += to_lower(c);
                } else if (c == ':') {
                    if (override_given) {
                        // These three cases report success and leave the scheme as it was: a
                        // change between special and non-special, a change to "file" while
                        // credentials or a port exist, and a change away from "file" while the
                        // host is empty.
                        if (special != is_special_scheme(buffer)) return {};
                        if ((includes_credentials(url) || url.port_) && buffer == "file") return {};
                        if (url.scheme_ == "file" && url.host_ && url.host_->empty()) return {};
                    }
                    // A moved-from string has no guaranteed content, and the port and file host
                    // states will collect into it later, hence the clear.
                    url.scheme_ = std::move(buffer);
                    buffer.clear();
                    special = url.is_special();
                    if (override_given) {
                        if (url.port_ && url.port_ == default_port(url.scheme_)) url.port_.reset();
                        return {};
                    }
                    // The order matters: "file" is special too and must be caught first. A special
                    // scheme equal to that of the base may still be relative, as "http:x" is
                    // against an http base.
                    if (url.scheme_ == "file") {
                        state = State::file;
                    } else if (special && base != nullptr && base->scheme() == url.scheme_) {
                        state = State::special_relative_or_authority;
                    } else if (special) {
                        state = State::special_authority_slashes;
                    } else if (at(p + 1) == '/') {
                        state = State::path_or_authority;
                        // Skips the "/" just looked at, so path_or_authority decides on the byte
                        // after it.
                        ++p;
                    } else {
                        url.path_.clear();
                        url.opaque_path_ = true;
                        state = State::opaque_path;
                    }
                } else if (!override_given) {
                    // The text has no scheme after all, as in "a/b", so it is read again from its
                    // first byte: the loop raises -1 to 0. The letters collected so far must go,
                    // because later states use the same buffer.
                    buffer.clear();
                    state = State::no_scheme;
                    p = -1;
                } else {
                    return fail("invalid scheme");
                }
                break;

            case State::no_scheme:
                // An opaque base has no segments to resolve against, so it accepts a fragment and
                // nothing else. Past this test the base is known to exist, which the relative
                // state depends on.
                if (base == nullptr || (base->opaque_path_ && c != '#')) {
                    return fail("invalid URL");
                } else if (base->opaque_path_ && c == '#') {
                    url.scheme_ = base->scheme();
                    special = url.is_special();
                    url.path_ = path_of(*base);
                    url.opaque_path_ = true;
                    url.query_ = owned(base->query());
                    url.fragment_ = std::string();
                    state = State::fragment;
                } else if (base->scheme() != "file") {
                    state = State::relative;
                    --p;
                } else {
                    state = State::file;
                    --p;
                }
                break;

            case State::special_relative_or_authority:
                if (c == '/' && at(p + 1) == '/') {
                    state = State::special_authority_ignore_slashes;
                    ++p;
                } else {
                    state = State::relative;
                    --p;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    // For "a:/b" the "/" is already consumed and p is at "b". That is fine, since
                    // the path state writes the "/" of a segment itself.
                    state = State::path;
                    --p;
                }
                break;

            case State::relative:
                // Both ways into this state have checked that there is a base.
                url.scheme_ = base->scheme();
                special = url.is_special();
                if (c == '/' || (special && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    // Starts from a copy of the base and changes what the input overrides. Against
                    // "/a/b?q", an empty input keeps path and query, "#f" keeps both as well, "?r"
                    // replaces the query, and "x" drops the query and gives "/a/x". The base's
                    // fragment is not taken over.
                    url.username_ = base->username();
                    url.password_ = base->password();
                    url.host_ = owned(base->serialized_host());
                    url.port_ = base->port_;
                    url.path_ = path_of(*base);
                    url.query_ = owned(base->query());
                    if (c == '?') {
                        url.query_ = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment_ = std::string();
                        state = State::fragment;
                    } else if (c != kEof) {
                        url.query_.reset();
                        shorten_path(url);
                        state = State::path;
                        --p;
                    }
                }
                break;

            case State::relative_slash:
                if (special && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    // A single slash keeps the authority of the base but not its path: nothing has
                    // been copied into url.path_ yet, so the path state starts from an empty one.
                    url.username_ = base->username();
                    url.password_ = base->password();
                    url.host_ = owned(base->serialized_host());
                    url.port_ = base->port_;
                    state = State::path;
                    --p;
                }
                break;

            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                if (c == '/' && at(p + 1) == '/') {
                    ++p;
                } else {
                    --p;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --p;
                }
                break;

            case State::authority: {
                // Looks at the whole authority at once, since only its last "@" separates the
                // credentials: "u@v@h" has the userinfo "u@v" and leaves p at "h".
                const std::string_view authority = input.substr(
                    std::size_t(p), scan(input.data(), std::size_t(p), std::size_t(n),
                                         special ? kSpecialAuthorityEnd : kAuthorityEnd) -
                                        std::size_t(p));
                const std::size_t at_sign = authority.rfind('@');
                if (at_sign != std::string_view::npos) {
                    set_credentials(url, authority.substr(0, at_sign));
                    if (at_sign + 1 == authority.size()) return fail("invalid host");
                    p += static_cast<std::ptrdiff_t>(at_sign) + 1;
                }
                state = State::host;
                --p;
                break;
            }

            case State::host:
            case State::hostname: {
                // A file URL has no port and treats "localhost" differently, so its setter is sent
                // to the file host state with the same byte.
                if (override_given && url.scheme_ == "file") {
                    --p;
                    state = State::file_host;
                    break;
                }
                const StopTable& stops = special ? kSpecialHostEnd : kHostEnd;
                std::size_t end = std::size_t(p);
                // A ":" inside brackets belongs to an IPv6 address. For "[::1]:80" the loop steps
                // over both inner colons, clears the flag at "]" and ends at the colon before 80.
                bool inside_brackets = false;
                for (;;) {
                    end = scan(input.data(), end, std::size_t(n), stops);
                    if (end == std::size_t(n)) break;
                    const char d = input[end];
                    if (d == '[') {
                        inside_brackets = true;
                    } else if (d == ']') {
                        inside_brackets = false;
                    } else if (d != ':' || !inside_brackets) {
                        break;
                    }
                    ++end;
                }
                const std::string_view host_text = input.substr(std::size_t(p), end - p);
                p = static_cast<std::ptrdiff_t>(end);
                if (at(p) == ':') {
                    if (host_text.empty()) return fail("invalid host");
                    // The hostname setter takes no port, so "b:80" is refused before the host is
                    // touched, whereas the host setter goes on to the port state.
                    if (state_override == State::hostname) return fail("invalid host");
                    auto host = parse_host(host_text, !special);
                    if (!host) return std::unexpected(host.error());
                    url.host_ = std::move(*host);
                    state = State::port;
                } else {
                    // Leaves the byte that ended the host, or kEof, for path_start.
                    --p;
                    if (special && host_text.empty()) return fail("invalid host");
                    // A setter may not empty the host while credentials or a port exist, the
                    // counterpart of cannot_have_credentials_or_port, which refuses those on an
                    // empty host.
                    if (override_given && host_text.empty() &&
                        (includes_credentials(url) || url.port_)) {
                        return fail("invalid host");
                    }
                    auto host = parse_host(host_text, !special);
                    if (!host) return std::unexpected(host.error());
                    url.host_ = std::move(*host);
                    state = State::path_start;
                    // A host setter is done here; the path and what follows keep their old values.
                    if (override_given) return {};
                }
                break;
            }

            case State::port:
                if (is_ascii_digit(c)) {
                    // Digits are only gathered here; their value is worked out when the port ends.
                    // With a setter any other byte ends it, so "80abc" sets 80.
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\') || override_given) {
                    if (!buffer.empty()) {
                        std::uint32_t value = 0;
                        // Testing after each digit keeps the sum from overflowing however long the
                        // text is: "99999999" stops at the fifth digit with 99999. Leading zeros
                        // are harmless, "00080" being 80.
                        for (char d : buffer) {
                            value = value * 10 + std::uint32_t(d - '0');
                            if (value > 65535) return fail("invalid port");
                        }
                        const auto port = static_cast<std::uint16_t>(value);
                        if (port == default_port(url.scheme_)) {
                            url.port_.reset();
                        } else {
                            url.port_ = port;
                        }
                        buffer.clear();
                        if (override_given) return {};
                    }
                    if (override_given) return fail("invalid port");
                    state = State::path_start;
                    --p;
                } else {
                    return fail("invalid port");
                }
                break;

            case State::file:
                url.scheme_ = "file";
                special = true;
                url.host_ = std::string();
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base != nullptr && base->scheme() == "file") {
                    url.host_ = owned(base->serialized_host());
                    url.path_ = path_of(*base);
                    url.query_ = owned(base->query());
                    if (c == '?') {
                        url.query_ = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment_ = std::string();
                        state = State::fragment;
                    } else if (c != kEof) {
                        url.query_.reset();
                        if (!starts_with_windows_drive_letter(input.substr(std::size_t(p)))) {
                            shorten_path(url);
                        } else {
                            url.path_.clear();
                        }
                        state = State::path;
                        --p;
                    }
                } else {
                    state = State::path;
                    --p;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base != nullptr && base->scheme() == "file") {
                        url.host_ = owned(base->serialized_host());
                        const std::string_view base_first = first_segment(path_of(*base));
                        if (!starts_with_windows_drive_letter(input.substr(std::size_t(p))) &&
                            is_normalized_windows_drive_letter(base_first)) {
                            url.path_ += '/';
                            url.path_ += base_first;
                        }
                    }
                    state = State::path;
                    --p;
                }
                break;

            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (!override_given && is_windows_drive_letter(buffer)) {
                        // The drive letter becomes the first segment.
                        segment = url.path_.size();
                        // Written as if the path state had begun this segment. Together with
                        // `segment`, this lets that state finish it at the delimiter given back by
                        // "--p", where "C|" also becomes "C:".
                        url.path_ += '/';
                        url.path_ += buffer;
                        buffer.clear();
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host_ = std::string();
                        if (override_given) return {};
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) return std::unexpected(host.error());
                        if (*host == "localhost") host->clear();
                        url.host_ = std::move(*host);
                        if (override_given) return {};
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::path_start:
                if (special) {
                    state = State::path;
                    // The path state writes a "/" when it opens a segment, so one in the input is
                    // consumed here; any other byte is given back.
                    if (c != '/' && c != '\\') --p;
                } else if (!override_given && c == '?') {
                    url.query_ = std::string();
                    state = State::query;
                } else if (!override_given && c == '#') {
                    url.fragment_ = std::string();
                    state = State::fragment;
                } else if (c != kEof) {
                    state = State::path;
                    if (c != '/') --p;
                } else if (override_given && !url.host_) {
                    // Reached by setting an empty pathname on a URL without a host, which leaves
                    // "/" instead of an empty path.
                    url.path_ += '/';
                }
                break;

            case State::path: {
                if (segment == std::string::npos) {
                    // Room for the rest of the input and this "/": a long path then
                    // lands in one allocation instead of a doubling series.
                    if (url.path_.empty() && n - p > 256) url.path_.reserve(std::size_t(n - p) + 1);
                    // Remembers where the segment starts, so that it can be examined and taken
                    // back once its end is known.
                    segment = url.path_.size();
                    url.path_ += '/';
                }
                const bool slash = c == '/' || (special && c == '\\');
                // For the pathname setter "?" and "#" are ordinary bytes to escape: "a?b" becomes
                // "/a%3Fb".
                if (c == kEof || slash || (!override_given && (c == '?' || c == '#'))) {
                    // "." and ".." (also escaped as "%2e") pass the path encode set
                    // unchanged, so the written segment is the input segment.
                    const std::string_view written =
                        std::string_view(url.path_).substr(segment + 1);
                    // For "/a/b/../c" the path is "/a/b/.." at this point; the resize leaves
                    // "/a/b", shortening leaves "/a", and "/c" follows. When no slash comes after
                    // the dots, an empty last segment is added, so "/a/.." ends as "/".
                    if (is_double_dot(written)) {
                        url.path_.resize(segment);
                        shorten_path(url);
                        if (!slash) url.path_ += '/';
                    } else if (is_single_dot(written)) {
                        url.path_.resize(segment);
                        if (!slash) url.path_ += '/';
                    } else if (segment == 0 && url.scheme_ == "file" &&
                               is_windows_drive_letter(written)) {
                        // The path is "/C|" here, so index 2 is the bar. Requiring segment 0
                        // limits this to the first segment.
                        url.path_[2] = ':';
                    }
                    // Makes the next turn open a new segment. After a trailing slash that turn
                    // sees kEof and closes an empty one, which is what keeps the final "/" of
                    // "/a/".
                    segment = std::string::npos;
                    if (c == '?' && !override_given) {
                        url.query_ = std::string();
                        state = State::query;
                    } else if (c == '#' && !override_given) {
                        url.fragment_ = std::string();
                        state = State::fragment;
                    }
                } else {
                    const std::ptrdiff_t end =
                        plain_run(p, special ? kPathSpecialStops : kPathStops);
                    // An empty run means that c itself is a stop. The delimiters were dealt with
                    // above, so it can only be a byte to escape.
                    if (end > p) {
                        url.path_.append(input.substr(std::size_t(p), std::size_t(end - p)));
                        p = end - 1;
                    } else {
                        append_encoded(url.path_, c, EncodeSet::path);
                    }
                }
                break;
            }

            case State::opaque_path:
                if (c == '?') {
                    url.query_ = std::string();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment_ = std::string();
                    state = State::fragment;
                } else if (c == ' ') {
                    // A space right before the query or fragment would be lost if either
                    // were later removed, so it is escaped there.
                    const int next = at(p + 1);
                    // Only the last of several spaces is affected: "a:b  ?q" gets the path "b
                    // %20".
                    if (next == '?' || next == '#') {
                        url.path_ += "%20";
                    } else {
                        url.path_ += ' ';
                    }
                } else if (c != kEof) {
                    const std::ptrdiff_t end = plain_run(p, kOpaquePathStops);
                    if (end > p) {
                        url.path_.append(input.substr(std::size_t(p), std::size_t(end - p)));
                        p = end - 1;
                    } else {
                        append_encoded(url.path_, c, EncodeSet::c0_control);
                    }
                }
                break;

            case State::query:
                // For the search setter "#" does not end the query but is escaped as "%23".
                if ((!override_given && c == '#') || c == kEof) {
                    if (c == '#') {
                        url.fragment_ = std::string();
                        state = State::fragment;
                    }
                } else {
                    const EncodeSet set = special ? EncodeSet::special_query : EncodeSet::query;
                    const std::ptrdiff_t end =
                        plain_run(p, special ? kSpecialQueryStops : kQueryStops);
                    if (end > p) {
                        // The optional must hold a string by now; the places that switch to this
                        // state assign an empty one first, and set_search does so in its prepare
                        // step.
                        url.query_->append(input.substr(std::size_t(p), std::size_t(end - p)));
                        p = end - 1;
                    } else {
                        append_encoded(*url.query_, c, set);
                    }
                }
                break;

            case State::fragment:
                // Nothing ends a fragment but the end of the input, so a second "#" is copied as
                // it stands.
                if (c != kEof) {
                    const std::ptrdiff_t end = plain_run(p, kFragmentStops);
                    if (end > p) {
                        url.fragment_->append(input.substr(std::size_t(p), std::size_t(end - p)));
                        p = end - 1;
                    } else {
                        append_encoded(*url.fragment_, c, EncodeSet::fragment);
                    }
                }
                break;
        }
        if (p >= n) break;
    }
    return {};
}

// "http", "https", "ws", "wss" or "ftp" followed by "://", then an authority and a
// path without backslashes or dot segments, all in well-formed UTF-8. Such an
// input takes the same steps through the state machine whatever the base, so the
// result is built here straight from its components.
bool UrlParser::parse_common(std::string_view input, Url& url) {
    // Five bytes hold the longest accepted scheme, "https". With a longer name the loop stops
    // after five letters and the "://" test then fails.
    char name[5];
    std::size_t colon = 0;
    while (colon < input.size() && colon < 5 && is_ascii_alpha(input[colon])) {
        name[colon] = to_lower(input[colon]);
        ++colon;
    }
    if (input.size() < colon + 3 || input.substr(colon, 3) != "://") return false;
    const std::string_view scheme(name, colon);
    const auto port_default = default_port(scheme);
    if (!port_default) return false;  // not one of the five
    std::string_view rest = input.substr(colon + 3);
    // Surplus slashes and an empty remainder are left to the state machine, which skips the former
    // and reports the latter.
    if (rest.empty() || rest[0] == '/' || rest[0] == '\\') return false;
    if (needs_cleanup(rest)) {
        // Well-formed UTF-8 needs nothing the components do not do anyway: the host
        // goes through IDNA, every other component escapes bytes above 0x7F.
        if (scan(rest.data(), 0, rest.size(), kTabOrNewline) != rest.size()) return false;
        std::string repaired;
        if (repair_utf8(rest, repaired)) return false;
    }

    std::size_t authority_end = 0;
    std::size_t at_sign = std::string_view::npos;
    // Each "@" is noted and passed over, so at_sign ends as the last one; the loop stops at the
    // first byte that ends the authority.
    for (;; ++authority_end) {
        authority_end = scan(rest.data(), authority_end, rest.size(), kSpecialAuthorityEndOrAt);
        if (authority_end == rest.size() || rest[authority_end] != '@') break;
        at_sign = authority_end;
    }
    std::string_view authority = rest.substr(0, authority_end);
    const std::string_view userinfo =
        at_sign == std::string_view::npos ? std::string_view() : authority.substr(0, at_sign);
    if (at_sign != std::string_view::npos) authority.remove_prefix(at_sign + 1);
    if (authority.empty()) return false;
    std::size_t host_end = 0;
    if (authority[0] == '[') {
        host_end = authority.find(']');
        if (host_end == std::string_view::npos) return false;
        ++host_end;
        // After "]" only a port or the end is handled here; other text goes to the state machine.
        if (host_end < authority.size() && authority[host_end] != ':') return false;
    } else {
        // A bracket here would change where the state machine ends the host, but
        // both are forbidden in a domain: the host check below refuses it either way.
        host_end = std::min(authority.find(':'), authority.size());
    }
    std::optional<std::uint16_t> port;
    if (host_end < authority.size()) {
        const std::string_view digits = authority.substr(host_end + 1);
        // Five digits reach at most 99999, which fits the sum. Longer text such as "000080" may
        // still be a valid port, so the state machine decides on it.
        if (digits.empty() || digits.size() > 5) return false;
        std::uint32_t value = 0;
        for (char d : digits) {
            if (!is_ascii_digit(d)) return false;
            value = value * 10 + std::uint32_t(d - '0');
        }
        if (value > 65535) return false;
        if (value != port_default) port = static_cast<std::uint16_t>(value);
    }
    rest.remove_prefix(authority_end);
    std::size_t path_end = 0;
    bool plain = true;  // nothing to escape
    bool dots = false;  // a segment may be "." or ".." (also spelt with "%2e")
    for (;; ++path_end) {
        path_end = scan(rest.data(), path_end, rest.size(), kCommonPathStops);
        if (path_end == rest.size()) break;
        const char b = rest[path_end];
        if (b == '?' || b == '#') break;
        if (b == '\\') return false;
        // A dot matters only at the start of a segment: "/a.b" leaves the flag alone. "/.x" sets
        // it without need, which costs a walk over the segments but does not change the result.
        if (b == '.') {
            dots = dots || (path_end > 0 && rest[path_end - 1] == '/');
        } else if (b == '%') {
            dots = dots || (path_end + 2 < rest.size() && rest[path_end + 1] == '2' &&
                            (rest[path_end + 2] == 'e' || rest[path_end + 2] == 'E'));
        } else {
            plain = false;
        }
    }
    const std::string_view path = rest.substr(0, path_end);

    // From here on the URL's own buffer is written, so a later false leaves it half built;
    // Url::parse then has assign overwrite it.
    std::string& out = url.href_;
    out.clear();
    // Room for the input and what may grow: an empty path's "/", a few escapes.
    out.reserve(input.size() + 16);
    out.append(scheme);
    url.scheme_end_ = out.size();
    out += "://";
    url.username_begin_ = out.size();
    if (at_sign != std::string_view::npos) {
        const std::size_t colon = userinfo.find(':');
        percent_encode_append(out, userinfo.substr(0, colon), EncodeSet::userinfo);
        url.username_end_ = out.size();
        if (colon != std::string_view::npos) {
            out += ':';
            percent_encode_append(out, userinfo.substr(colon + 1), EncodeSet::userinfo);
            // An empty password is not written, nor its ":".
            if (out.size() == url.username_end_ + 1) out.pop_back();
        }
        // With a password the range begins after the ":". Without one the buffer ends at the
        // username, and the minimum turns the range into an empty one at that point instead of one
        // past the end.
        url.password_begin_ = std::min(url.username_end_ + 1, out.size());
        url.password_end_ = out.size();
        if (out.size() > url.username_begin_) out += '@';
    } else {
        url.username_end_ = url.password_begin_ = url.password_end_ = out.size();
    }
    url.host_begin_ = out.size();
    // A refused host is not reported from here: the state machine parses the input again and
    // supplies the error.
    if (!append_host(out, authority.substr(0, host_end), false)) return false;
    url.host_end_ = out.size();
    url.has_host_ = true;
    url.port_ = port;
    if (port) {
        out += ':';
        append_number(out, *port);
    }
    url.path_begin_ = out.size();
    if (path.empty()) {
        out += '/';
    } else if (dots) {
        append_path_segments(out, url.path_begin_, path, plain);
    } else if (plain) {
        out.append(path);
    } else {
        percent_encode_append(out, path, EncodeSet::path);
    }
    url.path_end_ = out.size();
    rest.remove_prefix(path_end);
    if (!rest.empty() && rest[0] == '?') {
        // "#" ends the query even if another "?" comes first. For "?a=1#f" the end is 4, so the
        // three bytes "a=1" are encoded.
        const std::size_t query_end = std::min(rest.find('#'), rest.size());
        out += '?';
        percent_encode_append(out, rest.substr(1, query_end - 1), EncodeSet::special_query);
        url.has_query_ = true;
        rest.remove_prefix(query_end);
    }
    url.query_end_ = out.size();
    if (!rest.empty()) {
        out += '#';
        percent_encode_append(out, rest.substr(1), EncodeSet::fragment);
        url.has_fragment_ = true;
    }
    return true;
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
    // The cast keeps bytes above 0x7F from being negative where char is signed; they would
    // otherwise be trimmed as control characters.
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    Result<Url> url(std::in_place);
    // The base is not consulted, since input of this shape brings its own scheme and host.
    if (UrlParser::parse_common(input, *url)) return url;
    UrlRecord record;
    auto result = UrlParser::run(input, base, record, std::nullopt);
    if (!result) return std::unexpected(std::move(result.error()));
    UrlParser::assign(*url, record);
    return url;
}

// The base has to parse even when the input is absolute and would not need it. The parsed base is
// a local, which is enough because the result holds its own copies.
Result<Url> Url::parse(std::string_view input, std::string_view base) {
    auto base_url = parse(base);
    if (!base_url) return fail("invalid base URL");
    return parse(input, &*base_url);
}

bool Url::is_special() const { return is_special_scheme(scheme()); }

std::string Url::href() const { return href_; }

std::string Url::origin() const {
    const std::string_view scheme = this->scheme();
    if (scheme == "blob") {
        auto inner = Url::parse(UrlParser::path_of(*this));
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
            return inner->origin();
        }
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
        scheme == "ftp") {
        // "scheme://host:port", with the port as the serialisation has it.
        std::string out(scheme);
        out += "://";
        out += view(host_begin_, path_begin_);
        return out;
    }
    return "null";
}

// One more than the scheme, to include the ":".
std::string Url::protocol() const { return std::string(view(0, scheme_end_ + 1)); }
std::string Url::username() const { return std::string(view(username_begin_, username_end_)); }
std::string Url::password() const { return std::string(view(password_begin_, password_end_)); }

std::string Url::host() const {
    // Needed because the range up to the path is not empty for a URL written with "/." and no
    // host. With a host it covers the ":port" too.
    if (!has_host_) return {};
    return std::string(view(host_begin_, path_begin_));
}

std::string Url::hostname() const { return std::string(view(host_begin_, host_end_)); }
std::string Url::port() const {
    std::string out;
    if (port_) append_number(out, *port_);
    return out;
}
std::string Url::pathname() const { return std::string(UrlParser::path_of(*this)); }

std::string Url::search() const {
    // A distance of 1 is a lone "?", for which the result is empty although href() still shows it.
    if (query_end_ <= path_end_ + 1) return {};  // no query, or an empty one
    return std::string(view(path_end_, query_end_));
}

std::string Url::hash() const {
    if (href_.size() <= query_end_ + 1) return {};
    return std::string(view(query_end_, href_.size()));
}

bool Url::set_href(std::string_view value) {
    // Parsed into a separate object, so a failure leaves this URL as it was.
    auto parsed = parse(value);
    if (!parsed) return false;
    *this = std::move(*parsed);
    return true;
}

bool Url::set_protocol(std::string_view value) {
    std::string input(value);
    input += ':';
    return UrlParser::apply(*this, input, UrlParser::State::scheme_start);
}

bool Url::set_username(std::string_view value) {
    if (UrlParser::cannot_have_credentials_or_port(*this)) return false;
    UrlRecord record = UrlParser::record_of(*this);
    // Replaces the old name; an empty value removes it. A ":" in the value is escaped and so
    // cannot start a password.
    record.username_ = percent_encode(value, EncodeSet::userinfo);
    UrlParser::assign(*this, record);
    return true;
}

bool Url::set_password(std::string_view value) {
    if (UrlParser::cannot_have_credentials_or_port(*this)) return false;
    UrlRecord record = UrlParser::record_of(*this);
    record.password_ = percent_encode(value, EncodeSet::userinfo);
    UrlParser::assign(*this, record);
    return true;
}

bool Url::set_host(std::string_view value) {
    if (opaque_path_) return false;
    return UrlParser::apply(*this, value, UrlParser::State::host);
}

bool Url::set_hostname(std::string_view value) {
    if (opaque_path_) return false;
    return UrlParser::apply(*this, value, UrlParser::State::hostname);
}

bool Url::set_port(std::string_view value) {
    if (UrlParser::cannot_have_credentials_or_port(*this)) return false;
    // Removing the port is done here because the port state treats text without digits as a
    // failure.
    if (value.empty()) {
        UrlRecord record = UrlParser::record_of(*this);
        record.port_.reset();
        UrlParser::assign(*this, record);
        return true;
    }
    return UrlParser::apply(*this, value, UrlParser::State::port);
}

bool Url::set_pathname(std::string_view value) {
    if (opaque_path_) return false;
    // Emptied first because the path state appends to what is there.
    return UrlParser::apply(*this, value, UrlParser::State::path_start,
                            [](UrlRecord& record) { record.path_.clear(); });
}

void Url::set_search(std::string_view value) {
    if (value.empty()) {
        set_query_raw(std::nullopt);
        return;
    }
    if (value.front() == '?') value.remove_prefix(1);
    (void)UrlParser::apply(*this, value, UrlParser::State::query,
                           [](UrlRecord& record) { record.query_ = std::string(); });
}

void Url::set_hash(std::string_view value) {
    // Works as in set_search: an empty value removes the fragment and its "#", whereas "#" alone
    // keeps an empty one.
    if (value.empty()) {
        UrlRecord record = UrlParser::record_of(*this);
        record.fragment_.reset();
        UrlParser::assign(*this, record);
        return;
    }
    if (value.front() == '#') value.remove_prefix(1);
    (void)UrlParser::apply(*this, value, UrlParser::State::fragment,
                           [](UrlRecord& record) { record.fragment_ = std::string(); });
}

// Stores the text as given, without escaping, so the caller has to pass an encoded query; a "#" in
// it would end up in href() unescaped. nullopt removes the query.
void Url::set_query_raw(std::optional<std::string_view> query) {
    UrlRecord record = UrlParser::record_of(*this);
    record.query_ = owned(query);
    UrlParser::assign(*this, record);
}

// Returns a copy that outlives the URL, with nullopt for no host and an empty string for an empty
// one.
std::optional<std::string> host_of(const Url& url) { return owned(url.serialized_host()); }

}  // namespace zv::url
