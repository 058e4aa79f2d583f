// A shell for end-to-end tests, built from the same library as the product but
// with a configuration the test chooses on the command line (the product binary
// never has such switches):
//   --main-url URL      the main window's address (e.g. "index.html", a built-in page)
//   --pubkey-file FILE  the update public key (a key made by the test)
//   --main-label LABEL  the main window's label (e.g. to leave out "main")
//   --no-updater        no updater section
// Remaining arguments are passed on as the shell's own.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/run_shell.hpp"
#include "platform/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
    auto config = zv::app::built_in_config();
    std::vector<std::string> rest;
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
        } else if (a == "--no-updater") {
            config.plugins.erase("updater");
        } else {
            rest.push_back(a);
        }
    }
    return zv::app::run_shell(std::move(config), zv::platform::gtk::run, std::move(rest));
}
