// Downloads: every download of every page goes to the user's Downloads folder
// under the server's name made safe, is written to a hidden temporary name and
// moved to a free final name when complete, and shows its progress and outcome
// in a bar at the bottom of its window.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/gtk/gtk_internal.hpp"
#include "platform/permission_translation.hpp"
#include "support/download_name.hpp"
#include "support/random.hpp"

namespace zv::platform::gtk {

namespace {

namespace fs = std::filesystem;

// Each key sits on its own object: the job on the WebKitDownload, the count on the web view, the
// area on the window's content box, the path on the bar of a completed download.
constexpr const char* kJobKey = "zv-download-job";
constexpr const char* kCountKey = "zv-downloads-since-input";
constexpr const char* kAreaKey = "zv-download-area";
constexpr const char* kPathKey = "zv-download-path";

// Signal handlers are C callbacks: nothing may be thrown through them.
template <class F>
void guarded(F&& f) noexcept {
    // After an exception the handler carries on behind the guarded block, so cleanup that must
    // happen in any case, such as end_job() in on_finished(), stands outside it.
    try {
        f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "download: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "download: unexpected error\n");
    }
}

// The state of one download from "download-started" to "finished". The WebKitDownload owns the job
// through kJobKey while the job holds a reference to the download, so both stay alive until
// end_job() breaks the circle. `temp` is empty until start_transfer(), which is how on_finished()
// knows that nothing was begun.
struct DownloadJob {
    GtkShell* shell = nullptr;
    WebKitDownload* download = nullptr;  // one reference, dropped when the job ends
    std::string name;                    // the safe name; the final one may carry a number
    fs::path folder, temp;
    GtkWidget* bar = nullptr;  // weak: gone with its window
    // Both belong to the bar and go with it: use them only while `bar` is set.
    GtkWidget* label = nullptr;
    GtkWidget* progress = nullptr;
    bool failed = false;
    bool placed = false;
    int last_percent = -1;
};

// The desktop's download folder; where the desktop defines none, ~/Downloads,
// as browsers do. Made when missing; the home folder only when it cannot be.
fs::path downloads_folder(const GtkShell& shell) {
    auto defined = shell.known_folder(Shell::KnownFolder::Download);
    const fs::path home = g_get_home_dir();
    const fs::path folder = defined ? *defined : home / "Downloads";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A failed creation does not matter when the folder is there all the same.
    if (!ec || fs::is_directory(folder, ec)) return folder;
    return home;
}

// Six random bytes give twelve hex digits, high half first: 0x3f becomes "3f". Without random
// bytes the process number and a running count are used, as in "4711-1" and "4711-2", which differ
// within this process and between running ones.
std::string random_tag() {
    std::array<std::uint8_t, 6> bytes{};
    if (!random::fill(bytes)) {
        static unsigned counter = 0;
        return std::to_string(::getpid()) + "-" + std::to_string(++counter);
    }
    std::string tag;
    for (auto b : bytes) {
        constexpr char hex[] = "0123456789abcdef";
        tag += hex[b >> 4];
        tag += hex[b & 15];
    }
    return tag;
}

// --- the bar

GtkWidget* download_area(GtkWindowImpl& window) {
    GtkWidget* box = window.content_box();
    // Made at the window's first download and found again through the key afterwards. The key
    // holds a plain pointer without a reference; the box owns the area.
    auto* area = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), kAreaKey));
    if (area) return area;
    area = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // First of the widgets packed at the end: below the web view.
    gtk_box_pack_end(GTK_BOX(box), area, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), area, 0);
    gtk_widget_show(area);
    g_object_set_data(G_OBJECT(box), kAreaKey, area);
    return area;
}

// Positive on purpose: GTK keeps the negative response numbers for its own, such as
// GTK_RESPONSE_CLOSE.
enum Response { kOpen = 1, kShowInFolder = 2 };

void open_uri(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::fprintf(stderr, "download: cannot open %s: %s\n", uri.c_str(),
                     error ? error->message : "no handler");
        if (error) g_error_free(error);
    }
}

std::string file_uri(const fs::path& path) {
    // Fails for a path that is not absolute, for example; the result is then an empty string.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

// The file manager selects the file when it speaks the freedesktop interface;
// otherwise the folder opens in whatever handles folders.
void show_in_folder(const fs::path& path) {
    struct Pending {
        fs::path path;
    };
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        open_uri(file_uri(path.parent_path()));
        return;
    }
    const std::string uri = file_uri(path);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    // Does not block the window: the reply comes to the callback, after 5000 ms at the latest. An
    // error, such as no file manager offering the interface, leads to opening the parent folder.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            guarded([&] {
                GError* error = nullptr;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply) {
                    g_variant_unref(reply);
                } else {
                    if (error) g_error_free(error);
                    open_uri(file_uri(pending->path.parent_path()));
                }
            });
            // Outside the guard, so the path is freed even when the fallback throws.
            delete pending;
        },
        new Pending{path});
    g_object_unref(bus);
}

void on_bar_response(GtkInfoBar* bar, gint response, gpointer) {
    guarded([&] {
        // Set by show_done() only. Until then the bar has no path, and closing it is the one
        // response that does anything.
        auto* path = static_cast<fs::path*>(g_object_get_data(G_OBJECT(bar), kPathKey));
        if (response == kOpen && path) {
            open_uri(file_uri(*path));
        } else if (response == kShowInFolder && path) {
            show_in_folder(*path);
        } else if (response == GTK_RESPONSE_CLOSE) {
            gtk_widget_destroy(GTK_WIDGET(bar));
        }
    });
}

void create_bar(DownloadJob& job, GtkWindowImpl& window) {
    GtkWidget* bar = gtk_info_bar_new();
    gtk_widget_set_name(bar, "zv-download-bar");
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_INFO);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
    GtkWidget* content = gtk_info_bar_get_content_area(GTK_INFO_BAR(bar));
    job.label = gtk_label_new(("Downloading " + job.name).c_str());
    gtk_label_set_ellipsize(GTK_LABEL(job.label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(job.label), 0);
    job.progress = gtk_progress_bar_new();
    gtk_widget_set_valign(job.progress, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(job.progress, 160, -1);
    gtk_box_pack_start(GTK_BOX(content), job.label, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(content), job.progress, FALSE, FALSE, 0);
    // Connected without the job: the bar outlives it, and its buttons work from the path stored on
    // the bar.
    g_signal_connect(bar, "response", G_CALLBACK(on_bar_response), nullptr);
    gtk_box_pack_start(GTK_BOX(download_area(window)), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    job.bar = bar;
    // GTK clears job.bar when the bar is destroyed, by the user or with its window. It writes
    // through the field's address, so the job must stay where it is and end_job() must unregister
    // the field.
    g_object_add_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&job.bar));
}

void show_done(DownloadJob& job, const fs::path& placed) {
    // Closing the bar does not stop the download; it just ends without a message.
    if (!job.bar) return;
    gtk_label_set_text(GTK_LABEL(job.label), (placed.filename().string() + " downloaded").c_str());
    gtk_widget_destroy(job.progress);
    // The bar gets its own copy, freed with it, because on_finished() frees the job right after
    // this.
    g_object_set_data_full(G_OBJECT(job.bar), kPathKey, new fs::path(placed),
                           [](gpointer p) { delete static_cast<fs::path*>(p); });
    gtk_info_bar_add_button(GTK_INFO_BAR(job.bar), "_Open", kOpen);
    gtk_info_bar_add_button(GTK_INFO_BAR(job.bar), "_Show in Folder", kShowInFolder);
}

void show_failed(DownloadJob& job, const std::string& reason) {
    if (!job.bar) return;
    gtk_info_bar_set_message_type(GTK_INFO_BAR(job.bar), GTK_MESSAGE_ERROR);
    gtk_label_set_text(GTK_LABEL(job.label),
                       (job.name + " could not be downloaded: " + reason).c_str());
    gtk_widget_destroy(job.progress);
}

// --- the download

void remove_temp(const DownloadJob& job) {
    if (job.temp.empty()) return;
    // The error code is ignored: the file may not have been created yet or may be gone already.
    std::error_code ec;
    fs::remove(job.temp, ec);
}

void end_job(DownloadJob* job) {
    // The bar often stays on screen after the job. Left registered, the weak pointer would write
    // into freed memory when the bar is closed.
    if (job->bar)
        g_object_remove_weak_pointer(G_OBJECT(job->bar), reinterpret_cast<gpointer*>(&job->bar));
    // Copied out first, as the next step frees `job`, and the reference to the download still has
    // to be dropped after it.
    WebKitDownload* download = job->download;
    // Frees the job.
    g_object_set_data(G_OBJECT(download), kJobKey, nullptr);
    g_object_unref(download);
}

void start_transfer(DownloadJob& job) {
    // For "a.pdf" something like ".a.pdf.0c1f22ab9e47.part", hidden by the leading dot. It lies in
    // the final folder, so the later move stays within one folder.
    job.temp = job.folder / ("." + job.name + "." + random_tag() + ".part");
    webkit_download_set_allow_overwrite(job.download, FALSE);
    webkit_download_set_destination(job.download, job.temp.c_str());
    // A download without a window goes on without a bar; the functions that update the bar test
    // for that.
    if (GtkWindowImpl* w = job.shell->window_for_view(webkit_download_get_web_view(job.download)))
        create_bar(job, *w);
}

void on_prompt_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* download = static_cast<WebKitDownload*>(data);
    guarded([&] {
        // Looked up anew instead of being passed in: the download may have ended while the
        // question was open, and its job is then gone.
        auto* job = static_cast<DownloadJob*>(g_object_get_data(G_OBJECT(download), kJobKey));
        if (!job) return;
        // Anything but Allow cancels, closing the dialog included.
        if (response == GTK_RESPONSE_ACCEPT)
            start_transfer(*job);
        else
            webkit_download_cancel(download);
    });
    // Drops the reference taken when the dialog was connected, which kept the download valid until
    // the answer.
    g_object_unref(download);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A page that starts a second download without the user touching it in
// between is asking for multiple automatic downloads.
PermissionAnswer automatic_download_answer(GtkShell& shell, WebKitWebView* view) {
    // With no page behind it there is nothing to count against.
    if (!view) return PermissionAnswer::Allow;
    const auto count = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(view), kCountKey));
    // Counted before the answer is known, so refused downloads count too. After a click the first
    // download sees 0 and passes; the second sees 1 and goes to the window's policy.
    g_object_set_data(G_OBJECT(view), kCountKey, GUINT_TO_POINTER(count + 1));
    if (count == 0) return PermissionAnswer::Allow;
    GtkWindowImpl* w = shell.window_for_view(view);
    // Default makes on_decide_destination() ask the user.
    if (!w || !w->settings().on_permission) return PermissionAnswer::Default;
    return w->settings().on_permission(PermissionKind::MultipleAutomaticDownloads);
}

// Chooses name and folder, then starts, cancels or asks. When it asks, it returns with the dialog
// open, and on_prompt_response() takes the same start or cancel step later.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* job = static_cast<DownloadJob*>(data);
    guarded([&] {
        job->name = support::safe_download_name(suggested ? suggested : "");
        job->folder = downloads_folder(*job->shell);
        WebKitWebView* view = webkit_download_get_web_view(download);
        switch (automatic_download_answer(*job->shell, view)) {
            case PermissionAnswer::Allow:
                start_transfer(*job);
                return;
            case PermissionAnswer::Deny:
                webkit_download_cancel(download);
                return;
            case PermissionAnswer::Default:
                break;
        }
        // What a browser does: ask. The download waits until it has an answer.
        GtkWindowImpl* w = job->shell->window_for_view(view);
        const std::string question =
            permission_prompt_text(host_of_uri(webkit_web_view_get_uri(view)),
                                   {PermissionKind::MultipleAutomaticDownloads}) +
            "\n\n" + job->name;
        GtkWidget* dialog = gtk_message_dialog_new(
            w ? GTK_WINDOW(w->widget()) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), "Permission request");
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Block", GTK_RESPONSE_REJECT, "_Allow",
                               GTK_RESPONSE_ACCEPT, nullptr);
        // Block is the default, so pressing Enter without reading does not allow the download.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
        g_signal_connect(dialog, "response", G_CALLBACK(on_prompt_response),
                         g_object_ref(download));
        gtk_widget_show_all(dialog);
    });
    // TRUE tells WebKit that the destination is settled here, so its own default handling does not
    // run.
    return TRUE;
}

void on_received_data(WebKitDownload* download, guint64, gpointer data) {
    auto* job = static_cast<DownloadJob*>(data);
    if (!job->bar || !job->progress) return;
    const double fraction = webkit_download_get_estimated_progress(download);
    const int percent = static_cast<int>(fraction * 100);
    // Data arrives in many small pieces; the bar is redrawn only when the whole percent changes.
    // 0.421 and 0.428 both give 42, so the second is skipped. last_percent starts at -1 so that 0
    // is drawn too.
    if (percent == job->last_percent) return;
    job->last_percent = percent;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(job->progress), fraction);
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* job = static_cast<DownloadJob*>(data);
    guarded([&] {
        // WebKit emits "finished" after "failed" as well. The flag keeps on_finished() from
        // placing a partial file, and the job is left for it to end.
        job->failed = true;
        remove_temp(*job);
        // A download the user or the page policy cancelled needs no message.
        if (error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                     WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
            // Destroying the bar also clears job->bar through the weak pointer.
            if (job->bar) gtk_widget_destroy(job->bar);
            return;
        }
        show_failed(*job, error && error->message ? error->message : "unknown error");
    });
}

void on_finished(WebKitDownload*, gpointer data) {
    auto* job = static_cast<DownloadJob*>(data);
    guarded([&] {
        // An empty `temp` means the transfer was never started, for instance because the policy
        // refused it.
        if (job->failed || job->temp.empty()) {
            remove_temp(*job);
            return;
        }
        auto placed = support::place_download(job->temp, job->folder, job->name);
        if (!placed) {
            remove_temp(*job);
            show_failed(*job, placed.error().message);
            return;
        }
        job->placed = true;
        // The bar names the file as it was placed, which may differ from job->name by an added
        // number.
        show_done(*job, *placed);
    });
    // Last, and outside the guard: it runs on success, failure and exception alike, and `job` is
    // invalid afterwards.
    end_job(job);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    guarded([&] {
        auto* job = new DownloadJob;
        job->shell = static_cast<GtkShell*>(data);
        // The job's own reference keeps the download alive until end_job(), even when nobody else
        // holds it.
        job->download = WEBKIT_DOWNLOAD(g_object_ref(download));
        g_object_set_data_full(G_OBJECT(download), kJobKey, job,
                               [](gpointer p) { delete static_cast<DownloadJob*>(p); });
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), job);
        g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), job);
        g_signal_connect(download, "failed", G_CALLBACK(on_failed), job);
        g_signal_connect(download, "finished", G_CALLBACK(on_finished), job);
    });
}

gboolean on_user_input(GtkWidget* view, GdkEvent*, gpointer) {
    // Resets the count, so the next download after a click or key press is allowed without a
    // question. Returning FALSE lets the event go on to the page.
    g_object_set_data(G_OBJECT(view), kCountKey, GUINT_TO_POINTER(0));
    return FALSE;
}

void on_view_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // A newly committed page starts from zero and does not inherit the count of the one before it.
    if (event == WEBKIT_LOAD_COMMITTED) g_object_set_data(G_OBJECT(view), kCountKey, nullptr);
}

}  // namespace

void attach_downloads(GtkShell& shell, WebKitWebContext* context) {
    // One connection serves all the pages of the context. The shell is passed as a plain pointer
    // and must outlive the downloads.
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &shell);
}

// Needed for each web view: without these handlers its count would never go back to zero, and each
// download after the first would need permission.
void watch_downloads_of(WebKitWebView* view) {
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_user_input), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_user_input), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_view_load_changed), nullptr);
}

}  // namespace zv::platform::gtk
