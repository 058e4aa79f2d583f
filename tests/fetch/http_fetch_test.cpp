/*
 * Drives the fetch commands end to end against a local fixture server, the way a page would call
 * them. A fetch call checks the request, starts it and returns a request id; sending that id
 * yields the response head with a second id, which is then read chunk by chunk until an end
 * marker. A driver plays one web view with its own origin and allow and deny lists, on top of a
 * command family that owns the entries, the transfer threads and the cookie jar. Later groups
 * tighten the limits or add a proxy, TLS and the registration at startup.
 */
#include "fetch/http_fetch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "http_test_support.hpp"

namespace zv::fetch {

using namespace zv::bridge;
using namespace zv::http;
namespace {

using ::testing::EndsWith;
using testing::FetchDriver;
using testing::get;
using ::testing::HasSubstr;
using testing::header_list;
using ::testing::IsEmpty;
using testing::make_test_certificates;
using ::testing::Not;
using testing::read_text;
using ::testing::StartsWith;
using testing::TempDir;
using testing::TestCertificates;
using testing::TestServer;
namespace fs = std::filesystem;
using json = nlohmann::json;

// Looks a header up in a list of name and value pairs, as found both in the echoed request and in
// a response head. Stored names are lowered before comparing, so the caller must pass a lower-case
// name. The first match wins, and the "<absent>" result keeps a missing header apart from one sent
// with an empty value.
std::string header_of(const json& doc, std::string_view name) {
    for (const auto& pair : doc["headers"]) {
        std::string n = pair[0];
        // The cast to unsigned char is required because tolower is undefined for negative values,
        // which a plain char can hold for bytes above 127.
        for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (n == name) return pair[1];
    }
    return "<absent>";
}

// Gives each test a fresh server, an in-memory cookie jar and a driver whose allow list covers
// that server alone. Tests that need other hosts or ports must widen the list themselves.
class FetchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << "the fixture server did not start";
        driver_.allow = {server_.base() + "/*"};
    }

    // Sends a request and reads the whole body as JSON (the /echo route).
    json echo(json config) {
        // EXPECT is used with early returns because gtest's ASSERT macros return void and cannot
        // be used in a function that returns a value. A failed step is recorded and yields null
        // JSON.
        auto rid = driver_.fetch(std::move(config));
        EXPECT_TRUE(rid.has_value()) << rid.error().message;
        if (!rid) return {};
        auto head = driver_.send(*rid);
        EXPECT_TRUE(head.has_value()) << head.error().message;
        if (!head) return {};
        auto body = driver_.read_all((*head)["rid"]);
        EXPECT_TRUE(body.has_value());
        return json::parse(*body);
    }

    // Declaration order matters: the server logs into the directory and the driver refers to the
    // family. Members are destroyed in reverse, so the driver goes before the family and the
    // server stops before its directory is removed.
    TempDir dir_;
    TestServer server_{dir_.path() / "requests.log"};
    HttpFetchFamily family_{CookieStore::in_memory()};
    FetchDriver driver_{family_};
};

TEST_F(FetchTest, RefusesBeforeAnyNetworkActivity) {
    struct Case {
        json config;
        std::string error;
    };
    const std::string outside = "http://localhost:" + std::to_string(server_.port()) + "/echo";
    const std::vector<Case> cases = {
        {get(outside), "url not allowed on the configured scope: " + outside},
        {get("https://app.zorvane.com/api"),
         "url not allowed on the configured scope: https://app.zorvane.com/api"},
        {[&] {
             // Both flags are false and the request is still refused, so the presence of the
             // danger setting is what counts, not its values.
             auto c = get(server_.url("/echo"));
             c["danger"] = {{"acceptInvalidCerts", false}, {"acceptInvalidHostnames", false}};
             return c;
         }(),
         "dangerous settings used but are not enabled"},
        {get("ftp://127.0.0.1/file"), "scheme ftp not supported"},
        {get("blob:https://a.test/1"), "scheme blob not supported"},
        {{{"method", "GE T"}, {"url", server_.url("/echo")}, {"headers", json::array()}},
         "invalid HTTP method"},
        {get(server_.url("/echo"), {{"Bad Name", "x"}}), "invalid HTTP header name"},
        {get(server_.url("/echo"), {{"X-Ok", "line\r\nInjected: 1"}}),
         "failed to parse header value"},
        {get("/relative"), "invalid args `clientConfig` for command `fetch`: *"},
        {{{"url", server_.url("/echo")}, {"headers", json::array()}},
         "invalid args `clientConfig` for command `fetch`: missing field `method`"},
        {{{"method", "GET"},
          {"url", server_.url("/echo")},
          {"headers", json::array()},
          {"data", {1, 256}}},
         "invalid args `clientConfig` for command `fetch`: `data` must be a list of bytes"},
    };
    for (const auto& c : cases) {
        auto rid = driver_.fetch(c.config);
        ASSERT_FALSE(rid.has_value()) << c.config.dump();
        // The URL parser's own reason follows the argument prefix.
        if (c.error.ends_with(": *")) {
            // A trailing "*" in the expected text means that just the beginning is compared.
            // Cutting that one character leaves the prefix up to and including the space after the
            // colon.
            EXPECT_THAT(rid.error().message, StartsWith(c.error.substr(0, c.error.size() - 1)));
        } else {
            EXPECT_EQ(rid.error().message, c.error) << c.config.dump();
        }
    }
    // With no arguments at all the message names the missing key, which differs from the "invalid
    // args" messages for a config that is present but malformed.
    auto missing = driver_.call("fetch", json::object());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "command fetch missing required key clientConfig");

    // A deny entry wins over a matching allow entry.
    driver_.deny = {server_.base() + "/echo"};
    auto denied = driver_.fetch(get(server_.url("/echo")));
    ASSERT_FALSE(denied.has_value());
    EXPECT_THAT(denied.error().message, StartsWith("url not allowed on the configured scope: "));

    // Requests run on threads of their own, so a wrongly started one might not be logged yet when
    // fetch returns. The pause gives it time to show up before the log is checked for being empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_THAT(server_.requests(), IsEmpty());
}

TEST_F(FetchTest, DropsHeadersAPageMayNotSetAndSetsOrigin) {
    // Forbidden names are matched whatever their case, and the sec- and proxy- families by prefix,
    // as the made-up proxy-anything shows. Origin and Host are replaced by the client's own
    // values, while the other forbidden headers vanish. A forbidden header does not fail the
    // request.
    auto doc = echo(get(server_.url("/echo?x=1#frag"), {{"Cookie", "forged=1"},
                                                        {"Origin", "https://evil.test"},
                                                        {"Host", "evil.test"},
                                                        {"sec-fetch-mode", "cors"},
                                                        {"Sec-CH-UA", "x"},
                                                        {"Proxy-Authorization", "Basic Zm9v"},
                                                        {"proxy-anything", "1"},
                                                        {"Referer", "https://evil.test/"},
                                                        {"Transfer-Encoding", "chunked"},
                                                        {"X-Custom", "kept"},
                                                        {"Accept", "application/json"},
                                                        {"X-Empty", ""}}));
    // The query reaches the server but the fragment does not.
    EXPECT_EQ(doc["target"], "/echo?x=1");
    EXPECT_EQ(header_of(doc, "x-custom"), "kept");
    // An empty value has to arrive as a header with no content. If it were dropped, the lookup
    // would return "<absent>" instead.
    EXPECT_EQ(header_of(doc, "x-empty"), "");
    EXPECT_EQ(header_of(doc, "accept"), "application/json");
    EXPECT_EQ(header_of(doc, "origin"), "zorvane://localhost");
    EXPECT_EQ(header_of(doc, "host"), "127.0.0.1:" + std::to_string(server_.port()));
    for (const char* dropped : {"cookie", "sec-fetch-mode", "sec-ch-ua", "proxy-authorization",
                                "proxy-anything", "referer", "transfer-encoding"})
        EXPECT_EQ(header_of(doc, dropped), "<absent>") << dropped;

    // A remote page presents its own origin.
    driver_.origin = {CallOrigin::Kind::Remote, "https://app.zorvane.com/deals/7?tab=1"};
    EXPECT_EQ(header_of(echo(get(server_.url("/echo"))), "origin"), "https://app.zorvane.com");
}

TEST_F(FetchTest, SendsMethodAndBody) {
    // The lower-case method checks that "post" is normalised to POST. The data holds a NUL and a
    // byte above 127, so treating the body as text anywhere on the way would shorten or change it.
    json post = {{"method", "post"},
                 {"url", server_.url("/echo")},
                 {"headers", header_list({{"Content-Type", "text/plain"}})},
                 {"data", {104, 105, 0, 255}}};
    auto doc = echo(post);
    EXPECT_EQ(doc["method"], "POST");
    // Four bytes were sent but five are expected: 0xff comes back as the character U+00FF, which
    // takes two bytes in UTF-8. The explicit length keeps the comparison from stopping at the NUL.
    EXPECT_EQ(doc["body"], std::string("hi\0\xc3\xbf", 5));  // latin-1 echo of 0xff
    EXPECT_EQ(header_of(doc, "content-type"), "text/plain");
    EXPECT_EQ(header_of(doc, "content-length"), "4");

    // Without a Content-Type of its own, the body goes out without one.
    json put = {{"method", "PUT"},
                {"url", server_.url("/echo")},
                {"headers", json::array()},
                {"data", {1, 2, 3}}};
    doc = echo(put);
    EXPECT_EQ(doc["method"], "PUT");
    EXPECT_EQ(header_of(doc, "content-type"), "<absent>");
    // An Expect header would make the client wait for the server's interim answer before sending
    // the body, so none may be added.
    EXPECT_EQ(header_of(doc, "expect"), "<absent>");
}

TEST_F(FetchTest, ResponseHeadAndRedirects) {
    // maxRedirections 0: the redirect itself is the response.
    auto config = get(server_.url("/redirect?to=/echo"));
    config["maxRedirections"] = 0;
    auto rid = driver_.fetch(config);
    ASSERT_TRUE(rid.has_value());
    auto head = driver_.send(*rid);
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ((*head)["status"], 302);
    EXPECT_EQ((*head)["statusText"], "Found");
    // The head reports the URL that actually answered. With no redirect followed that is the
    // requested one, and the Location value stays relative as the server sent it.
    EXPECT_EQ((*head)["url"], server_.url("/redirect?to=/echo"));
    EXPECT_EQ(header_of(*head, "location"), "/echo");
    EXPECT_TRUE((*head)["rid"].is_number_unsigned());

    // Followed by default; the head names the final URL.
    rid = driver_.fetch(get(server_.url("/chain?n=3")));
    head = driver_.send(*rid);
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ((*head)["status"], 200);
    EXPECT_EQ((*head)["url"], server_.url("/echo"));

    // n: at most n redirects.
    config = get(server_.url("/chain?n=3"));
    config["maxRedirections"] = 3;
    EXPECT_TRUE(driver_.send(*driver_.fetch(config)).has_value());
    config["maxRedirections"] = 2;
    auto too_many = driver_.send(*driver_.fetch(config));
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error().message, "too many redirects");
}

TEST_F(FetchTest, RedirectsStayInsideTheAllowList) {
    const std::string outside = "http://localhost:" + std::to_string(server_.port()) + "/echo";
    // The first URL is allowed, so fetch succeeds and hands out an id. The refusal can come only
    // once the redirect target is known, and it is reported by the send call.
    auto rid = driver_.fetch(get(server_.url("/redirect?to=" + outside)));
    ASSERT_TRUE(rid.has_value());
    auto head = driver_.send(*rid);
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().message, "url not allowed on the configured scope: " + outside);
    // Each log line ends with the Host header the server saw.
    for (const auto& line : server_.requests())
        EXPECT_THAT(line, Not(EndsWith("localhost:" + std::to_string(server_.port()))));
}

TEST_F(FetchTest, PostBecomesGetAfterSeeOther) {
    json post = {{"method", "POST"},
                 {"url", server_.url("/redirect?code=303&to=/echo")},
                 {"headers", header_list({{"Content-Type", "text/plain"}})},
                 {"data", json::array({1})}};
    // After a 303 the request is repeated as a GET, so the body has to go and with it the
    // Content-Type that described it. A 307 must repeat method and body unchanged, which the
    // second half checks through the content length of 1.
    auto doc = echo(post);
    EXPECT_EQ(doc["method"], "GET");
    EXPECT_EQ(doc["body"], "");
    EXPECT_EQ(header_of(doc, "content-type"), "<absent>");
    post["url"] = server_.url("/redirect?code=307&to=/echo");
    doc = echo(post);
    EXPECT_EQ(doc["method"], "POST");
    EXPECT_EQ(header_of(doc, "content-length"), "1");
}

TEST_F(FetchTest, BodyStreamsInChunksWithEndMarker) {
    // Empty body: the first read is the single byte 1.
    auto rid = driver_.fetch(get(server_.url("/empty")));
    auto head = driver_.send(*rid);
    ASSERT_TRUE(head.has_value());
    auto first = driver_.read((*head)["rid"]);
    ASSERT_TRUE(first.has_value());
    // The last byte of a chunk is a marker: 0 after data, or a lone 1 when the body has ended. An
    // empty body therefore still needs one successful read.
    EXPECT_EQ(*first, std::vector<std::uint8_t>{1});
    // The response id is gone once the body has ended.
    auto after = driver_.read((*head)["rid"]);
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().message,
              "resource id " + std::to_string((*head)["rid"].get<unsigned>()) + " is invalid");

    // More than two whole chunks and a partial one.
    const std::size_t n = 2 * FetchOptions{}.transfer.max_chunk + 1024 * 1024 + 17;
    rid = driver_.fetch(get(server_.url("/bytes?n=" + std::to_string(n))));
    head = driver_.send(*rid);
    ASSERT_TRUE(head.has_value());
    std::size_t largest = 0;
    auto body = driver_.read_all((*head)["rid"], &largest);
    ASSERT_TRUE(body.has_value()) << body.error().message;
    ASSERT_EQ(body->size(), n);
    // The route fills byte i with i % 251. As 251 is an odd prime, data shifted by a power of two
    // does not match the pattern, so misplaced blocks show up. Sampling every 4099th byte keeps
    // the loop short.
    for (std::size_t i = 0; i < n; i += 4099)
        ASSERT_EQ(static_cast<unsigned char>((*body)[i]), i % 251) << i;
    EXPECT_LE(largest, FetchOptions{}.transfer.max_chunk);
}

TEST_F(FetchTest, ABodysBlocksServeTheNextBodyOnceGivenBack) {
    // Pages of megabyte blocks are not faulted in afresh for every body: the
    // blocks a reader gives back carry the next body's bytes.
    support::SpareBlocks::shared().release();
    const std::size_t n = 2 * FetchOptions{}.transfer.max_chunk;
    // Holds addresses for comparison only. The blocks behind them are handed back during the loop,
    // so these pointers must not be dereferenced.
    std::set<const std::uint8_t*> first_blocks;
    for (int body = 0; body < 2; ++body) {
        auto rid = driver_.fetch(get(server_.url("/bytes?n=" + std::to_string(n))));
        auto head = driver_.send(*rid);
        ASSERT_TRUE(head.has_value());
        std::size_t total = 0;
        bool reused = false;
        for (;;) {
            auto chunk = driver_.read((*head)["rid"]);
            ASSERT_TRUE(chunk.has_value()) << chunk.error().message;
            if (*chunk == std::vector<std::uint8_t>{1}) break;
            ASSERT_EQ(chunk->back(), 0);
            // The bound leaves out the trailing marker byte, and total carries the offset over
            // from earlier chunks so that the pattern is checked against the position in the whole
            // body.
            for (std::size_t i = 0; i + 1 < chunk->size(); i += 4099)
                ASSERT_EQ((*chunk)[i], (total + i) % 251) << total + i;
            total += chunk->size() - 1;
            // The address has to be taken before the chunk is moved away below. During the first
            // body the reuse flag is trivially true because the address was just inserted, which
            // is why it is checked for the second body alone.
            if (body == 0) first_blocks.insert(chunk->data());
            reused = reused || first_blocks.contains(chunk->data());
            support::SpareBlocks::shared().give_back(std::move(*chunk));
        }
        EXPECT_EQ(total, n);
        if (body == 1) {
            EXPECT_TRUE(reused);
        }
    }
}

TEST_F(FetchTest, BytesOfASlowBodyAreNotHeldBack) {
    // Chunks are gathered up to a large size, but never kept from a reader
    // while the server pauses.
    auto rid = driver_.fetch(get(server_.url("/trickle?ms=3000")));
    auto head = driver_.send(*rid);
    ASSERT_TRUE(head.has_value());
    const auto started = std::chrono::steady_clock::now();
    auto first = driver_.read((*head)["rid"]);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(first.has_value());
    // Six bytes: the five letters of the first piece and the marker 0, which tells the reader that
    // more will follow.
    EXPECT_EQ(std::string(first->begin(), first->end()), std::string("first\0", 6));
    // The server pauses for 3000 ms between the pieces. A read that waited for the second one
    // would take about that long, so staying under 2000 ms shows that the first was passed on by
    // itself.
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    EXPECT_EQ(driver_.read_all((*head)["rid"]), "-second");
}

TEST_F(FetchTest, RequestsRunAtTheSameTime) {
    // The server answers only once all of them are in flight together.
    constexpr int kCount = 6;
    std::vector<std::uint32_t> rids;
    for (int i = 0; i < kCount; ++i) {
        // The transfer has to start here and not in the send call. Otherwise the first send below
        // would wait for five requests that had not been started yet, and the server would not
        // answer.
        auto rid = driver_.fetch(get(server_.url("/together?n=" + std::to_string(kCount))));
        ASSERT_TRUE(rid.has_value());
        rids.push_back(*rid);
    }
    for (auto rid : rids) {
        auto head = driver_.send(rid);
        ASSERT_TRUE(head.has_value()) << head.error().message;
        EXPECT_EQ((*head)["status"], 200);
        EXPECT_EQ(driver_.read_all((*head)["rid"]), "together");
    }
}

TEST_F(FetchTest, CancelAnswersRequestCanceled) {
    // Before fetch_send.
    auto rid = driver_.fetch(get(server_.url("/slow?ms=3000")));
    ASSERT_TRUE(rid.has_value());
    ASSERT_TRUE(driver_.call("fetch_cancel", {{"rid", *rid}}).has_value());
    auto head = driver_.send(*rid);
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().message, "Request canceled");

    // While fetch_send waits: the waiting call is answered at once.
    rid = driver_.fetch(get(server_.url("/slow?ms=3000")));
    // The thread reads the id by reference, so rid must stay unchanged until the join. The 200 ms
    // delay lets the main thread get into the waiting send call first.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)driver_.call("fetch_cancel", {{"rid", *rid}});
    });
    const auto started = std::chrono::steady_clock::now();
    head = driver_.send(*rid);
    const auto waited = std::chrono::steady_clock::now() - started;
    // Joining comes before the ASSERT lines because a failing ASSERT leaves the test at once, and
    // destroying a thread that is still joinable ends the process.
    canceller.join();
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().message, "Request canceled");
    // The server would answer after 3000 ms, so a shorter wait shows that the cancel itself woke
    // the caller.
    EXPECT_LT(waited, std::chrono::milliseconds(2500));

    // A request id is sent only once.
    auto again = driver_.send(*rid);
    ASSERT_FALSE(again.has_value());
    EXPECT_THAT(again.error().message, HasSubstr("is invalid"));
}

TEST_F(FetchTest, CancelBodyDropsTheResponse) {
    // The body is large so that it is still being transferred when the cancel arrives. The cancel
    // takes the response id from the head, not the request id, and the read before it proves that
    // this id was valid.
    auto rid = driver_.fetch(get(server_.url("/bytes?n=50000000")));
    auto head = driver_.send(*rid);
    ASSERT_TRUE(head.has_value());
    const unsigned response = (*head)["rid"];
    ASSERT_TRUE(driver_.read(response).has_value());
    ASSERT_TRUE(driver_.call("fetch_cancel_body", {{"rid", response}}).has_value());
    EXPECT_FALSE(driver_.read(response).has_value());
}

TEST_F(FetchTest, IdsBelongToTheirWebView) {
    auto rid = driver_.fetch(get(server_.url("/echo")));
    ASSERT_TRUE(rid.has_value());
    driver_.webview = "other";
    auto stolen = driver_.send(*rid);
    ASSERT_FALSE(stolen.has_value());
    // Another web view gets the same answer as for an unknown id, so it cannot tell that the id
    // exists. The failed attempt must not use the id up either, because the owner still sends it
    // below.
    EXPECT_EQ(stolen.error().message, "resource id " + std::to_string(*rid) + " is invalid");
    driver_.webview = "main";
    EXPECT_TRUE(driver_.send(*rid).has_value());
}

// Waits until `done` holds, for at most `limit`.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The steady clock keeps the limit unaffected by changes to the system time. The condition is
    // tested before the deadline, so one that already holds succeeds even with a limit of zero.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Adds a second family with tight limits beside the default one, so that caps and timeouts are
// reached within seconds. Both talk to the same fixture server but keep separate entries and jars.
class FetchLimitsTest : public FetchTest {
  protected:
    static FetchOptions small() {
        FetchOptions o;
        o.max_in_flight_per_view = 3;
        o.idle_timeout = std::chrono::seconds(2);
        // Buffer and chunk limits are 64 KiB and 16 KiB, far below the 50 MB bodies used here, so
        // an unread transfer cannot run to its end.
        o.transfer.max_buffered = 64 << 10;
        o.transfer.max_chunk = 16 << 10;
        o.transfer.idle_timeout = std::chrono::milliseconds(300);
        return o;
    }
    void SetUp() override {
        FetchTest::SetUp();
        // The base setup has to run first, because it fills the allow list that is copied here.
        lim_.allow = driver_.allow;
    }
    HttpFetchFamily limited_{CookieStore::in_memory(), small()};
    FetchDriver lim_{limited_};
};

TEST_F(FetchLimitsTest, RequestsInFlightAreCappedPerWebView) {
    std::vector<std::uint32_t> rids;
    for (int i = 0; i < 3; ++i) {
        // The slow route keeps the three entries occupied for about 3 seconds, long enough for the
        // refusals that follow to meet a full view.
        auto rid = lim_.fetch(get(server_.url("/slow?ms=3000")));
        ASSERT_TRUE(rid.has_value()) << rid.error().message;
        rids.push_back(*rid);
    }
    auto refused = lim_.fetch(get(server_.url("/echo")));
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().message, HasSubstr("too many requests in flight"));
    EXPECT_THAT(refused.error().message, HasSubstr("at most 3"));
    // A data: URL is an entry too.
    EXPECT_FALSE(lim_.fetch(get("data:,x")).has_value());

    lim_.webview = "other";  // the cap is per web view
    EXPECT_TRUE(lim_.fetch(get(server_.url("/echo"))).has_value());

    lim_.webview = "main";  // a cancel makes room at once
    ASSERT_TRUE(lim_.call("fetch_cancel", {{"rid", rids[0]}}).has_value());
    EXPECT_TRUE(lim_.fetch(get(server_.url("/echo"))).has_value());
}

TEST_F(FetchLimitsTest, CancelReleasesTheEntryButALateSendStillLearnsOfIt) {
    auto rid = lim_.fetch(get(server_.url("/slow?ms=3000")));
    ASSERT_TRUE(rid.has_value());
    EXPECT_EQ(limited_.entry_count("main"), 1u);
    ASSERT_TRUE(lim_.call("fetch_cancel", {{"rid", *rid}}).has_value());
    EXPECT_EQ(limited_.entry_count("main"), 0u);
    // The entry is gone as soon as the cancel returns, but the thread winds down on its own time,
    // so its end is polled for. The late send still gets the cancel message although the entry is
    // no longer counted.
    EXPECT_TRUE(eventually([&] { return limited_.threads_running() == 0; }));
    auto head = lim_.send(*rid);
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().message, "Request canceled");
}

TEST_F(FetchLimitsTest, ForgettingAWebViewDropsItsIdsAndTransfers) {
    auto request = lim_.fetch(get(server_.url("/slow?ms=5000")));
    auto started = lim_.fetch(get(server_.url("/bytes?n=50000000")));
    ASSERT_TRUE(request && started);
    auto head = lim_.send(*started);
    ASSERT_TRUE(head.has_value());
    lim_.webview = "other";
    auto kept = lim_.fetch(get(server_.url("/echo")));
    ASSERT_TRUE(kept.has_value());
    // One request not yet sent and one response whose body is open. Sending turned a request entry
    // into a response entry, so the count stays at two.
    EXPECT_EQ(limited_.entry_count("main"), 2u);

    limited_.forget_view("main");
    EXPECT_EQ(limited_.entry_count("main"), 0u);
    EXPECT_EQ(limited_.entry_count("other"), 1u);
    lim_.webview = "main";
    for (std::uint32_t rid : {*request, static_cast<std::uint32_t>((*head)["rid"])}) {
        // Request and response ids belong to different commands, so the command is chosen by which
        // id is being tried. Both must be unknown afterwards, unlike a cancelled request, which
        // still answers that it was canceled.
        auto gone = lim_.call(rid == *request ? "fetch_send" : "fetch_read_body", {{"rid", rid}});
        ASSERT_FALSE(gone.has_value());
        EXPECT_THAT(gone.error().message, HasSubstr("is invalid"));
    }
    lim_.webview = "other";
    EXPECT_TRUE(lim_.send(*kept).has_value());
}

TEST_F(FetchLimitsTest, AnAbandonedBodyEndsItsThreadAndFreesItsBytes) {
    auto rid = lim_.fetch(get(server_.url("/bytes?n=50000000")));
    ASSERT_TRUE(rid.has_value());
    auto head = lim_.send(*rid);  // and then nobody reads
    ASSERT_TRUE(head.has_value());
    // Once the buffer is full and nobody reads, the transfer makes no progress and its 300 ms idle
    // limit ends it. A later read must report this as an error, so that a cut body is not taken
    // for a complete one.
    EXPECT_TRUE(eventually([&] { return limited_.threads_running() == 0; }));
    auto late = lim_.read((*head)["rid"]);
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message, kBodyAbandoned);
}

TEST_F(FetchLimitsTest, IdsNeverSentAreDroppedOnceIdle) {
    auto rid = lim_.fetch(get(server_.url("/echo")));  // fetch_send never comes
    ASSERT_TRUE(rid.has_value());
    // Slightly longer than the 2 second idle limit for entries. If the old id had survived, the
    // count below would be 2 instead of 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    ASSERT_TRUE(lim_.fetch(get(server_.url("/echo"))).has_value());  // any later call sweeps
    EXPECT_EQ(limited_.entry_count("main"), 1u);
    EXPECT_THAT(lim_.send(*rid).error().message, HasSubstr("is invalid"));
}

TEST_F(FetchLimitsTest, StopCancelsEveryTransferAndJoinsItsThread) {
    std::vector<std::uint32_t> rids;
    for (int i = 0; i < 3; ++i) rids.push_back(*lim_.fetch(get(server_.url("/slow?ms=10000"))));
    // Waits until the threads really run, so that the stop has live transfers to interrupt. Three
    // is also the cap per web view in this fixture.
    EXPECT_TRUE(eventually([&] { return limited_.threads_running() == 3; }));
    const auto started = std::chrono::steady_clock::now();
    limited_.stop();
    // The server would hold the answers back for 10 seconds, so returning within 5 shows that the
    // transfers were interrupted and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // No polling is needed here: the threads are joined before the stop returns, so the count must
    // already be zero.
    EXPECT_EQ(limited_.threads_running(), 0u);
    EXPECT_EQ(lim_.send(rids[0]).error().message, "Request canceled");
    auto after = lim_.fetch(get(server_.url("/echo")));
    ASSERT_TRUE(after.has_value());  // the id exists, the request failed at once
    EXPECT_THAT(lim_.send(*after).error().message, HasSubstr("shutting down"));
}

TEST_F(FetchTest, NetworkFailureAnswersWithTheClientMessage) {
    // The default list covers just the fixture's port. It is widened to every port so that the
    // request fails on connecting and not on the scope check.
    driver_.allow = {"http://127.0.0.1:*/*"};
    auto rid = driver_.fetch(get("http://127.0.0.1:1/"));
    ASSERT_TRUE(rid.has_value());
    auto head = driver_.send(*rid);
    ASSERT_FALSE(head.has_value());
    EXPECT_THAT(head.error().message, HasSubstr("127.0.0.1"));
}

TEST_F(FetchTest, DataUrlsAreAnsweredLocally) {
    struct Case {
        std::string url;
        std::string content_type;
        std::string body;
    };
    // The two-byte body holds 0 and 1, the same values as the chunk markers. It is read as 0, 1
    // and the marker 0, and then a lone 1, so position and length decide the meaning. An unusable
    // media type falls back to the default instead of failing.
    const Case cases[] = {
        {"data:,Hello%2C%20World", "text/plain;charset=US-ASCII", "Hello, World"},
        {"data:text/html;base64,PGI+aGk8L2I+", "text/html", "<b>hi</b>"},
        {"data:application/json;charset=UTF-8,%7B%7D#frag", "application/json;charset=UTF-8", "{}"},
        {"data:;base64,AAE=", "text/plain;charset=US-ASCII", std::string("\0\1", 2)},
        {"data:;charset=utf-8,%C3%A9", "text/plain;charset=utf-8", "\xc3\xa9"},
        {"data:not a type,x", "text/plain;charset=US-ASCII", "x"},
    };
    driver_.allow.clear();  // data URLs need no allow-list entry
    for (const auto& c : cases) {
        auto rid = driver_.fetch(get(c.url));
        ASSERT_TRUE(rid.has_value()) << c.url << ": " << rid.error().message;
        auto head = driver_.send(*rid);
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ((*head)["status"], 200);
        EXPECT_EQ((*head)["statusText"], "OK");
        EXPECT_EQ(header_of(*head, "content-type"), c.content_type) << c.url;
        EXPECT_EQ(driver_.read_all((*head)["rid"]), c.body) << c.url;
    }
    // Both errors come from the fetch call, before any id exists. The first URL has no comma to
    // separate type from data; the second has one base64 character, whose 6 bits cannot make a
    // byte.
    auto unreadable = driver_.fetch(get("data:text/plain"));
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().message, "failed to process data url");
    auto undecodable = driver_.fetch(get("data:;base64,A"));
    ASSERT_FALSE(undecodable.has_value());
    EXPECT_EQ(undecodable.error().message, "failed to decode data url into bytes");
}

TEST_F(FetchTest, ProxiesCarryTheRequest) {
    // The fixture server answers proxy requests (absolute targets) like /echo.
    TestServer proxy(dir_.path() / "proxy.log");
    ASSERT_TRUE(proxy.ok());
    auto config = get(server_.url("/echo"));
    config["proxy"] = {
        {"http", {{"url", proxy.base()}, {"basicAuth", {{"username", "u"}, {"password", "p"}}}}}};
    auto doc = echo(config);
    // An absolute URL as the target is how plain HTTP requests are addressed to a proxy. With a
    // direct connection the server would see just the path, as in the second half.
    EXPECT_EQ(doc["target"], server_.url("/echo"));
    // The credentials come from the proxy setting, joined by a colon and base64 encoded. This is
    // the accepted way to get the header sent, since the same header set by the page is dropped.
    EXPECT_EQ(header_of(doc, "proxy-authorization"), "Basic dTpw");
    EXPECT_EQ(proxy.requests().size(), 1u);

    // noProxy skips it.
    config["proxy"] = {{"all", {{"url", proxy.base()}, {"noProxy", "127.0.0.1"}}}};
    doc = echo(config);
    EXPECT_EQ(doc["target"], "/echo");
    // The count stays at one from the first request, which proves that the second did not pass
    // through the proxy.
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(FetchTest, CookiesTravelThroughTheJar) {
    HttpFetchFamily family(*CookieStore::open(dir_.path() / "data"));
    FetchDriver driver(family);
    driver.allow = driver_.allow;
    auto rid =
        driver.fetch(get(server_.url("/set-cookie?c=sid%3Dabc%3B%20Path%3D%2F%3B%20HttpOnly"
                                     "&c=old%3D1%3B%20Max-Age%3D0"
                                     "&c=wide%3D1%3B%20Domain%3Dcom")));
    auto head = driver.send(*rid);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(header_of(*head, "set-cookie"), "sid=abc; Path=/; HttpOnly");
    ASSERT_TRUE(driver.read_all((*head)["rid"]).has_value());

    ASSERT_TRUE(family.cookies()->save().has_value());  // as at exit

    // A new jar loaded from the file sends it, and the page cannot replace it.
    HttpFetchFamily restarted(*CookieStore::open(dir_.path() / "data"));
    FetchDriver next(restarted);
    next.allow = driver_.allow;
    auto config = get(server_.url("/echo"), {{"Cookie", "sid=forged"}});
    auto rid2 = next.fetch(config);
    auto head2 = next.send(*rid2);
    ASSERT_TRUE(head2.has_value());
    auto doc = json::parse(*next.read_all((*head2)["rid"]));
    EXPECT_EQ(header_of(doc, "cookie"), "sid=abc");
    // The exact text fixes the stored format, which later runs must be able to load. A cookie
    // without an expiry is kept as well, marked SessionEnd.
    EXPECT_EQ(read_text(dir_.path() / "data" / ".cookies"),
              R"([{"raw_cookie":"sid=abc; HttpOnly; Path=/","path":["/",true],)"
              R"("domain":{"HostOnly":"127.0.0.1"},"expires":"SessionEnd"}])");
}

class FetchTlsTest : public ::testing::Test {
  protected:
    TempDir dir_;
    // Needs the directory above it to exist first. The server receives a pointer to these
    // certificates, so they must outlive it, which a fixture member does for a server local to the
    // test.
    TestCertificates certs_ = make_test_certificates(dir_.path());
};

TEST_F(FetchTlsTest, HttpsWithTrustedAndUntrustedAuthority) {
    // An empty path means that the certificates could not be generated. Stopping here keeps that
    // from looking like a TLS failure.
    ASSERT_FALSE(certs_.ca.empty()) << "openssl could not make the test certificates";
    TestServer server(dir_.path() / "tls.log", &certs_);
    ASSERT_TRUE(server.ok());

    FetchOptions trusting;
    // Trust in the test authority is set per family through its options, so the second family
    // below is unaffected by it.
    trusting.transfer.tls.ca_file = certs_.ca.string();
    HttpFetchFamily family(*CookieStore::open(dir_.path() / "data"), trusting);
    FetchDriver driver(family);
    driver.allow = {server.base() + "/*"};
    auto rid = driver.fetch(get(server.url("/set-cookie?c=s%3D1%3B%20Secure")));
    auto head = driver.send(*rid);
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ((*head)["status"], 200);
    ASSERT_TRUE(driver.read_all((*head)["rid"]).has_value());
    // The Secure cookie goes back over https.
    rid = driver.fetch(get(server.url("/echo")));
    head = driver.send(*rid);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(header_of(json::parse(*driver.read_all((*head)["rid"])), "cookie"), "s=1");

    // The system's authorities do not know the test CA.
    HttpFetchFamily strict(CookieStore::in_memory());
    FetchDriver strict_driver(strict);
    strict_driver.allow = driver.allow;
    // The allow list is the same as for the trusting family, so the certificate is the one thing
    // left to refuse. The fetch call still returns an id, and the handshake error appears on
    // sending.
    auto refused = strict_driver.send(*strict_driver.fetch(get(server.url("/echo"))));
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().message, HasSubstr("certificate"));
}

TEST(FetchWiring, RegistersTheFamilyAndSavesTheJarAtExit) {
    TempDir dir;
    platform::memory::MemoryShell shell;
    shell.local_data_root = dir.path();
    Bridge bridge(shell, BridgeOptions{});
    ASSERT_TRUE(register_http_family(bridge, shell, "com.zorvane.desktop").has_value());
    const auto file = dir.path() / "com.zorvane.desktop" / ".cookies";
    EXPECT_TRUE(fs::exists(file));
    // Registration has already created the jar file. Removing it shows that the exit step writes
    // it anew even when no cookie was set, leaving an empty list.
    fs::remove(file);
    ASSERT_TRUE(stop_http_family_at_exit().has_value());
    EXPECT_EQ(read_text(file), "[]");

    // This shell has no local data folder, so there is no place for the jar. Registration must
    // report that as an error instead of going on without one.
    platform::memory::MemoryShell no_folder;
    Bridge other(no_folder, BridgeOptions{});
    EXPECT_FALSE(register_http_family(other, no_folder, "com.zorvane.desktop").has_value());
}

}  // namespace
}  // namespace zv::fetch
