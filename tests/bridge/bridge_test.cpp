/*
 * Drives the bridge between web pages and the shell on the in-memory shell. A call enters either
 * as a request to the endpoint, built by post and sent by call, or as a posted message, built by
 * message and handed to on_message. The endpoint answers with a PageResponse, the message channel
 * with scripts that collect in the window's evaluated list. Work queued for the main loop runs
 * when a test calls run_posted, so checks before and after it separate immediate effects from
 * queued ones. The fixture installs the bridge before it opens the windows, because each document
 * is handed its labels and token at creation.
 */
#include "bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "bridge/app_listeners.hpp"
#include "bridge/request.hpp"
#include "families/families.hpp"
#include "platform/memory/memory_shell.hpp"
#include "support/os_info.hpp"

namespace zv::bridge {
namespace {

using platform::PageRequest;
using platform::PageResponse;
using platform::memory::MemoryShell;
using platform::memory::MemoryWindow;

// The JSON text the fixture's status command returns. Answers are compared with this same text,
// which shows that it reaches the page unchanged.
constexpr std::string_view kStatus = R"({"state":"none","version":null})";
// The origin of the remote app page. It may use fewer plugin commands than the local page:
// plugin:http|fetch, for example, is refused to it in "main" and granted to kLocalPage.
constexpr const char* kHosted = "https://app.zorvane.com";
constexpr const char* kLocalPage = "zorvane://localhost";

// Built from the byte range and not from a C string, so zero bytes stay in the text; the raw
// answer "hi" plus a zero keeps its three bytes.
std::string text_of(const PageResponse& r) { return {r.body.begin(), r.body.end()}; }

// Turns a command key into one path segment of the request address: "plugin:http|fetch" becomes
// "plugin%3Ahttp%7Cfetch".
std::string encode_key(std::string_view key) {
    std::string out;
    // The unsigned type matters: isalnum is undefined for negative values, and shifting one would
    // index outside the digit table.
    for (unsigned char c : key) {
        if (std::isalnum(c) || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            // High half first, then low: '|' is 0x7C and gives "%7C".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A shell with the bridge installed and two windows: "main" and a sign-in popup.
class BridgeTest : public ::testing::Test {
  protected:
    // The order counts: commands and the page bridge are in place before the windows open, since
    // creating a window already hands its document a script from the bridge.
    BridgeTest() {
        shell.local_data_root = "/nonexistent-profile-root";
        BridgeOptions options;
        options.app = {"Zorvane", "1.0.3", "com.zorvane.desktop", "1.0.3"};
        // Stands in for the program's own commands, which have no "plugin:" prefix. No value means
        // the name is unknown and leads to "not found"; "broken" returns text that is not JSON, to
        // exercise the check on answers.
        options.app_commands = [this](std::string_view name) -> std::optional<std::string> {
            if (name == "quz_update_status") return std::string(kStatus);
            if (name == "broken") return std::string("{not json");
            return std::nullopt;
        };
        bridge.emplace(shell, std::move(options));
        // The app, event and opener commands are used below without being registered here. The
        // window family has to be added, and http is registered by the tests that need it.
        bridge->register_family("window", families::window_family());
        shell.set_page_bridge(bridge->page_bridge());
        main = open("main", "zorvane://localhost/index.html");
        popup = open("signin-0", "https://accounts.google.com/");
    }

    // Opens a window with nothing but a label and an address. The cast relies on the in-memory
    // shell creating MemoryWindow objects, whose recorded state the tests read and change; the
    // tests do not free the pointer.
    MemoryWindow* open(const std::string& label, const std::string& url) {
        platform::WindowSettings s;
        s.definition.label = label;
        s.definition.url = url;
        auto w = shell.create_window(std::move(s));
        EXPECT_TRUE(w);
        return static_cast<MemoryWindow*>(*w);
    }

    // Builds a request that is complete and correct: encoded key, origin, callback 11, error
    // callback 22 and the current invoke key. Tests for bad requests change one part of the
    // result, so the refusal can be put down to that part.
    PageRequest post(std::string_view window, std::string_view key, std::string origin,
                     std::string body = "{}") {
        PageRequest r;
        r.window_label = std::string(window);
        r.method = "POST";
        r.uri = "ipc://localhost/" + encode_key(key);
        r.headers = {{"Origin", std::move(origin)},
                     {"Content-Type", "application/json"},
                     {std::string(kCallbackHeader), "11"},
                     {std::string(kErrorHeader), "22"},
                     {std::string(kInvokeKeyHeader), bridge->invoke_key()}};
        r.body.assign(body.begin(), body.end());
        return r;
    }

    // Sends over the endpoint; the answer, or nothing when the bridge never answered.
    std::optional<PageResponse> call(PageRequest request) {
        // The responder writes into this local by reference, so an answer has to arrive before the
        // function returns. That is why the queue is run here and not by the caller.
        std::optional<PageResponse> out;
        shell.bridge->on_request(std::move(request),
                                 [&out](PageResponse r) { out = std::move(r); });
        shell.run_posted();
        return out;
    }

    // Expects an answer with the given response-status value and returns its body.
    std::string answer(std::string_view window, std::string_view key, std::string origin,
                       std::string body, std::string_view status) {
        // Success or refusal is read from the response-status header, "ok" or "error", and not
        // from the HTTP status. A call without any answer fails the test and gives an empty text.
        auto r = call(post(window, key, std::move(origin), std::move(body)));
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(find_header(r->headers, kResponseStatusHeader), status)
            << key << ": " << text_of(*r);
        return text_of(*r);
    }
    // Calls from the local page's origin, in "main" unless told otherwise. The answer comes back
    // over the endpoint, so it adds nothing to the window's evaluated scripts.
    std::string ok(std::string_view key, std::string body = "{}", std::string window = "main") {
        return answer(window, key, kLocalPage, std::move(body), "ok");
    }
    // Expects the call to fail and returns the error text, so callers can compare the exact
    // message.
    std::string refused(std::string_view key, std::string body = "{}", std::string window = "main",
                        std::string origin = kLocalPage) {
        return answer(window, key, std::move(origin), std::move(body), "error");
    }

    // The token the window's current document was handed for its posted messages.
    static std::string token(MemoryWindow* w) {
        // The marker is eleven characters long and one more skips the opening quote, so the result
        // runs from there to the next quote.
        const std::string marker = "viewToken: ";
        // Searches from the newest script back, because the list still holds the tokens of earlier
        // documents, which no longer count.
        for (auto it = w->evaluated.rbegin(); it != w->evaluated.rend(); ++it) {
            const auto at = it->find(marker);
            if (at == std::string::npos) continue;
            const auto start = at + marker.size() + 1;
            return it->substr(start, it->find('"', start) - start);
        }
        // Empty when the window was never handed a token.
        return {};
    }

    // Builds the text a page posts over the message channel. The payload goes in as it stands, so
    // a test can insert broken or very deep JSON, while key and tokens are quoted as JSON strings.
    // The sender decides whose token is used, "main" by default, and without an explicit invoke
    // key the right one is sent.
    std::string message(std::string_view key, std::string payload = "{}",
                        std::optional<std::string> invoke_key = std::nullopt,
                        MemoryWindow* sender = nullptr) {
        return R"({"cmd":)" + nlohmann::json(std::string(key)).dump() + R"(,"viewToken":)" +
               nlohmann::json(token(sender ? sender : main)).dump() +
               R"(,"callback":11,"error":22,"payload":)" + payload + R"(,"invokeKey":)" +
               nlohmann::json(invoke_key.value_or(bridge->invoke_key())).dump() + "}";
    }

    // Copies the scripts added since an earlier count, so later evaluations do not change the
    // result. The count must not be larger than the list, so one taken before the list was cleared
    // must not be used.
    std::vector<std::string> evals_after(MemoryWindow* w, std::size_t from) {
        return {w->evaluated.begin() + static_cast<std::ptrdiff_t>(from), w->evaluated.end()};
    }

    // Declared before the bridge because members are destroyed in reverse order: the bridge, which
    // was built on this shell, goes first.
    MemoryShell shell;
    // Optional because its options are put together in the constructor body before the bridge can
    // be made.
    std::optional<Bridge> bridge;
    MemoryWindow* main = nullptr;
    MemoryWindow* popup = nullptr;
};

// Checks where the key may appear. Page scripts run in the page's own world and must not contain
// it; the carrier script runs in a separate world and must.
TEST_F(BridgeTest, InvokeKeyIsTwentyZ85CharactersAndInTheCarrierOnly) {
    const std::string& key = bridge->invoke_key();
    EXPECT_EQ(key.size(), 20u);
    const auto& scripts = shell.bridge->page_scripts;
    // The checks below pick scripts by position (3, 4 and 6), so adding or reordering scripts
    // means changing those numbers too.
    ASSERT_EQ(scripts.size(), 7u);
    const auto& carrier = shell.bridge->carrier_scripts;
    ASSERT_EQ(carrier.size(), 1u);
    EXPECT_EQ(shell.bridge->carrier_world, "zorvane-carrier");
    // Joins both kinds of script, since a template token left unfilled would be wrong in either.
    std::vector<std::string> all = scripts;
    all.push_back(carrier[0]);
    for (const auto& s : all) {
        // Every template token was filled in.
        EXPECT_EQ(s.find("__INVOKE_KEY__"), std::string::npos);
        EXPECT_EQ(s.find("__OS_NAME__"), std::string::npos);
        EXPECT_EQ(s.find("__LOCAL_SCHEME__"), std::string::npos);
        EXPECT_EQ(s.find("__MAIN_WINDOW_LABEL__"), std::string::npos);
        EXPECT_EQ(s.find("__LOCAL_WEB_FORM__"), std::string::npos);
        EXPECT_EQ(s.find("_HEADER__"), std::string::npos);
        EXPECT_EQ(s.find("_EVENT__"), std::string::npos);
    }
    // No script of the page's own world holds the key; the carrier, in a world
    // of its own, does.
    for (const auto& s : scripts) EXPECT_EQ(s.find(key), std::string::npos);
    EXPECT_NE(carrier[0].find("const KEY = \"" + key + "\""), std::string::npos);
    EXPECT_NE(scripts[3].find("const CALL_EVENT = \"zorvane-call\""), std::string::npos);
    // The opener click asks what the permission table answers: the main
    // window, and http(s)://<scheme>.localhost as a local page on Windows only.
    EXPECT_NE(scripts[6].find("const mainWindowLabel = \"main\";"), std::string::npos);
    EXPECT_NE(scripts[6].find(std::string("const localWebForm = ") +
                              (kOsName == "windows" ? "true;" : "false;")),
              std::string::npos);
    EXPECT_NE(scripts[4].find("const OS_NAME = \"linux\""), std::string::npos);
    // The function wrapper keeps the script's constants out of the page's global scope.
    EXPECT_TRUE(scripts[6].starts_with("(function () { "));
    EXPECT_TRUE(scripts[6].ends_with(" })();"));
    EXPECT_EQ(shell.bridge->request_scheme, "ipc");
    EXPECT_EQ(shell.bridge->local_scheme, "zorvane");

    // Even a second bridge in the same process gets a key of its own.
    Bridge other(shell, {});
    EXPECT_NE(other.invoke_key(), key);  // per process start, never a constant
}

TEST_F(BridgeTest, EachDocumentReceivesItsOwnLabels) {
    // Creating the window was enough to have a script evaluated in it; no test code announced the
    // document.
    ASSERT_FALSE(main->evaluated.empty());
    EXPECT_NE(main->evaluated.back().find(R"(currentWindow: {label: "main"})"), std::string::npos);
    EXPECT_NE(popup->evaluated.back().find(R"(currentWebview: {label: "signin-0"})"),
              std::string::npos);
    // What the shell evaluates in a page is page-readable: it never holds the key.
    for (const auto* w : {main, popup})
        for (const auto& script : w->evaluated)
            EXPECT_EQ(script.find(bridge->invoke_key()), std::string::npos) << script;
}

// The status command is open to the remote page in the main window and in the popup alike, and
// arguments it does not know are ignored.
TEST_F(BridgeTest, StatusCommandAnswersEveryPageAnywhere) {
    EXPECT_EQ(answer("main", "quz_update_status", kHosted, "{}", "ok"), kStatus);
    EXPECT_EQ(answer("signin-0", "quz_update_status", kHosted, R"({"ignored":1})", "ok"), kStatus);
    auto r = call(post("main", "quz_update_status", kHosted));
    ASSERT_TRUE(r);
    EXPECT_EQ(find_header(r->headers, "Content-Type"), "application/json");
}

TEST_F(BridgeTest, RefusalsAndDispatchErrors) {
    struct Case {
        std::string window, key, origin, message;
    };
    // The cases follow the order of the checks. Permission comes first, so the unknown plugin
    // "nothing" is reported as not allowed; a granted key then needs its family, and after that
    // the command in it. Window and origin both count: plugin:window|title is refused in the popup
    // even for the local origin. Commands without the plugin prefix skip the table and are simply
    // not found.
    const Case cases[] = {
        {"main", "plugin:http|fetch", kHosted, "Command plugin:http|fetch not allowed by ACL"},
        {"main", "plugin:event|listen", kHosted, "Command plugin:event|listen not allowed by ACL"},
        {"signin-0", "plugin:window|title", kLocalPage,
         "Command plugin:window|title not allowed by ACL"},
        {"main", "plugin:window|set_title", kLocalPage,
         "Command plugin:window|set_title not allowed by ACL"},
        {"main", "plugin:nothing|x", kLocalPage, "Command plugin:nothing|x not allowed by ACL"},
        // Granted, but a family the shell does not carry.
        {"main", "plugin:image|new", kLocalPage, "plugin image not found"},
        {"main", "plugin:menu|append", kLocalPage, "plugin menu not found"},
        // A carried family without that command.
        {"main", "plugin:http|fetch_send", kLocalPage, "Command fetch_send not found"},
        {"main", "no_such_command", kHosted, "Command no_such_command not found"},
        {"main", "broken", kHosted, "the command answered with invalid JSON"},
    };
    // Carries fetch alone, so the fetch_send case gets past the family lookup and fails at the
    // command. The first case shows that a command that exists is still refused to the hosted
    // page.
    bridge->register_family("http", {{"fetch", [](CommandContext, Payload, Reply) {}}});
    for (const auto& c : cases)
        EXPECT_EQ(refused(c.key, "{}", c.window, c.origin), c.message) << c.key;
}

TEST_F(BridgeTest, InvalidAnswerIsRefusedBetweenValidOnes) {
    // Valid answers are remembered so as not to be parsed again; that must not
    // let another text through.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(answer("main", "quz_update_status", kHosted, "{}", "ok"), kStatus);
        // In the second round the valid answer is already remembered, and the broken text still
        // has to be refused.
        EXPECT_EQ(refused("broken", "{}", "main", kHosted),
                  "the command answered with invalid JSON");
    }
}

TEST_F(BridgeTest, WrongInvokeKeyGetsNoAnswerAndOneLineWithoutTheKey) {
    bool ran = false;
    // Puts a handler of the test's own behind plugin:app|name, so the flag shows whether a call
    // with a wrong key got as far as a handler.
    bridge->register_family("app", {{"name", [&ran](CommandContext, Payload, Reply r) {
                                         ran = true;
                                         r.ok(Answer::null());
                                     }}});
    // Has the right length of twenty characters. The other two are the empty key and the right key
    // with one character added, so neither a length check nor a prefix comparison would be enough.
    const std::string wrong = "00000000000000000000";
    for (std::string key : {wrong, std::string(""), bridge->invoke_key() + "x"}) {
        auto request = post("main", "plugin:app|name", kLocalPage);
        // The right key set by post has to go first, or the request would carry two key headers.
        std::erase_if(request.headers, [](const auto& h) { return h.first == kInvokeKeyHeader; });
        request.headers.emplace_back(std::string(kInvokeKeyHeader), key);

        ::testing::internal::CaptureStderr();
        // No answer at all is expected, not an error answer.
        EXPECT_FALSE(call(std::move(request)));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("did not match"), std::string::npos);
        // This covers the received key as well: the third one contains the right key, so printing
        // it would show the right one too.
        EXPECT_EQ(err.find(bridge->invoke_key()), std::string::npos) << err;
    }
    EXPECT_FALSE(ran);

    // The same over the message channel: nothing evaluated in the page.
    const auto before = main->evaluated.size();
    ::testing::internal::CaptureStderr();
    // The message carries main's current token, so the wrong key is the one thing that can stop
    // it.
    shell.bridge->on_message("main", "zorvane://localhost/",
                             message("plugin:app|name", "{}", wrong));
    shell.run_posted();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(err.find(bridge->invoke_key()), std::string::npos);
    EXPECT_EQ(main->evaluated.size(), before);
    EXPECT_FALSE(ran);
}

TEST_F(BridgeTest, WrongKeyCallsAreHeldUpToABoundAndTheOldestLetGo) {
    // A well-formed status request whose key is replaced by a wrong one of the right length.
    auto wrong_key_post = [&] {
        auto request = post("main", "quz_update_status", kHosted);
        std::erase_if(request.headers, [](const auto& h) { return h.first == kInvokeKeyHeader; });
        request.headers.emplace_back(std::string(kInvokeKeyHeader), "00000000000000000000");
        return request;
    };
    // Each responder holds a marker: while the bridge keeps the responder, the
    // marker is alive; when the bridge lets go unanswered, it expires.
    std::vector<std::weak_ptr<int>> held;
    int answered = 0;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 200; ++i) {
        // After the loop body ends, the responder's copy is the last owner, so the weak pointer
        // expires exactly when the bridge drops the responder.
        auto marker = std::make_shared<int>(i);
        held.push_back(marker);
        shell.bridge->on_request(wrong_key_post(),
                                 [marker, &answered](PageResponse) { ++answered; });
    }
    shell.run_posted();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Letting a responder go must not run it: dropped and held calls alike stay unanswered.
    EXPECT_EQ(answered, 0);
    const auto alive = static_cast<std::size_t>(
        std::count_if(held.begin(), held.end(), [](const auto& m) { return !m.expired(); }));
    // Some responders must still be held, but at most 64 of the 200.
    EXPECT_GT(alive, 0u);
    EXPECT_LE(alive, 64u);
    // The ones still held are the newest.
    for (std::size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(held[i].expired(), i < held.size() - alive) << i;
    // A flood writes a few lines, not one per call.
    const auto lines = std::count(err.begin(), err.end(), '\n');
    // At least one line must appear, and 200 refused calls may write ten at most.
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 10) << err;

    // Calls with the right key still go through meanwhile.
    EXPECT_EQ(answer("main", "quz_update_status", kHosted, "{}", "ok"), kStatus);
}

TEST_F(BridgeTest, MessagesPastTheBoundsAreDroppedWithOneLine) {
    // The first payload is well-formed JSON that is far too deep. The second is shorter and never
    // closed, yet it too is reported for its depth and not as broken JSON.
    for (const std::string& payload :
         {std::string(200'000, '[') + std::string(200'000, ']'), std::string(1000, '[')}) {
        const auto before = main->evaluated.size();
        ::testing::internal::CaptureStderr();
        shell.bridge->on_message("main", "https://app.zorvane.com/",
                                 message("quz_update_status", payload));
        shell.run_posted();
        const std::string err = ::testing::internal::GetCapturedStderr();
        // The page is told nothing; the one line on the standard error stream is the only trace.
        EXPECT_EQ(main->evaluated.size(), before);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("nested deeper than"), std::string::npos) << err;
    }
    // The page still gets answers afterwards.
    const auto before = main->evaluated.size();
    // An ordinary message has to work right after the refused ones; id 11 is the success callback.
    shell.bridge->on_message("main", "https://app.zorvane.com/", message("quz_update_status"));
    shell.run_posted();
    ASSERT_EQ(main->evaluated.size(), before + 1);
    EXPECT_NE(main->evaluated.back().find(R"(answer({"id":11,)"), std::string::npos);
}

// Unlike the message channel, the endpoint has a request to answer, so here the page learns the
// reason.
TEST_F(BridgeTest, EndpointBodiesPastTheBoundsAreAnsweredWithTheReason) {
    auto deep = post("main", "quz_update_status", kHosted,
                     std::string(200'000, '[') + std::string(200'000, ']'));
    auto r = call(std::move(deep));
    ASSERT_TRUE(r);
    // The response-status header belongs to commands that were dispatched. Its absence marks a
    // request that was turned down before that.
    EXPECT_FALSE(find_header(r->headers, kResponseStatusHeader));
    EXPECT_NE(text_of(*r).find("nested deeper than"), std::string::npos);

    auto big = post("main", "quz_update_status", kHosted, "");
    // The flag alone is enough to have the request refused as too large: the body is empty here.
    big.body_over_limit = true;
    r = call(std::move(big));
    ASSERT_TRUE(r);
    EXPECT_NE(text_of(*r).find("is larger than"), std::string::npos);
    // The shell's own limit must not be smaller than either of the bridge's, or bodies the bridge
    // accepts would already be cut off by the shell.
    EXPECT_GE(shell.bridge->max_request_body, kMaxJsonBytes);
    EXPECT_GE(shell.bridge->max_request_body, kMaxRawBytes);
}

TEST_F(BridgeTest, UnreadableRequestsAreAnsweredWithTheReason) {
    auto request = post("main", "quz_update_status", kHosted);
    // The origin is needed to judge the call, so a request without one is turned down with a plain
    // text reason and no response-status header.
    std::erase_if(request.headers, [](const auto& h) { return h.first == "Origin"; });
    auto r = call(std::move(request));
    ASSERT_TRUE(r);
    EXPECT_EQ(text_of(*r), "missing Origin header");
    EXPECT_FALSE(find_header(r->headers, kResponseStatusHeader));

    auto get = post("main", "quz_update_status", kHosted);
    // Commands have to come as POST; another method gets the HTTP status 405.
    get.method = "GET";
    r = call(std::move(get));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405);

    const auto before = main->evaluated.size();
    // No callback id can be read from text that is not JSON, so the reason goes to the page's
    // console instead of a callback.
    shell.bridge->on_message("main", "https://app.zorvane.com/", "{oops");
    shell.run_posted();
    auto evals = evals_after(main, before);
    ASSERT_EQ(evals.size(), 1u);
    EXPECT_EQ(evals[0], R"(console.error("message is not valid JSON");)");
}

TEST_F(BridgeTest, HandlersReceiveTheCallAndItsScope) {
    // Optional because a context is built from a shell and a bridge, and here the handler supplies
    // it. The handler refers to locals of this test, so it must not be called after the test body
    // ends.
    std::optional<CommandContext> seen;
    Payload args;
    bridge->register_family("http", {{"fetch", [&](CommandContext ctx, Payload a, Reply r) {
                                          seen.emplace(ctx);
                                          args = std::move(a);
                                          r.ok(Answer::json(nlohmann::json(7)));
                                      }}});
    EXPECT_EQ(ok("plugin:http|fetch", R"({"clientConfig":{"url":"https://app.quillnote.com/"}})"),
              "7");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->window_label, "main");
    EXPECT_EQ(seen->webview_label, "main");
    EXPECT_TRUE(seen->origin.is_local());
    EXPECT_EQ(seen->origin.url, kLocalPage);
    // The key is the full name that permissions are granted by; the command is the part after the
    // bar, by which the family looks up its handler.
    EXPECT_EQ(seen->command_key, "plugin:http|fetch");
    EXPECT_EQ(seen->command, "fetch");
    // The handler receives the address patterns granted for this command, in order. This one
    // answers without consulting them.
    EXPECT_EQ(seen->scope.allow.size(), 6u);
    EXPECT_EQ(seen->scope.allow.front(), (nlohmann::json{{"url", "https://app.quillnote.com/*"}}));
    EXPECT_EQ(seen->scope.allow.back(), (nlohmann::json{{"url", "https://app.pipelinely.com/*"}}));
    // The request's headers are passed on to the handler too.
    EXPECT_EQ(find_header(seen->headers, kCallbackHeader), "11");
    EXPECT_EQ(args.json["clientConfig"]["url"], "https://app.quillnote.com/");
}

TEST_F(BridgeTest, LaterAnswersFromAnotherThreadAndOnlyTheFirstCounts) {
    // A reply can be copied out of the handler and used after it has returned, which is how
    // commands that finish later answer.
    Reply kept;
    bridge->register_family("http",
                            {{"fetch_send", [&](CommandContext, Payload, Reply r) { kept = r; }}});
    std::optional<PageResponse> out;
    int answers = 0;
    shell.bridge->on_request(post("main", "plugin:http|fetch_send", kLocalPage),
                             [&](PageResponse r) {
                                 ++answers;
                                 out = std::move(r);
                             });
    // The handler returned without replying, and that alone must not produce an answer.
    EXPECT_FALSE(out);
    std::thread([&] {
        // The first reply wins: the error that follows is ignored, so the responder runs once and
        // with the bytes. Joining the thread makes sure the answer is queued before the loop runs.
        kept.ok(Answer::raw({1, 0}));
        kept.error("too late");
    }).join();
    // The answer reaches the page through the main loop, behind anything the
    // bridge queued before it.
    shell.run_posted();
    ASSERT_TRUE(out);
    EXPECT_EQ(answers, 1);
    // Raw bytes are labelled as an octet stream, while JSON answers carry application/json.
    EXPECT_EQ(find_header(out->headers, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(out->body, (std::vector<std::uint8_t>{1, 0}));
}

// A top frame names a token for large byte answers: they reach it under that
// token before the response that names it, handed to the web process when the
// window takes them, else as one script.
TEST_F(BridgeTest, LargeByteAnswersGoBesideTheCallThatNamedAToken) {
    const std::string token(32, 'a');
    // "beside" says whether the bytes are expected outside the response. "handed" makes the window
    // take them itself, so no script is needed.
    struct Case {
        std::string name;
        std::size_t size;
        std::optional<std::string> header;
        bool fails = false;
        bool beside;
        bool handed = false;  // the window takes bytes
    };
    // Both size limits are inclusive, and one byte under or over puts the data back into the
    // response. A token has to be exactly 32 lowercase hex digits; the 31 letters, the capitals
    // and the quote each break that rule, and the call is then answered as if no token had been
    // named.
    const Case cases[] = {
        {"the smallest large answer", kMinBulkBytes, token, false, true},
        {"no padding", kMinBulkBytes + 2, "0123456789abcdef0123456789abcdef", false, true},
        {"handed to the web process", kMaxBulkBytes, token, false, true, true},
        {"one byte under", kMinBulkBytes - 1, token, false, false},
        {"one byte over", kMaxBulkBytes + 1, token, false, false, true},
        {"no token", kMinBulkBytes, std::nullopt, false, false, true},
        {"a short token", kMinBulkBytes, std::string(31, 'a'), false, false},
        {"capitals", kMinBulkBytes, std::string(32, 'A'), false, false},
        {"not hex", kMinBulkBytes, std::string(31, 'a') + "\"", false, false},
        {"an error answer", kMinBulkBytes, token, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        main->takes_bytes = c.handed;
        // All cases share the main window, so what the previous one handed over has to be cleared.
        main->handed.clear();
        std::vector<std::uint8_t> bytes(c.size);
        // A running pattern in place of equal bytes, so missing or shifted data shows in the
        // comparison. It starts 0, 7, 14, 21, 28, 35.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
        Reply kept;
        // Registered anew in each round, because the handler refers to this round's reply
        // variable.
        bridge->register_family(
            "http", {{"fetch_read_body", [&](CommandContext, Payload, Reply r) { kept = r; }}});
        auto request = post("main", "plugin:http|fetch_read_body", kLocalPage);
        if (c.header) request.headers.emplace_back(std::string(kBulkHeader), *c.header);
        const auto before = main->evaluated.size();
        std::optional<PageResponse> out;
        // Counted inside the responder: this proves that the bytes had left before the response
        // that names them, which counts taken after the loop could not show.
        std::size_t evals_when_answered = 0, handed_when_answered = 0;
        shell.bridge->on_request(std::move(request), [&](PageResponse r) {
            evals_when_answered = main->evaluated.size();
            handed_when_answered = main->handed.size();
            out = std::move(r);
        });
        // As a download answers: from its own thread, through the main loop.
        std::thread([&] {
            if (c.fails)
                kept.error("the connection was reset");
            else
                kept.ok(Answer::raw(bytes));
        }).join();
        // The worker has been joined, so its answer is queued by now and this one run delivers it.
        shell.run_posted();
        ASSERT_TRUE(out);
        EXPECT_EQ(find_header(out->headers, kResponseStatusHeader), c.fails ? "error" : "ok");
        // In the ordinary case everything stays in the response: nothing is handed over or
        // evaluated, and no token header is sent.
        if (!c.beside) {
            EXPECT_TRUE(main->handed.empty());
            EXPECT_EQ(main->evaluated.size(), before);
            EXPECT_FALSE(find_header(out->headers, kBulkHeader));
            if (!c.fails) {
                EXPECT_EQ(out->body, bytes);
            }
            continue;
        }
        // The response is now just a pointer to the data: an empty body and the token in a header.
        EXPECT_TRUE(out->body.empty());
        EXPECT_EQ(find_header(out->headers, kBulkHeader), *c.header);
        // A page of another origin can read a response header of this kind only when it is listed
        // here, so without it the page could not find the token.
        EXPECT_NE(find_header(out->headers, "Access-Control-Expose-Headers")->find(kBulkHeader),
                  std::string_view::npos);
        if (c.handed) {
            EXPECT_EQ(main->evaluated.size(), before);
            // The window takes the bytes as they are, under the token, and no script is evaluated
            // for them.
            ASSERT_EQ(handed_when_answered, 1u);
            EXPECT_EQ(main->handed[0].first, *c.header);
            EXPECT_EQ(main->handed[0].second, bytes);
            continue;
        }
        ASSERT_EQ(evals_when_answered, before + 1);
        const std::string& script = main->evaluated[before];
        const std::string head =
            R"(window.__ZORVANE_INTERNALS__.bulk({"token":")" + *c.header + R"(","data":")";
        ASSERT_TRUE(script.starts_with(head));
        ASSERT_TRUE(script.ends_with(R"("});)"));
        // Cuts off the start checked above and the four closing characters, a quote, a brace, a
        // parenthesis and a semicolon, which leaves the Base64 text.
        const std::string data = script.substr(head.size(), script.size() - head.size() - 4);
        // Base64 writes four characters for each started group of three bytes: four bytes would
        // give (4 + 2) / 3 * 4 = 8.
        EXPECT_EQ(data.size(), (c.size + 2) / 3 * 4);
        EXPECT_EQ(data.substr(0, 8), "AAcOFRwj");  // 0, 7, 14, 21, 28, 35
        // Padding appears exactly when the size is not a multiple of three.
        EXPECT_EQ(data.back() == '=', c.size % 3 != 0);
    }
}

TEST_F(BridgeTest, HandlerExceptionsBecomeErrorAnswers) {
    // The body is "{}", so looking up "missing" throws inside the handler. The exception has to
    // end as an error answer and not leave the bridge. Its text comes from the JSON library, so
    // only its presence is checked.
    bridge->register_family("http",
                            {{"fetch", [](CommandContext, Payload a, Reply r) {
                                  r.ok(Answer::plain(a.json.at("missing").get<std::string>()));
                              }}});
    EXPECT_FALSE(refused("plugin:http|fetch").empty());
}

TEST_F(BridgeTest, MessageChannelAnswersByRunningTheCallback) {
    // Posts one message as the main window and returns the scripts it led to, after running the
    // queue.
    auto send = [&](std::string text) {
        const auto before = main->evaluated.size();
        shell.bridge->on_message("main", "zorvane://localhost/index.html", text);
        shell.run_posted();
        return evals_after(main, before);
    };
    auto evals = send(message("quz_update_status"));
    ASSERT_EQ(evals.size(), 1u);
    // Success and failure go through the same answer function and differ in the id: 11 for the
    // result, 22 for the error text in the next case.
    EXPECT_EQ(evals[0], std::string(R"(window.__ZORVANE_INTERNALS__.answer({"id":11,"value":)") +
                            std::string(kStatus) + "});");

    evals = send(message("plugin:window|set_title"));
    ASSERT_EQ(evals.size(), 1u);
    EXPECT_EQ(
        evals[0],
        R"(window.__ZORVANE_INTERNALS__.answer({"id":22,"value":"Command plugin:window|set_title not allowed by ACL"});)");

    evals = send(message("plugin:app|name"));
    ASSERT_EQ(evals.size(), 1u);
    EXPECT_EQ(evals[0], R"(window.__ZORVANE_INTERNALS__.answer({"id":11,"value":"Zorvane"});)");
}

TEST_F(BridgeTest, AnswersNeverOvertakeWhatTheBridgeSentBefore) {
    // A command that streams from a worker thread and answers on the main
    // thread: the page must see the streamed message before the answer.
    bridge->register_family(
        "http", {{"fetch_read_body", [this](CommandContext ctx, Payload args, Reply r) {
                      // The page names its channel in the arguments by a text reference; the
                      // number in it becomes the id of the scripts that deliver the messages.
                      auto channel = bridge->channel(ctx, "onEvent", args.json.at("onEvent"));
                      ASSERT_TRUE(channel);
                      // Sending from a worker only queues the message. The join makes sure it is
                      // in the queue before the answer is given on the main thread.
                      std::thread([&] { channel->send(Answer::json_text("1")); }).join();
                      // A reply on the main thread normally leaves at once. Here it has to wait,
                      // because a message from the bridge is already queued.
                      r.ok(Answer::json_text("2"));
                  }}});
    const auto before = main->evaluated.size();
    shell.bridge->on_message(
        "main", "zorvane://localhost/",
        message("plugin:http|fetch_read_body", R"({"onEvent":"__CHANNEL__:42"})"));
    // Neither has run yet: the answer waits behind the queued message.
    EXPECT_EQ(main->evaluated.size(), before);
    shell.run_posted();
    auto evals = evals_after(main, before);
    ASSERT_EQ(evals.size(), 2u);
    // The streamed value comes first, wrapped with its index, and the command's own answer second.
    EXPECT_EQ(evals[0],
              R"(window.__ZORVANE_INTERNALS__.answer({"id":42,"value":{"message":1,"index":0}});)");
    EXPECT_EQ(evals[1], R"(window.__ZORVANE_INTERNALS__.answer({"id":11,"value":2});)");

    // The same over the endpoint.
    std::vector<std::string> order;
    // Starts from an empty list, so the order collected below holds nothing from the first half.
    main->evaluated.clear();
    auto request =
        post("main", "plugin:http|fetch_read_body", kLocalPage, R"({"onEvent":"__CHANNEL__:43"})");
    // Records what had been evaluated by the time the response arrived: had the answer overtaken
    // the message, the first entry would be missing.
    shell.bridge->on_request(std::move(request), [&](PageResponse r) {
        order.insert(order.end(), main->evaluated.begin(), main->evaluated.end());
        order.push_back("answer " + text_of(r));
    });
    EXPECT_TRUE(order.empty());
    shell.run_posted();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0],
              R"(window.__ZORVANE_INTERNALS__.answer({"id":43,"value":{"message":1,"index":0}});)");
    EXPECT_EQ(order[1], "answer 2");
}

TEST_F(BridgeTest, AnswersOnTheMainThreadLeaveAtOnce) {
    // With nothing queued before them, answers need no turn of the main loop:
    // over the endpoint the responder runs before on_request returns, over the
    // message channel the answer is evaluated before on_message returns.
    std::optional<PageResponse> out;
    shell.bridge->on_request(post("main", "quz_update_status", kHosted),
                             [&out](PageResponse r) { out = std::move(r); });
    // The queue has not been run, so the answer must have come during on_request.
    ASSERT_TRUE(out);
    EXPECT_EQ(text_of(*out), kStatus);
    const auto before = main->evaluated.size();
    shell.bridge->on_message("main", "https://app.zorvane.com/", message("quz_update_status"));
    ASSERT_EQ(main->evaluated.size(), before + 1);
    EXPECT_EQ(main->evaluated.back(), "window.__ZORVANE_INTERNALS__.answer({\"id\":11,\"value\":" +
                                          std::string(kStatus) + "});");
}

TEST_F(BridgeTest, PostedMessagesBelongToTheDocumentThatWasHandedTheToken) {
    // Related web views share one message channel, so the shell may report the
    // opener's window for a popup's message; the token says who really posted.
    const auto main_before = main->evaluated.size(), popup_before = popup->evaluated.size();
    // The shell reports "main" while the token is the popup's. Both the answer and the permission
    // check have to follow the token: the popup hears that plugin:app|name is refused, although
    // "main" may call it.
    shell.bridge->on_message("main", "zorvane://localhost/index.html",
                             message("plugin:app|name", "{}", std::nullopt, popup));
    shell.run_posted();
    EXPECT_EQ(main->evaluated.size(), main_before);
    auto evals = evals_after(popup, popup_before);
    ASSERT_EQ(evals.size(), 1u);
    EXPECT_EQ(
        evals[0],
        R"(window.__ZORVANE_INTERNALS__.answer({"id":22,"value":"Command plugin:app|name not allowed by ACL"});)");

    // Without a current token nothing runs; the page hears why.
    const std::string old_token = token(main);
    // Stands for a reload: the window stays, but its document gets a new token and the old one
    // stops counting.
    shell.bridge->on_document_created(*main);  // a new document in main
    EXPECT_NE(token(main), old_token);
    // Tries the token of the former document, an empty one and one that was never handed out; all
    // three are refused in the same way.
    for (const std::string& bad_token : {old_token, std::string(""), std::string("x")}) {
        std::string text = message("plugin:app|name");
        const std::string fresh = token(main);
        // The message is built with the valid token, which is then swapped, so everything else in
        // the text remains correct.
        text.replace(text.find(fresh), fresh.size(), bad_token);
        const auto before = main->evaluated.size();
        shell.bridge->on_message("main", "zorvane://localhost/index.html", text);
        shell.run_posted();
        evals = evals_after(main, before);
        ASSERT_EQ(evals.size(), 1u) << bad_token;
        // The text goes to the console of the reported window. No callback runs, as the sender
        // could not be matched to a current document.
        EXPECT_EQ(evals[0], R"(console.error("message does not come from a current page");)");
    }
    const auto before = main->evaluated.size();
    // The address reported with the message is a foreign one, yet the call is allowed, because the
    // permission check uses the address known for the token's document.
    shell.bridge->on_message("main", "https://spoofed.test/", message("plugin:app|name"));
    shell.run_posted();
    evals = evals_after(main, before);
    ASSERT_EQ(evals.size(), 1u);
    // The page's address is the one its document was created with.
    EXPECT_EQ(evals[0], R"(window.__ZORVANE_INTERNALS__.answer({"id":11,"value":"Zorvane"});)");
}

// A posted message cannot be answered with bytes directly. The page is given a script that fetches
// them by an id, and each id works once and for its own window.
TEST_F(BridgeTest, RawAnswersReachMessagePagesAsChannelData) {
    bridge->register_family("http", {{"fetch_read_body", [](CommandContext, Payload, Reply r) {
                                          r.ok(Answer::raw({104, 105, 0}));
                                      }}});
    const auto before = main->evaluated.size();
    shell.bridge->on_message("main", "zorvane://localhost/",
                             message("plugin:http|fetch_read_body"));
    shell.run_posted();
    auto evals = evals_after(main, before);
    ASSERT_EQ(evals.size(), 1u);
    const std::string& script = evals[0];
    EXPECT_NE(script.find(std::string("I.invoke(\"") + std::string(kChannelDataFetch) + "\""),
              std::string::npos);
    // The fetched bytes go to the call's success callback, and a failed fetch goes to its error
    // callback, so the caller sees one ordinary answer.
    EXPECT_NE(script.find("I.runCallback(11, response)"), std::string::npos);
    EXPECT_NE(script.find("I.runCallback(22, e)"), std::string::npos);

    // The page then fetches the data by its id; another web view cannot.
    const std::string header = "\"" + std::string(kChannelIdHeader) + "\": \"";
    const auto at = script.find(header);
    ASSERT_NE(at, std::string::npos);
    // The id stands between the quote that ends the searched text and the next one.
    const std::string id = script.substr(at + header.size(),
                                         script.find('"', at + header.size()) - at - header.size());
    // Asks for the stored bytes over the endpoint as a given window, with the id in a header.
    auto fetch = [&](std::string window) {
        auto r = post(window, kChannelDataFetch, kHosted, "null");
        r.headers.emplace_back(std::string(kChannelIdHeader), id);
        return call(std::move(r));
    };
    // The other window gets the same text as for an id that does not exist. Its attempt must not
    // use up the data either, since "main" still receives it afterwards.
    auto stolen = fetch("signin-0");
    ASSERT_TRUE(stolen);
    EXPECT_EQ(text_of(*stolen), "data not found");
    auto got = fetch("main");  // exempt from the table even for a remote page
    ASSERT_TRUE(got);
    EXPECT_EQ(find_header(got->headers, kResponseStatusHeader), "ok");
    // The explicit length keeps the final zero byte in the comparison.
    EXPECT_EQ(text_of(*got), std::string("hi\0", 3));
    auto again = fetch("main");
    // The first successful fetch removes the data, so a second one finds nothing.
    EXPECT_EQ(text_of(*again), "data not found");

    EXPECT_EQ(answer("main", kChannelDataFetch, kHosted, "null", "error"),
              "missing channel id header");

    // Over the message channel the channel-data fetch answers in place.
    auto fresh =
        bridge->channel(CommandContext{shell, *bridge, "main", "main", {}, "k", "c", {}, {}},
                        "onEvent", "__CHANNEL__:5");
    ASSERT_TRUE(fresh);
    // Bytes sent on a channel take the same detour; the script puts them into the usual envelope
    // with the message's index.
    fresh->send(Answer::raw({7}));
    shell.run_posted();
    const std::string send_script = main->evaluated.back();
    const auto at2 = send_script.find(header);
    const std::string id2 = send_script.substr(
        at2 + header.size(), send_script.find('"', at2 + header.size()) - at2 - header.size());
    EXPECT_NE(send_script.find("{message: response, index: 0}"), std::string::npos);
    const auto n = main->evaluated.size();
    // Over the message channel the headers travel in the message's options. The bytes come back
    // inside the answer script as an array, not as a pointer to another fetch.
    shell.bridge->on_message(
        "main", "zorvane://localhost/",
        R"({"cmd":")" + std::string(kChannelDataFetch) +
            R"(","callback":11,"error":22,"payload":null,"options":{"headers":{")" +
            std::string(kChannelIdHeader) + R"(":")" + id2 + R"("}},"viewToken":")" + token(main) +
            R"(","invokeKey":")" + bridge->invoke_key() + R"("})");
    shell.run_posted();
    ASSERT_EQ(main->evaluated.size(), n + 1);
    EXPECT_EQ(
        main->evaluated.back(),
        "window.__ZORVANE_INTERNALS__.answer({\"id\":11,\"value\":new Uint8Array([7]).buffer});");
}

TEST_F(BridgeTest, ChannelsNumberTheirMessagesAndRefuseOtherReferences) {
    // A context put together by hand, as no call is running. Its short command name "y" is what
    // the error texts below quote.
    CommandContext ctx{shell, *bridge, "main", "main", {}, "plugin:x|y", "y", {}, {}};
    // A missing prefix, a missing number, letters, a negative number, and 4294967296, which is
    // 2^32 and so one more than a 32-bit id can hold.
    for (const char* bad :
         {"5", "__CHANNEL__:", "__CHANNEL__:x", "__CHANNEL__:-1", "__CHANNEL__:4294967296"}) {
        auto c = bridge->channel(ctx, "onEvent", bad);
        ASSERT_FALSE(c) << bad;
        EXPECT_TRUE(c.error().message.starts_with("invalid args `onEvent` for command `y`: "))
            << bad;
    }
    // A number is refused too: the reference has to be text with the prefix.
    EXPECT_FALSE(bridge->channel(ctx, "onEvent", 5));
    auto c = bridge->channel(ctx, "onEvent", "__CHANNEL__:42");
    ASSERT_TRUE(c);
    // The channel counts its own messages from 0, so these two carry index 0 and 1. Plain text
    // arrives as a JSON string.
    c->send(Answer::json(nlohmann::json{{"a", 1}}));
    c->send(Answer::plain("x"));
    shell.run_posted();
    const auto& ev = main->evaluated;
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(
        ev[ev.size() - 2],
        R"(window.__ZORVANE_INTERNALS__.answer({"id":42,"value":{"message":{"a":1},"index":0}});)");
    EXPECT_EQ(
        ev.back(),
        R"(window.__ZORVANE_INTERNALS__.answer({"id":42,"value":{"message":"x","index":1}});)");
}

TEST_F(BridgeTest, EventsReachOnlySubscribedWebViews) {
    // A second local window without listeners of its own, which shows that delivery goes by
    // subscription and not by origin.
    auto other = open("other", "zorvane://localhost/index.html");
    const std::string listener =
        ok("plugin:event|listen", R"({"event":"quz-update","target":{"kind":"Any"},"handler":77})");
    // The answer to listen is the listener's number, which unlisten needs later. Numbers start at
    // 1.
    EXPECT_EQ(listener, "1");

    const auto main_before = main->evaluated.size(), other_before = other->evaluated.size(),
               popup_before = popup->evaluated.size();
    // This is the one emit of the five that has both a listener and valid contents, so a single
    // script is expected.
    bridge->emit_to("main", "quz-update", R"({"state":"ready","version":"1.2.0"})");
    bridge->emit_to("other", "quz-update", "1");       // no listener in "other"
    bridge->emit_to("main", "something-else", "1");    // nobody listens for it
    bridge->emit_to("main", "bad name!", "1");         // invalid names are dropped
    bridge->emit_to("main", "quz-update", "{broken");  // so is a payload that is not JSON
    shell.run_posted();
    auto evals = evals_after(main, main_before);
    ASSERT_EQ(evals.size(), 1u);
    EXPECT_EQ(
        evals[0],
        R"(window.__ZORVANE_INTERNALS__.event.dispatch({event: "quz-update", payload: {"state":"ready","version":"1.2.0"}}, [[1,77]]);)");
    // Neither window subscribed, so nothing is evaluated there, not even for the event emitted to
    // "other" itself.
    EXPECT_EQ(other->evaluated.size(), other_before);
    EXPECT_EQ(popup->evaluated.size(), popup_before);

    // A page's own emit reaches every listener of the name, including its own.
    ok("plugin:event|emit", R"({"event":"quz-update","payload":{"n":1}})");
    // Skips the script already checked. The emit call itself was answered over the endpoint and
    // leaves no script here.
    evals = evals_after(main, main_before + 1);
    ASSERT_EQ(evals.size(), 1u);
    EXPECT_NE(evals[0].find(R"(payload: {"n":1}})"), std::string::npos);

    // Removal takes the event name and the number that listen returned, 1 in this case.
    ok("plugin:event|unlisten", R"({"event":"quz-update","eventId":1})");
    const auto after_unlisten = main->evaluated.size();
    bridge->emit_to("main", "quz-update", "2");
    shell.run_posted();
    EXPECT_EQ(main->evaluated.size(), after_unlisten);
}

TEST_F(BridgeTest, ListenersTargetingALabelAndNewDocuments) {
    ok("plugin:event|listen",
       R"({"event":"e","target":{"kind":"Window","label":"signin-0"},"handler":5})");
    // The listener lives in "main" but is bound to another window's label, so the script shows up
    // in "main" when "signin-0" is the target.
    const auto before = main->evaluated.size();
    bridge->emit_to("signin-0", "e", "null");
    bridge->emit_to("main", "e", "null");
    shell.run_posted();
    auto evals = evals_after(main, before);
    ASSERT_EQ(evals.size(), 1u);  // asked for signin-0's events, not its own window's
    EXPECT_NE(evals[0].find("[[1,5]]"), std::string::npos);

    // A new document has none of the old callbacks; its listeners are gone.
    shell.bridge->on_document_created(*main);
    const auto after_reload = main->evaluated.size();
    // The same emit that reached the page before must now find no listener.
    bridge->emit_to("signin-0", "e", "null");
    shell.run_posted();
    EXPECT_EQ(main->evaluated.size(), after_reload);
}

TEST_F(BridgeTest, AViewsResourcesGoWithItsDocumentAndItsWindow) {
    // An empty resource is enough, as only its presence in the table matters.
    struct Held : Resource {};
    auto& table = bridge->resources();
    // Entries belong to a window label and are looked up with label and number together.
    const auto in_main = table.add("main", std::make_shared<Held>());
    const auto in_popup = table.add("signin-0", std::make_shared<Held>());
    ASSERT_TRUE(in_main && in_popup);

    // A new document in "main" drops the entries of "main" and leaves those of the popup alone.
    shell.bridge->on_document_created(*main);
    EXPECT_FALSE(table.get("main", *in_main));
    EXPECT_TRUE(table.get("signin-0", *in_popup)) << "another view's page keeps its own";

    // A closed view: its resources go, and its last document's token names no page.
    bridge->view_closed("signin-0");
    EXPECT_FALSE(table.get("signin-0", *in_popup));
    // The message carries the last token the popup was given, which stopped counting when the view
    // closed.
    shell.bridge->on_message("signin-0", "https://accounts.google.com/",
                             message("quz_update_status", "{}", std::nullopt, popup));
    shell.run_posted();
    EXPECT_NE(popup->evaluated.back().find("does not come from a current page"), std::string::npos);
}

TEST_F(BridgeTest, EventArgumentErrors) {
    const std::string bad_name =
        "invalid args `event` for command `listen`: Event name must include only alphanumeric "
        "characters, `-`, `/`, `:` and `_`";
    EXPECT_EQ(refused("plugin:event|listen", R"({"event":"a b","handler":1})"), bad_name);
    // An empty name gets the same message as a name with a forbidden character, while a missing
    // one is reported as a missing key.
    EXPECT_EQ(refused("plugin:event|listen", R"({"event":"","handler":1})"), bad_name);
    EXPECT_EQ(refused("plugin:event|listen", R"({"handler":1})"),
              "command listen missing required key event");
    EXPECT_EQ(refused("plugin:event|listen", R"({"event":"a","handler":"x"})"),
              "invalid args `handler` for command `listen`: expected an unsigned 32-bit number");
    EXPECT_EQ(refused("plugin:event|emit_to", R"({"event":"a"})"),
              "command emit_to missing required key target");
}

TEST_F(BridgeTest, OpenerFollowsItsScope) {
    // The address is parsed before it is opened, so the space arrives at the desktop as %20.
    EXPECT_EQ(ok("plugin:opener|open_url", R"({"url":"https://example.com/a b"})"), "null");
    EXPECT_EQ(ok("plugin:opener|open_url", R"({"url":"mailto:sales@example.com"})"), "null");
    EXPECT_EQ(shell.opened_urls,
              (std::vector<std::string>{"https://example.com/a%20b", "mailto:sales@example.com"}));
    // Plain http, tel and file are outside the granted scope. The message names the address, and
    // the error comes from the command's scope and not from the permission table.
    EXPECT_EQ(refused("plugin:opener|open_url", R"({"url":"http://example.com/"})"),
              "Not allowed to open url http://example.com/");
    EXPECT_EQ(refused("plugin:opener|open_url", R"({"url":"tel:123"})"),
              "Not allowed to open url tel:123");
    EXPECT_EQ(refused("plugin:opener|open_url", R"({"url":"file:///etc/passwd"})"),
              "Not allowed to open url file:///etc/passwd");
    EXPECT_EQ(refused("plugin:opener|open_url", "{}"), "command open_url missing required key url");
    // Asking for a particular program is refused even for an https address that could otherwise be
    // opened.
    EXPECT_EQ(refused("plugin:opener|open_url", R"({"url":"https://x.test/","with":"firefox"})"),
              "invalid args `with` for command `open_url`: choosing the program is not supported");
    // Still the two from the start: none of the refused calls opened anything.
    EXPECT_EQ(shell.opened_urls.size(), 2u);
    // When the desktop itself fails, its own message becomes the error of the call.
    shell.fail_open_url = true;
    EXPECT_EQ(refused("plugin:opener|open_url", R"({"url":"https://x.test/"})"), "no handler");
    // The hosted page's link clicks land here and are refused by the table.
    EXPECT_EQ(refused("plugin:opener|open_url", R"({"url":"https://x.test/"})", "main", kHosted),
              "Command plugin:opener|open_url not allowed by ACL");
}

TEST_F(BridgeTest, AppAndWindowQueries) {
    // The values given to the bridge in the fixture's options come back here as JSON text, quotes
    // included.
    EXPECT_EQ(ok("plugin:app|name"), R"("Zorvane")");
    EXPECT_EQ(ok("plugin:app|version"), R"("1.0.3")");
    EXPECT_EQ(ok("plugin:app|identifier"), R"("com.zorvane.desktop")");
    EXPECT_EQ(ok("plugin:app|bundle_type"), R"("deb")");
    EXPECT_EQ(ok("plugin:app|supports_multiple_windows"), "true");
    EXPECT_EQ(ok("plugin:app|shell_version"), R"("1.0.3")");

    // Set straight on the in-memory window. The negative coordinate stands for a window that
    // reaches beyond the screen's edge.
    main->size = {1280, 800};
    main->position = {10, -20};
    main->scale = 1.5;
    main->settings.definition.title = "Zorvane";
    EXPECT_EQ(ok("plugin:window|title"), R"("Zorvane")");
    // The members come in alphabetical order, height before width, so the exact text can be
    // compared.
    EXPECT_EQ(ok("plugin:window|inner_size"), R"({"height":800,"width":1280})");
    EXPECT_EQ(ok("plugin:window|outer_position"), R"({"x":10,"y":-20})");
    EXPECT_EQ(ok("plugin:window|scale_factor"), "1.5");
    EXPECT_EQ(ok("plugin:window|is_maximized"), "false");
    EXPECT_EQ(
        ok("plugin:window|current_monitor"),
        R"({"name":null,"position":{"x":0,"y":0},"scaleFactor":1.0,"size":{"height":1080,"width":1920}})");
    // The one monitor is 1920 wide, so x = 5000 lies outside it. That gives null and not an error.
    EXPECT_EQ(ok("plugin:window|monitor_from_point", R"({"x":5000,"y":0})"), "null");
    // A label in the arguments selects another window than the caller's, and an unknown one is an
    // error.
    EXPECT_EQ(refused("plugin:window|title", R"({"label":"nobody"})"), "window not found");

    // The window was not maximized, as checked above, so toggling turns the flag on.
    EXPECT_EQ(ok("plugin:window|internal_toggle_maximize"), "null");
    EXPECT_TRUE(main->maximized);
    EXPECT_EQ(ok("plugin:window|start_dragging"), "null");
    EXPECT_EQ(main->drag_count, 1);
}

TEST_F(BridgeTest, WindowFlagsPositionsAndDesktopFacts) {
    platform::RunHooks hooks;
    // This text, passed in at the start, is what activity_name answers below.
    hooks.program_class = "Zorvane";
    ASSERT_TRUE(shell.start(std::move(hooks)));
    auto other = open("other", "zorvane://localhost/index.html");
    // All flags but minimizable differ from those of a plain window, so an answer about the wrong
    // window shows in five of the six queries.
    other->window_flags = {.always_on_top = true,
                           .closable = false,
                           .enabled = false,
                           .maximizable = false,
                           .minimizable = true,
                           .resizable = false};
    other->inner_pos = {-1200, 40};
    // The number is answered as hexadecimal text with its prefix, "0x2a00003". The main window has
    // none set and answers with its label.
    other->id = 0x2a00003;
    main->inner_pos = {8, 52};
    shell.pointer = platform::PhysicalPosition{640, -3};

    struct Case {
        std::string key, body, answer;
    };
    // As the call comes from "main", this argument points the query at the other window.
    const std::string of_other = R"({"label":"other"})";
    const Case cases[] = {
        // A window made from a plain definition allows everything but staying on top.
        {"is_always_on_top", "{}", "false"},
        {"is_closable", "{}", "true"},
        {"is_enabled", "{}", "true"},
        {"is_maximizable", "{}", "true"},
        {"is_minimizable", "{}", "true"},
        {"is_resizable", "{}", "true"},
        {"is_always_on_top", of_other, "true"},
        {"is_closable", of_other, "false"},
        {"is_enabled", of_other, "false"},
        {"is_maximizable", of_other, "false"},
        {"is_minimizable", of_other, "true"},
        {"is_resizable", of_other, "false"},
        {"inner_position", "{}", R"({"x":8,"y":52})"},
        {"inner_position", of_other, R"({"x":-1200,"y":40})"},
        // The display server's number for the window, or its label without one.
        {"scene_identifier", of_other, R"("0x2a00003")"},
        {"scene_identifier", "{}", R"("main")"},
        {"activity_name", of_other, R"("Zorvane")"},
        {"theme", "{}", R"("light")"},
        {"cursor_position", "{}", R"({"x":640,"y":-3})"},
        // Every open window, whichever asks.
        {"get_all_windows", of_other, R"(["main","other","signin-0"])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ok("plugin:window|" + c.key, c.body), c.answer) << c.key << " " << c.body;

    // A closed window leaves the list at once, and from then on its label is treated like one that
    // never existed.
    shell.user_close("other");
    EXPECT_EQ(ok("plugin:window|get_all_windows"), R"(["main","signin-0"])");

    const Case errors[] = {
        {"is_resizable", R"({"label":"other"})", "window not found"},
        {"theme", R"({"label":"nobody"})", "window not found"},
        {"inner_position", R"({"label":7})",
         "invalid args `label` for command `inner_position`: expected a string"},
    };
    for (const auto& c : errors)
        EXPECT_EQ(refused("plugin:window|" + c.key, c.body), c.answer) << c.key << " " << c.body;
    // Without a pointer there is no position to give, so the call fails instead of answering with
    // zeros.
    shell.pointer.reset();
    EXPECT_EQ(refused("plugin:window|cursor_position"), "the display has no pointer");
}

TEST_F(BridgeTest, ThemeChangesReachEveryWindowAndTheAppListenersOnceTheShellLearnsOfThem) {
    auto other = open("other", "zorvane://localhost/index.html");
    // The main page listens for its own window's event and for the other window's.
    ok("plugin:event|listen",
       R"({"event":"zorvane://theme-changed","target":{"kind":"Any"},"handler":5})");
    ok("plugin:event|listen",
       R"({"event":"zorvane://theme-changed","target":{"kind":"Window","label":"other"},"handler":6})");
    ok("plugin:app|register_listener", R"({"event":"theme-changed","handler":"__CHANNEL__:9"})");
    // Taken after the registrations, so the comparison below covers just the scripts caused by the
    // theme change.
    const auto before = main->evaluated.size(), other_before = other->evaluated.size();

    // Only queues the notice: until the main loop runs, the theme query still answers "light" and
    // no page hears of it.
    shell.change_theme(platform::Theme::Dark);
    EXPECT_EQ(main->evaluated.size(), before);  // the desktop's notice has not arrived yet
    EXPECT_EQ(ok("plugin:window|theme"), R"("light")");
    shell.run_posted();
    EXPECT_EQ(ok("plugin:window|theme"), R"("dark")");
    // One change gives three scripts in "main": the event of its own window, the event of "other"
    // it asked for by label, and the app event on channel 9.
    EXPECT_EQ(
        evals_after(main, before),
        (std::vector<std::string>{
            R"(window.__ZORVANE_INTERNALS__.event.dispatch({event: "zorvane://theme-changed", payload: "dark"}, [[1,5]]);)",
            R"(window.__ZORVANE_INTERNALS__.event.dispatch({event: "zorvane://theme-changed", payload: "dark"}, [[2,6]]);)",
            R"(window.__ZORVANE_INTERNALS__.answer({"id":9,"value":{"message":"dark","index":0}});)"}));
    EXPECT_EQ(other->evaluated.size(), other_before);  // no listener of its own

    // The same setting again changes nothing; back to light is news again.
    const auto after_dark = main->evaluated.size();
    shell.change_theme(platform::Theme::Dark);
    shell.run_posted();
    // Repeating the current theme must not produce an event.
    EXPECT_EQ(main->evaluated.size(), after_dark);
    shell.change_theme(platform::Theme::Light);
    shell.run_posted();
    // The change back is delivered to the same three listeners, and the app channel goes on
    // counting with index 1.
    ASSERT_EQ(main->evaluated.size(), after_dark + 3);
    EXPECT_EQ(
        main->evaluated.back(),
        R"(window.__ZORVANE_INTERNALS__.answer({"id":9,"value":{"message":"light","index":1}});)");
}

TEST_F(BridgeTest, AppListenersReceiveTheProgramsEventsOnTheirChannelsUntilRemovedOrReloaded) {
    // A registration is the pair of event and channel. The repeat gets its old number 1 back,
    // channel 10 gets 2, and channel 9 with another event gets 3.
    EXPECT_EQ(ok("plugin:app|register_listener", R"({"event":"back","handler":"__CHANNEL__:9"})"),
              "1");
    // The same channel again keeps its one registration.
    EXPECT_EQ(ok("plugin:app|register_listener", R"({"event":"back","handler":"__CHANNEL__:9"})"),
              "1");
    EXPECT_EQ(ok("plugin:app|register_listener", R"({"event":"back","handler":"__CHANNEL__:10"})"),
              "2");
    EXPECT_EQ(ok("plugin:app|register_listener", R"({"event":"quit","handler":"__CHANNEL__:9"})"),
              "3");

    auto before = main->evaluated.size();
    // The one valid emit with listeners here; it must reach both channels registered for "back".
    bridge->emit_app_event("back", R"({"canGoBack":false})");
    bridge->emit_app_event("bad name!", "1");   // dropped
    bridge->emit_app_event("back", "{broken");  // dropped
    bridge->emit_app_event("nobody-listens", "1");
    shell.run_posted();
    // Delivery follows the order of registration, and each channel starts counting at 0 for
    // itself.
    EXPECT_EQ(
        evals_after(main, before),
        (std::vector<std::string>{
            R"(window.__ZORVANE_INTERNALS__.answer({"id":9,"value":{"message":{"canGoBack":false},"index":0}});)",
            R"(window.__ZORVANE_INTERNALS__.answer({"id":10,"value":{"message":{"canGoBack":false},"index":0}});)"}));

    // Removing names the channel and the event: channel 9 still hears "quit".
    EXPECT_EQ(ok("plugin:app|remove_listener", R"({"event":"back","channelId":9})"), "null");
    // Removing a registration that is already gone is not an error.
    EXPECT_EQ(ok("plugin:app|remove_listener", R"({"event":"back","channelId":9})"), "null");
    before = main->evaluated.size();
    bridge->emit_app_event("back", "2");
    bridge->emit_app_event("quit", "3");
    shell.run_posted();
    // Counting goes by registration and not by channel id: channel 10 continues with 1, while
    // channel 9 starts "quit" at 0 although it has already delivered a "back" message.
    EXPECT_EQ(
        evals_after(main, before),
        (std::vector<std::string>{
            R"(window.__ZORVANE_INTERNALS__.answer({"id":10,"value":{"message":2,"index":1}});)",
            R"(window.__ZORVANE_INTERNALS__.answer({"id":9,"value":{"message":3,"index":0}});)"}));

    // A new document has none of the old channels.
    shell.bridge->on_document_created(*main);
    before = main->evaluated.size();
    bridge->emit_app_event("back", "4");
    bridge->emit_app_event("quit", "4");
    shell.run_posted();
    EXPECT_EQ(main->evaluated.size(), before);
}

TEST_F(BridgeTest, AppListenerArgumentErrorsAndTheBoundPerPage) {
    const std::string bad_name =
        "invalid args `event` for command `register_listener`: Event name must include only "
        "alphanumeric characters, `-`, `/`, `:` and `_`";
    const std::string not_channel =
        "invalid args `handler` for command `register_listener`: expected a channel reference "
        "\"__CHANNEL__:<id>\"";
    struct Case {
        std::string key, body, message;
    };
    // For each argument the cases separate a missing key, a wrong type and a value out of range.
    // The long channel number does not fit into 32 bits and is refused like any other bad
    // reference.
    const Case cases[] = {
        {"register_listener", R"({"handler":"__CHANNEL__:1"})",
         "command register_listener missing required key event"},
        {"register_listener", R"({"event":"a b","handler":"__CHANNEL__:1"})", bad_name},
        {"register_listener", R"({"event":7,"handler":"__CHANNEL__:1"})",
         "invalid args `event` for command `register_listener`: expected a string"},
        {"register_listener", R"({"event":"back"})",
         "command register_listener missing required key handler"},
        {"register_listener", R"({"event":"back","handler":5})", not_channel},
        {"register_listener", R"({"event":"back","handler":"__CHANNEL__:x"})", not_channel},
        {"register_listener", R"({"event":"back","handler":"__CHANNEL__:99999999999"})",
         not_channel},
        {"remove_listener", R"({"event":"back"})",
         "command remove_listener missing required key channelId"},
        {"remove_listener", R"({"event":"back","channelId":-1})",
         "invalid args `channelId` for command `remove_listener`: expected an unsigned 32-bit "
         "number"},
        {"remove_listener", R"({"event":"","channelId":1})",
         "invalid args `event` for command `remove_listener`: Event name must include only "
         "alphanumeric characters, `-`, `/`, `:` and `_`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refused("plugin:app|" + c.key, c.body), c.message) << c.body;

    // Builds the arguments for listening to "back" on a given channel.
    const auto reg = [](int channel) {
        return R"({"event":"back","handler":"__CHANNEL__:)" + std::to_string(channel) + R"("})";
    };
    // Fills the page's allowance exactly, with channels counted from 0, so the next new channel is
    // one too many.
    for (std::size_t i = 0; i < AppListeners::kMaxPerView; ++i)
        ok("plugin:app|register_listener", reg(static_cast<int>(i)));
    EXPECT_EQ(refused("plugin:app|register_listener", reg(100000)),
              "too many app listeners in this page (at most 256)");
    // Already registered is not one more.
    EXPECT_EQ(ok("plugin:app|register_listener", reg(0)), "1");
    // Freeing the place of channel 3 lets the channel that was just refused register.
    ok("plugin:app|remove_listener", R"({"event":"back","channelId":3})");
    ok("plugin:app|register_listener", reg(100000));
    // A new document starts with none.
    shell.bridge->on_document_created(*main);
    // Succeeds because the new document gave all places back; without that the page would still be
    // full.
    ok("plugin:app|register_listener", reg(100001));
}

TEST_F(BridgeTest, LocalFilesServeTheBuiltInPage) {
    // The bare slash stands for the start page, and the name without a leading slash is accepted
    // as well.
    auto index = shell.bridge->local_files("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mime_type, "text/html");
    const std::string html(index->bytes.begin(), index->bytes.end());
    EXPECT_NE(html.find("plugin:app|name"), std::string::npos);
    EXPECT_TRUE(shell.bridge->local_files("index.html"));
    // A path leading upwards, a file that exists for the shell's own use, an unknown name and an
    // encoded slash all give no file.
    for (const char* bad : {"../CMakeLists.txt", "/web/bridge_core.js", "missing.html", "..%2Fx"})
        EXPECT_FALSE(shell.bridge->local_files(bad)) << bad;
}

}  // namespace
}  // namespace zv::bridge
