/*
 * Sends commands through the whole request path of the bridge, so that headers, invoke key,
 * permissions and answer encoding take part as well as the handler. The constructor registers the
 * families, hands the bridge to the shell and opens "main"; `call` then builds a request, runs the
 * posted tasks and turns the response into an Outcome. Events travel the other way, as scripts
 * recorded by the window, and `events` reads their payloads back.
 */
#pragma once
// A memory shell with the bridge, the menu and tray families and a local page
// in the main window, called the way a page calls: over the request endpoint.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/request.hpp"
#include "families/families.hpp"
#include "families/image.hpp"
#include "platform/memory/memory_shell.hpp"

namespace zv::families::testing {

using nlohmann::json;
using platform::memory::MemoryShell;
using platform::memory::MemoryWindow;

// A call's outcome: the answer's JSON, or the error text.
struct Outcome {
    bool ok = false;
    json value;         // ok
    std::string error;  // !ok
};

class FamilyTest : public ::testing::Test {
  protected:
    FamilyTest() {
        shell.local_data_root = "/nonexistent-profile-root";
        bridge::BridgeOptions options;
        options.app = {"Zorvane", "1.0.3", "com.zorvane.desktop", "1.0.3"};
        // Built in the body because the options are filled in first. The families must be
        // registered and the page bridge handed over before a call, since requests enter through
        // the shell's copy of the bridge.
        bridge.emplace(shell, std::move(options));
        register_builtin_families({*bridge, shell, "com.zorvane.desktop"});
        shell.set_page_bridge(bridge->page_bridge());
        main = open("main");
    }

    MemoryWindow* open(const std::string& label) {
        platform::WindowSettings s;
        s.definition.label = label;
        s.definition.url = "zorvane://localhost/index.html";
        auto w = shell.create_window(std::move(s));
        EXPECT_TRUE(w);
        // The memory shell's windows are MemoryWindow objects; the cast reaches the test-only
        // fields, such as the scripts evaluated in them.
        auto* mw = static_cast<MemoryWindow*>(*w);
        mw->url = "zorvane://localhost/index.html";
        return mw;
    }

    Outcome call(const std::string& key, const json& args = json::object(),
                 const std::string& window = "main") {
        platform::PageRequest r;
        r.window_label = window;
        r.method = "POST";
        std::string encoded;
        // Percent-encodes all but letters, digits, "_" and "-": "event|listen" becomes
        // "plugin%3Aevent%7Clisten". The unsigned type matters, as a negative char would be an
        // invalid argument for isalnum and a bad index into the hex digits.
        for (unsigned char c : "plugin:" + key) {
            static const char* hex = "0123456789ABCDEF";
            if (std::isalnum(c) || c == '_' || c == '-')
                encoded += static_cast<char>(c);
            else
                encoded += {'%', hex[c >> 4], hex[c & 15]};
        }
        r.uri = "ipc://localhost/" + encoded;
        r.headers = {{"Origin", "zorvane://localhost"},
                     {"Content-Type", "application/json"},
                     {std::string(bridge::kCallbackHeader), "11"},
                     {std::string(bridge::kErrorHeader), "22"},
                     {std::string(bridge::kInvokeKeyHeader), bridge->invoke_key()}};
        const std::string body = args.dump();
        r.body.assign(body.begin(), body.end());
        std::optional<platform::PageResponse> response;
        shell.bridge->on_request(std::move(r),
                                 [&](platform::PageResponse p) { response = std::move(p); });
        // Handlers may post work to the shell instead of answering at once; without this step such
        // a call would end as "<no answer>".
        shell.run_posted();
        Outcome out;
        if (!response) {
            out.error = "<no answer>";
            return out;
        }
        const std::string text(response->body.begin(), response->body.end());
        out.ok = bridge::find_header(response->headers, bridge::kResponseStatusHeader) == "ok";
        // The status header decides how the body is read. An error that is a JSON string loses its
        // quotes and escapes, and other text is kept as it came; accept is asked first because
        // parse throws on invalid JSON.
        if (out.ok)
            out.value = json::parse(text);
        else
            out.error = json::accept(text) && json::parse(text).is_string()
                            ? json::parse(text).get<std::string>()
                            : text;
        return out;
    }
    // The value of a call that must succeed.
    json ok(const std::string& key, const json& args = json::object(),
            const std::string& window = "main") {
        auto o = call(key, args, window);
        EXPECT_TRUE(o.ok) << key << " " << args.dump() << ": " << o.error;
        return o.value;
    }
    // The error text of a call that must fail.
    std::string error(const std::string& key, const json& args = json::object(),
                      const std::string& window = "main") {
        auto o = call(key, args, window);
        EXPECT_FALSE(o.ok) << key << " " << args.dump() << " answered " << o.value.dump();
        return o.error;
    }

    // An image in the main view's table, as the image family would make it.
    bridge::ResourceId image(std::uint32_t w = 2, std::uint32_t h = 2) {
        // Widened to size_t before multiplying, so large sides do not wrap at 32 bits. The default
        // 2 by 2 image gets 16 bytes, each 200.
        platform::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 200)};
        auto rid = bridge->resources().add("main", std::make_shared<ImageResource>(img));
        EXPECT_TRUE(rid);
        return *rid;
    }

    // Makes a page listen for `event` in `w` (handler 77), as the event family's listen.
    void listen(const std::string& event, const std::string& window = "main") {
        ok("event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", 77}},
           window);
    }
    // The payloads of `event` dispatched into `w` since `from` scripts.
    std::vector<json> events(MemoryWindow* w, const std::string& event, std::size_t from = 0) {
        std::vector<json> out;
        const std::string head = "event.dispatch({event: \"" + event + "\", payload: ";
        for (std::size_t i = from; i < w->evaluated.size(); ++i) {
            const auto& s = w->evaluated[i];
            const auto at = s.find(head);
            if (at == std::string::npos) continue;
            const auto start = at + head.size();
            // Searched from the end, so the same text inside a payload does not cut it short. For
            // a script with `payload: {"n":1}}, [[` the match starts at the second brace and
            // leaves `{"n":1}` to parse.
            const auto end = s.rfind("}, [[");
            out.push_back(json::parse(s.substr(start, end - start)));
        }
        return out;
    }

    MemoryShell shell;
    // Declared after the shell it refers to, so it is destroyed first.
    std::optional<bridge::Bridge> bridge;
    MemoryWindow* main = nullptr;
};

}  // namespace zv::families::testing
