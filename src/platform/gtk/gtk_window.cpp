// Windows of the GTK shell: building the window and its web view, geometry and window-state events.
#include "platform/gtk/gtk_internal.hpp"
#include "platform/gtk/gtk_menu.hpp"
#include "platform/gtk/gtk_whole_view_repaint.hpp"

namespace zv::platform::gtk {

GtkWindowImpl::~GtkWindowImpl() {
    if (placement_timer_) g_source_remove(placement_timer_);
    forget_first_frame();
    if (accel_) g_object_unref(accel_);
    if (last_press_) gdk_event_free(last_press_);
    if (close_answer_idle_) g_source_remove(close_answer_idle_);
    if (close_answer_) {
        g_cancellable_cancel(close_answer_);
        g_object_unref(close_answer_);
    }
}

Result<void> GtkWindowImpl::build(WebKitWebView* related) {
    fit_definition_to_screen();
    const auto& d = settings_.definition;
    if (related) {
        view_ =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, nullptr));
        // The related view runs its opener's user scripts; make sure ours are among them.
        shell_.add_scripts(webkit_web_view_get_user_content_manager(related),
                           settings_.init_scripts);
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
    // Calls and meetings in the hosted app: the capture itself is granted or
    // refused per page by the permission policy.
    webkit_settings_set_enable_webrtc(ws, TRUE);
    // The developer extras stay off until the developer tools are asked for
    // (toggle_devtools): with them on, the page's context menu offers Inspect
    // Element to everyone, and the engine compiles every answer the bridge
    // evaluates instead of reading it as data (one literal in a call).
    if (d.background_color) {
        GdkRGBA c{d.background_color->r / 255.0, d.background_color->g / 255.0,
                  d.background_color->b / 255.0, d.background_color->a / 255.0};
        webkit_web_view_set_background_color(view_, &c);
    }

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), d.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), d.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(d.width),
                                static_cast<int>(d.height));
    apply_size_hints();
    gtk_window_set_resizable(GTK_WINDOW(window_), d.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), d.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window_), d.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window_), d.always_on_top);
    gtk_window_set_keep_below(GTK_WINDOW(window_), d.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), d.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window_), d.focusable);
    if (d.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(window_));
    if (d.x && d.y)
        gtk_window_move(GTK_WINDOW(window_), static_cast<int>(*d.x), static_cast<int>(*d.y));
    else if (d.center)
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    if (d.maximized) set_maximized(true);
    if (d.fullscreen) set_fullscreen(true);

    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    attach_recovery();  // before the policy handlers below: it must see loads first
    show_link_targets(view_);
    watch_page_dialogs();
    gtk_widget_show_all(box_);
    refresh_menu_bar();

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_web_view_close), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_page_bytes_ready), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_page_bytes_gone), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_held_load_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);
    watch_downloads_of(view_);
    watch_notifications_of(shell_, view_);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_page_press), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(on_page_press), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_history_button), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    if (settings_.follows_page_title)
        g_signal_connect(view_, "notify::title", G_CALLBACK(on_title_changed), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    gtk_widget_realize(window_);
    repaint_view_whole(window_, GTK_WIDGET(view_));
    apply_window_functions(window_, d);
    return {};
}

// The window's menu bar and its shortcuts go, ready for another.
void GtkWindowImpl::reset_menu_bar() {
    if (menubar_) gtk_widget_destroy(menubar_);
    menubar_ = nullptr;
    if (accel_) {
        gtk_window_remove_accel_group(GTK_WINDOW(window_), accel_);
        g_object_unref(accel_);
    }
    accel_ = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), accel_);
}

void GtkWindowImpl::install_menu(const MenuBar& bar) {
    if (install_page_menu()) return;  // a page's menu bar stands in for the shell's
    reset_menu_bar();
    menubar_ = build_menu_bar(bar, accel_,
                              [this](const MenuItem& item) { shell_.menu_command(*this, item); });
    gtk_box_pack_start(GTK_BOX(box_), menubar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menubar_);
}

bool GtkWindowImpl::is_shell_command_key(const GdkEventKey* event) const {
    const auto& menu = shell_.menu();
    if (!menu) return false;
    const guint mask = gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_lower(event->keyval);
    for (const auto& m : menu->menus) {
        for (const auto& item : m.items) {
            if (!item.command || !item.command->accelerator) continue;
            const auto acc = parse_accelerator(*item.command->accelerator);
            if (acc && acc->key == key && (event->state & mask) == (acc->modifiers & mask))
                return true;
        }
    }
    return false;
}

gboolean GtkWindowImpl::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    GtkWindow* window = GTK_WINDOW(widget);
    // History, reload, stop and full screen are the shell's, as a browser's.
    if (self->take_browser_key(event)) return TRUE;
    // The shell's own commands (Reload, Home) keep their keys, as a browser's do:
    // GTK's usual order, shortcuts first.
    if (self->is_shell_command_key(event)) return FALSE;
    // A page that does not answer would keep every key: the bar that offers to
    // end it (and every shortcut) must still work, so GTK's usual order again.
    if (self->view_ && !webkit_web_view_get_is_web_process_responsive(self->view_)) return FALSE;
    // An image alone on the clipboard is the page's to take first: the engine,
    // given the key, would paste it before the page could cancel (the shell's
    // paste runs the engine's afterwards when the page leaves it).
    if (self->view_ && gtk_window_get_focus(window) == GTK_WIDGET(self->view_) &&
        is_paste_key(event) && paste_image_first(self->shell_, *self))
        return TRUE;
    // Everything else reaches the page first, as in a browser tab: the editing
    // items act only on keys the page leaves alone. The web view takes every key
    // and answers later; a key its page did not handle comes back here, and
    // then the web view lets it through to the shortcuts.
    // Handled here either way: GTK's own handler would hand the key to the web
    // view a second time, which the page would see as a new key press.
    if (gtk_window_propagate_key_event(window, event) || gtk_window_activate_key(window, event))
        return TRUE;
    // The window's own key bindings (Tab to the next field, Enter for the
    // default button) serve the engine's dialogs over the page (alert, the
    // authentication dialog): their widgets have the focus then. The page
    // keeps its own Tab and Enter.
    GtkWidget* focus = gtk_window_get_focus(window);
    if (focus && focus != GTK_WIDGET(self->view_))
        gtk_bindings_activate_event(G_OBJECT(window), event);
    return TRUE;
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
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
}

Result<std::string> GtkWindowImpl::current_url() const {
    if (!view_ || committed_uri_.empty()) return fail("the web view shows no document yet");
    return committed_uri_;
}

std::string GtkWindowImpl::title() const {
    const char* t = window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
    return t ? t : "";
}

double GtkWindowImpl::scale_factor() const {
    return window_ ? gtk_widget_get_scale_factor(window_) : 1;
}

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
    placement_.ask_maximized(on);
    maximize_when_mapped_ = on && !gtk_widget_get_mapped(window_) && !shell_.reports_positions();
    if (maximize_when_mapped_) return;
    if (on)
        gtk_window_maximize(GTK_WINDOW(window_));
    else
        gtk_window_unmaximize(GTK_WINDOW(window_));
}

void GtkWindowImpl::set_fullscreen(bool on) {
    placement_.ask_fullscreen(on);
    if (on)
        gtk_window_fullscreen(GTK_WINDOW(window_));
    else
        gtk_window_unfullscreen(GTK_WINDOW(window_));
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

void GtkWindowImpl::report(const std::vector<WindowEvent>& events) {
    for (const auto& e : events) shell_.window_event(*this, e);
}

gboolean GtkWindowImpl::on_placed(gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->placement_timer_ = 0;
    auto events = self->placement_.quiet(g_get_monotonic_time(),
                                         {self->outer_position(), self->inner_size()});
    if (!events) {
        self->wait_for_placement();
        return G_SOURCE_REMOVE;
    }
    self->report(*events);
    self->keep_on_screen();
    return G_SOURCE_REMOVE;
}

void GtkWindowImpl::wait_for_placement() {
    if (placement_timer_) g_source_remove(placement_timer_);
    placement_timer_ = g_timeout_add(WindowPlacement::kQuietMs, on_placed, this);
}

void GtkWindowImpl::forget_first_frame() {
    if (!first_frame_clock_) return;
    g_signal_handler_disconnect(first_frame_clock_, first_frame_handler_);
    g_object_unref(first_frame_clock_);
    first_frame_clock_ = nullptr;
    first_frame_handler_ = 0;
}

void GtkWindowImpl::on_first_frame(GdkFrameClock*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->forget_first_frame();
    // Un-maximized meanwhile (the window's own call, or the user's)?
    if (self->window_ && self->placement_.asked_maximized())
        gtk_window_maximize(GTK_WINDOW(self->window_));
}

gboolean GtkWindowImpl::on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (self->maximize_when_mapped_) {
        self->maximize_when_mapped_ = false;
        GdkFrameClock* clock = gtk_widget_get_frame_clock(self->window_);
        if (clock) {
            self->forget_first_frame();
            self->first_frame_clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
            self->first_frame_handler_ =
                g_signal_connect(clock, "after-paint", G_CALLBACK(on_first_frame), self);
        } else {
            gtk_window_maximize(GTK_WINDOW(self->window_));
        }
    }
    self->placement_.mapped(g_get_monotonic_time());
    if (self->placement_.placing()) self->wait_for_placement();
    return FALSE;
}

gboolean GtkWindowImpl::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // A Wayland configure tells the state with the size, and GDK delivers the
    // size first: a maximize must not pass for a resize of the normal window.
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) self->take_state(gdk_window_get_state(gdk));
    if (self->placement_.placing()) {
        self->wait_for_placement();
        return FALSE;
    }
    self->report(self->placement_.configured({self->outer_position(), self->inner_size()}));
    return FALSE;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    const auto s = event->new_window_state;
    self->take_state(s);
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
        self->show_shell_bars(!self->fullscreen_);
    if (event->changed_mask & GDK_WINDOW_STATE_FOCUSED && s & GDK_WINDOW_STATE_FOCUSED)
        self->shell_.window_event(*self, {WindowEvent::Kind::Focused, {}, {}});
    return FALSE;
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // As a browser closing a tab: the page may ask whether it may be left
    // (beforeunload), and its "close" answer ends the window. A page that no
    // longer answers, or no live page, is not asked. While the page asks, a
    // further close only brings the question to the front.
    if (self->page_dialogs_ && self->page_dialogs_->leave_question_up()) {
        gtk_window_present(GTK_WINDOW(self->window_));
        return TRUE;
    }
    if (self->settings_.close_asks_page && self->view_ && self->has_live_document() &&
        webkit_web_view_get_is_web_process_responsive(self->view_)) {
        self->close_pending_ = true;
        webkit_web_view_try_close(self->view_);
        return TRUE;
    }
    self->shell_.window_event(*self, {WindowEvent::Kind::CloseRequested, {}, {}});
    return FALSE;  // the close goes ahead
}

gboolean GtkWindowImpl::on_page_press(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (self->last_press_) gdk_event_free(self->last_press_);
    self->last_press_ = gdk_event_copy(event);
    self->last_press_at_ = g_get_monotonic_time();
    return FALSE;  // the page gets the press as always
}

GdkEvent* GtkWindowImpl::take_recent_press() {
    // A page answers a press within a few round trips; an older press has
    // nothing to do with the popup (and its time could be older than a grab
    // taken since, which the display refuses).
    constexpr gint64 kRecent = 2 * G_USEC_PER_SEC;
    GdkEvent* press = last_press_;
    last_press_ = nullptr;
    if (press && g_get_monotonic_time() - last_press_at_ > kRecent) {
        gdk_event_free(press);
        return nullptr;
    }
    return press;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (self->placement_timer_) g_source_remove(self->placement_timer_);
    self->placement_timer_ = 0;
    self->forget_first_frame();
    if (self->close_answer_) g_cancellable_cancel(self->close_answer_);
    if (self->close_answer_idle_) g_source_remove(self->close_answer_idle_);
    self->close_answer_idle_ = 0;
    self->view_ = nullptr;
    if (self->last_press_) gdk_event_free(self->last_press_);
    self->last_press_ = nullptr;
    GtkWidget* w = self->window_;
    self->window_ = nullptr;
    self->shell_.window_destroyed(*self);
    g_object_unref(w);
}

}  // namespace zv::platform::gtk
