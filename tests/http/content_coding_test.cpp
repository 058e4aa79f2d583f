/*
 * Checks that response bodies are decoded correctly by compressing text with the real libraries,
 * feeding the result to a decoder in pieces and comparing what comes out with the original. The
 * helpers at the top produce the encoded bodies, and one shared function drives the decoder and
 * gathers its output. Brotli and zstd bodies are built only where the build defines their macros,
 * so the set of cases varies between builds. The remaining tests cover header parsing, unknown
 * codings, corrupt input and a sink that stops early.
 */
#include "http/content_coding.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#ifdef ZV_TEST_BROTLI
#include <brotli/encode.h>
#endif
#ifdef ZV_HAVE_ZSTD
#include <zstd.h>
#endif

namespace zv::http {
namespace {

// The numbers run 0, 919, 838 and so on, which gives the same varied text on each run. The final
// resize cuts the last line so the length is exactly n.
std::string text_of(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i * 7919 % 1000) + "\n";
    s.resize(n);
    return s;
}

// The window value also selects the wrapper in zlib: 15 + 16 writes gzip, 15 the zlib format and
// -15 raw deflate without header or checksum.
std::string gzip(const std::string& in, int window) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY);
    // The buffer is sized for the worst case, so one deflate call with Z_FINISH can complete the
    // stream; total_out then gives the real length.
    std::string out(deflateBound(&z, in.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

#ifdef ZV_TEST_BROTLI
std::string brotli(const std::string& in) {
    std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
    std::string out(size, '\0');
    // size goes in as the capacity of the buffer and comes back as the number of bytes written.
    BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, in.size(),
                          reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

#endif

#ifdef ZV_HAVE_ZSTD
std::string zstd(const std::string& in) {
    std::string out(ZSTD_compressBound(in.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
    return out;
}

#endif

// Feeds `encoded` in pieces of `piece` bytes and gathers the output.
Result<std::string> decode(ContentDecoder& d, const std::string& encoded, std::size_t piece) {
    std::string out;
    // substr shortens the last piece when fewer bytes remain. No closing call follows, so the
    // decoder has to hand out all its output while being fed.
    for (std::size_t i = 0; i < encoded.size(); i += piece) {
        auto r =
            d.feed(std::string_view(encoded).substr(i, piece), [&](const char* p, std::size_t n) {
                out.append(p, n);
                return true;
            });
        if (!r) return std::unexpected(r.error());
    }
    return out;
}

TEST(ContentCodings, ReadsTheHeaderValues) {
    EXPECT_EQ(content_codings({"gzip"}), std::vector<std::string>{"gzip"});
    // Names are lowered and trimmed, empty entries and identity are dropped, and the order runs on
    // across header lines.
    EXPECT_EQ(content_codings({"GZip, br", " identity ,, zstd"}),
              (std::vector<std::string>{"gzip", "br", "zstd"}));
    EXPECT_TRUE(content_codings({"identity", ""}).empty());
}

TEST(ContentDecoder, UndoesEveryCodingItAsksFor) {
    // Larger than one output block, so the decoders hand out several.
    const std::string plain = text_of(300 * 1024);
    struct Case {
        std::vector<std::string> codings;
        std::string encoded;
    };
    // Codings are listed in the order they were applied, so the last is the outermost layer and
    // must be undone first: gzip then deflate means a zlib stream around a gzip one. Plain deflate
    // appears twice because both the zlib-wrapped and the raw form must be read.
    std::vector<Case> cases = {
        {{"gzip"}, gzip(plain, 15 + 16)},
        {{"x-gzip"}, gzip(plain, 15 + 16)},
        {{"deflate"}, gzip(plain, 15)},
        {{"deflate"}, gzip(plain, -15)},
        {{"gzip", "deflate"}, gzip(gzip(plain, 15 + 16), 15)},
    };
#ifdef ZV_TEST_BROTLI
    cases.push_back({{"br"}, brotli(plain)});
    cases.push_back({{"gzip", "br"}, brotli(gzip(plain, 15 + 16))});
#endif
#ifdef ZV_HAVE_ZSTD
    cases.push_back({{"zstd"}, zstd(plain)});
    cases.push_back({{"zstd", "deflate", "gzip"}, gzip(gzip(zstd(plain), 15), 15 + 16)});
#endif
    for (const auto& c : cases) {
        // The first size passes the whole body at once, 4096 splits it midway, and single bytes
        // also split the format's own headers.
        for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{1}}) {
            if (piece == 1 && c.codings.size() > 1) continue;  // slow, and no new path
            // A decoder carries the state of its stream, so each pass starts with a new one.
            auto d = ContentDecoder::for_codings(c.codings);
            ASSERT_TRUE(d) << c.codings.front();
            auto out = decode(*d, c.encoded, piece);
            ASSERT_TRUE(out.has_value()) << c.codings.front() << ": " << out.error().message;
            EXPECT_TRUE(*out == plain) << c.codings.front() << " in pieces of " << piece;
        }
    }
}

TEST(ContentDecoder, NothingToUndoOrAnUnknownCodingMeansNoDecoder) {
    // One unknown name is enough to refuse the whole list, even beside gzip, since a body with one
    // layer left on would be useless.
    for (const auto& codings : std::vector<std::vector<std::string>>{
             {}, {"x-custom"}, {"gzip", "x-custom"}, {"compress"}})
        EXPECT_FALSE(ContentDecoder::for_codings(codings));
}

TEST(ContentDecoder, CorruptBodiesFailNamingTheCoding) {
    for (const char* coding : {"gzip", "deflate", "br", "zstd"}) {
        auto d = ContentDecoder::for_codings({coding});
        if (!d) {
            // Only where the build has no library for it (and so does not ask for it).
            EXPECT_EQ(std::string(accepted_codings()).find(coding), std::string::npos) << coding;
            continue;
        }
        // The first byte already breaks several formats: 0x7f is no gzip or zstd magic, and read
        // as raw deflate its low three bits announce a block of the reserved type 3.
        auto out = decode(*d, std::string(64, '\x7f') + "definitely not compressed", 1 << 20);
        ASSERT_FALSE(out.has_value()) << coding;
        EXPECT_EQ(out.error().message, std::string(coding) + " body is corrupt");
    }
}

TEST(ContentDecoder, StopsWhenTheSinkSaysSo) {
    auto d = ContentDecoder::for_codings({"gzip"});
    const std::string encoded = gzip(text_of(1 << 20), 15 + 16);
    int calls = 0;
    // The sink accepts the first block and refuses the second. The decoder must then stop without
    // a third call, and the empty message tells this stop apart from a corrupt body.
    auto r = d->feed(encoded, [&](const char*, std::size_t) { return ++calls < 2; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "");
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace zv::http
