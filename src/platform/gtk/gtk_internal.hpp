#pragma once
// Internal to the GTK backend: the shell and window types shared by the
// backend's files (windows, transports, policies, downloads, ...).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/gtk_page_dialogs.hpp"
#include "platform/gtk/gtk_recovery.hpp"
#include "platform/shell.hpp"
#include "platform/window_placement.hpp"

namespace zv::platform::gtk {

class GtkShell;
class ThemeWatch;  // gtk_theme.cpp

class GtkWindowImpl final : public Window {
  public:
    GtkWindowImpl(GtkShell& shell, WindowSettings settings)
        : shell_(shell), settings_(std::move(settings)) {}
    ~GtkWindowImpl() override;

    const std::string& label() const override { return settings_.definition.label; }
    Result<void> close() override;
    Result<void> navigate(const std::string& url) override;
    Result<void> eval(const std::string& script) override;
    Result<std::string> current_url() const override;
    std::string title() const override;
    bool has_live_document() const override;
    Result<void> load_intended() override;
    // The shell's own page when `uri` is the one this window shows (gtk_recovery.cpp).
    std::optional<std::string> shell_page_for(std::string_view uri) const;

    double scale_factor() const override;
    PhysicalSize inner_size() const override;
    PhysicalPosition outer_position() const override;
    bool is_maximized() const override { return maximized_; }
    bool is_minimized() const override { return minimized_; }
    bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }
    bool is_decorated() const override {
        return window_ && gtk_window_get_decorated(GTK_WINDOW(window_));
    }
    bool is_fullscreen() const override { return fullscreen_; }
    bool is_tiled() const override { return tiled_; }
    PhysicalSize frame_size() const override;         // gtk_geometry.cpp
    std::optional<Monitor> monitor() const override;  // gtk_geometry.cpp
    bool is_focused() const override {
        return window_ && gtk_window_is_active(GTK_WINDOW(window_));
    }

    void set_decorations(bool on) override;
    void set_outer_position(PhysicalPosition p) override;
    void set_inner_size(PhysicalSize s) override;
    void set_maximized(bool on) override;
    void set_fullscreen(bool on) override;
    void show_and_focus() override;
    void start_dragging() override;
    double zoom() const override;
    void set_zoom(double level) override;
    void find(FindStep step) override;
    void print() override;
    // Menus made by pages (gtk_page_menus.cpp).
    void set_page_menu(PageMenu menu, PageMenuActivate on_activate) override;
    void clear_page_menu() override;
    // Puts the page's menu bar (the window's own, else the app-wide one) in
    // place of the shell's; false when there is none.
    bool install_page_menu();
    Result<void> popup_page_menu(PageMenu menu, std::optional<PhysicalPosition> at,
                                 PageMenuActivate on_activate);
    // Page queries about the window and its web view (gtk_window_queries.cpp).
    PhysicalPosition inner_position() const override;
    WindowFlags flags() const override;
    std::optional<std::uint64_t> native_id() const override;
    PhysicalPosition webview_position() const override;
    PhysicalSize webview_size() const override;
    Result<void> toggle_devtools() override;
    bool hand_bytes(const std::string& token, std::vector<std::uint8_t>& bytes) override;

    Result<void> build(WebKitWebView* related);
    WebKitWebView* view() const { return view_; }
    GtkWidget* widget() const { return window_; }
    // The vertical box of menu bar, web view and the bars around the view.
    GtkWidget* content_box() const { return box_; }
    const WindowSettings& settings() const { return settings_; }
    void install_menu(const MenuBar& bar);
    void reset_menu_bar();
    // The bar the window should show now: a page's, else the shell's, else none.
    void refresh_menu_bar();
    // A navigation of the top document: the window's own navigation policy decides.
    // `refused`: the window itself refuses the address in place (after a crash).
    void decide_top_level(WebKitPolicyDecision* decision, const url::Url& target, bool refused);
    bool refuses_after_crash(const std::string& uri) const;
    // Navigations that may be a frame's (gtk_frame_guard.cpp): an address the
    // window's policy refuses goes ahead held, and only the top document's
    // response for it is refused, with the policy's effects.
    bool holds_navigations() const;
    // `refuse_frame`: a frame's load of `uri` is refused too, not only the top document's.
    void hold(WebKitPolicyDecision* decision, const std::string& uri, url::Url target,
              bool refuse_frame = false);
    gboolean decide_response(WebKitResponsePolicyDecision* decision);
    void hold_unguarded(WebKitPolicyDecision* decision, const std::string& uri, url::Url target,
                        bool refuse_frame);
    gboolean decide_response_unguarded(WebKitResponsePolicyDecision* decision);
    bool refuses_framed_local_content(WebKitResponsePolicyDecision* decision);
    bool refuses_held_scheme(WebKitPolicyDecision* decision, const char* uri);
    // Form submissions that are not a GET (gtk_submissions.cpp): whether the
    // window lets one go ahead as it is, and takes the top document's answer.
    bool lets_submission_through(WebKitNavigationAction* action, const url::Url& target);
    bool takes_submission_answer(WebKitResponsePolicyDecision* decision);

    // Signal handlers.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_ready_to_show(WebKitWebView*, gpointer);
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer);
    static void on_web_view_close(WebKitWebView*, gpointer);
    static gboolean on_held_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer);
    static gboolean on_page_bytes_ready(WebKitWebView*, WebKitUserMessage*, gpointer);
    static void on_page_bytes_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer);
    static gboolean on_page_press(GtkWidget*, GdkEvent*, gpointer);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer);
    static gboolean on_placed(gpointer);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
    static void on_destroy(GtkWidget*, gpointer);

    // Keys and buttons a browser keeps for itself: history, reload, stop,
    // full screen (gtk_page_keys.cpp); true when the key was taken.
    bool take_browser_key(const GdkEventKey* event);
    static gboolean on_history_button(GtkWidget*, GdkEventButton*, gpointer);
    // Full screen shows the page alone: the shell's bars go, and come back after.
    void show_shell_bars(bool show);
    // Link clicks that ask for a new window, and the link's context menu
    // (gtk_link_clicks.cpp): each goes through the window's new-window decision.
    bool asks_new_window(WebKitNavigationAction* action) const;
    void open_as_new_window(const url::Url& target);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer);
    // The page's title as the window's, and its count as the launcher's (gtk_launcher.cpp).
    static void on_title_changed(WebKitWebView*, GParamSpec*, gpointer);

  private:
    GtkShell& shell_;
    WindowSettings settings_;
    GtkWidget* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    GtkWidget* menubar_ = nullptr;
    GtkAccelGroup* accel_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // The address of the document the window shows; the engine's own address is
    // the destination while a load is pending.
    std::string committed_uri_;
    bool maximized_ = false, minimized_ = false, fullscreen_ = false, tiled_ = false;
    // Takes the window manager's state; GDK's own view of it is current before
    // its window-state event arrives (a Wayland configure tells the size first).
    void take_state(GdkWindowState s);
    // On Wayland a window maximized before it is first shown would come back
    // from un-maximizing larger by its shadow (GDK keeps the size it had
    // before its shadow was known): it is maximized once mapped instead, after
    // its first frame. GTK settles the first size in that frame, and a
    // maximize the compositor answers before then is undone by it.
    bool maximize_when_mapped_ = false;
    GdkFrameClock* first_frame_clock_ = nullptr;
    gulong first_frame_handler_ = 0;
    static void on_first_frame(GdkFrameClock* clock, gpointer data);
    void forget_first_frame();
    // gtk_geometry.cpp: the definition's sizes fitted into the work area of
    // the monitor the window opens on (logical pixels, as GTK counts them).
    void fit_definition_to_screen();
    // The definition's minimum and maximum size as GTK's geometry hints.
    void apply_size_hints();
    // A window without a requested position opens centred on its opener.
    void place_on_opener(WebKitWebView* opener);
    // Once placed: a window the window manager left partly off its monitor's
    // work area (a frame it could not know of before) is brought inside.
    void keep_on_screen();
    WindowPlacement placement_;
    struct HeldNavigation {
        std::string held;  // the address the module turns the top document's request into
        std::string uri;   // the engine's text of the address
        url::Url target;
    };
    bool frame_guard_ready_ = false;  // the page's web process runs the module
    bool page_bytes_ready_ = false;   // ... and the page-bytes module
    std::deque<HeldNavigation> held_;
    std::uint64_t held_count_ = 0;
    std::deque<std::string> carried_;  // submissions let through, the last few
    guint placement_timer_ = 0;
    // A close asked the page whether it may be left; its answer closes the window.
    bool close_pending_ = false;
    void report(const std::vector<WindowEvent>& events);
    void wait_for_placement();
    bool is_shell_command_key(const GdkEventKey* event) const;
    void attach_recovery();
    std::unique_ptr<WindowRecovery> recovery_;
    std::unique_ptr<PageDialogs> page_dialogs_;
    void watch_page_dialogs();
    void follow_close_answer();
    GCancellable* close_answer_ = nullptr;  // cancelled when the window goes
    guint close_answer_idle_ = 0;
    std::optional<PageMenu> page_menu_;
    PageMenuActivate page_menu_activate_;
    // The last button or key press on the page and when it came (monotonic µs):
    // a popup the page asks for soon after takes it as its trigger.
    GdkEvent* last_press_ = nullptr;
    gint64 last_press_at_ = 0;
    GdkEvent* take_recent_press();
};

// The opener environment of a new-window request: the requesting view.
class GtkOpener final : public OpenerEnvironment {
  public:
    explicit GtkOpener(WebKitWebView* v) : view(WEBKIT_WEB_VIEW(g_object_ref(v))) {}
    ~GtkOpener() override { g_object_unref(view); }
    WebKitWebView* view;
};

class GtkShell final : public Shell {
  public:
    explicit GtkShell(RunHooks hooks);
    ~GtkShell() override;

    bool post(std::function<void()> task) override;
    Window* find_window(std::string_view label) override;
    Result<Window*> create_window(WindowSettings settings) override;
    Result<void> set_app_menu(MenuBar bar) override;
    void on_menu_command(std::function<void(const std::string&)> handler) override {
        menu_handler_ = std::move(handler);
    }
    Result<void> open_url(const std::string& url) override;
    Result<void> open_url_and_wait(const std::string& url) override;
    std::vector<Monitor> monitors() const override;
    bool reports_positions() const override;  // gtk_geometry.cpp
    // The frame (title bar, borders) the window manager gave the last window
    // it framed, in logical pixels: the best guess for a window not yet shown.
    PhysicalSize frame_seen{};
    Result<std::filesystem::path> config_dir(std::string_view identifier) const override;
    Result<std::filesystem::path> local_data_dir(std::string_view identifier) const override;
    // gtk_known_folders.cpp, gtk_images.cpp
    Result<std::filesystem::path> known_folder(KnownFolder folder) const override;
    Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) const override;
    void set_page_bridge(PageBridge bridge) override { bridge_ = std::move(bridge); }
    void request_exit(int code) override;
    // Menus made by pages (gtk_page_menus.cpp).
    void set_page_app_menu(PageMenu menu, PageMenuActivate on_activate) override;
    void clear_page_app_menu() override;
    Result<void> popup_page_menu(std::string_view window_label, PageMenu menu,
                                 std::optional<PhysicalPosition> at,
                                 PageMenuActivate on_activate) override;
    const std::optional<PageMenu>& page_app_menu() const { return page_app_menu_; }
    const PageMenuActivate& page_app_menu_activate() const { return page_app_menu_activate_; }
    // Carries out a predefined item of a menu that belongs to no window (the
    // tray's): on the focused window, else any.
    void predefined_command(PredefinedItem item);
    // Tray icon (gtk_tray.cpp).
    Result<std::unique_ptr<TrayIcon>> create_tray_icon(
        TrayIconOptions options, std::function<void(const TrayIconEvent&)> on_event) override;
    // Desktop facts for pages (gtk_window_queries.cpp, gtk_theme.cpp).
    std::vector<std::string> window_labels() const override;
    Result<PhysicalPosition> cursor_position() const override;
    std::string program_class() const override;
    Theme theme() const override;
    void on_theme_changed(std::function<void(Theme)> handler) override;
    void set_notification_origins(std::vector<std::string> allowed,
                                  std::vector<std::string> denied) override;
    const std::vector<std::string>& allowed_notification_origins() const {
        return allowed_notification_origins_;
    }
    const std::vector<std::string>& denied_notification_origins() const {
        return denied_notification_origins_;
    }

    int run();

    // Used by windows.
    Result<WebKitWebContext*> context();
    WebKitUserContentManager* new_content_manager();
    // Into the page's own world, or into the script world named `world`.
    void add_scripts(WebKitUserContentManager* ucm, const std::vector<std::string>& scripts,
                     const std::string& world = {});
    GtkWindowImpl* window_for_view(WebKitWebView* view);
    void window_ready(GtkWindowImpl& w) {
        if (hooks_.on_window_ready) hooks_.on_window_ready(w);
    }
    void window_event(GtkWindowImpl& w, const WindowEvent& e) {
        if (hooks_.on_window_event) hooks_.on_window_event(w, e);
    }
    void window_destroyed(GtkWindowImpl& w);
    void document_created(GtkWindowImpl& w) {
        if (bridge_ && bridge_->on_document_created) bridge_->on_document_created(w);
    }
    void menu_command(GtkWindowImpl& from, const MenuItem& item);
    // Quit as the menu's item does it: the windows that ask their page first
    // close as a close of each would, and the shell ends once they are gone.
    void quit_asking_pages();
    // The user kept a page that was asked to leave: no quit is under way any more.
    void quit_cancelled() { quitting_ = false; }
    // The count the desktop's launcher shows for the application, or none
    // (the com.canonical.Unity.LauncherEntry signal on the session bus).
    void set_launcher_count(std::optional<std::int64_t> count);
    // Raises the windows of their own (not popups): a later start handed over (gtk_instance.cpp).
    void present_windows();
    const std::optional<MenuBar>& menu() const { return menu_; }
    const std::optional<PageBridge>& bridge() const { return bridge_; }
    std::string identifier;

  private:
    void run_event(RunEvent::Kind kind) {
        if (hooks_.on_run_event) hooks_.on_run_event(*this, {kind});
    }
    void register_schemes(WebKitWebContext* ctx);
    static void on_request_scheme(WebKitURISchemeRequest*, gpointer);
    static void on_local_scheme(WebKitURISchemeRequest*, gpointer);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);

    RunHooks hooks_;
    std::map<std::string, std::unique_ptr<GtkWindowImpl>, std::less<>> windows_;
    std::vector<std::unique_ptr<GtkWindowImpl>> dying_;
    WebKitWebContext* context_ = nullptr;
    std::optional<MenuBar> menu_;
    std::function<void(const std::string&)> menu_handler_;
    std::optional<PageBridge> bridge_;
    std::optional<PageMenu> page_app_menu_;
    PageMenuActivate page_app_menu_activate_;
    int exit_code_ = 0;
    bool exiting_ = false;
    bool quitting_ = false;  // Quit waits for the windows that ask their page
    std::optional<std::int64_t> launcher_count_;
    GDBusConnection* launcher_bus_ = nullptr;
    bool launcher_bus_asked_ = false;
    std::unique_ptr<ThemeWatch> theme_watch_;
    std::vector<std::string> allowed_notification_origins_, denied_notification_origins_;
};

// Downloads of every view of `context`: destination, the window's download
// bar, and the limit on downloads a page starts without the user's input.
void attach_downloads(GtkShell& shell, WebKitWebContext* context);

// Drops relative XDG base directory values from the environment (they are
// invalid by the base directory rules, and the defaults apply); call before
// anything asks GLib for a user folder.
void ignore_relative_base_folders();
// g_get_user_special_dir, but as without a user-dirs file (nothing, and
// ~/Desktop for the desktop) when that file is not a regular file.
const char* user_special_dir(GUserDirectory which);
// Counts the downloads a view starts between two inputs of the user.
void watch_downloads_of(WebKitWebView* view);
// Loads the web-process module that tells frames' requests from the top
// document's, and answers the addresses it holds (gtk_frame_guard.cpp).
void attach_frame_guard(WebKitWebContext* context);
// Whether `uri` is an address the module made of a held navigation.
bool is_held_address(const char* uri);
// Spell checking in the user's languages that have an installed dictionary.
void enable_spell_checking(WebKitWebContext* context);
// Tells the window manager which of maximize and minimize the window's
// definition leaves out (gtk_window_queries.cpp). Once realized.
void apply_window_functions(GtkWidget* window, const WindowDefinition& definition);

// Shows the window, un-minimized, in front, with the keyboard focus on its
// page, as a user's own request to the window manager would (gtk_instance.cpp).
void raise_window(GtkWindowImpl& window);
// Notifications of every view of `context`: the origins decided before, and a
// click on one raises the window that sent it (gtk_notifications.cpp).
void attach_notifications(GtkShell& shell, WebKitWebContext* context);
void watch_notifications_of(GtkShell& shell, WebKitWebView* view);

// A paste by the user into `window`'s page when the clipboard holds only an
// image: the page gets it as a PNG file in a paste event, and the engine pastes
// it only when the page does not cancel that event (gtk_paste_image.cpp). False,
// having done nothing, for any other clipboard; true as well when the window
// went while the clipboard was asked.
bool paste_image_first(GtkShell& shell, GtkWindowImpl& window);
// Ctrl+V or Shift+Insert.
bool is_paste_key(const GdkEventKey* event);

// Shows the address of the link under the pointer over the page's bottom
// corner (gtk_link_status.cpp). The view must sit in an overlay already.
void show_link_targets(WebKitWebView* view);

// The host of an engine-given address, or "" when it has none.
std::string host_of_uri(const char* uri);

// Answers a custom-scheme request with `response` (main thread only).
void finish_scheme_request(WebKitURISchemeRequest* request, PageResponse response);

}  // namespace zv::platform::gtk
