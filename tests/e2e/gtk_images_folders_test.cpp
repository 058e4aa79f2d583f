// The GTK shell's image decoder and known folders against the real GdkPixbuf
// and GLib: images are made with GdkPixbuf here, headers by hand.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/gtk/gtk_internal.hpp"

namespace {

using ::testing::HasSubstr;
using zv::platform::RgbaImage;
using zv::platform::Shell;
using zv::platform::gtk::GtkShell;
using Bytes = std::vector<std::uint8_t>;

// A pixbuf of the given size with every pixel's channels set from its position.
GdkPixbuf* pattern(int w, int h, bool alpha) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
    const int channels = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
    guint8* px = gdk_pixbuf_get_pixels(p);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            guint8* at = px + y * stride + x * channels;
            at[0] = static_cast<guint8>(40 * x + 1);
            at[1] = static_cast<guint8>(60 * y + 2);
            at[2] = static_cast<guint8>(7 * x * y + 3);
            if (alpha) at[3] = static_cast<guint8>(x == 0 ? 0 : 100 + x);
        }
    return p;
}

// What the decoder should give for pattern(w, h, alpha).
RgbaImage expected(int w, int h, bool alpha) {
    RgbaImage img{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            img.rgba.push_back(static_cast<std::uint8_t>(40 * x + 1));
            img.rgba.push_back(static_cast<std::uint8_t>(60 * y + 2));
            img.rgba.push_back(static_cast<std::uint8_t>(7 * x * y + 3));
            img.rgba.push_back(alpha ? static_cast<std::uint8_t>(x == 0 ? 0 : 100 + x) : 255);
        }
    return img;
}

Bytes encode(GdkPixbuf* p, const char* format) {
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool ok = format == std::string("jpeg")
                        ? gdk_pixbuf_save_to_buffer(p, &buffer, &size, format, &error, "quality",
                                                    "100", nullptr)
                        : gdk_pixbuf_save_to_buffer(p, &buffer, &size, format, &error, nullptr);
    EXPECT_TRUE(ok) << format << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    Bytes out(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(p);
    return out;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(Bytes& b, const std::string& type, const Bytes& data) {
    put32(b, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = b.size();
    b.insert(b.end(), type.begin(), type.end());
    b.insert(b.end(), data.begin(), data.end());
    put32(b, crc32(b.data() + type_at, b.size() - type_at));
}

// A PNG whose well-formed header claims this size, with a few bytes of image
// data (the loader looks at the size once the data starts).
Bytes png_header(std::uint32_t w, std::uint32_t h) {
    Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    put32(header, w);
    put32(header, h);
    for (std::uint8_t v : {8, 6, 0, 0, 0}) header.push_back(v);  // 8-bit RGBA, no interlace
    chunk(b, "IHDR", header);
    chunk(b, "IDAT", {0x78, 0x9c, 0x63, 0x00, 0x00});
    chunk(b, "IEND", {});
    return b;
}

// GLib reads the folder settings once per process (some on its first use of any),
// so this is the one test that asks, and it runs first.
TEST(GtkKnownFolders, FollowTheXdgSettingsAndTheUserDirsFile) {
    const auto root =
        std::filesystem::temp_directory_path() / ("zv-known-folders-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "config");
    std::ofstream(root / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    // GLib keeps its first answer, and later tests write there: a folder that stays.
    const auto tmp = std::filesystem::current_path();
    setenv("TMPDIR", tmp.c_str(), 1);

    GtkShell shell{{}};
    using F = Shell::KnownFolder;
    struct Row {
        F folder;
        std::filesystem::path want;
    };
    const Row rows[] = {
        {F::Home, root / "home"},
        {F::Config, root / "config"},
        {F::Data, root / "data"},
        {F::LocalData, root / "data"},
        {F::Cache, root / "cache"},
        {F::Temp, tmp},
        {F::Download, root / "home" / "Fetched"},
        {F::Picture, root / "home" / "Bilder"},
    };
    for (const auto& r : rows) {
        auto got = shell.known_folder(r.folder);
        ASSERT_TRUE(got) << r.want << ": " << got.error().message;
        EXPECT_EQ(*got, r.want);
    }
    auto runtime = shell.known_folder(F::Runtime);
    ASSERT_FALSE(runtime) << "not the cache folder in its place: " << *runtime;
    EXPECT_EQ(runtime.error().message, "the runtime folder is not set on this desktop");
    auto documents = shell.known_folder(F::Document);
    EXPECT_FALSE(documents) << "the user-dirs file names none";

    // The shell's own files and a page's app folders follow one rule.
    EXPECT_EQ(*shell.config_dir("com.zorvane.desktop"), root / "config" / "com.zorvane.desktop");
    EXPECT_EQ(*shell.local_data_dir("com.zorvane.desktop"), root / "data" / "com.zorvane.desktop");
    EXPECT_EQ(*shell.app_folder(F::Cache, "com.zorvane.desktop"),
              root / "cache" / "com.zorvane.desktop");
    std::filesystem::remove_all(root);
}

Bytes cut(const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<long>(b.size() / 2)); }

class GtkImages : public ::testing::Test {
  protected:
    GtkShell shell{{}};
};

TEST_F(GtkImages, DecodesPngIcoAndJpegToStraightRgba) {
    struct Row {
        const char* format;
        int w, h;
        bool alpha;
    };
    // Odd widths without alpha have padded rows; the decoder must skip the padding.
    for (const Row r : {Row{"png", 5, 3, true}, Row{"png", 3, 4, false}, Row{"ico", 16, 16, true},
                        Row{"png", 1, 1, false}}) {
        auto got = shell.decode_image(encode(pattern(r.w, r.h, r.alpha), r.format));
        ASSERT_TRUE(got) << r.format << ": " << got.error().message;
        const RgbaImage want = expected(r.w, r.h, r.alpha);
        EXPECT_EQ(got->width, want.width) << r.format;
        EXPECT_EQ(got->height, want.height) << r.format;
        EXPECT_EQ(got->rgba, want.rgba) << r.format << " " << r.w << "x" << r.h;
    }

    // JPEG is lossy: a flat colour comes back close, opaque, at its size.
    GdkPixbuf* flat = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, 17, 9);
    gdk_pixbuf_fill(flat, 0x3080C0FF);
    auto jpeg = shell.decode_image(encode(flat, "jpeg"));
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    EXPECT_EQ(jpeg->width, 17u);
    EXPECT_EQ(jpeg->height, 9u);
    ASSERT_EQ(jpeg->rgba.size(), 17u * 9 * 4);
    const std::uint8_t want[4] = {0x30, 0x80, 0xC0, 0xFF};
    for (std::size_t i = 0; i < jpeg->rgba.size(); ++i)
        ASSERT_NEAR(jpeg->rgba[i], want[i % 4], 4) << "byte " << i;
}

TEST_F(GtkImages, RefusesOtherFormatsOversizedHeadersAndBrokenData) {
    const Bytes png = encode(pattern(8, 8, true), "png");
    Bytes oversized_input(Shell::kMaxEncodedImageBytes + 1, 0);
    std::copy(png.begin(), png.end(), oversized_input.begin());
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><image href="file:///etc/passwd"/></svg>)";
    struct Row {
        std::string name;
        Bytes bytes;
        std::string error;
    };
    const Row rows[] = {
        {"svg", Bytes(svg.begin(), svg.end()), "not a PNG, JPEG or ICO image"},
        {"bmp", encode(pattern(2, 2, false), "bmp"), "not a PNG, JPEG or ICO image"},
        {"cursor", {0, 0, 2, 0, 1, 0}, "not a PNG, JPEG or ICO image"},
        {"empty", {}, "not a PNG, JPEG or ICO image"},
        {"wide", png_header(8193, 1), "larger than 8192 pixels on a side"},
        {"huge", png_header(1000000, 1000000), "larger than 8192 pixels on a side"},
        {"too many pixels", png_header(8192, 8192), "more than 128 MiB as RGBA"},
        // The loaders leave the missing rest blank (or grey) and call it a success.
        {"truncated png", cut(png), "the image data is incomplete"},
        {"truncated jpeg", cut(encode(pattern(40, 40, false), "jpeg")),
         "the image data is incomplete"},
        {"truncated ico", cut(encode(pattern(32, 32, true), "ico")),
         "the image data is incomplete"},
        {"too little data", png_header(4, 4), "the image"},
        {"over 32 MiB", oversized_input, "larger than 32 MiB"},
    };
    for (const auto& r : rows) {
        auto got = shell.decode_image(r.bytes);
        ASSERT_FALSE(got) << r.name;
        EXPECT_THAT(got.error().message, HasSubstr(r.error)) << r.name;
    }
}

}  // namespace
