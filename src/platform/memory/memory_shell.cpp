/*
 * Plain fields and logs stand in for a desktop here: calls from the shell's logic change them at
 * once, while whatever a window system would do later goes through post() and waits until
 * run_posted() drains the queue. start() stores the hooks, so windows created before it are not
 * announced to them. Events pass through fire_window_event(), which updates the reported geometry
 * before it calls the hook. A closed window moves from windows_ to graveyard_: pointers to it stay
 * valid for the shell's life, but lookups by label no longer find it.
 */
#include "platform/memory/memory_shell.hpp"

#include <mutex>

namespace zv::platform::memory {

namespace {
// One lock shared by every MemoryShell in the process. It guards posted_ alone; windows, logs and
// hooks have no lock.
std::mutex g_post_mutex;  // post() may be called from worker threads
}

MemoryWindow::MemoryWindow(MemoryShell& owner, WindowSettings s)
    : shell(owner), settings(std::move(s)) {
    // Read from the member, because `s` has already been moved from.
    const auto& d = settings.definition;
    size = {static_cast<std::uint32_t>(d.width), static_cast<std::uint32_t>(d.height)};
    // Both coordinates are needed: a definition with only x or only y leaves the window at 0,0.
    if (d.x && d.y) position = {static_cast<std::int32_t>(*d.x), static_cast<std::int32_t>(*d.y)};
    // Reported geometry starts equal to the real one, so a notice without a change in between
    // fires no event.
    normal_position = reported_position = position;
    normal_size = reported_size = size;
    decorated = d.decorations;
    fullscreen = d.fullscreen;
    // Only the flag is set. The window keeps the definition's geometry, and no monitor is filled
    // until set_maximized() changes the state.
    maximized = d.maximized;
    window_flags = {d.always_on_top, d.closable, true, d.maximizable, d.minimizable, d.resizable};
}

Result<void> MemoryWindow::close() {
    if (fail_close) return fail("close failed");
    // The task carries the label, not a pointer. After two close() calls in a row, the second task
    // finds no window and does nothing.
    shell.post([&s = shell, l = label()] { s.user_close(l); });
    return {};
}

// The target is logged before anything can fail. An address that does not parse or that
// on_navigation refuses still returns success and leaves `url` as it was.
Result<void> MemoryWindow::navigate(const std::string& target) {
    navigations.push_back(target);
    if (fail_navigate) return fail("navigation failed");
    try_navigate(target);
    return {};
}

bool MemoryWindow::try_navigate(const std::string& target) {
    auto parsed = url::Url::parse(target);
    if (!parsed) return false;
    if (settings.on_navigation && !settings.on_navigation(*parsed)) return false;
    // Stores the parsed form, so `url` can differ in spelling from the text passed in.
    url = parsed->href();
    return true;
}

Result<void> MemoryWindow::eval(const std::string& script) {
    evaluated.push_back(script);
    if (fail_eval) return fail("eval failed");
    return {};
}

bool MemoryWindow::hand_bytes(const std::string& token, std::vector<std::uint8_t>& bytes) {
    if (!takes_bytes) return false;
    // `bytes` is moved from only on this path; after a false return the caller still has them to
    // send another way.
    handed.emplace_back(token, std::move(bytes));
    return true;
}

Result<void> MemoryWindow::load_intended() {
    // `url` holds the last committed address, so a refused navigation is not what gets loaded
    // again.
    if (url.empty()) return fail("nothing to load again");
    reloaded.push_back(url);
    live_document = true;
    return {};
}

Result<std::string> MemoryWindow::current_url() const {
    if (fail_url) return fail("no current url");
    return url;
}

void MemoryWindow::set_decorations(bool on) {
    decorated = on;
    calls.push_back(std::string("decorations ") + (on ? "on" : "off"));
}
// A real window system carries out geometry requests asynchronously: the
// window's configure notices arrive later, through the loop, and each tells the
// geometry the window has by then (requests made in between are never seen).
void MemoryWindow::report_later() {
    // Looks the window up by label on delivery, since it may have been closed while the notice was
    // queued.
    shell.post([&s = shell, l = label()] {
        auto* w = s.window(l);
        if (!w) return;
        // Compared on delivery, not on request. After moves to 10,10 and 20,20 two notices are
        // queued: the first reports 20,20 and the second finds nothing new.
        if (w->position != w->reported_position)
            s.fire_window_event(l, {WindowEvent::Kind::Moved, w->position, {}});
        if (w->size != w->reported_size)
            s.fire_window_event(l, {WindowEvent::Kind::Resized, {}, w->size});
    });
}
void MemoryWindow::set_outer_position(PhysicalPosition p) {
    calls.push_back("position " + std::to_string(p.x) + "," + std::to_string(p.y));
    // A maximized window stays where it is, so the request only changes the geometry to restore
    // and queues no notice.
    if (maximized) {
        normal_position = p;  // where an un-maximize will put it
        return;
    }
    position = normal_position = p;
    report_later();
}
void MemoryWindow::set_inner_size(PhysicalSize s) {
    calls.push_back("size " + std::to_string(s.width) + "x" + std::to_string(s.height));
    if (maximized) {
        normal_size = s;
        return;
    }
    size = normal_size = s;
    report_later();
}
void MemoryWindow::set_maximized(bool on) {
    calls.push_back(std::string("maximized ") + (on ? "on" : "off"));
    // Without this return, maximizing twice would save the monitor's geometry as the normal one
    // and lose the real one.
    if (on == maximized) return;
    maximized = on;
    if (on) {
        // The window manager fills the monitor the window is on (else the first).
        normal_position = position;
        normal_size = size;
        const auto monitors = shell.monitors();
        // With no monitors at all, the default Monitor makes the window 0 x 0 at 0,0.
        Monitor m = monitors.empty() ? Monitor{} : monitors.front();
        for (const auto& candidate : monitors) {
            // Edges are half open: with monitors 1920 wide at x 0 and x 1920, a window at x 1920
            // belongs to the second. The 64-bit sum keeps a negative monitor x from wrapping when
            // the unsigned width is added.
            if (position.x >= candidate.x &&
                position.x < candidate.x + static_cast<std::int64_t>(candidate.width) &&
                position.y >= candidate.y &&
                position.y < candidate.y + static_cast<std::int64_t>(candidate.height))
                m = candidate;
        }
        position = {m.x, m.y};
        size = {m.width, m.height};
    } else {
        // Includes position and size requests made while the window was maximized.
        position = normal_position;
        size = normal_size;
    }
    report_later();
}
void MemoryWindow::set_fullscreen(bool on) {
    fullscreen = on;
    calls.push_back(std::string("fullscreen ") + (on ? "on" : "off"));
}
void MemoryWindow::show_and_focus() {
    visible = true;
    focused = true;
    calls.push_back("show");
}

Result<void> MemoryWindow::toggle_devtools() {
    if (fail_devtools) return fail("the developer tools are not available");
    devtools_open = !devtools_open;
    return {};
}

MemoryShell::MemoryShell() = default;
MemoryShell::~MemoryShell() = default;

bool MemoryShell::post(std::function<void()> task) {
    if (fail_post) return false;
    std::lock_guard lock(g_post_mutex);
    posted_.push_back(std::move(task));
    return true;
}

int MemoryShell::run_posted() {
    int ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            // The lock covers only taking the task out. Tasks may call post() themselves, which
            // would deadlock if it were still held; what they post runs in this same call.
            std::lock_guard lock(g_post_mutex);
            if (posted_.empty()) return ran;
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        task();
        ++ran;
    }
}

Window* MemoryShell::find_window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

MemoryWindow* MemoryShell::window(std::string_view label) {
    // The cast holds because create_window() is the only place that fills windows_, and it makes
    // MemoryWindows.
    return static_cast<MemoryWindow*>(find_window(label));
}

Result<Window*> MemoryShell::create_window(WindowSettings settings) {
    if (fail_create_window) return fail("window could not be created");
    // Copied before `settings` is moved into the window; the label is still needed as the map key
    // and for the log.
    const std::string label = settings.definition.label;
    if (windows_.contains(label)) return fail("a window labelled \"" + label + "\" already exists");
    // A window with an opener shares that profile, and one with its own data directory brings its
    // own; the others need the local data folder.
    if (!settings.opener && !settings.definition.data_directory) {
        // The real backends keep the web view profile in the local data folder.
        if (!local_data_root) return fail("local data folder cannot be determined");
    }
    auto w = std::make_unique<MemoryWindow>(*this, std::move(settings));
    auto* raw = w.get();
    windows_.emplace(label, std::move(w));
    created_labels.push_back(label);
    // The window is already in windows_, so the hook can find it by label. If the hook shows it,
    // the next line does not log a second "show".
    if (hooks_.on_window_ready) hooks_.on_window_ready(*raw);
    if (raw->settings.definition.visible && !raw->visible) raw->show_and_focus();
    // The first document loads like any other top-level navigation.
    raw->try_navigate(raw->settings.definition.url);
    if (bridge && bridge->on_document_created) bridge->on_document_created(*raw);
    return raw;
}

Result<void> MemoryShell::set_app_menu(MenuBar bar) {
    if (fail_menu) return fail("menu could not be installed");
    menu = std::move(bar);
    return {};
}

void MemoryShell::on_menu_command(std::function<void(const std::string&)> handler) {
    menu_handler = std::move(handler);
}

Result<void> MemoryShell::open_url(const std::string& target) {
    if (fail_open_url) return fail("no handler");
    opened_urls.push_back(target);
    return {};
}

Result<std::filesystem::path> MemoryShell::config_dir(std::string_view identifier) const {
    return app_folder(KnownFolder::Config, identifier);
}

Result<std::filesystem::path> MemoryShell::local_data_dir(std::string_view identifier) const {
    return app_folder(KnownFolder::LocalData, identifier);
}

Result<std::filesystem::path> MemoryShell::known_folder(KnownFolder folder) const {
    // These two come from their own fields; entries for them in `folders` are ignored.
    if (folder == KnownFolder::Config) {
        if (!config_root) return fail("configuration folder cannot be determined");
        return *config_root;
    }
    if (folder == KnownFolder::LocalData) {
        if (!local_data_root) return fail("local data folder cannot be determined");
        return *local_data_root;
    }
    const auto it = folders.find(folder);
    if (it == folders.end()) return fail("folder cannot be determined");
    return it->second;
}

Result<RgbaImage> MemoryShell::decode_image(std::span<const std::uint8_t> bytes) const {
    // Checked before the bytes are copied into a map key. Input of exactly the limit still passes.
    if (bytes.size() > kMaxEncodedImageBytes) return fail("the image data is too large");
    const auto it = decodable_images.find(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    if (it == decodable_images.end()) return fail("not a PNG, JPEG or ICO image");
    return it->second;
}

void MemoryShell::set_page_bridge(PageBridge b) { bridge = std::move(b); }

void MemoryShell::request_exit(int code) {
    // Set before the hooks run, so a handler can already read it. Each event is also logged before
    // its hook, and is logged when there is none.
    exit_code = code;
    run_events.push_back(RunEvent::Kind::ExitRequested);
    if (hooks_.on_run_event) hooks_.on_run_event(*this, {RunEvent::Kind::ExitRequested});
    run_events.push_back(RunEvent::Kind::Exit);
    if (hooks_.on_run_event) hooks_.on_run_event(*this, {RunEvent::Kind::Exit});
}

Result<void> MemoryShell::start(RunHooks hooks) {
    // Stored first because Ready and setup may create windows, which need the hooks. An error from
    // setup goes back to the caller with Ready already logged.
    hooks_ = std::move(hooks);
    run_events.push_back(RunEvent::Kind::Ready);
    if (hooks_.on_run_event) hooks_.on_run_event(*this, {RunEvent::Kind::Ready});
    if (!hooks_.setup) return {};
    return hooks_.setup(*this);
}

void MemoryShell::fire_window_event(std::string_view label, const WindowEvent& event) {
    auto* w = window(label);
    if (!w) return;
    // Only the reported geometry follows the event. A test that fires Moved with another position
    // leaves the window's own position unchanged.
    if (event.kind == WindowEvent::Kind::Moved) w->reported_position = event.position;
    if (event.kind == WindowEvent::Kind::Resized) w->reported_size = event.size;
    if (hooks_.on_window_event) hooks_.on_window_event(*w, event);
}

void MemoryShell::user_close(std::string_view label) {
    auto* w = window(label);
    if (!w) return;
    // The window can still be found by label during both events; it leaves the map only
    // afterwards.
    fire_window_event(label, {WindowEvent::Kind::CloseRequested, {}, {}});
    fire_window_event(label, {WindowEvent::Kind::Destroyed, {}, {}});
    destroy(label);
    // Checked after the handlers ran, so a window opened by one of them prevents the exit.
    if (windows_.empty()) request_exit(0);
}

void MemoryShell::destroy(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    it->second->closed = true;
    // Ownership moves out before the erase, which would otherwise delete the window.
    graveyard_.push_back(std::move(it->second));  // tests may still hold pointers
    windows_.erase(it);
}

std::vector<std::string> MemoryShell::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, w] : windows_) labels.push_back(label);
    return labels;
}

Result<PhysicalPosition> MemoryShell::cursor_position() const {
    if (!pointer) return fail("the display has no pointer");
    return *pointer;
}

void MemoryShell::on_theme_changed(std::function<void(Theme)> handler) {
    theme_handlers.push_back(std::move(handler));
}

void MemoryShell::change_theme(Theme theme) {
    post([this, theme] {
        // Compared when the task runs: Dark posted twice calls the handlers once, while Dark then
        // Light from Light calls them twice.
        if (theme == current_theme) return;
        current_theme = theme;
        for (const auto& handler : theme_handlers) handler(theme);
    });
}

void MemoryShell::activate_menu(const std::string& id) {
    if (menu_handler) menu_handler(id);
}

NewWindowAnswer MemoryShell::request_new_window(std::string_view opener_label,
                                                const std::string& target,
                                                WindowRequestFeatures features) {
    auto* w = window(opener_label);
    // Without a callback the engine's default applies, and the target is not even parsed; with
    // one, an unparseable target is denied.
    if (!w || !w->settings.on_new_window) return {NewWindowAnswer::Kind::Allow, nullptr};
    auto parsed = url::Url::parse(target);
    if (!parsed) return NewWindowAnswer::deny();
    // The callback thus gets a non-null opener, and a window created with it skips the local data
    // folder check.
    if (!features.opener) features.opener = std::make_shared<OpenerEnvironment>();
    auto answer = w->settings.on_new_window(*parsed, std::move(features));
    if (answer.kind == NewWindowAnswer::Kind::Create && answer.window) {
        // The target passes the new window's own on_navigation, after the address from its
        // definition was tried in create_window().
        static_cast<MemoryWindow*>(answer.window)->try_navigate(parsed->href());
    }
    return answer;
}

std::optional<PermissionAnswer> MemoryShell::request_permission(std::string_view label,
                                                                PermissionKind kind) {
    auto* w = window(label);
    // No value means the engine decides, which differs from a callback that answers
    // PermissionAnswer::Default.
    if (!w || !w->settings.on_permission) return std::nullopt;
    return w->settings.on_permission(kind);
}

// Menus made by pages.
void MemoryWindow::set_page_menu(PageMenu menu, PageMenuActivate on_activate) {
    page_menu = std::move(menu);
    page_menu_activate = std::move(on_activate);
    ++page_menu_renders;
}
void MemoryWindow::clear_page_menu() {
    page_menu.reset();
    page_menu_activate = nullptr;
}
void MemoryShell::set_page_app_menu(PageMenu menu, PageMenuActivate on_activate) {
    page_app_menu = std::move(menu);
    page_app_menu_activate = std::move(on_activate);
}
void MemoryShell::clear_page_app_menu() {
    page_app_menu.reset();
    page_app_menu_activate = nullptr;
}
Result<void> MemoryShell::popup_page_menu(std::string_view window_label, PageMenu menu,
                                          std::optional<PhysicalPosition> at,
                                          PageMenuActivate on_activate) {
    if (!find_window(window_label))
        return fail("window `" + std::string(window_label) + "` not found");
    // Only recorded: a test picks an item by calling the stored on_activate.
    popups.push_back({std::string(window_label), std::move(menu), at, std::move(on_activate)});
    return {};
}

// Tray icon.
MemoryTrayIcon::MemoryTrayIcon(MemoryShell& owner, TrayIconOptions o,
                               std::function<void(const TrayIconEvent&)> handler)
    : shell(owner),
      options(std::move(o)),
      on_event(std::move(handler)),
      list_alive_(owner.tray_list_alive) {
    shell.tray_icons.push_back(this);
}
MemoryTrayIcon::~MemoryTrayIcon() {
    // Once the flag has expired the shell is being or has been destroyed, so `shell` must not be
    // touched.
    if (!list_alive_.expired()) std::erase(shell.tray_icons, this);
}
Result<void> MemoryTrayIcon::set_icon(std::optional<RgbaImage> icon) {
    // A failure keeps the previous icon. The flag sits on the shell and so affects all its icons.
    if (shell.fail_tray_icon) return fail("cannot write the icon");
    options.icon = std::move(icon);
    return {};
}
void MemoryTrayIcon::set_menu(PageMenu m, PageMenuActivate on_activate) {
    menu = std::move(m);
    menu_activate = std::move(on_activate);
}
Result<void> MemoryTrayIcon::set_temp_dir(std::optional<std::filesystem::path> dir) {
    options.temp_dir = std::move(dir);
    return {};
}
Result<std::unique_ptr<TrayIcon>> MemoryShell::create_tray_icon(
    TrayIconOptions options, std::function<void(const TrayIconEvent&)> on_event) {
    if (fail_tray) return fail("no tray on this desktop");
    // The caller owns the icon; the shell's list holds a bare pointer that the destructor removes.
    return std::make_unique<MemoryTrayIcon>(*this, std::move(options), std::move(on_event));
}

}  // namespace zv::platform::memory
