#pragma once
// A shell run for the window-state tests: an in-memory shell whose hooks route
// to a WindowStateService the way start-up wires it, over a private folder that
// outlives the run so that a second run sees the first one's file.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/memory/memory_shell.hpp"
#include "state/window_state_service.hpp"

namespace zv::state::testing {

namespace fs = std::filesystem;
using platform::RunEvent;
using platform::WindowEvent;
using platform::memory::MemoryShell;
using platform::memory::MemoryWindow;

inline constexpr const char* kIdentifier = "com.zorvane.desktop";

// A fresh folder per test, removed at the end.
class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& name)
        : path_(fs::temp_directory_path() /
                ("zv-state-" + std::to_string(::getpid()) + "-" + name)) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

class ShellRun {
  public:
    explicit ShellRun(const fs::path& root, std::string identifier = kIdentifier,
                      std::string file_name = std::string(kWindowStateFileName)) {
        shell.config_root = root / "roaming";
        shell.local_data_root = root / "local";
        service = std::make_unique<WindowStateService>(shell, std::move(identifier),
                                                       std::move(file_name));
        service->load();
        platform::RunHooks hooks;
        hooks.on_window_ready = [this](platform::Window& w) { service->on_window_ready(w); };
        hooks.on_window_event = [this](platform::Window& w, const WindowEvent& e) {
            service->on_window_event(w, e);
            // The program's own handling: the main window's close request saves.
            if (e.kind == WindowEvent::Kind::CloseRequested && w.label() == "main") {
                (void)service->save_all();
            }
        };
        hooks.on_run_event = [this](platform::Shell&, const RunEvent& e) {
            if (e.kind == RunEvent::Kind::ExitRequested || e.kind == RunEvent::Kind::Exit) {
                (void)service->save_all();
            }
        };
        (void)shell.start(std::move(hooks));
    }

    // Opens a window as the system would place it: at (x, y) with the given inner size.
    MemoryWindow& open(const std::string& label, double width = 1440, double height = 900,
                       double x = 200, double y = 100) {
        platform::WindowSettings settings;
        settings.definition.label = label;
        settings.definition.width = width;
        settings.definition.height = height;
        settings.definition.x = x;
        settings.definition.y = y;
        auto created = shell.create_window(std::move(settings));
        if (!created) throw std::runtime_error(created.error().message);
        shell.run_posted();  // the loop delivers what building and restoring the window caused
        return *shell.window(label);
    }

    fs::path file() const { return *shell.config_root / kIdentifier / ".window-state.json"; }

    MemoryShell shell;
    std::unique_ptr<WindowStateService> service;
};

inline std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string{std::istreambuf_iterator<char>(in), {}};
}

inline void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace zv::state::testing
