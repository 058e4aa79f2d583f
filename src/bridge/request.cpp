#include "bridge/request.hpp"

#include <charconv>
#include <exception>

#include "url/url.hpp"

namespace zv::bridge {

namespace {

// Changes ASCII letters only and ignores the locale, so bytes from 0x80 up compare as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Used for header names and media types. The length test comes first so that one index is valid in
// both views.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Removes only spaces and tabs, the optional whitespace of HTTP headers. The result still points
// into the caller's text and lives no longer than it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A header value the page can have meant as text: visible ASCII, space and tab.
bool is_text_value(std::string_view value) {
    // Bytes from 0x80 up fail the upper bound, so UTF-8 beyond ASCII is refused along with CR, LF
    // and NUL. An empty value passes.
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

// The value of header `name`, viewed where it lies in `headers`.
Result<std::string_view> text_header(const Headers& headers, std::string_view name) {
    // An absent header and one with unusable bytes give different errors; an empty header counts
    // as present.
    auto value = find_header(headers, name);
    if (!value) return fail("missing " + std::string(name) + " header");
    if (!is_text_value(*value)) return fail(std::string(name) + " header value must be a string");
    return *value;
}

// Decimal digits only, with no sign or spaces. Ten characters fit the largest id, 4294967295;
// 4294967296 also has ten but makes from_chars report a range error. The end check refuses
// trailing text such as "12x".
std::optional<std::uint32_t> parse_id(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// from_chars does not skip blanks, so the value is trimmed first: " 42 " gives 42. A missing or
// non-text header keeps the error of text_header.
Result<std::uint32_t> id_header(const Headers& headers, std::string_view name) {
    auto text = text_header(headers, name);
    if (!text) return std::unexpected(text.error());
    auto id = parse_id(trim(*text));
    if (!id) return fail(std::string(name) + " header value must be a number");
    return *id;
}

// Gives 0 to 15, or -1 for anything that is not a hex digit, which percent_decode tests for.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in one pass, so "%2541" becomes "%41" and not "A". A plus sign stays a plus sign, unlike
// in form data.
Result<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%41" has size 3 and passes at index 0, while "%4"
        // has size 2 and is refused.
        if (i + 2 >= text.size()) return fail("invalid command key encoding");
        const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return fail("invalid command key encoding");
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own increment then steps past the percent sign.
        i += 2;
    }
    return out;
}

// Every call of a page carries the same Origin: the last valid one is kept
// (per thread), so it is parsed once rather than on every call.
bool is_valid_url(std::string_view text) {
    thread_local std::string last_valid;
    // An empty last_valid means nothing has been kept yet, so empty text must go to the parser
    // instead of matching it. Only a successful parse replaces the kept text.
    if (!last_valid.empty() && text == last_valid) return true;
    if (!url::Url::parse(text)) return false;
    last_valid.assign(text);
    return true;
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// `also_expose` names one more header the page's script may read.
platform::PageResponse with_cors(platform::PageResponse response,
                                 std::string_view also_expose = {}) {
    // A script reading a cross-origin response sees only a few standard headers unless others are
    // named here, so the status header has to be listed for the page to tell "ok" from "error".
    // The function appends without looking for earlier entries, so call it once, as the last step.
    std::string exposed(kResponseStatusHeader);
    if (!also_expose.empty()) exposed += ", " + std::string(also_expose);
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    response.headers.emplace_back("Access-Control-Expose-Headers", std::move(exposed));
    return response;
}

// The parser stores whole numbers without a minus sign as unsigned, so -1 and 1.0 are refused
// here. The value is compared at 64 bits before narrowing; otherwise 4294967296 would turn into id
// 0.
Result<std::uint32_t> id_field(const nlohmann::json& message, const char* name) {
    auto it = message.find(name);
    if (it == message.end()) return fail(std::string("missing ") + name + " id");
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull)
        return fail(std::string(name) + " id must be an unsigned 32-bit number");
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

using Json = nlohmann::json;

// Builds the value as the DOM parser does, but refuses to open a container
// past the nesting bound, which ends the parse at once. The parser itself keeps
// its own state on the heap, so no input reaches deep into the stack.
class BoundedBuilder {
  public:
    // The false turns off exceptions in the DOM builder, so errors come back as return values. The
    // builder writes straight into `out`, which must outlive this object.
    BoundedBuilder(Json& out, std::size_t max_depth) : dom_(out, false), max_depth_(max_depth) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) {
        return dom_.number_float(v, s);
    }
    bool string(Json::string_t& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    bool key(Json::string_t& v) { return dom_.key(v); }
    // open() runs first, and && stops there when it refuses, so no container past the bound is
    // ever created.
    bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
    bool end_object() { return close() && dom_.end_object(); }
    bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
    bool end_array() { return close() && dom_.end_array(); }
    // Records the failure without passing it on to dom_; returning false ends the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        malformed = true;
        return false;
    }

    // When a handler returns false the parser stops without calling parse_error, so these two
    // flags keep "too deep" and "malformed" apart.
    bool too_deep = false;
    bool malformed = false;

  private:
    bool open() {
        // The outermost container is depth 1. With a bound of 128 the 128th nested container still
        // opens and the 129th is refused; plain values do not count.
        if (++depth_ <= max_depth_) return true;
        too_deep = true;
        return false;
    }
    bool close() {
        --depth_;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::size_t max_depth_;
    // Containers open at this moment, not the deepest level reached: siblings reuse the same depth
    // because close() counts back down.
    std::size_t depth_ = 0;
};

}  // namespace

std::expected<nlohmann::json, ReadError> parse_bounded_json(std::string_view text,
                                                            std::string_view what,
                                                            std::size_t extra_levels) {
    const auto refuse = [&](std::string reason, bool over_limit) {
        ReadError e;
        e.message = std::string(what) + " " + reason;
        e.over_limit = over_limit;
        return std::unexpected(std::move(e));
    };
    // An envelope adds a few dozen bytes per level at most.
    if (text.size() > kMaxJsonBytes + extra_levels * kMaxEnvelopeBytes)
        return refuse("is larger than " + std::to_string(kMaxJsonBytes) + " bytes", true);
    // JSON has no place for a NUL byte (inside a string it is escaped), and
    // the parser would take one for the end of the text and ignore the rest.
    if (text.find('\0') != std::string_view::npos) return refuse("is not valid JSON", false);
    Json out;
    BoundedBuilder builder(out, kMaxJsonNesting + extra_levels);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception&) {
        // Only allocation can throw here; the partial value is dropped either way.
        return refuse("could not be read", true);
    }
    if (builder.too_deep)
        return refuse("is nested deeper than " + std::to_string(kMaxJsonNesting) + " levels", true);
    if (!ok || builder.malformed) return refuse("is not valid JSON", false);
    return out;
}

// Missing or null headers give an empty list, and one bad entry refuses the whole set. The object
// form holds each name once, while the list form keeps the page's order and repeated names.
Result<Headers> read_option_headers(const nlohmann::json& options) {
    Headers out;
    if (!options.is_object()) return out;
    auto it = options.find("headers");
    if (it == options.end() || it->is_null()) return out;
    if (it->is_object()) {
        for (const auto& [name, value] : it->items()) {
            if (!value.is_string()) return fail("options.headers values must be strings");
            out.emplace_back(name, value.get<std::string>());
        }
        return out;
    }
    if (it->is_array()) {
        for (const auto& pair : *it) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_string())
                return fail("options.headers entries must be [name, value] strings");
            out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
        return out;
    }
    return fail("options.headers must be an object or a list of pairs");
}

// The first match wins when a name is repeated. The returned view points into `headers`, so it
// must not be used after they are changed or moved; an empty value is returned as an empty view,
// distinct from nullopt.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return std::string_view(v);
    return std::nullopt;
}

std::optional<platform::PageResponse> answer_before_reading(const platform::PageRequest& request) {
    // Method names are compared exactly, so "post" in lower case ends at the 405 below.
    if (request.method == "POST") return std::nullopt;
    if (request.method == "OPTIONS") {
        // The preflight of a cross-origin POST with our custom headers.
        platform::PageResponse r;
        r.status = 200;
        r.headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
        r.headers.emplace_back("Access-Control-Allow-Headers", "*");
        // The answer never changes, so an engine may keep it as long as it
        // allows (WebKit ten minutes, Chromium two hours). Without this an
        // engine that preflights these calls (WebKitGTK sends none to a
        // registered scheme) keeps it five seconds, and a page's call after a
        // pause waits for a second round trip first.
        r.headers.emplace_back("Access-Control-Max-Age", "86400");
        return with_cors(std::move(r));
    }
    platform::PageResponse r;
    r.status = 405;
    r.headers.emplace_back("Content-Type", "text/plain");
    r.body = bytes_of("only POST and OPTIONS are allowed");
    return with_cors(std::move(r));
}

Result<std::string> command_key_from_uri(std::string_view uri) {
    const auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) return fail("invalid command address");
    const auto path_start = uri.find('/', scheme_end + 3);
    if (path_start == std::string_view::npos) return fail("missing command in address");
    std::string_view encoded = uri.substr(path_start + 1);
    // The cut comes before decoding, so an encoded "%3F" or "%23" remains part of the key and does
    // not end it.
    if (auto q = encoded.find_first_of("?#"); q != std::string_view::npos)
        encoded = encoded.substr(0, q);
    if (encoded.empty()) return fail("missing command in address");
    return percent_decode(encoded);
}

// Takes the request by value so that a large body and the headers can be moved into the result.
// The checks run in a fixed order, from origin and key through ids and command to the body, and
// the first failure decides the error text.
Result<InvokeRequest> read_endpoint_request(platform::PageRequest request) {
    InvokeRequest out;
    // The views taken below (origin, key, token, content type) all point into these headers, so
    // they must stay in place until the last use.
    const Headers& h = request.headers;

    auto origin = text_header(h, "Origin");
    if (!origin) return std::unexpected(origin.error());
    if (!is_valid_url(*origin)) return fail("Origin header is not a valid URL");
    out.origin_url = *origin;

    auto key = text_header(h, kInvokeKeyHeader);
    if (!key) return std::unexpected(key.error());
    out.invoke_key = *key;

    auto callback = id_header(h, kCallbackHeader);
    if (!callback) return std::unexpected(callback.error());
    out.callback = *callback;
    auto error = id_header(h, kErrorHeader);
    if (!error) return std::unexpected(error.error());
    out.error = *error;

    // Anything but the page scripts' own form of token leaves the answer in
    // the response.
    if (auto token = find_header(h, kBulkHeader); token && platform::is_bulk_token(*token))
        out.bulk_token = *token;

    auto command = command_key_from_uri(request.uri);
    if (!command) return std::unexpected(command.error());
    out.command_key = std::move(*command);

    auto content_type = text_header(h, "Content-Type");
    if (!content_type) return std::unexpected(content_type.error());
    // Drops parameters: "application/json; charset=utf-8" leaves "application/json". Without a
    // semicolon find gives npos and substr keeps the whole value.
    const std::string_view media = trim(content_type->substr(0, content_type->find(';')));
    if (iequals(media, "application/json")) {
        const auto& body = request.body;
        if (request.body_over_limit || body.size() > kMaxJsonBytes)
            return fail("request body is larger than " + std::to_string(kMaxJsonBytes) + " bytes");
        // Empty text is not valid JSON, so a call without a body skips the parser and keeps the
        // payload it was constructed with.
        if (!body.empty()) {
            auto parsed = parse_bounded_json(
                std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                "request body");
            if (!parsed) return fail(std::move(parsed.error().message));
            out.payload.json = std::move(*parsed);
        }
    } else if (iequals(media, "application/octet-stream")) {
        if (request.body_over_limit || request.body.size() > kMaxRawBytes)
            return fail("request body is larger than " + std::to_string(kMaxRawBytes) + " bytes");
        out.payload.raw = std::move(request.body);
    } else {
        return fail("content type " + std::string(*content_type) + " is not implemented");
    }
    // Moved last, once nothing reads through `h` or the views into it any more.
    out.headers = std::move(request.headers);
    return out;
}

// Reads the whole text as one tree, then moves strings and payload out of it member by member. The
// tree is local and dropped at the end, so the emptied members do no harm.
std::expected<InvokeRequest, ReadError> read_posted_message_tree(std::string_view page_url,
                                                                 std::string_view text) {
    // Leaves over_limit false. Only the error of parse_bounded_json, returned unchanged below, can
    // carry that flag.
    const auto refuse = [](Error e) {
        ReadError r;
        r.message = std::move(e.message);
        return std::unexpected(std::move(r));
    };
    // The message wraps the arguments one level deep.
    auto parsed = parse_bounded_json(text, "message", 1);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    nlohmann::json& message = *parsed;
    if (!message.is_object()) return refuse({"message must be a JSON object"});

    InvokeRequest out;
    // The origin comes from the caller and not from the text, so a message cannot name its own.
    out.origin_url = std::string(page_url);

    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
        return refuse({"message has no command name"});
    out.command_key = std::move(cmd->get_ref<std::string&>());

    auto callback = id_field(message, "callback");
    if (!callback) return refuse(callback.error());
    out.callback = *callback;
    auto error = id_field(message, "error");
    if (!error) return refuse(error.error());
    out.error = *error;

    auto key = message.find(kInvokeKeyField);
    if (key == message.end()) return refuse({"missing invoke key"});
    if (!key->is_string()) return refuse({"invoke key must be a string"});
    out.invoke_key = std::move(key->get_ref<std::string&>());

    // Optional: without the member view_token stays empty, but a value of another type refuses the
    // message.
    if (auto token = message.find("viewToken"); token != message.end()) {
        if (!token->is_string()) return refuse({"view token must be a string"});
        out.view_token = std::move(token->get_ref<std::string&>());
    }

    auto options = message.find("options");
    auto headers =
        options == message.end() ? Result<Headers>(Headers{}) : read_option_headers(*options);
    if (!headers) return refuse(headers.error());
    out.headers = std::move(*headers);

    auto payload = message.find("payload");
    auto kind = message.find("payloadKind");
    // Only the exact text "bytes" selects the raw form; any other payloadKind leaves the payload
    // to be read as plain JSON.
    const bool raw = kind != message.end() && kind->is_string() && *kind == "bytes";
    if (raw) {
        std::vector<std::uint8_t> bytes;
        if (payload == message.end() || !payload->is_array())
            return refuse({"raw payload must be a list of bytes"});
        // One list element becomes one byte, so the length can be held to the raw limit before
        // memory is reserved.
        if (payload->size() > kMaxRawBytes)
            return refuse(
                {"raw payload is larger than " + std::to_string(kMaxRawBytes) + " bytes"});
        bytes.reserve(payload->size());
        // Each element must be a whole number from 0 to 255; 256, -1 or 1.5 refuses the message
        // instead of being cut down to a byte.
        for (const auto& b : *payload) {
            if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
                return refuse({"raw payload must be a list of bytes"});
            bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
        }
        out.payload.raw = std::move(bytes);
    } else if (payload != message.end()) {
        // Moved, never copied: a copy of a page-made tree would recurse with it.
        out.payload.json = std::move(*payload);
    }
    return out;
}

// A failed command still answers with HTTP 200: the page learns the outcome from the status
// header, and the error text is the body. The 400 of endpoint_read_failure is kept for requests
// that could not be read.
platform::PageResponse endpoint_answer(Result<Answer> answer) {
    platform::PageResponse r;
    r.status = 200;
    r.headers.reserve(4);  // with the two with_cors adds
    if (!answer) {
        r.headers.emplace_back(std::string(kResponseStatusHeader), "error");
        r.headers.emplace_back("Content-Type", "text/plain");
        r.body = bytes_of(answer.error().message);
        return with_cors(std::move(r));
    }
    r.headers.emplace_back(std::string(kResponseStatusHeader), "ok");
    switch (answer->kind) {
        case Answer::Kind::Json:
            r.headers.emplace_back("Content-Type", "application/json");
            r.body = bytes_of(answer->text);
            break;
        case Answer::Kind::Text:
            r.headers.emplace_back("Content-Type", "text/plain");
            r.body = bytes_of(answer->text);
            break;
        case Answer::Kind::Bytes:
            r.headers.emplace_back("Content-Type", "application/octet-stream");
            r.body = std::move(answer->bytes);  // a body chunk can be megabytes
            break;
    }
    return with_cors(std::move(r));
}

// Both ends are included: 65536 bytes go beside the request, 65535 stay in the response. Errors,
// JSON and text never do. Whether the call named a token is not checked here, so the caller must
// do that.
bool goes_beside(const Result<Answer>& answer) {
    return answer && answer->kind == Answer::Kind::Bytes && answer->bytes.size() >= kMinBulkBytes &&
           answer->bytes.size() <= kMaxBulkBytes;
}

// The body stays empty and the token is sent back in its header, which is exposed so the page's
// script can match this reply to the bytes delivered separately.
platform::PageResponse endpoint_bulk_answer(std::string_view token) {
    platform::PageResponse r;
    r.status = 200;
    r.headers.reserve(5);  // with the two with_cors adds
    r.headers.emplace_back(std::string(kResponseStatusHeader), "ok");
    r.headers.emplace_back(std::string(kBulkHeader), std::string(token));
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    return with_cors(std::move(r), kBulkHeader);
}

// Carries no status header, unlike the replies of endpoint_answer, so the HTTP status is what
// marks this failure.
platform::PageResponse endpoint_read_failure(const std::string& message) {
    platform::PageResponse r;
    r.status = 400;
    r.headers.emplace_back("Content-Type", "text/plain");
    r.body = bytes_of(message);
    return with_cors(std::move(r));
}

// The result includes its surrounding quotes. Invalid UTF-8 is replaced by U+FFFD, where the
// default handler would throw; valid non-ASCII characters stay unescaped.
std::string js_string(std::string_view text) {
    std::string out = nlohmann::json(std::string(text))
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return out;
}

}  // namespace zv::bridge
