// Pages' encoded images decoded with GdkPixbuf. Only PNG, JPEG and ICO are
// let near a loader: the format is fixed from the data's signature before
// anything is parsed, so no other loader (SVG, which can pull in files, or
// anything a third-party module adds) ever sees page bytes.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/gtk/gtk_internal.hpp"

namespace zv::platform::gtk {

namespace {

struct Signature {
    const char* format;  // the GdkPixbuf format name
    std::string_view magic;
};

constexpr std::array<Signature, 3> kSignatures{{
    {"png", {"\x89PNG\r\n\x1a\n", 8}},
    {"jpeg", {"\xff\xd8\xff", 3}},
    {"ico", {"\x00\x00\x01\x00", 4}},  // an icon, not a cursor (\x00\x00\x02\x00)
}};

const char* format_of(std::span<const std::uint8_t> bytes) {
    for (const auto& s : kSignatures) {
        if (bytes.size() >= s.magic.size() &&
            std::memcmp(bytes.data(), s.magic.data(), s.magic.size()) == 0)
            return s.format;
    }
    return nullptr;
}

// What the loader's signals told; read once it is done.
struct Check {
    std::optional<std::string> refused;
    int width = 0, height = 0;
    std::vector<bool> rows;  // which rows received pixels
};

// The loaders make what they can of cut-off data (the rest left blank, or
// grey for JPEG) and call it a success; a page gets an error instead. Every
// row must have been decoded, and the data must reach the format's end mark.
bool complete(const Check& check, std::span<const std::uint8_t> bytes, std::string_view format) {
    if (check.rows.empty() ||
        std::find(check.rows.begin(), check.rows.end(), false) != check.rows.end())
        return false;
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (format == "png")
        return data.rfind(std::string_view("\0\0\0\0IEND\xae\x42\x60\x82", 12)) != data.npos;
    // Entropy-coded data escapes every 0xFF, so this pair is the end-of-image marker.
    if (format == "jpeg") return data.rfind("\xff\xd9") != data.npos;
    return true;
}

// A GLib signal handler: nothing here may throw past it.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) noexcept {
    auto* check = static_cast<Check*>(data);
    check->width = width;
    check->height = height;
    try {
        check->refused = Shell::image_size_problem(static_cast<std::uint64_t>(std::max(width, 0)),
                                                   static_cast<std::uint64_t>(std::max(height, 0)));
        if (!check->refused) check->rows.assign(static_cast<std::size_t>(height), false);
    } catch (...) {
        check->refused.emplace();  // empty: refused without words
    }
    // A zero target size makes every loader stop with an error before it
    // allocates the pixels or decodes a row.
    if (check->refused) gdk_pixbuf_loader_set_size(loader, 0, 0);
}

void on_area_updated(GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer data) noexcept {
    auto& rows = static_cast<Check*>(data)->rows;
    const auto from = static_cast<std::size_t>(std::max(y, 0));
    const auto to = std::min(rows.size(), static_cast<std::size_t>(std::max(y + height, 0)));
    for (std::size_t r = from; r < to; ++r) rows[r] = true;
}

struct LoaderDeleter {
    void operator()(GdkPixbufLoader* l) const {
        GError* ignored = nullptr;
        gdk_pixbuf_loader_close(l, &ignored);  // no-op when already closed
        if (ignored) g_error_free(ignored);
        g_object_unref(l);
    }
};

std::string message_of(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

Result<RgbaImage> to_rgba(GdkPixbuf* pixbuf) {
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return fail("the image has an unsupported pixel layout");
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (!((channels == 4 && alpha) || (channels == 3 && !alpha)))
        return fail("the image has an unsupported pixel layout");
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    if (w <= 0 || h <= 0) return fail("the image is empty");
    if (auto problem =
            Shell::image_size_problem(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)))
        return fail(*problem);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const auto width = static_cast<std::size_t>(w), height = static_cast<std::size_t>(h);
    const auto row_bytes = width * static_cast<std::size_t>(channels);
    if (!pixels || stride < row_bytes) return fail("the image has an unsupported pixel layout");

    RgbaImage out;
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    out.rgba.resize(width * height * 4);
    // Rows are `stride` apart but the last one may stop right after its pixels.
    for (std::size_t y = 0; y < height; ++y) {
        const guint8* row = pixels + y * stride;
        std::uint8_t* to = out.rgba.data() + y * width * 4;
        if (alpha) {
            std::memcpy(to, row, width * 4);
            continue;
        }
        for (std::size_t x = 0; x < width; ++x) {
            to[x * 4 + 0] = row[x * 3 + 0];
            to[x * 4 + 1] = row[x * 3 + 1];
            to[x * 4 + 2] = row[x * 3 + 2];
            to[x * 4 + 3] = 255;
        }
    }
    return out;
}

}  // namespace

Result<RgbaImage> GtkShell::decode_image(std::span<const std::uint8_t> bytes) const {
    if (bytes.size() > kMaxEncodedImageBytes)
        return fail("the image data is larger than " + std::to_string(kMaxEncodedImageBytes >> 20) +
                    " MiB");
    const char* format = format_of(bytes);
    if (!format) return fail("not a PNG, JPEG or ICO image");

    // Outlives the loader, whose closing may still signal.
    Check check;
    GError* error = nullptr;
    std::unique_ptr<GdkPixbufLoader, LoaderDeleter> loader(
        gdk_pixbuf_loader_new_with_type(format, &error));
    if (!loader)
        return fail("cannot decode " + std::string(format) +
                    " images: " + message_of(error, "no loader"));
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &check);
    g_signal_connect(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &check);

    // Fed in pieces so that a refusal at the header stops the work there.
    constexpr std::size_t kPiece = 64 * 1024;
    bool ok = true;
    for (std::size_t at = 0; ok && at < bytes.size() && !check.refused; at += kPiece) {
        const std::size_t n = std::min(kPiece, bytes.size() - at);
        ok = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, n, &error);
    }
    if (ok && !check.refused) ok = gdk_pixbuf_loader_close(loader.get(), &error);
    if (check.refused) {
        if (error) g_error_free(error);
        return fail(check.refused->empty() ? "the image cannot be checked" : *check.refused);
    }
    if (!ok) return fail("the image cannot be decoded: " + message_of(error, "unknown error"));

    GdkPixbufFormat* used = gdk_pixbuf_loader_get_format(loader.get());
    gchar* used_name = used ? gdk_pixbuf_format_get_name(used) : nullptr;
    const bool same = used_name && std::strcmp(used_name, format) == 0;
    g_free(used_name);
    if (!same) return fail("not a PNG, JPEG or ICO image");

    if (!complete(check, bytes, format)) return fail("the image data is incomplete");

    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    if (!pixbuf) return fail("the image cannot be decoded: no pixels");
    return to_rgba(pixbuf);
}

}  // namespace zv::platform::gtk
