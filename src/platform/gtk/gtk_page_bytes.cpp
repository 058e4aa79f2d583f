// The shell's side of handing large byte answers to a page through its web
// process's page-bytes module: a sealed memory file per answer.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/bulk_token.hpp"
#include "platform/gtk/gtk_internal.hpp"
#include "platform/gtk/page_bytes/page_bytes.hpp"

namespace zv::platform::gtk {

namespace pb = page_bytes;

namespace {

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A memory file holding `bytes`, sealed so that nobody can change or resize
// it; -1 when the system would not make one.
int sealed_file_of(const std::vector<std::uint8_t>& bytes) {
    const int fd = memfd_create("zorvane-page-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    if (!write_all(fd, bytes) ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool GtkWindowImpl::hand_bytes(const std::string& token, std::vector<std::uint8_t>& bytes) {
    if (!view_ || !page_bytes_ready_ || bytes.size() > kMaxHandedBytes) return false;
    const int fd = sealed_file_of(bytes);
    if (fd < 0) return false;
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
    const std::string name(pb::HandMessage);
    webkit_web_view_send_message_to_page(
        view_,
        webkit_user_message_new_with_fd_list(
            name.c_str(), g_variant_new("(st)", token.c_str(), guint64{bytes.size()}), fds),
        nullptr, nullptr, nullptr);
    g_object_unref(fds);
    return true;
}

gboolean GtkWindowImpl::on_page_bytes_ready(WebKitWebView*, WebKitUserMessage* message,
                                            gpointer data) {
    if (pb::ReadyMessage != webkit_user_message_get_name(message)) return FALSE;
    static_cast<GtkWindowImpl*>(data)->page_bytes_ready_ = true;
    return TRUE;
}

void GtkWindowImpl::on_page_bytes_gone(WebKitWebView*, WebKitWebProcessTerminationReason,
                                       gpointer data) {
    // The next process says again whether its module runs.
    static_cast<GtkWindowImpl*>(data)->page_bytes_ready_ = false;
}

}  // namespace zv::platform::gtk
