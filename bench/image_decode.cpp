// Decoding a page's image through the shell (signature check, size check at
// the header, pieces of 64 KiB, row coverage, copy to straight RGBA) against a
// bare GdkPixbuf loader fed the same bytes at once and its pixels copied out:
// the ratio of the two is what the shell's care costs.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <vector>

#include "platform/gtk/gtk_internal.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encoded(const char* format, bool alpha) {
    constexpr int kSide = 2048;
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, kSide, kSide);
    const int stride = gdk_pixbuf_get_rowstride(p), channels = gdk_pixbuf_get_n_channels(p);
    guint8* px = gdk_pixbuf_get_pixels(p);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide * channels; ++x)
            px[y * stride + x] = static_cast<guint8>((x * 31 + y * 17) ^ (x * y));
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(p, &buffer, &size, format, nullptr, nullptr);
    Bytes out(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(p);
    return out;
}

const Bytes& png() {
    static const Bytes b = encoded("png", true);
    return b;
}
const Bytes& jpeg() {
    static const Bytes b = encoded("jpeg", false);
    return b;
}

void peer(benchmark::State& state, const Bytes& bytes, const char* format) {
    for (auto _ : state) {
        GdkPixbufLoader* l = gdk_pixbuf_loader_new_with_type(format, nullptr);
        gdk_pixbuf_loader_write(l, bytes.data(), bytes.size(), nullptr);
        gdk_pixbuf_loader_close(l, nullptr);
        GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(l);
        const auto n = static_cast<std::size_t>(gdk_pixbuf_get_byte_length(p));
        std::vector<std::uint8_t> copy(n);
        std::memcpy(copy.data(), gdk_pixbuf_read_pixels(p), n);
        benchmark::DoNotOptimize(copy.data());
        g_object_unref(l);
    }
}

void shell(benchmark::State& state, const Bytes& bytes) {
    zv::platform::gtk::GtkShell s{{}};
    for (auto _ : state) {
        auto image = s.decode_image(bytes);
        if (!image) state.SkipWithError(image.error().message.c_str());
        benchmark::DoNotOptimize(image->rgba.data());
    }
}

void BM_PngPeer(benchmark::State& state) { peer(state, png(), "png"); }
void BM_PngShell(benchmark::State& state) { shell(state, png()); }
void BM_JpegPeer(benchmark::State& state) { peer(state, jpeg(), "jpeg"); }
void BM_JpegShell(benchmark::State& state) { shell(state, jpeg()); }

BENCHMARK(BM_PngPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngShell)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegShell)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
