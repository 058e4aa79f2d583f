// A shell for end-to-end tests, built from the same library as the product but
// with a configuration the test chooses on the command line (the product binary
// never has such switches):
//   --main-url URL      the main window's address (e.g. "index.html", a built-in page)
//   --pubkey-file FILE  the update public key (a key made by the test)
//   --main-label LABEL  the main window's label (e.g. to leave out "main")
//   --no-updater        no updater section
//   --local-dir DIR     serve DIR's files as built-in front-end files too
//   --no-request-scheme leave the bridge's request scheme unregistered, so that
//                       pages' calls fail there and go by message
//   --granted-keys      print the command keys the permission table grants to a
//                       local page of the main window, one a line, and exit
// Remaining arguments are passed on as the shell's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/run_shell.hpp"
#include "bridge/permissions.hpp"
#include "navigation/hosts.hpp"
#include "platform/gtk/gtk_shell.hpp"

namespace {

using namespace zv::platform;

// Passes everything to the real shell, but lets the built-in front-end files
// include a folder of the test's own pages.
class TestPagesShell final : public Shell {
  public:
    TestPagesShell(Shell& real, std::optional<std::filesystem::path> dir, bool no_request_scheme)
        : real_(real), dir_(std::move(dir)), no_request_scheme_(no_request_scheme) {}
    bool post(std::function<void()> task) override { return real_.post(std::move(task)); }
    Window* find_window(std::string_view label) override { return real_.find_window(label); }
    zv::Result<Window*> create_window(WindowSettings s) override {
        return real_.create_window(std::move(s));
    }
    zv::Result<void> set_app_menu(MenuBar bar) override {
        return real_.set_app_menu(std::move(bar));
    }
    void on_menu_command(std::function<void(const std::string&)> h) override {
        real_.on_menu_command(std::move(h));
    }
    zv::Result<void> open_url(const std::string& url) override { return real_.open_url(url); }
    zv::Result<void> open_url_and_wait(const std::string& url) override {
        return real_.open_url_and_wait(url);
    }
    std::vector<Monitor> monitors() const override { return real_.monitors(); }
    bool reports_positions() const override { return real_.reports_positions(); }
    zv::Result<std::filesystem::path> config_dir(std::string_view id) const override {
        return real_.config_dir(id);
    }
    zv::Result<std::filesystem::path> local_data_dir(std::string_view id) const override {
        return real_.local_data_dir(id);
    }
    void request_exit(int code) override { real_.request_exit(code); }
    void set_page_bridge(PageBridge bridge) override {
        auto built_in = bridge.local_files;
        if (dir_)
            bridge.local_files = [dir = *dir_,
                                  built_in](std::string_view path) -> std::optional<LocalFile> {
                std::ifstream in(dir / std::filesystem::path(path).relative_path(),
                                 std::ios::binary);
                if (in) return LocalFile{{std::istreambuf_iterator<char>(in), {}}, "text/html"};
                return built_in ? built_in(path) : std::nullopt;
            };
        if (no_request_scheme_) bridge.request_scheme.clear();
        real_.set_page_bridge(std::move(bridge));
    }
    // menu family
    void set_page_app_menu(PageMenu m, PageMenuActivate a) override {
        real_.set_page_app_menu(std::move(m), std::move(a));
    }
    void clear_page_app_menu() override { real_.clear_page_app_menu(); }
    zv::Result<void> popup_page_menu(std::string_view label, PageMenu m,
                                     std::optional<PhysicalPosition> at,
                                     PageMenuActivate a) override {
        return real_.popup_page_menu(label, std::move(m), at, std::move(a));
    }
    // tray family
    zv::Result<std::unique_ptr<TrayIcon>> create_tray_icon(
        TrayIconOptions o, std::function<void(const TrayIconEvent&)> e) override {
        return real_.create_tray_icon(std::move(o), std::move(e));
    }
    // window (desktop facts for pages)
    std::vector<std::string> window_labels() const override { return real_.window_labels(); }
    zv::Result<PhysicalPosition> cursor_position() const override {
        return real_.cursor_position();
    }
    std::string program_class() const override { return real_.program_class(); }
    Theme theme() const override { return real_.theme(); }
    void on_theme_changed(std::function<void(Theme)> h) override {
        real_.on_theme_changed(std::move(h));
    }
    // path and image families
    zv::Result<std::filesystem::path> known_folder(KnownFolder f) const override {
        return real_.known_folder(f);
    }
    zv::Result<RgbaImage> decode_image(std::span<const std::uint8_t> b) const override {
        return real_.decode_image(b);
    }

  private:
    Shell& real_;
    std::optional<std::filesystem::path> dir_;
    bool no_request_scheme_ = false;
};

// What the end-to-end sweep calls: every key the shipped table lets a local
// page of the main window reach, so a grant without a handler cannot hide.
int print_granted_keys() {
    const auto& table = zv::bridge::built_in_permissions();
    const auto local = zv::bridge::classify_origin(std::string(zv::navigation::LocalContentScheme) +
                                                   "://localhost/index.html");
    for (const auto& [key, grants] : table.allowed) {
        if (zv::bridge::resolve_access(table, key, "main", "main", local))
            std::printf("%s\n", key.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto config = zv::app::built_in_config();
    std::vector<std::string> rest;
    std::optional<std::filesystem::path> local_dir;
    bool no_request_scheme = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--main-url" && has_value) {
            config.windows[0].url = argv[++i];
        } else if (a == "--main-label" && has_value) {
            config.windows[0].label = argv[++i];
        } else if (a == "--pubkey-file" && has_value) {
            std::ifstream in(argv[++i]);
            std::string key((std::istreambuf_iterator<char>(in)), {});
            while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
            config.plugins["updater"]["pubkey"] = key;
        } else if (a == "--local-dir" && has_value) {
            local_dir = argv[++i];
        } else if (a == "--granted-keys") {
            return print_granted_keys();
        } else if (a == "--no-request-scheme") {
            no_request_scheme = true;
        } else if (a == "--no-updater") {
            config.plugins.erase("updater");
        } else {
            rest.push_back(a);
        }
    }
    auto run_loop = [&](RunHooks hooks) {
        if (local_dir || no_request_scheme) {
            auto setup = hooks.setup;
            hooks.setup = [setup, dir = local_dir, no_request_scheme](Shell& real) {
                static std::unique_ptr<TestPagesShell> shell;  // lives as long as the loop
                shell = std::make_unique<TestPagesShell>(real, dir, no_request_scheme);
                return setup(*shell);
            };
        }
        return zv::platform::gtk::run(std::move(hooks));
    };
    const int status = zv::app::run_shell(std::move(config), run_loop, std::move(rest));
    std::fflush(nullptr);
    std::_Exit(status);  // as the product does: no teardown under running threads
}
