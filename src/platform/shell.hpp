#pragma once
// The window shell: the one seam between the shell's platform-free logic and a
// real (or in-memory) windowing system with web views. Everything here runs on
// the main thread unless a member says otherwise.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/window_definition.hpp"
#include "support/error.hpp"
#include "support/utf8_path.hpp"
#include "url/url.hpp"

namespace zv::platform {

struct PhysicalSize {
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct PhysicalPosition {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
// An image as pages hand it over: 8-bit RGBA, rows top to bottom, no padding.
struct RgbaImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

// A rectangle of the screen, physical pixels.
struct ScreenArea {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const ScreenArea&, const ScreenArea&) = default;
};

struct Monitor {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;  // physical pixels
    double scale_factor = 1.0;
    // The part of the monitor windows may take (panels and docks left out);
    // empty when the desktop tells none: then all of it.
    ScreenArea work{};
};

enum class PermissionKind {
    Microphone,
    Camera,
    Geolocation,
    Notifications,
    OtherSensors,
    ClipboardRead,
    MultipleAutomaticDownloads,
    FileReadWrite,
    Autoplay,
    LocalFonts,
    MidiSystemExclusive,
    WindowManagement,
    Unknown,
};
enum class PermissionAnswer { Allow, Deny, Default };

// Opaque handle on a requesting web view and its browser profile; a window
// created with it shares the profile and becomes the request's answer (the
// requesting page is its opener).
class OpenerEnvironment {
  public:
    virtual ~OpenerEnvironment() = default;
};

struct WindowRequestFeatures {
    std::optional<std::pair<double, double>> size;      // width, height (logical)
    std::optional<std::pair<double, double>> position;  // left, top (logical)
    std::shared_ptr<OpenerEnvironment> opener;
};

// A page's menu (below, with the shell's own menus) and how its picks come back:
// the id of the item the user picked, on the main thread.
struct PageMenu;
using PageMenuActivate = std::function<void(const std::string& item_id)>;

class Window;

// What the window allows, as the window shell and the window manager tell it.
struct WindowFlags {
    bool always_on_top = false;
    bool closable = true;
    bool enabled = true;  // takes input
    bool maximizable = true;
    bool minimizable = true;
    bool resizable = true;
    friend bool operator==(const WindowFlags&, const WindowFlags&) = default;
};

// The desktop's colour preference.
enum class Theme { Light, Dark };

// Find in page: Open shows the window's search bar (or focuses it), Next and
// Previous move between the matches of its current text.
enum class FindStep { Open, Next, Previous };

struct NewWindowAnswer {
    enum class Kind { Allow, Create, Deny } kind = Kind::Deny;
    Window* window = nullptr;  // with Create
    static NewWindowAnswer deny() { return {}; }
    static NewWindowAnswer create(Window& w) { return {Kind::Create, &w}; }
};

using NavigationCallback = std::function<bool(const url::Url&)>;
using NewWindowCallback = std::function<NewWindowAnswer(const url::Url&, WindowRequestFeatures)>;
using PermissionCallback = std::function<PermissionAnswer(PermissionKind)>;
// The user's answer to the shell's own prompt for a request that on_permission
// left to the engine's default handling, with the address of the page the
// window showed when it asked; once per kind of the request.
using PermissionAnsweredCallback =
    std::function<void(PermissionKind, const std::string& page_url, bool allowed)>;

struct WindowSettings {
    WindowDefinition definition;
    // Scripts run at the start of every top-level document, after the shell-wide
    // page scripts, in this order. Windows that share an opener environment share
    // their scripts with it, so each script must guard itself.
    std::vector<std::string> init_scripts;
    NavigationCallback on_navigation;  // top-level navigations; absent = allow
    // The verdict of on_navigation without its effects (opening the address
    // elsewhere, closing the window). A shell that learns only later whether a
    // navigation is the top document's lets the allowed ones go at once and
    // calls on_navigation once it knows; absent = on_navigation decides at once.
    NavigationCallback may_navigate;
    // A form submission that is not a GET (its method and body matter): true
    // lets it go ahead in this window as it is, before on_navigation is asked;
    // absent or false = decided like any navigation.
    NavigationCallback on_submission;
    // The top document's final answer to a submission on_submission let go
    // (called with the answered address): true takes it, the window does not
    // show it and the callback has done what follows; absent or false = shown.
    NavigationCallback on_submission_answer;
    NewWindowCallback on_new_window;                    // absent = the engine's default handling
    PermissionCallback on_permission;                   // absent = the engine's default handling
    PermissionAnsweredCallback on_permission_answered;  // absent = not told
    std::shared_ptr<OpenerEnvironment> opener;
    // The application's own window, as a browser tab: its title follows the
    // page's (the definition's title while the page has none), a leading
    // "(N)" in it is the launcher's count, and a close (the window manager,
    // Close, Quit) asks the page first whether it may be left.
    bool follows_page_title = false;
    bool close_asks_page = false;
    // Whether a new-window request for the address hands it to the desktop;
    // the link's context menu then offers it in the browser, never in place.
    // Absent = never.
    std::function<bool(const url::Url&)> opens_on_desktop;
};

class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual Result<void> close() = 0;  // a normal close request
    virtual Result<void> navigate(const std::string& url) = 0;
    virtual Result<void> eval(const std::string& script) = 0;
    // Hands `bytes` to the top document's page scripts as an ArrayBuffer for
    // the call that named bulk `token`, without carrying them in a script.
    // False when this window cannot (nothing in its web process takes them):
    // the caller sends them some other way. `bytes` is left alone then.
    virtual bool hand_bytes(const std::string& token, std::vector<std::uint8_t>& bytes) {
        (void)token;
        (void)bytes;
        return false;
    }
    virtual Result<std::string> current_url() const = 0;
    virtual std::string title() const = 0;

    // Whether the window shows a live document that can run script: not after
    // its web process died, not on an error page, not on the shell's own page.
    virtual bool has_live_document() const { return true; }
    // Loads again, natively, the last address the window meant to show (the
    // page a failed load or a dead web process was showing or going to).
    virtual Result<void> load_intended() { return fail("nothing to load again"); }

    // Geometry in physical pixels.
    virtual double scale_factor() const = 0;
    virtual PhysicalSize inner_size() const = 0;
    virtual PhysicalPosition outer_position() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_decorated() const = 0;
    virtual bool is_fullscreen() const = 0;
    virtual bool is_focused() const = 0;
    // Laid out by a tiling window manager or snapped to screen edges: the
    // window manager's size, which is neither the normal size nor maximized.
    virtual bool is_tiled() const { return false; }
    // How much bigger than the inner size the window is outside (frame, title
    // bar); nothing while the display has not told it.
    virtual PhysicalSize frame_size() const { return {}; }
    // The monitor the window is on, as the display server tells it; nothing
    // when it does not (the caller judges by position).
    virtual std::optional<Monitor> monitor() const { return std::nullopt; }

    virtual void set_decorations(bool on) = 0;
    virtual void set_outer_position(PhysicalPosition p) = 0;
    virtual void set_inner_size(PhysicalSize s) = 0;
    virtual void set_maximized(bool on) = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual void show_and_focus() = 0;
    virtual void start_dragging() = 0;

    // Page zoom, 1.0 = 100 %. The window shell keeps it across navigations.
    virtual double zoom() const = 0;
    virtual void set_zoom(double level) = 0;
    // The search bar and the print dialog are the window shell's own.
    virtual void find(FindStep step) = 0;
    virtual void print() = 0;

    // -- Window queries for pages (flags, inner position) --
    // The content area's top-left corner on screen (inside the window manager's frame).
    virtual PhysicalPosition inner_position() const = 0;
    virtual WindowFlags flags() const = 0;
    // The number the display server knows the window by (the X11 window id),
    // or nothing where there is none (before the window is realized, or on a
    // display server without such numbers).
    virtual std::optional<std::uint64_t> native_id() const = 0;

    // -- The web view inside the window --
    // Where the web view sits in the window's content area (below a menu bar,
    // for instance), and its size.
    virtual PhysicalPosition webview_position() const = 0;
    virtual PhysicalSize webview_size() const = 0;
    // Opens the engine's developer tools for the web view, or closes them when open.
    virtual Result<void> toggle_devtools() = 0;

    // -- Menus made by pages --
    // Shows `menu` as this window's menu bar in place of the shell's own (and
    // of a page's app-wide menu); a later call replaces it, clear_page_menu
    // brings the shell's menu bar back.
    virtual void set_page_menu(PageMenu menu, PageMenuActivate on_activate) = 0;
    virtual void clear_page_menu() = 0;
};

// Menus. Predefined items are carried out by the window shell itself.
enum class PredefinedItem {
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Minimize,
    Maximize,
    Fullscreen,
    Hide,
    HideOthers,
    ShowAll,
    CloseWindow,
    Quit,
    About,
    Separator,
};
struct CommandItem {
    std::string id, label;  // the label's access letter marked with '&' (menu_label.hpp)
    bool enabled = true;
    std::optional<std::string> accelerator;  // e.g. "CmdOrCtrl+Shift+H"; unparseable = none
    // Further shortcuts for the same command, not shown in the menu (the keypad's
    // plus beside Ctrl+=, for instance).
    std::vector<std::string> more_accelerators;
};
struct MenuItem {
    std::optional<PredefinedItem> predefined;
    std::optional<CommandItem> command;
};
struct Menu {
    std::string title;  // its access letter marked with '&' (menu_label.hpp)
    bool enabled = true;
    std::vector<MenuItem> items;
};
struct MenuBar {
    std::vector<Menu> menus;
};

// A menu a page made, as the window shell shows it: a copy of the page's model
// at one moment (the model hands over a new copy whenever it changes).
// Separators are Predefined items of kind Separator; predefined items are
// carried out by the shell itself and not reported to the page.
enum class PageMenuItemKind { Normal, Check, Icon, Predefined, Submenu };
struct PageMenuItem {
    PageMenuItemKind kind = PageMenuItemKind::Normal;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;                    // Check
    std::optional<std::string> accelerator;  // e.g. "CmdOrCtrl+Shift+H"; unparseable = none
    std::optional<RgbaImage> icon;           // Icon
    PredefinedItem predefined = PredefinedItem::Separator;  // Predefined
    std::vector<PageMenuItem> children;                     // Submenu
};
struct PageMenu {
    std::vector<PageMenuItem> items;
};

// A status icon in the desktop's tray. What a click means is the desktop's:
// StatusNotifier hosts open the menu themselves on a click and report only
// what the protocol carries (the middle click and the wheel).
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Scroll } kind = Kind::Click;
    enum class Button { Left, Middle, Right } button = Button::Left;
    std::int32_t delta = 0;   // Scroll: steps, positive = down (or right)
    bool horizontal = false;  // Scroll
};
struct TrayIconOptions {
    std::optional<RgbaImage> icon;
    std::optional<std::string> tooltip, title;
    // Where the icon's image files go (desktops take tray icons as files);
    // nothing = the shell's private runtime folder.
    std::optional<std::filesystem::path> temp_dir;
    bool visible = true;
};
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;  // removes the icon from the desktop
    virtual Result<void> set_icon(std::optional<RgbaImage> icon) = 0;
    virtual void set_menu(PageMenu menu, PageMenuActivate on_activate) = 0;  // empty = none
    virtual void set_tooltip(std::optional<std::string> tooltip) = 0;
    virtual void set_title(std::optional<std::string> title) = 0;
    virtual void set_visible(bool visible) = 0;
    // Takes effect with the next icon; nothing = the private runtime folder.
    virtual Result<void> set_temp_dir(std::optional<std::filesystem::path> dir) = 0;
};

struct WindowEvent {
    enum class Kind { Moved, Resized, CloseRequested, Destroyed, Focused, ScaleFactorChanged } kind;
    PhysicalPosition position{};  // Moved
    PhysicalSize size{};          // Resized
};
struct RunEvent {
    enum class Kind { Ready, ExitRequested, Exit } kind;
};

// Page bridge plumbing. A request is attributed by the shell to the web view
// that really sent it; nothing the page says about itself is trusted.
struct PageRequest {
    std::string window_label;
    std::string method;
    std::string uri;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
    // The body was longer than the bridge's limit; the transport stopped reading
    // it and `body` holds nothing.
    bool body_over_limit = false;
};
struct PageResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};
// Callable from any thread, once. A responder that is dropped without being
// called ends the request as a failed load (a network error for the page), so
// a request nobody answers still releases what the engine holds for it.
using PageResponder = std::function<void(PageResponse)>;

struct LocalFile {
    std::vector<std::uint8_t> bytes;
    std::string mime_type;
};

struct PageBridge {
    // Shell-wide scripts, injected first into every top-level document of every window.
    std::vector<std::string> page_scripts;
    // Scripts injected likewise, but into the script world named here, which
    // page script cannot reach; the message channel is registered in that
    // world only.
    std::vector<std::string> carrier_scripts;
    std::string carrier_world;
    // Transport A: a custom URI scheme taking POST/OPTIONS requests.
    std::string request_scheme;
    std::function<void(PageRequest, PageResponder)> on_request;
    // The most body bytes a request may carry; a longer body is not read (0: no limit).
    std::size_t max_request_body = 0;
    // Transport B: a script message channel; page_url is the sending document's address.
    std::string message_handler;
    std::function<void(const std::string& window_label, const std::string& page_url,
                       const std::string& message)>
        on_message;
    // Called after each top-level document of a window commits, to hand the page
    // its per-view data (labels) without baking it into shared scripts.
    std::function<void(Window&)> on_document_created;
    // The built-in front-end files, served under the local-content scheme.
    std::string local_scheme;
    std::function<std::optional<LocalFile>(std::string_view path)> local_files;
};

class Shell {
  public:
    virtual ~Shell() = default;

    // Runs `task` on the main thread later, never inside the current callback.
    // Safe to call from any thread.
    virtual bool post(std::function<void()> task) = 0;

    virtual Window* find_window(std::string_view label) = 0;
    virtual Result<Window*> create_window(WindowSettings settings) = 0;

    virtual Result<void> set_app_menu(MenuBar bar) = 0;
    virtual void on_menu_command(std::function<void(const std::string& id)> handler) = 0;

    // Hands a URL to the desktop's default handler (browser, mail program).
    virtual Result<void> open_url(const std::string& url) = 0;
    // The same, returning only once the handler has the URL or the hand-over has
    // failed (with the desktop's own reason), after a bounded wait. For a
    // process's last act: a handler the desktop starts on request (over D-Bus)
    // gets only what has been delivered before the process ends.
    virtual Result<void> open_url_and_wait(const std::string& url) = 0;

    virtual std::vector<Monitor> monitors() const = 0;
    // Whether windows' positions are known and can be set. A display server
    // that places windows itself (Wayland) tells no window where it is.
    virtual bool reports_positions() const { return true; }

    // Per-user folders followed by the identifier. They are not created here.
    virtual Result<std::filesystem::path> config_dir(std::string_view identifier) const = 0;
    virtual Result<std::filesystem::path> local_data_dir(std::string_view identifier) const = 0;

    // Installs the page bridge; must be called before the first window is created.
    virtual void set_page_bridge(PageBridge bridge) = 0;

    // Asks the loop to end: ExitRequested, then (unless windows remain) Exit.
    virtual void request_exit(int code) = 0;

    // -- Desktop facts for pages (windows, cursor, theme) --
    // The labels of the open windows, in label order.
    virtual std::vector<std::string> window_labels() const = 0;
    // Where the pointer is on screen; an error when the display has none.
    virtual Result<PhysicalPosition> cursor_position() const = 0;
    // The class the desktop groups this program's windows by (X11 WM_CLASS).
    virtual std::string program_class() const = 0;
    virtual Theme theme() const = 0;
    // Called on the main thread whenever the desktop's light or dark setting
    // changes (with the new one); every handler added stays for the process's life.
    virtual void on_theme_changed(std::function<void(Theme)> handler) = 0;

    // -- Notifications --
    // The origins whose pages may show notifications and those that may not,
    // as the user answered before: pages see them as already decided
    // (Notification.permission). Each call replaces the lists.
    virtual void set_notification_origins(std::vector<std::string> allowed,
                                          std::vector<std::string> denied) {
        (void)allowed;
        (void)denied;
    }

    // -- Images --

    // The most an image may cost: encoded bytes handed over, pixels per side,
    // and decoded RGBA bytes (which rules out 8192 x 8192).
    static constexpr std::size_t kMaxEncodedImageBytes = 32u << 20;
    static constexpr std::uint32_t kMaxImageSide = 8192;
    static constexpr std::uint64_t kMaxImageRgbaBytes = 128u << 20;
    // Why an image of this size is refused, or nothing when it is within the limits.
    static std::optional<std::string> image_size_problem(std::uint64_t width,
                                                         std::uint64_t height) {
        if (width == 0 || height == 0) return "the image is empty";
        if (width > kMaxImageSide || height > kMaxImageSide)
            return "the image is larger than " + std::to_string(kMaxImageSide) +
                   " pixels on a side";
        if (width * height * 4 > kMaxImageRgbaBytes)
            return "the image needs more than " + std::to_string(kMaxImageRgbaBytes >> 20) +
                   " MiB as RGBA";
        return std::nullopt;
    }
    // Decodes a PNG, JPEG or ICO image (of an ICO, the entry the decoder takes
    // as the best) to straight RGBA. Other formats, inputs over
    // kMaxEncodedImageBytes and images over the size limits are refused
    // before any pixel is decoded.
    virtual Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) const = 0;

    // -- Known folders --

    // The user's folders a page may ask for by name. Data roams with the user
    // where the desktop tells the two apart; local data stays on the machine.
    enum class KnownFolder {
        Home,
        Config,
        Data,
        LocalData,
        Cache,
        Runtime,
        Temp,
        Download,
        Document,
        Picture,
        Desktop,
    };
    // The user's folders as the desktop names them. Nothing is created.
    virtual Result<std::filesystem::path> known_folder(KnownFolder folder) const = 0;
    // The application's own folder in one of them: the folder followed by the identifier.
    Result<std::filesystem::path> app_folder(KnownFolder base, std::string_view identifier) const {
        auto folder = known_folder(base);
        if (!folder) return folder;
        return *folder / support::path_from_utf8(identifier);
    }

    // -- Menus made by pages --
    // The menu bar of every window without a menu of its own, now and later
    // (Linux has no application-wide menu), in place of the shell's own bar;
    // clear_page_app_menu brings the shell's bar back.
    virtual void set_page_app_menu(PageMenu menu, PageMenuActivate on_activate) = 0;
    virtual void clear_page_app_menu() = 0;
    // Pops `menu` up over the window labelled `window_label`, at `at` inside it
    // (physical pixels), or at the pointer. An error when there is no such window.
    virtual Result<void> popup_page_menu(std::string_view window_label, PageMenu menu,
                                         std::optional<PhysicalPosition> at,
                                         PageMenuActivate on_activate) = 0;

    // -- Tray icon --
    // A new status icon; `on_event` hears its clicks (main thread).
    virtual Result<std::unique_ptr<TrayIcon>> create_tray_icon(
        TrayIconOptions options, std::function<void(const TrayIconEvent&)> on_event) = 0;
};

using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;
using RunEventHandler = std::function<void(Shell&, const RunEvent&)>;

// What the application hands a backend's event loop.
struct RunHooks {
    // The application identifier; the backend keeps the web view profile in the
    // local data folder under it.
    std::string identifier;
    // The class the desktop groups the program's windows by (X11 WM_CLASS);
    // the launcher's StartupWMClass names the same.
    std::string program_class;
    // Once, when the loop is ready. An error ends the process with
    // "Failed to setup app: {}".
    std::function<Result<void>(Shell&)> setup;
    // Every window, right after it is built (its web view attached), before it is shown.
    std::function<void(Window&)> on_window_ready;
    WindowEventHandler on_window_event;
    RunEventHandler on_run_event;
};

}  // namespace zv::platform
