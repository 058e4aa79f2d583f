/*
 * Runs the same posted texts through several readers and compares the results. For texts the
 * envelope reader takes, its request must equal the tree reader's, field by field. For texts it
 * does not take, read_posted_message must give the tree reader's answer, whether that is a request
 * or an error message. Together the two lists mark where the envelope reader stops, so a form it
 * newly accepts or newly leaves alone means moving its text from one list to the other.
 */
#include "bridge/message_envelope.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zv::bridge {
namespace {

// Handed to each reader as the page the text came from, so that the origin_url of two results can
// be compared.
constexpr std::string_view kPage = "https://app.zorvane.com/x";

// Uses EXPECT, so one call reports every field that differs instead of stopping at the first. The
// text goes into each message because the callers loop over many inputs. Both payload.json and
// payload.raw are compared, so two readers that store the same arguments in different members do
// not count as equal. A field added to InvokeRequest goes unchecked until it gets a line here.
void expect_same(const InvokeRequest& a, const InvokeRequest& b, std::string_view text) {
    EXPECT_EQ(a.command_key, b.command_key) << text;
    EXPECT_EQ(a.callback, b.callback) << text;
    EXPECT_EQ(a.error, b.error) << text;
    EXPECT_EQ(a.invoke_key, b.invoke_key) << text;
    EXPECT_EQ(a.origin_url, b.origin_url) << text;
    EXPECT_EQ(a.payload.json, b.payload.json) << text;
    EXPECT_EQ(a.payload.raw, b.payload.raw) << text;
    EXPECT_EQ(a.headers, b.headers) << text;
    EXPECT_EQ(a.view_token, b.view_token) << text;
    EXPECT_EQ(a.bulk_token, b.bulk_token) << text;
}

// The page scripts' messages, and the same members written other ways: the
// envelope reader takes them and reads what the tree reader reads.
TEST(MessageEnvelope, ReadsTheScriptsFormAsTheTreeDoes) {
    // Adjacent literals with no comma between them join into one text, so a dropped comma would
    // silently merge two messages. The callback numbers reach past the signed 32-bit range:
    // 3735928559 is above 2147483647, and 4294967295 is the largest value 32 unsigned bits hold.
    // Repeated members inside options are taken here, while a repeated top-level cmd is among the
    // texts left to the tree. An empty invokeKey is taken too, though an empty cmd is not.
    const std::string texts[] = {
        R"({"cmd":"quz_update_status","callback":3735928559,"error":0,"payloadKind":"json",)"
        R"("payload":{"n":1},"options":{"headers":[],"customProtocolIpcBlocked":true},)"
        R"("viewToken":"v-1","invokeKey":"k"})",
        // Options with headers, both forms; strings with escapes, brackets and
        // commas inside the arguments; every kind of value as the arguments.
        R"({"cmd":"plugin:event|emit","callback":1,"error":2,"payload":{"s":"a\"]},{\\","u":"\u00e9"},)"
        R"("options":{"headers":{"X-A":"b"}},"invokeKey":"k"})",
        R"({"cmd":"c","callback":1,"error":2,"options":{"headers":[["X-A","b"]]},"invokeKey":"k"})",
        R"({"cmd":"c","callback":1,"error":2,"options":null,"payload":[[],{}],"invokeKey":"k"})",
        R"({"cmd":"c","callback":1,"error":2,"options":{ "headers" : [ ] },"invokeKey":"k"})",
        R"({"cmd":"c","callback":1,"error":2,"options":{},"invokeKey":"k"})",
        R"({"cmd":"c","callback":1,"error":2,"options":{"customProtocolIpcBlocked":false,)"
        R"("headers":[["X-A","b"]],"headers":[]},"invokeKey":"k"})",
        R"({"cmd":"c","callback":1,"error":2,"options":{"headers":[],"headers":{"X-A":"b"}},)"
        R"("invokeKey":"k"})",
        R"({"cmd":"c","callback":1,"error":2,"options":{"headers":[],"other":[1]},"invokeKey":"k"})",
        R"({"cmd":"c","callback":1,"error":2,"payload":"text, with } in it","invokeKey":"k"})",
        R"({"cmd":"c","callback":1,"error":2,"payload":-1.5e3,"invokeKey":"k"})",
        R"({"cmd":"c","callback":1,"error":2,"payload":null,"invokeKey":"k"})",
        R"({"cmd":"c","callback":1,"error":2,"payload":true,"payloadKind":"json","invokeKey":"k"})",
        // No arguments at all: the default object, as the tree leaves it.
        R"({"cmd":"c","callback":4294967295,"error":2,"invokeKey":""})",
        " \n{ \"cmd\" : \"c\" ,\t\"callback\":1 , \"error\" :2,\"payload\" : { } "
        ",\"invokeKey\":\"k\" } \r\n",
    };
    for (const auto& text : texts) {
        auto fast = read_message_envelope(kPage, text);
        auto tree = read_posted_message_tree(kPage, text);
        // The tree is checked first, so a text that is itself wrong fails with the tree's reason.
        // ASSERT is needed because both results are dereferenced below; it also ends the test,
        // leaving later texts unread.
        ASSERT_TRUE(tree) << text << ": " << tree.error().message;
        ASSERT_TRUE(fast) << text;
        expect_same(*fast, *tree, text);
    }
}

// Everything else is the tree reader's, which also says what is wrong.
TEST(MessageEnvelope, LeavesOtherTextsToTheTree) {
    const std::string texts[] = {
        "",
        "{}",
        "[]",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","extra":1})",
        R"({"cmd":"c","cmd":"d","callback":1,"error":2,"invokeKey":"k"})",
        R"({"cmd":"","callback":1,"error":2,"invokeKey":"k"})",
        R"({"cmd":"\u0063","callback":1,"error":2,"invokeKey":"k"})",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","payloadKind":"bytes","payload":[1]})",
        R"({"cmd":"c","callback":01,"error":2,"invokeKey":"k"})",
        R"({"cmd":"c","callback":1.0,"error":2,"invokeKey":"k"})",
        R"({"cmd":"c","callback":4294967296,"error":2,"invokeKey":"k"})",
        R"({"cmd":"c","callback":-1,"error":2,"invokeKey":"k"})",
        R"({"cmd":"c","callback":1,"invokeKey":"k"})",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","payload":{"a":1})",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","payload":{"a":1}}})",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","payload":[1,]})",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","payload":"\x"})",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","payload":tru})",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","options":{"headers":7}})",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","options":{"headers":[],}})",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","options":{"headers":[]}]})",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","options":{"customProtocolIpcBlocked":tru}})",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k"} x)",
        R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k",})",
        "{\"cmd\":\"c\xc3\xa9\",\"callback\":1,\"error\":2,\"invokeKey\":\"k\"}",
        "{\"cmd\":\"c\",\"callback\":1,\"error\":2,\"invokeKey\":\"k\",\"payload\":\"\xff\"}",
        "{\"cmd\":\"c\",\"callback\":1,\"error\":2,\"invokeKey\":\"k\",\"payload\":" +
            std::string(kMaxJsonNesting + 1, '[') + std::string(kMaxJsonNesting + 1, ']') + "}",
        // A NUL byte is never JSON, wherever it stands.
        std::string(R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","payload":1)") + '\0' +
            "x}",
        std::string(R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","payload":[1)") + '\0' +
            "]}",
        std::string(R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","options":{"a":1)") +
            '\0' + "}}",
        std::string(R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k"})") + '\0' + "x",
    };
    for (const auto& text : texts) {
        EXPECT_FALSE(read_message_envelope(kPage, text)) << text;
        // What the channel does with it is the tree reader's answer, error or call.
        auto read = read_posted_message(kPage, text);
        auto tree = read_posted_message_tree(kPage, text);
        // Both must hold a value or both an error before either is opened: the branches below
        // dereference the two results or call error() on both, and each is valid only in its own
        // state.
        ASSERT_EQ(read.has_value(), tree.has_value()) << text;
        if (read)
            expect_same(*read, *tree, text);
        else
            EXPECT_EQ(read.error().message, tree.error().message) << text;
    }
}

}  // namespace
}  // namespace zv::bridge
