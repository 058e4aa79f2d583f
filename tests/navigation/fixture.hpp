#pragma once
// A shell with the main window wired the way start-up wires it, on the
// in-memory window shell.
#include <gtest/gtest.h>

#include <string>

#include "navigation/hosts.hpp"
#include "navigation/link_routing.hpp"
#include "navigation/main_policy.hpp"
#include "navigation/new_window.hpp"
#include "platform/memory/memory_shell.hpp"

namespace zv::navigation::testing {

inline url::Url parse(const std::string& text) {
    auto parsed = url::Url::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : url::Url{};
}

inline constexpr const char* kHome = "https://app.zorvane.com/";

inline HomeUrl home() { return home_url_from(kHome); }

struct ShellWithMain {
    platform::memory::MemoryShell shell;
    HomeUrl home_url;
    platform::memory::MemoryWindow* main = nullptr;

    // Without a home address the main window shows the built-in pages.
    explicit ShellWithMain(HomeUrl h = home(), std::string first_url = "")
        : home_url(std::move(h)) {
        if (first_url.empty()) first_url = home_url ? kHome : "zorvane://localhost/index.html";
        shell.local_data_root = "/nonexistent/local";  // never touched by the memory shell
        platform::WindowSettings s;
        s.definition.label = "main";
        s.definition.url = std::move(first_url);
        s.on_navigation = make_main_navigation_callback(shell, home_url);
        if (home_url) {
            s.on_new_window = make_main_new_window_callback(shell, home_url);
            s.on_permission = make_main_permission_callback(shell, home_url);
            s.init_scripts.push_back(*LinkRoutingScript(home_url));
        }
        auto created = shell.create_window(std::move(s));
        EXPECT_TRUE(created.has_value());
        main = shell.window("main");
    }
};

}  // namespace zv::navigation::testing
