/*
 * Checks how a page's call becomes a command with a key, payload and invoke key, and how its
 * outcome becomes a response. Calls arrive in two forms, an HTTP-style request and a posted JSON
 * message, and both readers fill the same kind of result. Most endpoint tests take one valid
 * request and change a single part, so a refusal can be traced to that change. Inputs for the size
 * and depth tests are built from the bridge's own constants and follow them when they change.
 * Failed reads carry a message, and an over_limit flag tells input past a bound from malformed
 * input.
 */
#include "bridge/request.hpp"

#include <gtest/gtest.h>

#include "bridge/message_envelope.hpp"

namespace zv::bridge {
namespace {

using platform::PageRequest;

// Copies by range rather than as a C string, so a NUL inside the body survives. The raw answer
// case below, 'a' followed by 0, depends on this.
std::string body_text(const platform::PageResponse& r) { return {r.body.begin(), r.body.end()}; }

// The valid baseline the endpoint tests alter. It has to keep reading successfully, or the refusal
// tests would pass for the wrong reason.
PageRequest good_post() {
    PageRequest r;
    r.window_label = "main";
    r.method = "POST";
    // The command key is percent-encoded in the path: %3A is ':' and %7C is '|', which gives
    // plugin:event|listen.
    r.uri = "ipc://localhost/plugin%3Aevent%7Clisten";
    // The error id 4294967295 is the largest unsigned 32-bit value, so the upper end of the range
    // is covered by every successful read of this request.
    r.headers = {{"Origin", "https://app.zorvane.com"},
                 {"Content-Type", "application/json"},
                 {std::string(kCallbackHeader), "123"},
                 {std::string(kErrorHeader), "4294967295"},
                 {std::string(kInvokeKeyHeader), "HelloWorldHelloWorld"}};
    const std::string body = R"({"event":"x"})";
    r.body.assign(body.begin(), body.end());
    return r;
}

// Replaces a header, or removes it when value is empty. Names are compared exactly here, although
// the reader ignores case, so callers must spell a name as good_post() does; otherwise the old
// header stays beside the new one.
void set_header(PageRequest& r, std::string_view name, std::optional<std::string> value) {
    std::erase_if(r.headers, [&](const auto& h) { return h.first == name; });
    if (value) r.headers.emplace_back(std::string(name), *value);
}

TEST(EndpointRequest, ReadsAWellFormedPost) {
    auto read = read_endpoint_request(good_post());
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->command_key, "plugin:event|listen");
    EXPECT_EQ(read->callback, 123u);
    EXPECT_EQ(read->error, 4294967295u);
    EXPECT_EQ(read->invoke_key, "HelloWorldHelloWorld");
    EXPECT_EQ(read->origin_url, "https://app.zorvane.com");
    // The nested braces form an object: a list whose elements are pairs starting with a string
    // becomes {"event":"x"}, not an array.
    EXPECT_EQ(read->payload.json, nlohmann::json({{"event", "x"}}));
    EXPECT_FALSE(read->payload.raw);
}

TEST(EndpointRequest, HeaderNamesAreCaseInsensitive) {
    auto r = good_post();
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values.
    for (auto& [name, value] : r.headers)
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(read_endpoint_request(r));
}

TEST(EndpointRequest, RawBytesAndEmptyJsonBodies) {
    auto raw = good_post();
    set_header(raw, "Content-Type", "application/octet-stream");
    // The bytes 0 and 255 would not survive being handled as a C string or as UTF-8 text.
    raw.body = {0, 1, 255};
    auto read = read_endpoint_request(raw);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->payload.raw, (std::vector<std::uint8_t>{0, 1, 255}));

    // An empty JSON body reads as {}, although parse_bounded_json refuses empty text, so the
    // reader must handle this case before parsing. The charset parameter also shows that the media
    // type is matched without its parameters.
    auto empty = good_post();
    set_header(empty, "Content-Type", "application/json; charset=utf-8");
    empty.body.clear();
    read = read_endpoint_request(empty);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->payload.json, nlohmann::json::object());
}

TEST(EndpointRequest, EveryHeaderFaultHasItsText) {
    const std::string cb(kCallbackHeader), err(kErrorHeader), key(kInvokeKeyHeader);
    struct Case {
        std::string header;
        std::optional<std::string> value;  // nothing = removed
        std::string message;
    };
    // Each row breaks one header only, so the table does not fix which fault is reported first
    // when there are several. Control bytes, DEL and non-ASCII bytes give the "must be a string"
    // text; readable but unusable values get the later one. For the callback, 4294967296 is one
    // past the 32-bit maximum, and an empty value counts as not a number.
    const Case cases[] = {
        {"Origin", std::nullopt, "missing Origin header"},
        {"Origin", "https://a\x01pp", "Origin header value must be a string"},
        {"Origin", "null", "Origin header is not a valid URL"},
        {"Origin", "not a url", "Origin header is not a valid URL"},
        {key, std::nullopt, "missing " + key + " header"},
        {key, "caf\xc3\xa9", key + " header value must be a string"},
        {cb, std::nullopt, "missing " + cb + " header"},
        {cb, "\x7f", cb + " header value must be a string"},
        {cb, "abc", cb + " header value must be a number"},
        {cb, "-1", cb + " header value must be a number"},
        {cb, "4294967296", cb + " header value must be a number"},
        {cb, "", cb + " header value must be a number"},
        {err, std::nullopt, "missing " + err + " header"},
        {err, "1.5", err + " header value must be a number"},
        {"Content-Type", std::nullopt, "missing Content-Type header"},
        {"Content-Type", "text/plain", "content type text/plain is not implemented"},
        {"Content-Type", "multipart/form-data; boundary=x",
         "content type multipart/form-data; boundary=x is not implemented"},
    };
    for (const auto& c : cases) {
        auto r = good_post();
        set_header(r, c.header, c.value);
        auto read = read_endpoint_request(r);
        // Must be an ASSERT, since the next line reads error(), which needs a failed result.
        ASSERT_FALSE(read) << c.header;
        EXPECT_EQ(read.error().message, c.message) << c.header;
    }
}

TEST(EndpointRequest, BadJsonBodyAndBadAddressesFail) {
    auto r = good_post();
    r.body = {'{', 'x'};
    EXPECT_FALSE(read_endpoint_request(r));
    // The first two addresses name no command; the others have a bad escape, %zz with non-hex
    // digits and %4 cut short.
    for (const char* uri :
         {"ipc://localhost/", "ipc://localhost", "ipc://localhost/%zz", "ipc://localhost/%4"}) {
        // Starts afresh because r still holds the broken body from above, which would make each
        // address fail whatever its form.
        r = good_post();
        r.uri = uri;
        EXPECT_FALSE(read_endpoint_request(r)) << uri;
    }
}

TEST(EndpointRequest, CommandKeyFromBothAddressForms) {
    EXPECT_EQ(command_key_from_uri("ipc://localhost/quz_update_status").value(),
              "quz_update_status");
    // In the http form the host carries the ipc name. The query and fragment are dropped before
    // the key is taken, so "?x#y" leaves no trace.
    EXPECT_EQ(command_key_from_uri("http://ipc.localhost/plugin%3Ahttp%7Cfetch?x#y").value(),
              "plugin:http|fetch");
}

TEST(EndpointRequest, MethodsBeforeReading) {
    PageRequest r = good_post();
    // An empty result means the request is not answered yet and should go on to be read.
    EXPECT_FALSE(answer_before_reading(r));

    r.method = "OPTIONS";
    auto options = answer_before_reading(r);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->status, 200);
    EXPECT_EQ(find_header(options->headers, "Access-Control-Allow-Origin"), "*");
    // Access-Control-Max-Age is in seconds, so a browser may keep the preflight answer for up to
    // 24 hours.
    EXPECT_EQ(find_header(options->headers, "Access-Control-Max-Age"), "86400");

    // Lower-case "post" is refused too: methods, unlike header names, are matched by exact case.
    for (const char* method : {"GET", "PUT", "DELETE", "post"}) {
        r.method = method;
        auto refused = answer_before_reading(r);
        ASSERT_TRUE(refused) << method;
        EXPECT_EQ(refused->status, 405);
        EXPECT_EQ(body_text(*refused), "only POST and OPTIONS are allowed");
        // Without this header a page on another origin could not read the refusal's status or
        // text.
        EXPECT_EQ(find_header(refused->headers, "Access-Control-Allow-Origin"), "*");
    }
}

TEST(EndpointAnswer, StatusHeaderContentTypeAndCors) {
    struct Case {
        Result<Answer> answer;
        std::string status, content_type, body;
    };
    // The raw row gives its expected length explicitly, because a plain "a\0" literal would stop
    // at the NUL and compare as one byte.
    const Case cases[] = {
        {Answer::json_text(R"({"a":1})"), "ok", "application/json", R"({"a":1})"},
        {Answer::plain("hi"), "ok", "text/plain", "hi"},
        {Answer::raw({'a', 0}), "ok", "application/octet-stream", std::string("a\0", 2)},
        {fail("Command x not found"), "error", "text/plain", "Command x not found"},
    };
    for (const auto& c : cases) {
        auto r = endpoint_answer(c.answer);
        // A failed command still answers 200. The page learns the outcome from the status header,
        // so HTTP errors stay separate from command errors.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(find_header(r.headers, kResponseStatusHeader), c.status);
        EXPECT_EQ(find_header(r.headers, "Content-Type"), c.content_type);
        EXPECT_EQ(body_text(r), c.body);
        EXPECT_EQ(find_header(r.headers, "Access-Control-Allow-Origin"), "*");
        // Browsers hide non-standard response headers from cross-origin scripts unless they are
        // listed here, so without it the page could not tell "ok" from "error".
        EXPECT_EQ(find_header(r.headers, "Access-Control-Expose-Headers"), kResponseStatusHeader);
    }
    // A request that could not be read carries no success marker at all.
    auto failure = endpoint_read_failure("missing Origin header");
    EXPECT_FALSE(find_header(failure.headers, kResponseStatusHeader));
    EXPECT_EQ(body_text(failure), "missing Origin header");
    EXPECT_EQ(find_header(failure.headers, "Access-Control-Expose-Headers"), kResponseStatusHeader);
}

TEST(PostedMessage, ReadsJsonAndRawPayloads) {
    auto read = read_posted_message(
        "https://app.zorvane.com/x",
        R"({"cmd":"quz_update_status","callback":1,"error":2,"payloadKind":"json","payload":{"a":[1]},)"
        R"("options":{"headers":[["X-A","b"]],"customProtocolIpcBlocked":true},"invokeKey":"k"})");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->command_key, "quz_update_status");
    EXPECT_EQ(read->origin_url, "https://app.zorvane.com/x");
    EXPECT_EQ(read->payload.json, nlohmann::json({{"a", {1}}}));
    // The header was sent as "X-A" in a list of name and value pairs; looking it up as "x-a" shows
    // that find_header ignores case.
    EXPECT_EQ(find_header(read->headers, "x-a"), "b");
    EXPECT_EQ(read->invoke_key, "k");

    // With payloadKind "bytes" the number array becomes raw bytes instead of JSON. This message
    // has no options, so they may be left out.
    read = read_posted_message(
        "zorvane://localhost/",
        R"({"cmd":"c","callback":1,"error":2,"payloadKind":"bytes","payload":[0,255],"invokeKey":"k"})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->payload.raw, (std::vector<std::uint8_t>{0, 255}));
}

TEST(PostedMessage, UnreadableMessagesSayWhy) {
    // The rows cover text that is not a JSON object, then missing, mistyped or out-of-range
    // fields. The ids stop at 4294967295 and byte values at 255, so 4294967296 and 256 are each
    // one too many.
    const char* bad[] = {
        "",
        "[]",
        "not json",
        R"({"callback":1,"error":2,"invokeKey":"k"})",
        R"({"cmd":1,"callback":1,"error":2,"invokeKey":"k"})",
        R"({"cmd":"","callback":1,"error":2,"invokeKey":"k"})",
        R"({"cmd":"c","callback":-1,"error":2,"invokeKey":"k"})",
        R"({"cmd":"c","callback":4294967296,"error":2,"invokeKey":"k"})",
        R"({"cmd":"c","callback":1,"invokeKey":"k"})",
        R"({"cmd":"c","callback":1,"error":2})",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":5})",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","options":{"headers":7}})",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","payloadKind":"bytes","payload":[256]})",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","payloadKind":"bytes","payload":{}})",
    };
    for (const char* text : bad) {
        auto read = read_posted_message("https://x.test/", text);
        EXPECT_FALSE(read) << text;
        // EXPECT_FALSE does not end the test, so this guard keeps error() from being called on a
        // successful read.
        if (!read) {
            EXPECT_FALSE(read.error().message.empty());
        }
    }
}

// Puts inner at the centre of depth arrays: nested(2, "1,") gives [[1,]].
std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Inserts the payload as it is, without quoting, so it must be JSON text already. The envelope
// object adds one nesting level around it.
std::string posted(std::string_view payload, std::string_view kind = "json") {
    return R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","payloadKind":")" +
           std::string(kind) + R"(","payload":)" + std::string(payload) + "}";
}

TEST(BoundedJson, NestingIsCountedAcrossArraysAndObjects) {
    const std::string too_deep =
        "request body is nested deeper than " + std::to_string(kMaxJsonNesting) + " levels";
    std::string mixed;
    // Each round opens an object and an array, two levels, so the finished text sits exactly at
    // the bound. This relies on kMaxJsonNesting being even; with an odd value it would end one
    // level short and the wrapped case below would not be too deep.
    for (std::size_t i = 0; i < kMaxJsonNesting / 2; ++i) mixed += R"({"a":[)";
    std::string closing;
    for (std::size_t i = 0; i < kMaxJsonNesting / 2; ++i) closing += "]}";
    struct Case {
        std::string text;
        std::optional<std::string> error;  // nothing: read
    };
    // Cases come in pairs around the bound: kMaxJsonNesting levels are read, one more is refused.
    // The run of unclosed brackets must report depth rather than bad syntax, while [[[1,]]] is
    // shallow and fails only for its trailing comma. Strings holding a NUL are given with their
    // length so that the byte is kept.
    const Case cases[] = {
        {nested(kMaxJsonNesting), std::nullopt},
        {nested(kMaxJsonNesting + 1), too_deep},
        {mixed + closing, std::nullopt},
        {R"({"x":)" + mixed + closing + "}", too_deep},
        // Refused when the bound is crossed, before the rest is even looked at.
        {nested(kMaxJsonNesting + 1).substr(0, kMaxJsonNesting + 1) + "garbage", too_deep},
        {nested(200'000), too_deep},
        {std::string(200'000, '['), too_deep},
        {nested(3, "1,"), "request body is not valid JSON"},
        {"", "request body is not valid JSON"},
        // The parser would take a NUL byte for the end of the text.
        {std::string("1\0x", 3), "request body is not valid JSON"},
        {std::string("{}\0", 3), "request body is not valid JSON"},
        {std::string("[\"a\0\"]", 6), "request body is not valid JSON"},
    };
    for (const auto& c : cases) {
        auto read = parse_bounded_json(c.text, "request body");
        if (!c.error) {
            // Only the first 40 characters are printed, as some texts here are hundreds of
            // thousands long.
            EXPECT_TRUE(read) << c.text.substr(0, 40) << ": " << read.error().message;
            continue;
        }
        ASSERT_FALSE(read) << c.text.substr(0, 40);
        EXPECT_EQ(read.error().message, *c.error);
        // Only the depth refusal sets over_limit; malformed text leaves it false.
        EXPECT_EQ(read.error().over_limit, *c.error == too_deep);
    }
    // An envelope is allowed its own levels on top.
    EXPECT_TRUE(parse_bounded_json(nested(kMaxJsonNesting + 1), "message", 1));
}

TEST(BoundedJson, SizeIsCheckedBeforeParsing) {
    // A 1 followed by spaces is valid JSON, so only the size, one byte past the limit, can cause
    // the refusal.
    std::string big(kMaxJsonBytes + 1, ' ');
    big.front() = '1';
    auto read = parse_bounded_json(big, "request body");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().over_limit);
    EXPECT_EQ(read.error().message,
              "request body is larger than " + std::to_string(kMaxJsonBytes) + " bytes");
}

TEST(EndpointRequest, BodiesPastTheBoundsAreRefusedWithAReason) {
    const std::string larger_json =
        "request body is larger than " + std::to_string(kMaxJsonBytes) + " bytes";
    const std::string larger_raw =
        "request body is larger than " + std::to_string(kMaxRawBytes) + " bytes";
    struct Case {
        std::string content_type;
        std::string body;
        bool over_limit;  // the transport stopped reading
        std::string message;
    };
    // Content type selects the limit. In the rows with an empty body and over_limit set, the flag
    // alone must cause the refusal; checked too late, the empty JSON body would be read as {}.
    const Case cases[] = {
        {"application/json", nested(200'000), false,
         "request body is nested deeper than " + std::to_string(kMaxJsonNesting) + " levels"},
        {"application/json", "", true, larger_json},
        {"application/json", std::string(kMaxJsonBytes + 1, ' '), false, larger_json},
        {"application/octet-stream", "", true, larger_raw},
        {"application/octet-stream", std::string(kMaxRawBytes + 1, 'x'), false, larger_raw},
    };
    for (const auto& c : cases) {
        auto r = good_post();
        set_header(r, "Content-Type", c.content_type);
        r.body.assign(c.body.begin(), c.body.end());
        r.body_over_limit = c.over_limit;
        auto read = read_endpoint_request(r);
        ASSERT_FALSE(read) << c.content_type;
        EXPECT_EQ(read.error().message, c.message);
    }
    // Right at the bound a raw body is still read.
    auto r = good_post();
    set_header(r, "Content-Type", "application/octet-stream");
    r.body.assign(kMaxRawBytes, 7);
    auto read = read_endpoint_request(r);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->payload.raw->size(), kMaxRawBytes);
}

TEST(PostedMessage, MessagesPastTheBoundsAreMarkedUnanswerable) {
    struct Case {
        std::string text;
        bool over_limit;
    };
    // The first row shows that the envelope's own level is not charged to the payload:
    // kMaxJsonNesting levels inside it still read. The last row is merely malformed, so it fails
    // without the over_limit mark.
    const Case cases[] = {
        {posted(nested(kMaxJsonNesting)), false},  // read
        {posted(nested(kMaxJsonNesting + 1)), true},
        {posted(nested(200'000)), true},
        {nested(200'000), true},
        {std::string(kMaxJsonBytes + 8192, ' '), true},
        {"{oops", false},
    };
    for (const auto& c : cases) {
        auto read = read_posted_message("https://x.test/", c.text);
        // Recognises the one readable row by its address, which works only while the loop takes c
        // by reference; a copy would never match.
        if (&c == &cases[0]) {
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(read->payload.json, nlohmann::json::parse(nested(kMaxJsonNesting)));
            continue;
        }
        ASSERT_FALSE(read) << c.text.substr(0, 60);
        EXPECT_EQ(read.error().over_limit, c.over_limit) << read.error().message;
    }
}

TEST(JsString, EscapesEverythingAScriptCouldTripOn) {
    // The result includes its surrounding quotes, so it is a complete script literal. The newline
    // comes out as a backslash and an n, since a raw line break would end the literal early.
    EXPECT_EQ(js_string("a\"b\\c\n"), R"("a\"b\\c\n")");
    EXPECT_EQ(js_string("\xff"), "\"\xef\xbf\xbd\"");  // invalid UTF-8 is replaced, not thrown
}

}  // namespace
}  // namespace zv::bridge
