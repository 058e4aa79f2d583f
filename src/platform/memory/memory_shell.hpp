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
    bool hand_bytes(const std::string& token, std::vector<std::uint8_t>& bytes) override;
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
    bool is_tiled() const override { return tiled; }
    PhysicalSize frame_size() const override { return frame; }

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
    PhysicalPosition inner_position() const override { return inner_pos; }
    WindowFlags flags() const override { return window_flags; }
    std::optional<std::uint64_t> native_id() const override { return id; }
    PhysicalPosition webview_position() const override { return view_position; }
    PhysicalSize webview_size() const override { return view_size ? *view_size : size; }
    Result<void> toggle_devtools() override;

    // Simulates the engine: runs the navigation callback, and on allow commits the URL.
    bool try_navigate(const std::string& url);
    // Queues a configure notice for delivery through the loop (run_posted).
    void report_later();

    MemoryShell& shell;
    WindowSettings settings;
    std::string url;                          // the current document's address
    std::vector<std::string> navigations;     // every navigate() call, in order
    std::vector<std::string> evaluated;       // every eval() call, in order
    bool takes_bytes = false;                 // whether hand_bytes() takes them
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> handed;  // token, bytes
    std::vector<std::string> calls;           // geometry setters, e.g. "position 10,20"
    bool fail_navigate = false, fail_eval = false, fail_url = false, fail_close = false;
    double scale = 1.0;
    PhysicalSize size{};
    PhysicalPosition position{};
    PhysicalPosition normal_position{};  // behind a maximized window
    PhysicalSize normal_size{};
    PhysicalPosition reported_position{};  // what the last events told
    PhysicalSize reported_size{};
    bool tiled = false;    // as a tiling window manager lays it out
    PhysicalSize frame{};  // outer minus inner size
    bool maximized = false, minimized = false, visible = false, decorated = true;
    bool fullscreen = false, focused = false;
    int drag_count = 0;
    double zoom_level = 1.0;
    std::vector<FindStep> find_steps;
    int print_count = 0;
    bool closed = false;
    bool live_document = true;                // false: as after a crash or on an error page
    std::vector<std::string> reloaded;        // what load_intended() loaded, in order

    // Menus made by pages.
    void set_page_menu(PageMenu menu, PageMenuActivate on_activate) override;
    void clear_page_menu() override;
    std::optional<PageMenu> page_menu;
    PageMenuActivate page_menu_activate;
    int page_menu_renders = 0;  // set_page_menu calls
    PhysicalPosition inner_pos{};
    WindowFlags window_flags{};
    std::optional<std::uint64_t> id;
    PhysicalPosition view_position{};
    std::optional<PhysicalSize> view_size;  // nothing: the whole content area
    bool devtools_open = false;
    bool fail_devtools = false;
};

// Tray icon: what the shell's logic set, and the clicks a test fires.
class MemoryTrayIcon final : public TrayIcon {
public:
    MemoryTrayIcon(MemoryShell& shell, TrayIconOptions options,
                   std::function<void(const TrayIconEvent&)> on_event);
    ~MemoryTrayIcon() override;
    Result<void> set_icon(std::optional<RgbaImage> icon) override;
    void set_menu(PageMenu menu, PageMenuActivate on_activate) override;
    void set_tooltip(std::optional<std::string> tooltip) override { options.tooltip = tooltip; }
    void set_title(std::optional<std::string> title) override { options.title = title; }
    void set_visible(bool visible) override { options.visible = visible; }
    Result<void> set_temp_dir(std::optional<std::filesystem::path> dir) override;

    MemoryShell& shell;
    TrayIconOptions options;
    std::function<void(const TrayIconEvent&)> on_event;
    PageMenu menu;
    PageMenuActivate menu_activate;

private:
    std::weak_ptr<bool> list_alive_;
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
    bool reports_positions() const override { return positions_told; }
    Result<std::filesystem::path> config_dir(std::string_view identifier) const override;
    Result<std::filesystem::path> local_data_dir(std::string_view identifier) const override;
    void set_page_bridge(PageBridge bridge) override;
    void request_exit(int code) override;
    // Menus made by pages.
    void set_page_app_menu(PageMenu menu, PageMenuActivate on_activate) override;
    void clear_page_app_menu() override;
    Result<void> popup_page_menu(std::string_view window_label, PageMenu menu,
                                 std::optional<PhysicalPosition> at,
                                 PageMenuActivate on_activate) override;
    // Tray icon.
    Result<std::unique_ptr<TrayIcon>> create_tray_icon(
        TrayIconOptions options, std::function<void(const TrayIconEvent&)> on_event) override;
    std::vector<std::string> window_labels() const override;
    Result<PhysicalPosition> cursor_position() const override;
    std::string program_class() const override { return hooks_.program_class; }
    Theme theme() const override { return current_theme; }
    void on_theme_changed(std::function<void(Theme)> handler) override;
    void set_notification_origins(std::vector<std::string> allowed,
                                  std::vector<std::string> denied) override {
        notification_origins = {std::move(allowed), std::move(denied)};
    }
    Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) const override;
    Result<std::filesystem::path> known_folder(KnownFolder folder) const override;

    // Test controls.
    // The desktop switches between light and dark: the shell learns of it
    // through its loop (run_posted), as the real one does from a settings notice.
    void change_theme(Theme theme);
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
    // The last set_notification_origins: allowed, denied.
    std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>>
        notification_origins;
    bool fail_open_url = false, fail_create_window = false, fail_post = false, fail_menu = false;
    std::optional<std::filesystem::path> config_root, local_data_root;  // nothing = cannot determine
    // The other known folders (config and local data are the two above); absent = cannot determine.
    std::map<KnownFolder, std::filesystem::path> folders;
    // What decode_image answers: the image for exactly these encoded bytes; any
    // other input is refused as not an image.
    std::map<std::vector<std::uint8_t>, RgbaImage> decodable_images;
    std::vector<Monitor> monitor_list{{0, 0, 1920, 1080, 1.0}};
    bool positions_told = true;  // false: a display server that tells no positions (Wayland)
    std::optional<MenuBar> menu;
    std::function<void(const std::string&)> menu_handler;
    std::optional<PageBridge> bridge;
    std::vector<std::string> created_labels;  // every window ever created, in order
    std::vector<RunEvent::Kind> run_events;
    std::optional<int> exit_code;
    // Menus made by pages.
    std::optional<PageMenu> page_app_menu;
    PageMenuActivate page_app_menu_activate;
    struct Popup {
        std::string window_label;
        PageMenu menu;
        std::optional<PhysicalPosition> at;
        PageMenuActivate on_activate;
    };
    std::vector<Popup> popups;
    // Tray icons alive now, in the order they were made.
    std::vector<MemoryTrayIcon*> tray_icons;
    bool fail_tray = false, fail_tray_icon = false;
    // Gone before tray_icons: icons that outlive the shell (held by what its
    // page bridge held) leave the list alone.
    std::shared_ptr<bool> tray_list_alive = std::make_shared<bool>(true);

    std::optional<PhysicalPosition> pointer = PhysicalPosition{};  // nothing: no pointer device
    Theme current_theme = Theme::Light;
    std::vector<std::function<void(Theme)>> theme_handlers;

private:
    friend class MemoryWindow;
    void destroy(std::string_view label);
    RunHooks hooks_;
    std::map<std::string, std::unique_ptr<MemoryWindow>, std::less<>> windows_;
    std::deque<std::function<void()>> posted_;
    std::vector<std::unique_ptr<MemoryWindow>> graveyard_;
};

}  // namespace zv::platform::memory
