// The feed check and the download against a local HTTPS server.
#include "update/feed.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_env.hpp"
#include "update/messages.hpp"

namespace zv::update {
namespace {

using Json = nlohmann::ordered_json;
using test::feed_server;

// Marks an endpoint that cannot be connected to; the test loop swaps it for a real address with no
// server behind it.
constexpr const char* kUnreachable = "<unreachable>";

// Builds a release document by joining text, so platforms_json must already be valid JSON and
// version must need no escaping. The notes are null and the date has a UTC offset, both of which
// the check must accept.
std::string doc(const std::string& version, const std::string& platforms_json) {
    return R"({"version":")" + version +
           R"(","notes":null,"pub_date":"2026-11-30T08:00:00+01:00",)" + R"("platforms":)" +
           platforms_json + "}";
}
std::string entry(const std::string& url) {
    return R"({"url":")" + url + R"(","signature":"c2ln"})";
}
// Uses the more specific of the two platform keys the updater looks for, so a document with this
// object matches at the first try.
const std::string kDebPlatforms =
    R"({"linux-x86_64-deb":)" + entry("https://dl.example/a.deb") + "}";

// Describes the installed program to the updater. The CA file makes the certificate of the local
// server valid. The target keeps its default, and the tables below expect the keys
// linux-x86_64-deb and linux-x86_64 from it.
RunningCopy running(const std::string& version = "1.0.3") {
    RunningCopy r;
    r.version = version;
    r.product_name = "Zorvane";
    r.tls.ca_file = feed_server().ca_file.string();
    return r;
}

// Entries in extra are written last, so they add to the base settings or replace them.
Json settings_with(const std::vector<std::string>& endpoints, Json extra = Json::object()) {
    Json s = {{"endpoints", endpoints}, {"pubkey", "a2V5"}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
}

// One run of the check: the files the server offers, the endpoints to ask in order, and the
// outcome.
struct FeedCase {
    const char* name;
    std::string running;
    // A file named like another with ".status" added sets the HTTP status for that name. It also
    // works alone, without a file for the body.
    std::vector<std::pair<std::string, std::string>> files;  // name -> content
    std::vector<std::string> endpoints;                      // file names, or kUnreachable
    std::string expect;  // "none", "release:<version>:<platform key>", or an error text
    Json extra = Json::object();
};

// A 204, a usable release or a body that is not JSON ends the loop. A failed connection, an error
// status or JSON that is not a valid release document moves on to the next endpoint. When none is
// left, an earlier connection or document error is reported, and a general message if there were
// just error statuses.
TEST(FeedCheck, EndpointLoopAndDocumentRules) {
    // The message lists the keys in the order they are tried, the one with the package type first.
    const std::string fallback_message =
        "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in "
        "the response `platforms` object";
    // In "platform fallback" the document has no linux-x86_64-deb entry, so the second key,
    // linux-x86_64, is chosen and reported as the target. A document without a platforms object
    // uses its top-level url and signature, but once platforms exists the top-level ones are
    // ignored. A release is offered just when it is newer than the running version, unless
    // allowDowngrades is set.
    const FeedCase cases[] = {
        {"204 ends the check",
         "1.0.3",
         {{"a.json.status", "204"}, {"b.json", doc("2.0.0", kDebPlatforms)}},
         {"a.json", "b.json"},
         "none"},
        {"500 then valid",
         "1.0.3",
         {{"a.json", "oops"}, {"a.json.status", "500"}, {"b.json", doc("1.1.0", kDebPlatforms)}},
         {"a.json", "b.json"},
         "release:1.1.0:linux-x86_64-deb"},
        {"unreachable then 404",
         "1.0.3",
         {},
         {kUnreachable, "missing.json"},
         "error sending request for url (https://127.0.0.1:"},
        {"non-JSON stops the loop",
         "1.0.3",
         {{"a.json", "<html>"}, {"b.json", doc("2.0.0", kDebPlatforms)}},
         {"a.json", "b.json"},
         "error decoding response body: "},
        {"leading v",
         "1.9.9",
         {{"a.json", doc("v2.0.0", kDebPlatforms)}},
         {"a.json"},
         "release:2.0.0:linux-x86_64-deb"},
        {"same version", "1.0.3", {{"a.json", doc("1.0.3", kDebPlatforms)}}, {"a.json"}, "none"},
        {"older version", "1.0.3", {{"a.json", doc("1.0.2", kDebPlatforms)}}, {"a.json"}, "none"},
        {"older version with downgrades",
         "1.0.3",
         {{"a.json", doc("1.0.2", kDebPlatforms)}},
         {"a.json"},
         "release:1.0.2:linux-x86_64-deb",
         Json{{"allowDowngrades", true}}},
        {"release above its beta",
         "1.0.0-beta.1",
         {{"a.json", doc("1.0.0", kDebPlatforms)}},
         {"a.json"},
         "release:1.0.0:linux-x86_64-deb"},
        {"beta below its release",
         "1.0.0",
         {{"a.json", doc("1.0.0-beta.2", kDebPlatforms)}},
         {"a.json"},
         "none"},
        {"platform fallback",
         "1.0.3",
         {{"a.json",
           doc("1.1.0", R"({"windows-x86_64":)" + entry("https://dl.example/w.exe") +
                            R"(,"linux-x86_64":)" + entry("https://dl.example/l.deb") + "}")}},
         {"a.json"},
         "release:1.1.0:linux-x86_64"},
        {"no platform of ours, top-level url ignored",
         "1.0.3",
         {{"a.json", R"({"version":"1.1.0","url":"https://dl.example/a.deb","signature":"c2ln",)"
                     R"("platforms":{"windows-x86_64-nsis":)" +
                         entry("https://dl.example/w.exe") + "}}"}},
         {"a.json"},
         fallback_message},
        {"single-package form",
         "1.0.3",
         {{"a.json", R"({"version":"1.1.0","url":"https://dl.example/a.deb","signature":"c2ln"})"}},
         {"a.json"},
         "release:1.1.0:linux-x86_64-deb"},
        {"single form without signature",
         "1.0.3",
         {{"a.json", R"({"version":"1.1.0","url":"https://dl.example/a.deb"})"}},
         {"a.json"},
         std::string(msg::kSignatureNotSet)},
        {"single form without url",
         "1.0.3",
         {{"a.json", R"({"version":"1.1.0","signature":"c2ln"})"}},
         {"a.json"},
         std::string(msg::kUrlNotSet)},
        {"invalid document then valid",
         "1.0.3",
         {{"a.json", R"({"notes":"no version"})"}, {"b.json", doc("1.1.0", kDebPlatforms)}},
         {"a.json", "b.json"},
         "release:1.1.0:linux-x86_64-deb"},
        {"invalid document then 500 keeps its error",
         "1.0.3",
         {{"a.json", R"({"notes":"no version"})"}, {"b.json.status", "500"}},
         {"a.json", "b.json"},
         "invalid release document: missing field `version`"},
        {"nothing usable",
         "1.0.3",
         {{"a.json.status", "500"}, {"b.json.status", "503"}},
         {"a.json", "b.json"},
         std::string(msg::kNoReleaseJson)},
        {"platform entry without url",
         "1.0.3",
         {{"a.json", doc("1.1.0", R"({"linux-x86_64":{"signature":"c2ln"}})")}},
         {"a.json"},
         "invalid release document: missing field `url` of platform `linux-x86_64`"},
        {"bad pub_date",
         "1.0.3",
         {{"a.json",
           R"({"version":"1.1.0","pub_date":"yesterday","platforms":)" + kDebPlatforms + "}"}},
         {"a.json"},
         "invalid release document: `pub_date` is not an RFC 3339 date and time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path folder;
        // Each case gets its own folder on the server, so files of one case cannot answer requests
        // of another. The prefix is the URL of that folder, and file names are added directly to
        // it.
        const std::string prefix = feed_server().fresh_folder(&folder);
        for (const auto& [name, content] : c.files) test::write_text(folder / name, content);
        std::vector<std::string> endpoints;
        for (const auto& e : c.endpoints)
            endpoints.push_back(e == kUnreachable ? test::unreachable_url() : prefix + e);

        // The settings are valid in each case, so a failure here is a broken test and not one of
        // the expected errors, which come from the check itself.
        auto updater = build_updater(settings_with(endpoints, c.extra), running(c.running));
        ASSERT_TRUE(updater) << updater.error().message;
        auto result = check_for_update(*updater);
        // The result has two levels: the outer one says whether the check worked, the inner one
        // whether there is a release to offer. "No update" is a success with an empty inner value.
        if (c.expect == "none") {
            ASSERT_TRUE(result) << result.error().message;
            // The version is read just when the expectation fails, which is when a release is
            // present.
            EXPECT_FALSE(*result) << (*result)->version;
        } else if (c.expect.starts_with("release:")) {
            ASSERT_TRUE(result) << result.error().message;
            ASSERT_TRUE(*result);
            const ReleaseInfo& r = **result;
            // The version is compared without a leading "v", so a document with "v2.0.0" must
            // report 2.0.0.
            EXPECT_EQ("release:" + r.version + ":" + r.target, c.expect);
            EXPECT_EQ(r.current_version, c.running);
        } else {
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().message.starts_with(c.expect)) << result.error().message;
            if (!c.expect.ends_with(": ") && !c.expect.ends_with(":")) {
                EXPECT_EQ(result.error().message, c.expect);
            }
        }
    }
}

// Looks at the requests the server received, because the result alone would not show that a
// further endpoint had been asked for nothing.
TEST(FeedCheck, LaterEndpointsAreNotAskedAfterADecision) {
    for (const char* first : {"204", "200-not-json"}) {
        SCOPED_TRACE(first);
        std::filesystem::path folder;
        const std::string prefix = feed_server().fresh_folder(&folder);
        if (std::string(first) == "204") {
            test::write_text(folder / "a.json.status", "204");
        } else {
            test::write_text(folder / "a.json", "not json");
        }
        // The second endpoint offers a newer release, so the loop would have something to find if
        // it went on.
        test::write_text(folder / "b.json", doc("2.0.0", kDebPlatforms));
        auto updater =
            build_updater(settings_with({prefix + "a.json", prefix + "b.json"}), running());
        ASSERT_TRUE(updater);
        (void)check_for_update(*updater);
        const std::string path = prefix.substr(prefix.find('/', 8));
        EXPECT_EQ(feed_server().requests(path + "a.json").size(), 1u);
        EXPECT_EQ(feed_server().requests(path + "b.json").size(), 0u);
    }
}

// The template is filled in from the running copy: linux, x86_64 and deb for the path, and the
// version for the query. A version with a plus sign shows the difference in encoding: it must be
// sent as %2B in the query, where a bare plus can be read as a space, but stays as it is in the
// user agent.
TEST(FeedCheck, TemplateVariablesAndHeaders) {
    std::filesystem::path folder;
    const std::string prefix = feed_server().fresh_folder(&folder);
    // The folders repeat the filled-in path, so a wrong value would lead to a file that does not
    // exist.
    std::filesystem::create_directories(folder / "linux/x86_64/deb");
    test::write_text(folder / "linux/x86_64/deb/latest.json", "");
    // With 204 the check ends without a document, which keeps this test about the request alone.
    test::write_text(folder / "linux/x86_64/deb/latest.json.status", "204");
    auto updater = build_updater(
        settings_with(
            {prefix + "{{target}}/{{arch}}/{{bundle_type}}/latest.json?v={{current_version}}"}),
        running("1.0.3+b.1"));
    ASSERT_TRUE(updater) << updater.error().message;
    auto result = check_for_update(*updater);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(*result);
    const std::string path = prefix.substr(prefix.find('/', 8));
    // Asking for the folder path returns the requests below it, so this also proves that there was
    // exactly one. Each record holds the path with its query, then the accept and user agent
    // headers.
    EXPECT_EQ(
        feed_server().requests(path),
        std::vector<std::string>{path + "linux/x86_64/deb/latest.json?v=1.0.3%2Bb.1 "
                                        "accept=application/json ua=zorvane-desktop/1.0.3+b.1"});
}

TEST(FeedCheck, BuildingTheUpdater) {
    // An override list that is given but empty replaces the settings with nothing and fails,
    // instead of falling back to them. One plain http address is enough for a refusal.
    const std::pair<std::optional<std::vector<std::string>>, std::string> cases[] = {
        {std::vector<std::string>{}, std::string(msg::kNoEndpoints)},
        {std::vector<std::string>{"http://feed.example/latest.json"},
         std::string(msg::kInsecureEndpoint)},
    };
    for (const auto& [override_list, message] : cases) {
        auto updater = build_updater(settings_with({"https://feed.example/latest.json"}), running(),
                                     override_list);
        ASSERT_FALSE(updater);
        EXPECT_EQ(updater.error().message, message);
    }
    // The same error must come from the settings themselves when there is no override list.
    auto none = build_updater(settings_with({}), running());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, msg::kNoEndpoints);
    auto replaced = build_updater(settings_with({"https://feed.example/latest.json"}), running(),
                                  std::vector<std::string>{"https://other.example/x.json"});
    ASSERT_TRUE(replaced);
    // The override list replaces the endpoints from the settings and is not added to them.
    EXPECT_EQ(replaced->endpoints, std::vector<std::string>{"https://other.example/x.json"});
}

TEST(FeedCheck, CertificatesAreChecked) {
    std::filesystem::path folder;
    const std::string prefix = feed_server().fresh_folder(&folder);
    test::write_text(folder / "a.json", doc("1.1.0", kDebPlatforms));
    RunningCopy untrusting = running();
    untrusting.tls.ca_file.reset();  // the system store does not know the test CA

    auto updater = build_updater(settings_with({prefix + "a.json"}), untrusting);
    ASSERT_TRUE(updater);
    auto refused = check_for_update(*updater);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("error sending request"))
        << refused.error().message;

    // The same untrusting copy is used again, so the setting alone makes the difference between
    // refusal and success.
    auto relaxed = build_updater(
        settings_with({prefix + "a.json"}, Json{{"dangerousAcceptInvalidCerts", true}}),
        untrusting);
    ASSERT_TRUE(relaxed);
    auto accepted = check_for_update(*relaxed);
    ASSERT_TRUE(accepted) << accepted.error().message;
    // The release itself has to arrive, not just a check that ended without an error.
    EXPECT_TRUE(*accepted);
}

TEST(Download, BytesAndStatusMessages) {
    std::filesystem::path folder;
    const std::string prefix = feed_server().fresh_folder(&folder);
    const auto package = test::deb_package(300000, 0xA5);
    test::write_bytes(folder / "a.deb", package);

    // The release is filled in by hand, as the download needs no check before it. It takes the CA
    // file and the user agent version from running and the address from download_url.
    ReleaseInfo release;
    release.running = running();
    release.download_url = prefix + "a.deb";
    auto bytes = download_update(release);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, package);
    const std::string path = prefix.substr(prefix.find('/', 8));
    // Unlike the check, the download asks for application/octet-stream, and it is requested once.
    EXPECT_EQ(feed_server().requests(path + "a.deb"),
              std::vector<std::string>{
                  path + "a.deb accept=application/octet-stream ua=zorvane-desktop/1.0.3"});

    // The backticks are part of the message. A status other than success must give an error, or an
    // error page could be taken for a package.
    const std::pair<std::string, std::string> failures[] = {
        {"404", "`Download request failed with status: 404 Not Found`"},
        {"500", "`Download request failed with status: 500 Internal Server Error`"},
        {"302", "`Download request failed with status: 302 Found`"},  // redirect without a target
    };
    for (const auto& [status, message] : failures) {
        test::write_text(folder / ("s" + status + ".deb.status"), status);
        release.download_url = prefix + "s" + status + ".deb";
        auto failed = download_update(release);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, message);
    }
    // A file the server does not have gives the same message as a 404 that was set on purpose.
    release.download_url = prefix + "missing.deb";
    auto missing = download_update(release);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "`Download request failed with status: 404 Not Found`");
}

TEST(Download, BodiesOverTheLimitFailCleanly) {
    std::filesystem::path folder;
    const std::string prefix = feed_server().fresh_folder(&folder);
    test::write_bytes(folder / "big.deb", test::deb_package(300000, 0x5A));
    test::write_bytes(folder / "stream.deb", test::deb_package(300000, 0x5A));
    // This marker file makes the server send stream.deb without announcing its length, so the
    // limit can be applied just by counting the bytes as they arrive.
    test::write_text(folder / "stream.deb.nolength", "");

    // Calls the HTTP layer directly, because the limit is set on the request and a small one keeps
    // the test files small.
    http::Request request;
    request.tls.ca_file = feed_server().ca_file.string();
    request.max_body = 100000;
    // Refused from the announced length, and while the bytes stream in without one.
    for (const char* name : {"big.deb", "stream.deb"}) {
        request.url = prefix + name;
        auto response = http::get(request);
        ASSERT_FALSE(response) << name;
        // Both ways of noticing the excess must give the same words.
        EXPECT_THAT(response.error().message,
                    ::testing::HasSubstr("larger than the limit of 100000 bytes"));
    }
    request.max_body = 300000;  // the limit itself is allowed
    for (const char* name : {"big.deb", "stream.deb"}) {
        request.url = prefix + name;
        auto response = http::get(request);
        ASSERT_TRUE(response) << response.error().message;
        // The complete body proves that the limit is inclusive and that nothing was cut off to fit
        // it.
        EXPECT_EQ(response->body.size(), 300000u);
    }
}

}  // namespace
}  // namespace zv::update
