#pragma once
// An in-memory window shell for tests. It records what the shell's logic asks
// of it (windows, navigations, scripts, opened URLs, menus, posted tasks) and
// lets a test fire the events a real engine would.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace zv::platform::memory {

class MemoryShell;

class MemoryWindow final : public Window {
public:
    MemoryWindow(MemoryShell& shell, WindowSettings settings);

    const std::string& label() const override { return settings.definition.label; }
    Result<void> close() override;
    Result<void> navigate(const std::string& url) override;
    Result<void> eval(const std::string& script) override;
    Result<std::string> current_url() const override;
    bool has_live_document() const override { return live_document; }
    Result<void> load_intended() override;
    std::string title() const override { return settings.definition.title; }

    double scale_factor() const override { return scale; }
    PhysicalSize inner_size() const override { return size; }
    PhysicalPosition outer_position() const override { return position; }
    bool is_maximized() const override { return maximized; }
    bool is_minimized() const override { return minimized; }
    bool is_visible() const override { return visible; }
    bool is_decorated() const override { return decorated; }
    bool is_fullscreen() const override { return fullscreen; }
    bool is_focused() const override { return focused; }

    void set_decorations(bool on) override;
    void set_outer_position(PhysicalPosition p) override;
    void set_inner_size(PhysicalSize s) override;
    void set_maximized(bool on) override;
    void set_fullscreen(bool on) override;
    void show_and_focus() override;
    void start_dragging() override { ++drag_count; }
    double zoom() const override { return zoom_level; }
    void set_zoom(double level) override { zoom_level = level; }
    void find(FindStep step) override { find_steps.push_back(step); }
    void print() override { ++print_count; }

    // Simulates the engine: runs the navigation callback, and on allow commits the URL.
    bool try_navigate(const std::string& url);
    // Queues a configure notice for delivery through the loop (run_posted).
    void report_later();

    MemoryShell& shell;
    WindowSettings settings;
    std::string url;                          // the current document's address
    std::vector<std::string> navigations;     // every navigate() call, in order
    std::vector<std::string> evaluated;       // every eval() call, in order
    std::vector<std::string> calls;           // geometry setters, e.g. "position 10,20"
    bool fail_navigate = false, fail_eval = false, fail_url = false, fail_close = false;
    double scale = 1.0;
    PhysicalSize size{};
    PhysicalPosition position{};
    PhysicalPosition normal_position{};  // behind a maximized window
    PhysicalSize normal_size{};
    PhysicalPosition reported_position{};  // what the last events told
    PhysicalSize reported_size{};
    bool maximized = false, minimized = false, visible = false, decorated = true;
    bool fullscreen = false, focused = false;
    int drag_count = 0;
    double zoom_level = 1.0;
    std::vector<FindStep> find_steps;
    int print_count = 0;
    bool closed = false;
    bool live_document = true;                // false: as after a crash or on an error page
    std::vector<std::string> reloaded;        // what load_intended() loaded, in order
};

class MemoryShell final : public Shell {
public:
    MemoryShell();
    ~MemoryShell() override;

    // Shell
    bool post(std::function<void()> task) override;
    Window* find_window(std::string_view label) override;
    Result<Window*> create_window(WindowSettings settings) override;
    Result<void> set_app_menu(MenuBar bar) override;
    void on_menu_command(std::function<void(const std::string&)> handler) override;
    Result<void> open_url(const std::string& url) override;
    Result<void> open_url_and_wait(const std::string& url) override { return open_url(url); }
    std::vector<Monitor> monitors() const override { return monitor_list; }
    Result<std::filesystem::path> config_dir(std::string_view identifier) const override;
    Result<std::filesystem::path> local_data_dir(std::string_view identifier) const override;
    void set_page_bridge(PageBridge bridge) override;
    void request_exit(int code) override;
    Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) const override;
    Result<std::filesystem::path> known_folder(KnownFolder folder) const override;

    // Test controls.
    // Runs setup (as the loop would when ready) and returns its result.
    Result<void> start(RunHooks hooks);
    // Runs posted tasks until the queue is empty; returns how many ran.
    int run_posted();
    MemoryWindow* window(std::string_view label);
    void fire_window_event(std::string_view label, const WindowEvent& event);
    // The user closes a window: CloseRequested, then Destroyed, then the exit
    // request and exit when it was the last one.
    void user_close(std::string_view label);
    void activate_menu(const std::string& id);
    NewWindowAnswer request_new_window(std::string_view opener_label, const std::string& url,
                                       WindowRequestFeatures features = {});
    std::optional<PermissionAnswer> request_permission(std::string_view label, PermissionKind kind);

    std::vector<std::string> opened_urls;  // open_url calls that succeeded
    bool fail_open_url = false, fail_create_window = false, fail_post = false, fail_menu = false;
    std::optional<std::filesystem::path> config_root, local_data_root;  // nothing = cannot determine
    // The other known folders (config and local data are the two above); absent = cannot determine.
    std::map<KnownFolder, std::filesystem::path> folders;
    // What decode_image answers: the image for exactly these encoded bytes; any
    // other input is refused as not an image.
    std::map<std::vector<std::uint8_t>, RgbaImage> decodable_images;
    std::vector<Monitor> monitor_list{{0, 0, 1920, 1080, 1.0}};
    std::optional<MenuBar> menu;
    std::function<void(const std::string&)> menu_handler;
    std::optional<PageBridge> bridge;
    std::vector<std::string> created_labels;  // every window ever created, in order
    std::vector<RunEvent::Kind> run_events;
    std::optional<int> exit_code;

private:
    friend class MemoryWindow;
    void destroy(std::string_view label);
    RunHooks hooks_;
    std::map<std::string, std::unique_ptr<MemoryWindow>, std::less<>> windows_;
    std::deque<std::function<void()>> posted_;
    std::vector<std::unique_ptr<MemoryWindow>> graveyard_;
};

}  // namespace zv::platform::memory
