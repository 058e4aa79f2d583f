// The GTK 3 + WebKitGTK 4.1 window shell: the loop, windows by label, menus, folders.
#include "platform/gtk/gtk_shell.hpp"

#include <cstdio>
#include <system_error>

#include "platform/gtk/gtk_instance.hpp"
#include "platform/gtk/gtk_internal.hpp"
#include "platform/gtk/gtk_menu.hpp"
#include "support/private_folder.hpp"

namespace zv::platform::gtk {

// Gives an empty string for a null pointer and for text that does not parse, so a caller cannot
// tell these two cases apart.
std::string host_of_uri(const char* uri) {
    if (!uri) return {};
    auto parsed = url::Url::parse(uri);
    if (!parsed) return {};
    return parsed->hostname();
}

namespace {

// Runs one task handed over by GtkShell::post and frees it. G_SOURCE_REMOVE takes the source off
// the loop, so the deleted function is not called a second time.
gboolean run_task(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    (*task)();
    delete task;
    return G_SOURCE_REMOVE;
}

// The clipboard items belong to a text field of the window's own (the search
// bar) when it has the focus, not to the page behind it.
bool edit_focused_field(GtkWindowImpl& from, PredefinedItem item) {
    GtkWidget* focus = from.widget() ? gtk_window_get_focus(GTK_WINDOW(from.widget())) : nullptr;
    // With no focused widget, or one that is not a text field, this returns false and menu_command
    // goes on to edit the page.
    if (!focus || !GTK_IS_EDITABLE(focus)) return false;
    GtkEditable* field = GTK_EDITABLE(focus);
    switch (item) {
        case PredefinedItem::Cut:
            gtk_editable_cut_clipboard(field);
            return true;
        case PredefinedItem::Copy:
            gtk_editable_copy_clipboard(field);
            return true;
        case PredefinedItem::Paste:
            gtk_editable_paste_clipboard(field);
            return true;
        case PredefinedItem::SelectAll:
            // An end of -1 means the end of the text, whatever its length.
            gtk_editable_select_region(field, 0, -1);
            return true;
        // Undo and Redo land here too: they go to the page even while a text field has the focus.
        default:
            return false;
    }
}

}  // namespace

// ---------------------------------------------------------------- GtkShell

bool GtkShell::post(std::function<void()> task) {
    // The loop's callback takes only a bare pointer, so the function moves to the heap and
    // run_task becomes its owner.
    auto* heap = new std::function<void()>(std::move(task));
    // The task runs from the main loop, not inside this call. The default priority puts it ahead
    // of ordinary idle work and of GTK's redraws, and tasks of equal priority run in the order
    // they were posted.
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

// Builds the web context on first use and hands the same one to later callers. A failure returns
// before context_ is set, so the next call tries again from the start.
Result<WebKitWebContext*> GtkShell::context() {
    if (context_) return context_;
    auto dir = local_data_dir(identifier);
    if (!dir) return std::unexpected(dir.error());
    // The web profile holds the hosted app's session cookie: its folders are
    // the user's alone, and the engine's files inside them with them.
    for (const auto& folder : {*dir, *dir / "webview", *dir / "webview-cache"})
        if (auto made = support::make_private_folder(folder); !made)
            return fail("cannot create the data folder: " + made.error().message);
    const auto data = (*dir / "webview").string();
    const auto cache = (*dir / "webview-cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager, so the one from creation is given up
    // here.
    g_object_unref(manager);
    const auto cookies = (*dir / "webview" / "cookies.sqlite").string();
    // Without a storage file WebKit keeps cookies in memory only, and a session would end with the
    // process.
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context_),
                                                 cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // All of this is attached before the context is first returned, so that no view made from it
    // can load anything earlier.
    register_schemes(context_);
    attach_frame_guard(context_);
    attach_downloads(*this, context_);
    attach_notifications(*this, context_);
    enable_spell_checking(context_);
    return context_;
}

Result<Window*> GtkShell::create_window(WindowSettings settings) {
    // Copied, because `settings` is moved into the window below while the label is still needed as
    // the map key.
    const std::string label = settings.definition.label;
    if (windows_.contains(label)) return fail("a window with label `" + label + "` already exists");
    WebKitWebView* related = nullptr;
    // An opener ties the new view to an existing one. An opener of another type is refused here,
    // not treated as a window without one.
    if (settings.opener) {
        auto* opener = dynamic_cast<GtkOpener*>(settings.opener.get());
        if (!opener) return fail("unknown opener environment");
        related = opener->view;
    }
    auto w = std::make_unique<GtkWindowImpl>(*this, std::move(settings));
    // The window enters the map only once it is built; after a failure the unique_ptr destroys it
    // and the label stays free.
    if (auto built = w->build(related); !built) return std::unexpected(built.error());
    // Moving the unique_ptr into the map does not move the window itself, so this pointer stays
    // good as long as the map owns it.
    auto* raw = w.get();
    windows_.emplace(label, std::move(w));
    // A window made for a new-window request loads the request itself, and is
    // finished when the engine tells the request's features (ready-to-show).
    if (!related) {
        window_ready(*raw);
        if (raw->settings().definition.visible && !raw->is_visible()) raw->show_and_focus();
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

// Takes a closed window out of the map and decides whether the program ends with it. The event
// goes out first, while the window can still be found by its label.
void GtkShell::window_destroyed(GtkWindowImpl& w) {
    window_event(w, {WindowEvent::Kind::Destroyed, {}, {}});
    auto it = windows_.find(w.label());
    if (it == windows_.end()) return;
    // The caller still holds a reference to `w`, so the object is parked in dying_ and freed by a
    // posted task in a later turn of the loop.
    dying_.push_back(std::move(it->second));
    windows_.erase(it);
    post([this] { dying_.clear(); });
    if (windows_.empty() && !exiting_) request_exit(0);
    // During a quit only windows that ask their page hold it up. If A asks and B does not, the end
    // of A exits the program although B is still open.
    if (quitting_ && !exiting_) {
        bool waiting = false;
        for (auto& [label, other] : windows_) waiting |= other->settings().close_asks_page;
        if (!waiting) request_exit(0);
    }
}

// Starts a quit that lets pages object: it closes just the windows that ask their page, and
// window_destroyed exits once none of those is left. With none to ask, the exit is immediate.
void GtkShell::quit_asking_pages() {
    quitting_ = true;
    // Labels are gathered first and looked up again below, since a close may remove entries from
    // windows_ and upset a loop running over it.
    std::vector<std::string> asking;
    for (auto& [label, w] : windows_)
        if (w->settings().close_asks_page && w->widget()) asking.push_back(label);
    if (asking.empty()) return request_exit(0);
    for (const auto& label : asking)
        if (auto* w = find_window(label)) (void)w->close();
}

Result<void> GtkShell::set_app_menu(MenuBar bar) {
    // Checked before anything is stored, so a rejected bar leaves the current menu in place.
    if (auto valid = validate_menu(bar); !valid) return valid;
    menu_ = std::move(bar);
    for (auto& [label, w] : windows_) w->install_menu(*menu_);
    return {};
}

// Carries out a chosen menu item. The program's own commands go to menu_handler_ and end there;
// predefined items are offered to a focused text field first, then applied to the page, the window
// or the whole program.
void GtkShell::menu_command(GtkWindowImpl& from, const MenuItem& item) {
    if (item.command) {
        if (menu_handler_) menu_handler_(item.command->id);
        return;
    }
    if (!item.predefined) return;
    if (edit_focused_field(from, *item.predefined)) return;
    WebKitWebView* view = from.view();
    switch (*item.predefined) {
        case PredefinedItem::Undo:
            webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
            break;
        case PredefinedItem::Redo:
            webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
            break;
        case PredefinedItem::Cut:
            webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
            break;
        case PredefinedItem::Copy:
            webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
            break;
        case PredefinedItem::Paste:
            // A true result means the paste was dealt with as an image, and the ordinary paste
            // must not follow it.
            if (!paste_image_first(*this, from))
                webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
            break;
        case PredefinedItem::SelectAll:
            webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        case PredefinedItem::Minimize:
            gtk_window_iconify(GTK_WINDOW(from.widget()));
            break;
        case PredefinedItem::Maximize:
            from.set_maximized(!from.is_maximized());
            break;
        case PredefinedItem::Fullscreen:
            from.set_fullscreen(!from.is_fullscreen());
            break;
        case PredefinedItem::Hide:
            // The windows are minimized, not unmapped, so they can still be reached from the
            // desktop; ShowAll brings them back with gtk_window_present.
            for (auto& [l, w] : windows_) gtk_window_iconify(GTK_WINDOW(w->widget()));
            break;
        case PredefinedItem::HideOthers:
            for (auto& [l, w] : windows_)
                if (w.get() != &from) gtk_window_iconify(GTK_WINDOW(w->widget()));
            break;
        case PredefinedItem::ShowAll:
            for (auto& [l, w] : windows_) gtk_window_present(GTK_WINDOW(w->widget()));
            break;
        case PredefinedItem::CloseWindow:
            (void)from.close();
            break;
        case PredefinedItem::Quit:
            quit_asking_pages();
            break;
        case PredefinedItem::About:
            show_about(GTK_WINDOW(from.widget()));
            break;
        case PredefinedItem::Separator:
            break;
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

namespace {

// The desktop's answer to a hand-over. On the heap: when the wait gives up, the
// answer may still come, into memory that must stay valid.
struct HandOver {
    bool done = false;
    // Empty means success, which is why on_handed_over puts in a text of its own when a failure
    // brings no message.
    std::string error;
};

void on_handed_over(GObject*, GAsyncResult* result, gpointer data) {
    auto* hand_over = static_cast<HandOver*>(data);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error))
        hand_over->error = error ? error->message : "the handler could not be started";
    if (error) g_error_free(error);
    hand_over->done = true;
}

// `data` points at a local variable of open_url_and_wait, which destroys the timer before that
// variable goes out of scope.
gboolean on_hand_over_timeout(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// D-Bus activation of a handler is given this long by the bus itself.
constexpr guint kHandOverPatienceSeconds = 30;

}  // namespace

// Blocks the calling thread until the desktop answers or the 30 seconds have passed. It needs no
// running main loop, because it turns its private context itself.
Result<void> GtkShell::open_url_and_wait(const std::string& url) {
    // A private context: only the hand-over's own answer is dispatched while
    // waiting, never the windows' or the engine's events.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    auto* hand_over = new HandOver;
    bool timed_out = false;
    GSource* timer = g_timeout_source_new_seconds(kHandOverPatienceSeconds);
    g_source_set_callback(timer, on_hand_over_timeout, &timed_out, nullptr);
    g_source_attach(timer, context);
    // GIO delivers the answer to the context that is the thread's default when the call starts, so
    // the push above has to come first.
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, on_handed_over,
                                            hand_over);
    while (!hand_over->done && !timed_out) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    // On this path hand_over is deliberately not deleted: the pending callback still holds the
    // pointer. It is freed below only after the answer has arrived.
    if (!hand_over->done) return fail("the desktop did not answer the hand-over of " + url);
    const std::string error = std::move(hand_over->error);
    delete hand_over;
    if (!error.empty()) return fail(error);
    return {};
}

Result<std::filesystem::path> GtkShell::config_dir(std::string_view id) const {
    return app_folder(KnownFolder::Config, id);
}

Result<std::filesystem::path> GtkShell::local_data_dir(std::string_view id) const {
    return app_folder(KnownFolder::LocalData, id);
}

// The first call decides the exit code. exiting_ is set before the events go out, so a handler
// that asks for an exit again returns at once and does not repeat them.
void GtkShell::request_exit(int code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    run_event(RunEvent::Kind::ExitRequested);
    run_event(RunEvent::Kind::Exit);
    gtk_main_quit();
}

int GtkShell::run() {
    // Posted so that setup runs inside gtk_main: an exit requested during setup then has a loop to
    // quit.
    post([this] {
        run_event(RunEvent::Kind::Ready);
        if (hooks_.setup) {
            if (auto ok = hooks_.setup(*this); !ok) {
                std::fprintf(stderr, "Failed to setup app: %s\n", ok.error().message.c_str());
                // _Exit neither flushes streams nor runs destructors, so the message has to be
                // flushed by hand first.
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
    });
    gtk_main();
    return exit_code_;
}

int run(RunHooks hooks) {
    ignore_relative_base_folders();
    // Docks and window lists group windows by these; the launcher names the
    // same. The class is set after gtk_init, which derives its own from the name.
    if (!hooks.identifier.empty()) g_set_prgname(hooks.identifier.c_str());
    SingleInstance instance;
    // A value here means this process is not to go on: it returns that status before GTK is
    // started or a shell exists.
    if (auto status = instance.claim(hooks.identifier)) return *status;
    gtk_init(nullptr, nullptr);
    if (!hooks.program_class.empty()) gdk_set_program_class(hooks.program_class.c_str());
    // Copied before `hooks` is moved into the shell, which needs the identifier for its data
    // folders.
    const std::string hooks_identifier = hooks.identifier;
    GtkShell shell(std::move(hooks));
    shell.identifier = hooks_identifier;
    instance.on_activate([&shell] { shell.present_windows(); });
    end_cleanly_on_signals(shell);
    return shell.run();
}

}  // namespace zv::platform::gtk
