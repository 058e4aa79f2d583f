// Zorvane Desktop: the hosted Zorvane CRM in a native window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/run_shell.hpp"
#include "platform/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
            std::printf("%s\n", zv::app::built_in_config().version.c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(
                "Usage: zorvane [--version] [--help]\n"
                "\n"
                "Zorvane Desktop shows the hosted Zorvane CRM in its own window.\n"
                "\n"
                "Environment:\n"
                "  QUZ_UPDATE_FEED   use this update feed address instead of the built-in one\n");
            return 0;
        }
    }
    const int status = zv::app::run_shell(zv::app::built_in_config(), zv::platform::gtk::run,
                                          std::vector<std::string>(argv + 1, argv + argc));
    // The update thread is never joined and the web engine's threads may still
    // run: end the process here instead of tearing down shared state under them.
    std::fflush(nullptr);
    std::_Exit(status);
}
