// The fetch family against the Fetch standard and RFC 9112 where a page would
// notice: content codings, the response URL, message framing, the User-Agent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fetch/http_fetch.hpp"
#include "http/content_coding.hpp"
#include "http_test_support.hpp"
#include "support/text.hpp"

namespace zv::fetch {
namespace {

using testing::FetchDriver;
using testing::get;
using testing::header_list;
using testing::TempDir;
using testing::TestServer;
using json = nlohmann::json;

// Looks up a header in a JSON document whose headers are pairs of name and value, which fits both
// a response head and the reply of /echo. The name must be given in lower case, the first match
// wins, and the marker returned for a missing header keeps it apart from an empty one.
std::string header_of(const json& doc, std::string_view name) {
    for (const auto& pair : doc["headers"])
        if (text::ascii_lower(pair[0].get<std::string>()) == name) return pair[1];
    return "<absent>";
}

class FetchConformanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << "the fixture server did not start";
        // The pattern needs the server's base address, so it is set here, once the server is known
        // to be running.
        driver_.allow = {server_.base() + "/*"};
    }

    // Starts a request and waits for its response head. An error from either step comes back
    // unchanged, so a test can check the message without knowing where it arose.
    Result<json> head_of(json config) {
        auto rid = driver_.fetch(std::move(config));
        if (!rid) return std::unexpected(rid.error());
        return driver_.send(*rid);
    }
    // Goes on to read the whole body. The head carries its own rid for that, separate from the one
    // fetch returned.
    Result<std::string> body_of(const std::string& path) {
        auto head = head_of(get(server_.url(path)));
        if (!head) return std::unexpected(head.error());
        return driver_.read_all((*head)["rid"]);
    }

    // Members are built in this order and destroyed in reverse, and each needs an earlier one: the
    // server logs into the folder, the family takes the options, and the driver works on the
    // family. Keep the order when adding members.
    TempDir dir_;
    TestServer server_{dir_.path() / "requests.log"};
    FetchOptions options_ = [] {
        FetchOptions o;
        o.user_agent = "Zorvane/9.8.7";
        return o;
    }();
    // An in-memory cookie store keeps these tests from touching a cookie file.
    HttpFetchFamily family_{CookieStore::in_memory(), options_};
    FetchDriver driver_{family_};
};

TEST_F(FetchConformanceTest, KnownCodingsAreUndoneOthersHandedOverAsTheyCame) {
    struct Case {
        std::string query;  // of /shaped
        std::string body;
    };
    // In the query, code says how the server encodes the body, h adds a response header, and a
    // plus sign stands for a blank. Deflate has to work with and without the zlib wrapper. Several
    // codings are undone from last to first, whether listed on one line or two. One unknown coding
    // in the list means that none is undone.
    const std::vector<Case> cases = {
        {"code=gzip&h=Content-Encoding:gzip&body=plain+text", "plain text"},
        {"code=gzip&h=Content-Encoding:X-Gzip&body=plain+text", "plain text"},
        {"code=deflate&h=Content-Encoding:deflate&body=zlib+data", "zlib data"},
        {"code=raw-deflate&h=Content-Encoding:deflate&body=raw+deflate", "raw deflate"},
        {"code=gzip,deflate&h=Content-Encoding:gzip,+deflate&body=twice", "twice"},
        {"code=gzip,deflate&h=Content-Encoding:gzip&h=Content-Encoding:deflate&body=two+headers",
         "two headers"},
        {"h=Content-Encoding:identity&body=as+is", "as is"},
        {"h=Content-Encoding:x-custom&body=custom+bytes", "custom bytes"},
        {"h=Content-Encoding:gzip,+x-custom&body=not+gzip", "not gzip"},
    };
    for (const auto& c : cases) {
        auto head = head_of(get(server_.url("/shaped?" + c.query)));
        ASSERT_TRUE(head.has_value()) << c.query << ": " << head.error().message;
        EXPECT_EQ((*head)["status"], 200) << c.query;
        // The header stays visible to the page even when the body has been decoded.
        EXPECT_NE(header_of(*head, "content-encoding"), "<absent>") << c.query;
        auto body = driver_.read_all((*head)["rid"]);
        ASSERT_TRUE(body.has_value()) << c.query << ": " << body.error().message;
        EXPECT_EQ(*body, c.body) << c.query;
    }
    // A body that is not in the coding it names fails as it is read.
    auto corrupt = body_of("/shaped?h=Content-Encoding:gzip&body=not+gzip+at+all");
    ASSERT_FALSE(corrupt.has_value());
    EXPECT_EQ(corrupt.error().message, "gzip body is corrupt");

    // The client asks for exactly the codings it undoes.
    auto echo = body_of("/echo");
    ASSERT_TRUE(echo.has_value());
    // Compares with the function's own list, so adding a coding there needs no change here.
    EXPECT_EQ(header_of(json::parse(*echo), "accept-encoding"), http::accepted_codings());
}

TEST_F(FetchConformanceTest, TheResponseUrlHasNoFragment) {
    // The fragment comes from the requested URL, from a redirect target, where %23 decodes to the
    // hash sign, and after a query.
    for (const std::string path : {"/echo#top", "/redirect?to=/echo%23after", "/echo?q=1#x"}) {
        auto head = head_of(get(server_.url(path)));
        ASSERT_TRUE(head.has_value()) << path << ": " << head.error().message;
        const std::string url = (*head)["url"];
        EXPECT_EQ(url.find('#'), std::string::npos) << path << " -> " << url;
        // Also shows that the redirect was followed: the URL reported is the final one, not
        // /redirect.
        EXPECT_TRUE(url.starts_with(server_.url("/echo"))) << url;
    }
}

TEST_F(FetchConformanceTest, ConflictingContentLengthsAreAFramingError) {
    struct Case {
        std::string query;
        // No error text means that the response must be accepted.
        std::optional<std::string> error;
    };
    // Two header lines and one line with a list are treated alike, and the message names the
    // values in the order received. The same length given twice is no conflict: both say 5, the
    // size of hello.
    const std::vector<Case> cases = {
        {"h=Content-Length:5&h=Content-Length:6&body=hello",
         "the response has conflicting Content-Length values (5, 6)"},
        {"h=Content-Length:6,+5&body=hello",
         "the response has conflicting Content-Length values (6, 5)"},
        {"h=Content-Length:5&h=Content-Length:5&body=hello", std::nullopt},
    };
    for (const auto& c : cases) {
        auto head = head_of(get(server_.url("/shaped?" + c.query)));
        if (!c.error) {
            ASSERT_TRUE(head.has_value()) << c.query << ": " << head.error().message;
            EXPECT_EQ(driver_.read_all((*head)["rid"]), "hello") << c.query;
            continue;
        }
        ASSERT_FALSE(head.has_value()) << c.query;
        EXPECT_EQ(head.error().message, *c.error) << c.query;
    }
}

TEST_F(FetchConformanceTest, SendsTheProductAsUserAgentUnlessThePageSetsOne) {
    auto echo = [&](json config) {
        auto head = head_of(std::move(config));
        EXPECT_TRUE(head.has_value());
        auto body = driver_.read_all((*head)["rid"]);
        EXPECT_TRUE(body.has_value());
        return json::parse(*body);
    };
    // Without a header from the page, the value set in the fixture's options is sent. The page's
    // own value replaces it entirely; nothing is appended.
    EXPECT_EQ(header_of(echo(get(server_.url("/echo"))), "user-agent"), "Zorvane/9.8.7");
    EXPECT_EQ(header_of(echo(get(server_.url("/echo"), {{"user-agent", "page/1"}})), "user-agent"),
              "page/1");
}

}  // namespace
}  // namespace zv::fetch
