// The web view family, called as the bridge calls it, on the in-memory shell.
#include <gtest/gtest.h>

#include <optional>

#include "families/families.hpp"
#include "platform/memory/memory_shell.hpp"

namespace zv::families {
namespace {

using bridge::Answer;
using platform::memory::MemoryShell;
using platform::memory::MemoryWindow;

// Sets up two windows and runs handlers straight from the family's table, with "main" as the
// calling view in each call. Tests reach the windows by index to arrange state and to see what a
// command did.
class WebviewFamily : public ::testing::Test {
  protected:
    WebviewFamily() {
        shell.local_data_root = "/nonexistent-profile-root";
        for (const char* label : {"main", "other"}) {
            platform::WindowSettings s;
            s.definition.label = label;
            s.definition.url = "zorvane://localhost/index.html";
            s.definition.width = 1280;
            s.definition.height = 800;
            // The cast holds because the shell here is the in-memory one. The order of the labels
            // fixes the indexes: windows[0] is "main" and windows[1] is "other".
            windows.push_back(static_cast<MemoryWindow*>(*shell.create_window(std::move(s))));
        }
    }

    // The answer's JSON text, or the error message.
    Result<std::string> call(const std::string& command, const std::string& args = "{}") {
        // Two layers: the optional tells whether the handler replied at all, the result inside
        // whether it succeeded. It is read as soon as the handler returns, so a reply has to come
        // during the call to count.
        std::optional<Result<Answer>> out;
        bridge::CommandContext ctx{shell,
                                   bridge,
                                   "main",
                                   "main",
                                   {bridge::CallOrigin::Kind::Local, "zorvane://localhost"},
                                   "plugin:webview|" + command,
                                   command,
                                   {},
                                   {}};
        bridge::Payload payload;
        payload.json = nlohmann::json::parse(args);
        family.at(command)(ctx, std::move(payload),
                           bridge::Reply([&out](Result<Answer> a) { out = std::move(a); }));
        EXPECT_TRUE(out) << command << " did not answer";
        if (!out) return fail("no answer");
        if (!*out) return std::unexpected(out->error());
        return (*out)->text;
    }

    // The order of these members matters: the bridge is built on the shell and the family on both,
    // and destruction runs in reverse, so the shell outlives its users.
    MemoryShell shell;
    bridge::Bridge bridge{shell, {}};
    bridge::Family family = webview_family({bridge, shell, "com.zorvane.desktop"});
    std::vector<MemoryWindow*> windows;
};

TEST_F(WebviewFamily, ListsEveryWebViewWithItsWindow) {
    EXPECT_EQ(call("get_all_webviews"),
              R"([{"label":"main","windowLabel":"main"},{"label":"other","windowLabel":"other"}])");
    shell.user_close("other");
    EXPECT_EQ(call("get_all_webviews"), R"([{"label":"main","windowLabel":"main"}])");
}

TEST_F(WebviewFamily, PositionAndSizeOfTheCallersOrTheNamedView) {
    // The bar takes 56 of the window's 800 pixels, which leaves the view a height of 744.
    windows[0]->view_position = {0, 56};  // below a menu bar
    windows[0]->view_size = platform::PhysicalSize{1280, 744};
    // The second window gets no view position or size of its own. At scale 2 its 1280 by 800
    // becomes 2560 by 1600, and the answer is expected in those physical pixels, not divided by
    // the scale.
    windows[1]->scale = 2;
    windows[1]->size = {2560, 1600};
    struct Case {
        std::string command, args, answer;
    };
    // A missing label and a null label both mean the calling view, here "main".
    const Case cases[] = {
        {"webview_position", "{}", R"({"x":0,"y":56})"},
        {"webview_size", "{}", R"({"height":744,"width":1280})"},
        {"webview_position", R"({"label":"other"})", R"({"x":0,"y":0})"},
        // A view filling its window is as large as the content area.
        {"webview_size", R"({"label":"other"})", R"({"height":1600,"width":2560})"},
        {"webview_size", R"({"label":null})", R"({"height":744,"width":1280})"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << c.args;
}

TEST_F(WebviewFamily, DevtoolsToggleOpenAndClosed) {
    // The state belongs to the window: opening the tools of "other" in between does not disturb
    // "main", whose second toggle closes them.
    EXPECT_EQ(call("internal_toggle_devtools"), "null");
    EXPECT_TRUE(windows[0]->devtools_open);
    EXPECT_EQ(call("internal_toggle_devtools", R"({"label":"other"})"), "null");
    EXPECT_TRUE(windows[1]->devtools_open);
    EXPECT_EQ(call("internal_toggle_devtools"), "null");
    EXPECT_FALSE(windows[0]->devtools_open);
    // Set while the tools are closed, so the failing toggle is one that would open them.
    windows[0]->fail_devtools = true;
    EXPECT_EQ(call("internal_toggle_devtools").error().message,
              "the developer tools are not available");
}

TEST_F(WebviewFamily, ArgumentErrors) {
    struct Case {
        std::string command, args, message;
    };
    // An unknown label and a label of the wrong type give different messages. The second kind
    // quotes the argument and the command, so its text has to change with the command in the row.
    const Case cases[] = {
        {"webview_position", R"({"label":"nobody"})", "webview not found"},
        {"webview_size", R"({"label":"Main"})", "webview not found"},  // labels are exact
        {"internal_toggle_devtools", R"({"label":"nobody"})", "webview not found"},
        {"webview_size", R"({"label":["main"]})",
         "invalid args `label` for command `webview_size`: expected a string"},
        {"internal_toggle_devtools", R"({"label":1})",
         "invalid args `label` for command `internal_toggle_devtools`: expected a string"},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        // Stops the test here on an unexpected success, since reading the error of a result that
        // holds a value is undefined.
        ASSERT_FALSE(r) << c.command << c.args;
        EXPECT_EQ(r.error().message, c.message);
    }
    // A refused toggle must open neither window, so an unknown label does not fall back to the
    // caller's view.
    EXPECT_FALSE(windows[0]->devtools_open);
    EXPECT_FALSE(windows[1]->devtools_open);
}

}  // namespace
}  // namespace zv::families
