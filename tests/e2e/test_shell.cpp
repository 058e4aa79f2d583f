// A shell for end-to-end tests, built from the same library as the product but
// with a configuration the test chooses on the command line (the product binary
// never has such switches):
//   --main-url URL      the main window's address (e.g. "index.html", a built-in page)
//   --pubkey-file FILE  the update public key (a key made by the test)
//   --main-label LABEL  the main window's label (e.g. to leave out "main")
//   --no-updater        no updater section
//   --local-dir DIR     serve DIR's files as built-in front-end files too
// Remaining arguments are passed on as the shell's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <filesystem>
#include <memory>

#include "app/config.hpp"
#include "app/run_shell.hpp"
#include "platform/gtk/gtk_shell.hpp"

namespace {

using namespace zv::platform;

// Passes everything to the real shell, but lets the built-in front-end files
// include a folder of the test's own pages.
class TestPagesShell final : public Shell {
public:
    TestPagesShell(Shell& real, std::filesystem::path dir) : real_(real), dir_(std::move(dir)) {}
    bool post(std::function<void()> task) override { return real_.post(std::move(task)); }
    Window* find_window(std::string_view label) override { return real_.find_window(label); }
    zv::Result<Window*> create_window(WindowSettings s) override { return real_.create_window(std::move(s)); }
    zv::Result<void> set_app_menu(MenuBar bar) override { return real_.set_app_menu(std::move(bar)); }
    void on_menu_command(std::function<void(const std::string&)> h) override { real_.on_menu_command(std::move(h)); }
    zv::Result<void> open_url(const std::string& url) override { return real_.open_url(url); }
    zv::Result<void> open_url_and_wait(const std::string& url) override { return real_.open_url_and_wait(url); }
    std::vector<Monitor> monitors() const override { return real_.monitors(); }
    zv::Result<std::filesystem::path> config_dir(std::string_view id) const override { return real_.config_dir(id); }
    zv::Result<std::filesystem::path> local_data_dir(std::string_view id) const override {
        return real_.local_data_dir(id);
    }
    void request_exit(int code) override { real_.request_exit(code); }
    void set_page_bridge(PageBridge bridge) override {
        auto built_in = bridge.local_files;
        bridge.local_files = [dir = dir_, built_in](std::string_view path) -> std::optional<LocalFile> {
            std::ifstream in(dir / std::filesystem::path(path).relative_path(), std::ios::binary);
            if (in) return LocalFile{{std::istreambuf_iterator<char>(in), {}}, "text/html"};
            return built_in ? built_in(path) : std::nullopt;
        };
        real_.set_page_bridge(std::move(bridge));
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
    std::filesystem::path dir_;
};

}  // namespace

int main(int argc, char** argv) {
    auto config = zv::app::built_in_config();
    std::vector<std::string> rest;
    std::optional<std::filesystem::path> local_dir;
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
        } else if (a == "--no-updater") {
            config.plugins.erase("updater");
        } else {
            rest.push_back(a);
        }
    }
    auto run_loop = [&](RunHooks hooks) {
        if (local_dir) {
            auto setup = hooks.setup;
            hooks.setup = [setup, dir = *local_dir](Shell& real) {
                static std::unique_ptr<TestPagesShell> shell;  // lives as long as the loop
                shell = std::make_unique<TestPagesShell>(real, dir);
                return setup(*shell);
            };
        }
        return zv::platform::gtk::run(std::move(hooks));
    };
    const int status = zv::app::run_shell(std::move(config), run_loop, std::move(rest));
    std::fflush(nullptr);
    std::_Exit(status);  // as the product does: no teardown under running threads
}
