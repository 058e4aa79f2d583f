// The GTK 3 + WebKitGTK 4.1 window shell.
#include "platform/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/gtk/gtk_menu.hpp"
#include "platform/gtk/gtk_prompt.hpp"
#include "platform/permission_translation.hpp"

namespace zv::platform::gtk {

namespace {

// The scripts already added to a user content manager (shared by related views).
constexpr const char* kUcmScriptsKey = "zv-installed-scripts";

class GtkShell;

class GtkWindowImpl final : public Window {
public:
    GtkWindowImpl(GtkShell& shell, WindowSettings settings) : shell_(shell), settings_(std::move(settings)) {}
    ~GtkWindowImpl() override;

    const std::string& label() const override { return settings_.definition.label; }
    Result<void> close() override;
    Result<void> navigate(const std::string& url) override;
    Result<void> eval(const std::string& script) override;
    Result<std::string> current_url() const override;
    std::string title() const override;

    double scale_factor() const override;
    PhysicalSize inner_size() const override;
    PhysicalPosition outer_position() const override;
    bool is_maximized() const override { return maximized_; }
    bool is_minimized() const override { return minimized_; }
    bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }
    bool is_decorated() const override { return window_ && gtk_window_get_decorated(GTK_WINDOW(window_)); }
    bool is_fullscreen() const override { return fullscreen_; }
    bool is_focused() const override { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }

    void set_decorations(bool on) override;
    void set_outer_position(PhysicalPosition p) override;
    void set_inner_size(PhysicalSize s) override;
    void set_maximized(bool on) override;
    void set_fullscreen(bool on) override;
    void show_and_focus() override;
    void start_dragging() override;

    Result<void> build(WebKitWebView* related);
    WebKitWebView* view() const { return view_; }
    GtkWidget* widget() const { return window_; }
    const WindowSettings& settings() const { return settings_; }
    void install_menu(const MenuBar& bar);

    // Signal handlers.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_ready_to_show(WebKitWebView*, gpointer);
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static void on_web_view_close(WebKitWebView*, gpointer);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
    static void on_destroy(GtkWidget*, gpointer);

private:
    GtkShell& shell_;
    WindowSettings settings_;
    GtkWidget* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    GtkWidget* menubar_ = nullptr;
    GtkAccelGroup* accel_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool maximized_ = false, minimized_ = false, fullscreen_ = false;
    PhysicalPosition last_position_{};
    PhysicalSize last_size_{};
    bool have_geometry_ = false;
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
    explicit GtkShell(RunHooks hooks) : hooks_(std::move(hooks)) {}

    bool post(std::function<void()> task) override;
    Window* find_window(std::string_view label) override;
    Result<Window*> create_window(WindowSettings settings) override;
    Result<void> set_app_menu(MenuBar bar) override;
    void on_menu_command(std::function<void(const std::string&)> handler) override {
        menu_handler_ = std::move(handler);
    }
    Result<void> open_url(const std::string& url) override;
    std::vector<Monitor> monitors() const override;
    Result<std::filesystem::path> config_dir(std::string_view identifier) const override;
    Result<std::filesystem::path> local_data_dir(std::string_view identifier) const override;
    void set_page_bridge(PageBridge bridge) override { bridge_ = std::move(bridge); }
    void request_exit(int code) override;

    int run();

    // Used by windows.
    Result<WebKitWebContext*> context();
    WebKitUserContentManager* new_content_manager();
    void add_scripts(WebKitUserContentManager* ucm, const std::vector<std::string>& scripts);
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
    int exit_code_ = 0;
    bool exiting_ = false;
};

// ---------------------------------------------------------------- helpers

std::string host_of_uri(const char* uri) {
    if (!uri) return {};
    auto parsed = url::Url::parse(uri);
    if (!parsed) return {};
    return parsed->hostname();
}

gboolean run_task(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    (*task)();
    delete task;
    return G_SOURCE_REMOVE;
}

// ---------------------------------------------------------------- GtkShell

bool GtkShell::post(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, heap, nullptr);
    return true;
}

Window* GtkShell::find_window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

GtkWindowImpl* GtkShell::window_for_view(WebKitWebView* view) {
    for (auto& [label, w] : windows_)
        if (w->view() == view) return w.get();
    return nullptr;
}

Result<WebKitWebContext*> GtkShell::context() {
    if (context_) return context_;
    auto dir = local_data_dir(identifier);
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return fail("cannot create the data folder " + dir->string() + ": " + ec.message());
    const auto data = (*dir / "webview").string();
    const auto cache = (*dir / "webview-cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    const auto cookies = (*dir / "webview" / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_web_context_get_cookie_manager(context_), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    register_schemes(context_);
    return context_;
}

void GtkShell::register_schemes(WebKitWebContext* ctx) {
    if (!bridge_) return;
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    if (!bridge_->request_scheme.empty()) {
        webkit_web_context_register_uri_scheme(ctx, bridge_->request_scheme.c_str(), on_request_scheme,
                                               this, nullptr);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                    bridge_->request_scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_secure(security, bridge_->request_scheme.c_str());
    }
    if (!bridge_->local_scheme.empty()) {
        webkit_web_context_register_uri_scheme(ctx, bridge_->local_scheme.c_str(), on_local_scheme, this,
                                               nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, bridge_->local_scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                    bridge_->local_scheme.c_str());
    }
}

namespace {
struct PendingSchemeRequest {
    WebKitURISchemeRequest* request;
};

std::vector<std::uint8_t> read_body(GInputStream* stream) {
    std::vector<std::uint8_t> body;
    if (!stream) return body;
    std::uint8_t buffer[16384];
    for (;;) {
        gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        body.insert(body.end(), buffer, buffer + n);
    }
    return body;
}

void finish_scheme_request(WebKitURISchemeRequest* request, const PageResponse& response) {
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(r, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(r, value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(r, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, r);
    g_object_unref(r);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}
}  // namespace

void GtkShell::on_request_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    PageRequest req;
    if (auto* w = self->window_for_view(webkit_uri_scheme_request_get_web_view(request)))
        req.window_label = w->label();
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    req.uri = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, headers);
        const char *name, *value;
        while (soup_message_headers_iter_next(&it, &name, &value)) req.headers.emplace_back(name, value);
    }
    req.body = read_body(webkit_uri_scheme_request_get_http_body(request));
    g_object_ref(request);
    // The responder may be called from any thread; WebKit wants the answer on the main thread.
    auto responder = [self, request](PageResponse response) {
        self->post([request, response = std::move(response)] {
            finish_scheme_request(request, response);
            g_object_unref(request);
        });
    };
    if (req.window_label.empty() || !self->bridge_ || !self->bridge_->on_request) {
        responder(PageResponse{403, {{"Content-Type", "text/plain"}}, {}});
        return;
    }
    self->bridge_->on_request(std::move(req), std::move(responder));
}

void GtkShell::on_local_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    std::optional<LocalFile> file;
    if (self->bridge_ && self->bridge_->local_files) file = self->bridge_->local_files(path);
    if (!file) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    finish_scheme_request(request, PageResponse{200, {{"Content-Type", file->mime_type}}, file->bytes});
}

void GtkShell::on_script_message(WebKitUserContentManager* ucm, WebKitJavascriptResult* result,
                                 gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (!self->bridge_ || !self->bridge_->on_message) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    // Related views (a sign-in popup and its opener) share one content manager,
    // and the message does not say which of them sent it. Attribute it to the
    // window that owns the manager; the page's own claims are never used.
    for (auto& [label, w] : self->windows_) {
        if (webkit_web_view_get_user_content_manager(w->view()) == ucm && !w->settings().opener) {
            const char* uri = webkit_web_view_get_uri(w->view());
            self->bridge_->on_message(label, uri ? uri : "", text);
            break;
        }
    }
    g_free(text);
}

WebKitUserContentManager* GtkShell::new_content_manager() {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    if (bridge_) {
        add_scripts(ucm, bridge_->page_scripts);
        if (!bridge_->message_handler.empty()) {
            const std::string signal = "script-message-received::" + bridge_->message_handler;
            g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_script_message), this);
            webkit_user_content_manager_register_script_message_handler(ucm, bridge_->message_handler.c_str());
        }
    }
    return ucm;
}

void GtkShell::add_scripts(WebKitUserContentManager* ucm, const std::vector<std::string>& scripts) {
    auto* installed = static_cast<std::set<std::string>*>(g_object_get_data(G_OBJECT(ucm), kUcmScriptsKey));
    if (!installed) {
        installed = new std::set<std::string>();
        g_object_set_data_full(G_OBJECT(ucm), kUcmScriptsKey, installed,
                               [](gpointer p) { delete static_cast<std::set<std::string>*>(p); });
    }
    for (const auto& source : scripts) {
        if (!installed->insert(source).second) continue;
        WebKitUserScript* script = webkit_user_script_new(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
    }
}

Result<Window*> GtkShell::create_window(WindowSettings settings) {
    const std::string label = settings.definition.label;
    if (windows_.contains(label)) return fail("a window with label `" + label + "` already exists");
    WebKitWebView* related = nullptr;
    if (settings.opener) {
        auto* opener = dynamic_cast<GtkOpener*>(settings.opener.get());
        if (!opener) return fail("unknown opener environment");
        related = opener->view;
    }
    auto w = std::make_unique<GtkWindowImpl>(*this, std::move(settings));
    if (auto built = w->build(related); !built) return std::unexpected(built.error());
    auto* raw = w.get();
    windows_.emplace(label, std::move(w));
    window_ready(*raw);
    if (raw->settings().definition.visible && !raw->is_visible()) raw->show_and_focus();
    if (!related) {
        // A window made for a new-window request loads the request itself.
        const auto& target = raw->settings().definition.url;
        std::string address = target;
        if (target.find("://") == std::string::npos && target.rfind("about:", 0) != 0 && bridge_ &&
            !bridge_->local_scheme.empty()) {
            address = bridge_->local_scheme + "://localhost/" +
                      (target.starts_with('/') ? target.substr(1) : target);
        }
        webkit_web_view_load_uri(raw->view(), address.c_str());
    }
    return raw;
}

void GtkShell::window_destroyed(GtkWindowImpl& w) {
    window_event(w, {WindowEvent::Kind::Destroyed, {}, {}});
    auto it = windows_.find(w.label());
    if (it == windows_.end()) return;
    dying_.push_back(std::move(it->second));
    windows_.erase(it);
    post([this] { dying_.clear(); });
    if (windows_.empty() && !exiting_) request_exit(0);
}

Result<void> GtkShell::set_app_menu(MenuBar bar) {
    if (auto valid = validate_menu(bar); !valid) return valid;
    menu_ = std::move(bar);
    for (auto& [label, w] : windows_) w->install_menu(*menu_);
    return {};
}

void GtkShell::menu_command(GtkWindowImpl& from, const MenuItem& item) {
    if (item.command) {
        if (menu_handler_) menu_handler_(item.command->id);
        return;
    }
    if (!item.predefined) return;
    WebKitWebView* view = from.view();
    switch (*item.predefined) {
        case PredefinedItem::Undo: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO); break;
        case PredefinedItem::Redo: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO); break;
        case PredefinedItem::Cut: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT); break;
        case PredefinedItem::Copy: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY); break;
        case PredefinedItem::Paste: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE); break;
        case PredefinedItem::SelectAll:
            webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        case PredefinedItem::Minimize: gtk_window_iconify(GTK_WINDOW(from.widget())); break;
        case PredefinedItem::Maximize: from.set_maximized(!from.is_maximized()); break;
        case PredefinedItem::Fullscreen: from.set_fullscreen(!from.is_fullscreen()); break;
        case PredefinedItem::Hide:
            for (auto& [l, w] : windows_) gtk_window_iconify(GTK_WINDOW(w->widget()));
            break;
        case PredefinedItem::HideOthers:
            for (auto& [l, w] : windows_)
                if (w.get() != &from) gtk_window_iconify(GTK_WINDOW(w->widget()));
            break;
        case PredefinedItem::ShowAll:
            for (auto& [l, w] : windows_) gtk_window_present(GTK_WINDOW(w->widget()));
            break;
        case PredefinedItem::CloseWindow: (void)from.close(); break;
        case PredefinedItem::Quit: request_exit(0); break;
        case PredefinedItem::About: show_about(GTK_WINDOW(from.widget())); break;
        case PredefinedItem::Separator: break;
    }
}

Result<void> GtkShell::open_url(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "no handler";
        if (error) g_error_free(error);
        return fail(message);
    }
    return {};
}

std::vector<Monitor> GtkShell::monitors() const {
    std::vector<Monitor> list;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return list;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        GdkRectangle r;
        gdk_monitor_get_geometry(m, &r);
        const int scale = gdk_monitor_get_scale_factor(m);
        list.push_back({r.x * scale, r.y * scale, static_cast<std::uint32_t>(r.width * scale),
                        static_cast<std::uint32_t>(r.height * scale), static_cast<double>(scale)});
    }
    return list;
}

Result<std::filesystem::path> GtkShell::config_dir(std::string_view id) const {
    const char* base = g_get_user_config_dir();
    if (!base || !*base) return fail("the configuration folder cannot be determined");
    return std::filesystem::path(base) / id;
}

Result<std::filesystem::path> GtkShell::local_data_dir(std::string_view id) const {
    const char* base = g_get_user_data_dir();
    if (!base || !*base) return fail("the local data folder cannot be determined");
    return std::filesystem::path(base) / id;
}

void GtkShell::request_exit(int code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    run_event(RunEvent::Kind::ExitRequested);
    run_event(RunEvent::Kind::Exit);
    gtk_main_quit();
}

int GtkShell::run() {
    post([this] {
        run_event(RunEvent::Kind::Ready);
        if (hooks_.setup) {
            if (auto ok = hooks_.setup(*this); !ok) {
                std::fprintf(stderr, "Failed to setup app: %s\n", ok.error().message.c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
    });
    gtk_main();
    return exit_code_;
}

// ---------------------------------------------------------------- GtkWindowImpl

GtkWindowImpl::~GtkWindowImpl() {
    if (accel_) g_object_unref(accel_);
}

Result<void> GtkWindowImpl::build(WebKitWebView* related) {
    const auto& d = settings_.definition;
    if (related) {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, nullptr));
        // The related view runs its opener's user scripts; make sure ours are among them.
        shell_.add_scripts(webkit_web_view_get_user_content_manager(related), settings_.init_scripts);
    } else {
        auto ctx = shell_.context();
        if (!ctx) return std::unexpected(ctx.error());
        WebKitUserContentManager* ucm = shell_.new_content_manager();
        shell_.add_scripts(ucm, settings_.init_scripts);
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *ctx,
                                             "user-content-manager", ucm, nullptr));
        g_object_unref(ucm);
    }
    WebKitSettings* ws = webkit_web_view_get_settings(view_);
    // Every window.open reaches the shell's own decision instead of WebKit's popup blocker.
    webkit_settings_set_javascript_can_open_windows_automatically(ws, TRUE);
    webkit_settings_set_enable_media_stream(ws, TRUE);
    webkit_settings_set_enable_developer_extras(ws, TRUE);
    if (d.background_color) {
        GdkRGBA c{d.background_color->r / 255.0, d.background_color->g / 255.0, d.background_color->b / 255.0,
                  d.background_color->a / 255.0};
        webkit_web_view_set_background_color(view_, &c);
    }

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), d.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), d.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(d.width), static_cast<int>(d.height));
    if (d.min_width || d.min_height || d.max_width || d.max_height) {
        GdkGeometry g{};
        int mask = 0;
        if (d.min_width || d.min_height) {
            g.min_width = static_cast<int>(d.min_width.value_or(0));
            g.min_height = static_cast<int>(d.min_height.value_or(0));
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (d.max_width || d.max_height) {
            g.max_width = static_cast<int>(d.max_width.value_or(G_MAXSHORT));
            g.max_height = static_cast<int>(d.max_height.value_or(G_MAXSHORT));
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g, static_cast<GdkWindowHints>(mask));
    }
    gtk_window_set_resizable(GTK_WINDOW(window_), d.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), d.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window_), d.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window_), d.always_on_top);
    gtk_window_set_keep_below(GTK_WINDOW(window_), d.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), d.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window_), d.focusable);
    if (d.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(window_));
    if (d.x && d.y) gtk_window_move(GTK_WINDOW(window_), static_cast<int>(*d.x), static_cast<int>(*d.y));
    else if (d.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    if (d.maximized) gtk_window_maximize(GTK_WINDOW(window_));
    if (d.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));

    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_widget_show_all(box_);
    if (shell_.menu()) install_menu(*shell_.menu());

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_web_view_close), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    gtk_widget_realize(window_);
    return {};
}

void GtkWindowImpl::install_menu(const MenuBar& bar) {
    if (menubar_) gtk_widget_destroy(menubar_);
    if (accel_) {
        gtk_window_remove_accel_group(GTK_WINDOW(window_), accel_);
        g_object_unref(accel_);
    }
    accel_ = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), accel_);
    menubar_ = build_menu_bar(bar, accel_, [this](const MenuItem& item) { shell_.menu_command(*this, item); });
    gtk_box_pack_start(GTK_BOX(box_), menubar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menubar_);
}

Result<void> GtkWindowImpl::close() {
    if (!window_) return fail("window is gone");
    gtk_window_close(GTK_WINDOW(window_));
    return {};
}

Result<void> GtkWindowImpl::navigate(const std::string& url) {
    if (!view_) return fail("window is gone");
    webkit_web_view_load_uri(view_, url.c_str());
    return {};
}

Result<void> GtkWindowImpl::eval(const std::string& script) {
    if (!view_) return fail("window is gone");
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
}

Result<std::string> GtkWindowImpl::current_url() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (!uri) return fail("the web view has no address");
    return std::string(uri);
}

std::string GtkWindowImpl::title() const {
    const char* t = window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
    return t ? t : "";
}

double GtkWindowImpl::scale_factor() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1; }

PhysicalSize GtkWindowImpl::inner_size() const {
    int w = 0, h = 0;
    if (window_) gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    const double s = scale_factor();
    return {static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
}

PhysicalPosition GtkWindowImpl::outer_position() const {
    int x = 0, y = 0;
    if (window_) {
        GdkWindow* gdk = gtk_widget_get_window(window_);
        if (gdk) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            x = frame.x;
            y = frame.y;
        } else {
            gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
        }
    }
    const double s = scale_factor();
    return {static_cast<std::int32_t>(x * s), static_cast<std::int32_t>(y * s)};
}

void GtkWindowImpl::set_decorations(bool on) { gtk_window_set_decorated(GTK_WINDOW(window_), on); }

void GtkWindowImpl::set_outer_position(PhysicalPosition p) {
    const double s = scale_factor();
    // gtk_window_move places the frame's corner under the default gravity.
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(p.x / s), static_cast<int>(p.y / s));
}

void GtkWindowImpl::set_inner_size(PhysicalSize size) {
    const double s = scale_factor();
    const int w = static_cast<int>(size.width / s), h = static_cast<int>(size.height / s);
    if (w <= 0 || h <= 0) return;
    gtk_window_resize(GTK_WINDOW(window_), w, h);
}

void GtkWindowImpl::set_maximized(bool on) {
    if (on) gtk_window_maximize(GTK_WINDOW(window_));
    else gtk_window_unmaximize(GTK_WINDOW(window_));
}

void GtkWindowImpl::set_fullscreen(bool on) {
    if (on) gtk_window_fullscreen(GTK_WINDOW(window_));
    else gtk_window_unfullscreen(GTK_WINDOW(window_));
}

void GtkWindowImpl::show_and_focus() {
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void GtkWindowImpl::start_dragging() {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (!self->settings_.on_navigation) return FALSE;
    auto parsed = url::Url::parse(uri ? uri : "");
    if (!parsed || !self->settings_.on_navigation(*parsed)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
}

GtkWidget* GtkWindowImpl::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (!self->settings_.on_new_window) return nullptr;  // WebKit's default: no new window
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    auto parsed = url::Url::parse(uri && *uri ? uri : "about:blank");
    if (!parsed) return nullptr;
    WindowRequestFeatures features;
    features.opener = std::make_shared<GtkOpener>(view);
    auto answer = self->settings_.on_new_window(*parsed, std::move(features));
    if (answer.kind != NewWindowAnswer::Kind::Create || !answer.window) return nullptr;
    return GTK_WIDGET(static_cast<GtkWindowImpl*>(answer.window)->view());
}

void GtkWindowImpl::on_ready_to_show(WebKitWebView* view, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // WebKit tells the window features of a window.open only now. The shell keeps
    // a requested position and always uses its own size.
    WebKitWindowProperties* props = webkit_web_view_get_window_properties(view);
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(props, &geometry);
    if (geometry.x != 0 || geometry.y != 0) gtk_window_move(GTK_WINDOW(self->window_), geometry.x, geometry.y);
    gtk_window_present(GTK_WINDOW(self->window_));
}

gboolean GtkWindowImpl::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    PermissionRequestTraits t;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* um = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        t.user_media = true;
        t.audio = webkit_user_media_permission_is_for_audio_device(um);
        t.video = webkit_user_media_permission_is_for_video_device(um);
        t.display = webkit_user_media_permission_is_for_display_device(um);
    } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
        t.geolocation = true;
    } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        t.notification = true;
    } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        t.clipboard = true;
    } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        t.device_info = true;
    } else if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
        t.pointer_lock = true;
    } else if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) {
        t.media_key_system = true;
    } else if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
        t.website_data_access = true;
    }
    const auto kinds = permission_kinds(t);
    std::vector<PermissionAnswer> answers;
    for (auto k : kinds)
        answers.push_back(self->settings_.on_permission ? self->settings_.on_permission(k) : PermissionAnswer::Default);
    switch (combine_answers(answers)) {
        case PermissionAnswer::Allow: webkit_permission_request_allow(request); return TRUE;
        case PermissionAnswer::Deny: webkit_permission_request_deny(request); return TRUE;
        case PermissionAnswer::Default: break;
    }
    // What a browser does: ask the user.
    const std::string question = permission_prompt_text(host_of_uri(webkit_web_view_get_uri(self->view_)), kinds);
    ask_permission(GTK_WINDOW(self->window_), question, request);
    return TRUE;
}

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) self->shell_.document_created(*self);
}

void GtkWindowImpl::on_web_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    gtk_widget_destroy(self->window_);
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    const auto pos = self->outer_position();
    const auto size = self->inner_size();
    if (!self->have_geometry_ || pos != self->last_position_) {
        self->last_position_ = pos;
        self->shell_.window_event(*self, {WindowEvent::Kind::Moved, pos, {}});
    }
    if (!self->have_geometry_ || size != self->last_size_) {
        self->last_size_ = size;
        self->shell_.window_event(*self, {WindowEvent::Kind::Resized, {}, size});
    }
    self->have_geometry_ = true;
    return FALSE;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    const auto s = event->new_window_state;
    self->maximized_ = (s & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->minimized_ = (s & GDK_WINDOW_STATE_ICONIFIED) != 0;
    self->fullscreen_ = (s & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (event->changed_mask & GDK_WINDOW_STATE_FOCUSED && s & GDK_WINDOW_STATE_FOCUSED)
        self->shell_.window_event(*self, {WindowEvent::Kind::Focused, {}, {}});
    return FALSE;
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->shell_.window_event(*self, {WindowEvent::Kind::CloseRequested, {}, {}});
    return FALSE;  // the close goes ahead
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->view_ = nullptr;
    GtkWidget* w = self->window_;
    self->window_ = nullptr;
    self->shell_.window_destroyed(*self);
    g_object_unref(w);
}

}  // namespace

int run(RunHooks hooks) {
    gtk_init(nullptr, nullptr);
    const std::string hooks_identifier = hooks.identifier;
    GtkShell shell(std::move(hooks));
    shell.identifier = hooks_identifier;
    return shell.run();
}

}  // namespace zv::platform::gtk
