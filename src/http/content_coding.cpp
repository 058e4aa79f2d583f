/*
 * Undoes the content codings of an HTTP body piece by piece, handing decoded bytes to a sink as
 * they appear. ContentDecoder::for_codings turns a list of coding names into one decoder, or into
 * a chain when there are several. Each decoder keeps its library's stream state between feed
 * calls, so one object serves one body, whose pieces must arrive in order. A false from the sink
 * travels back up as an error with an empty message, which tells a stop apart from corrupt data.
 */
#include "http/content_coding.hpp"

#include <zlib.h>

#ifdef ZV_HAVE_BROTLI
#include <brotli/decode.h>
#endif
#ifdef ZV_HAVE_ZSTD
#include <zstd.h>
#endif

#include <array>

#include "support/text.hpp"

namespace zv::http {

namespace {

// Each feed in progress keeps one such block on its stack; a chain of two codings nests two feeds
// and so holds 128 KiB there.
constexpr std::size_t kOutBlock = 64 * 1024;

// A stop asked for by the sink: no message, the caller already knows why.
Error stopped() { return Error{""}; }

class ZlibDecoder final : public ContentDecoder {
  public:
    // gzip, or "deflate": zlib data as the standard says, raw deflate data as
    // some servers send it (told apart by the zlib header's check bits).
    explicit ZlibDecoder(bool gzip) : gzip_(gzip) {}
    ~ZlibDecoder() override {
        // z_ is set up only on the first usable feed, so a decoder that never got that far has
        // nothing to release.
        if (started_) inflateEnd(&z_);
    }

    Result<void> feed(std::string_view in, const Sink& sink) override {
        if (!started_) {
            pending_.append(in);
            // Telling zlib from raw deflate takes two bytes; a one-byte first piece waits in
            // pending_ for the next.
            if (!gzip_ && pending_.size() < 2) return {};
            int window = 15 + 16;  // gzip only
            if (!gzip_) {
                const auto b0 = static_cast<unsigned char>(pending_[0]);
                const auto b1 = static_cast<unsigned char>(pending_[1]);
                // The header 78 9C passes: the low nibble of 78 is 8, and 0x789C = 30876 = 31 *
                // 996, so the window is 15. A first byte of 4B fails on its nibble, and -15 makes
                // zlib expect no header at all.
                window = (b0 & 0x0F) == 8 && ((b0 << 8) | b1) % 31 == 0 ? 15 : -15;
            }
            if (inflateInit2(&z_, window) != Z_OK) return fail("cannot start to inflate the body");
            started_ = true;
            // The local string keeps the held bytes alive while z_.next_in points into them, and
            // leaves pending_ empty.
            std::string first;
            first.swap(pending_);
            return inflate_some(first, sink);
        }
        return inflate_some(in, sink);
    }

  private:
    Result<void> inflate_some(std::string_view in, const Sink& sink) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        std::array<char, kOutBlock> out;
        // One input that inflates to 150000 bytes takes three rounds: 65536, 65536 and 18928, the
        // last leaving room in the block. Once ended_ is set, later calls succeed without output.
        while (!ended_) {
            z_.next_out = reinterpret_cast<Bytef*>(out.data());
            z_.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&z_, Z_NO_FLUSH);
            // Z_BUF_ERROR only means no progress was possible, as when the previous round filled
            // the block exactly and nothing was left. A stream asking for a preset dictionary
            // counts as corrupt.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return fail(std::string(gzip_ ? "gzip" : "deflate") + " body is corrupt");
            const std::size_t produced = out.size() - z_.avail_out;
            if (produced > 0 && !sink(out.data(), produced)) return std::unexpected(stopped());
            if (rc == Z_STREAM_END) ended_ = true;  // bytes after the stream are dropped
            // More to come only while input is left or the output block was filled.
            if (rc == Z_BUF_ERROR || (z_.avail_in == 0 && z_.avail_out > 0)) break;
        }
        return {};
    }

    bool gzip_;
    bool started_ = false;
    bool ended_ = false;
    std::string pending_;
    z_stream z_{};
};

#ifdef ZV_HAVE_BROTLI
class BrotliDecoder final : public ContentDecoder {
  public:
    BrotliDecoder() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
    ~BrotliDecoder() override {
        if (state_) BrotliDecoderDestroyInstance(state_);
    }
    Result<void> feed(std::string_view in, const Sink& sink) override {
        // A constructor cannot return a Result, so a failed creation is reported here, on the
        // first feed.
        if (!state_) return fail("cannot start to decode the br body");
        auto next_in = reinterpret_cast<const std::uint8_t*>(in.data());
        std::size_t avail_in = in.size();
        std::array<std::uint8_t, kOutBlock> out;
        for (;;) {
            std::uint8_t* next_out = out.data();
            std::size_t avail_out = out.size();
            const auto rc = BrotliDecoderDecompressStream(state_, &avail_in, &next_in, &avail_out,
                                                          &next_out, nullptr);
            if (rc == BROTLI_DECODER_RESULT_ERROR) return fail("br body is corrupt");
            const std::size_t produced = out.size() - avail_out;
            if (produced > 0 && !sink(reinterpret_cast<const char*>(out.data()), produced))
                return std::unexpected(stopped());
            // next_in and avail_in carry over between rounds, so only a full output block calls
            // for another. Both a finished stream and a need for more input end this call.
            if (rc != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return {};
        }
    }

  private:
    BrotliDecoderState* state_;
};

#endif

#ifdef ZV_HAVE_ZSTD
class ZstdDecoder final : public ContentDecoder {
  public:
    ZstdDecoder() : stream_(ZSTD_createDStream()) {}
    ~ZstdDecoder() override {
        if (stream_) ZSTD_freeDStream(stream_);
    }
    Result<void> feed(std::string_view in, const Sink& sink) override {
        if (!stream_) return fail("cannot start to decode the zstd body");
        // Declared outside the loop because its pos records how much has been consumed; the output
        // buffer starts afresh each round.
        ZSTD_inBuffer input{in.data(), in.size(), 0};
        std::array<char, kOutBlock> out;
        for (;;) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            const std::size_t rc = ZSTD_decompressStream(stream_, &output, &input);
            if (ZSTD_isError(rc)) return fail("zstd body is corrupt");
            if (output.pos > 0 && !sink(out.data(), output.pos)) return std::unexpected(stopped());
            // Done with this input once it is used up and the output had room to spare.
            if (input.pos == input.size && output.pos < output.size) return {};
        }
    }

  private:
    ZSTD_DStream* stream_;
};

#endif

// Codings applied one after the other: the last applied is undone first.
class ChainDecoder final : public ContentDecoder {
  public:
    explicit ChainDecoder(std::vector<std::unique_ptr<ContentDecoder>> outer_first)
        : decoders_(std::move(outer_first)) {}
    Result<void> feed(std::string_view in, const Sink& sink) override {
        return feed_at(0, in, sink);
    }

  private:
    // Decoder i writes into a sink that feeds decoder i + 1; past the last decoder the bytes reach
    // the caller's sink.
    Result<void> feed_at(std::size_t i, std::string_view in, const Sink& sink) {
        if (i == decoders_.size())
            return sink(in.data(), in.size()) ? Result<void>{} : std::unexpected(stopped());
        Result<void> inner;
        auto status = decoders_[i]->feed(in, [&](const char* data, std::size_t size) {
            inner = feed_at(i + 1, std::string_view(data, size), sink);
            return inner.has_value();
        });
        // The inner error goes first: when a later decoder finds corrupt data, the outer one sees
        // just a false from its sink and returns the empty stop error, which would hide the
        // message. If the sink was never called, inner is still a success and status decides.
        if (!inner) return inner;
        return status;
    }
    std::vector<std::unique_ptr<ContentDecoder>> decoders_;
};

// Matches lower-case names only, as content_codings yields them. A coding added here belongs in
// accepted_codings too, under the same build condition.
std::unique_ptr<ContentDecoder> decoder_for(std::string_view coding) {
    if (coding == "gzip" || coding == "x-gzip") return std::make_unique<ZlibDecoder>(true);
    if (coding == "deflate") return std::make_unique<ZlibDecoder>(false);
#ifdef ZV_HAVE_BROTLI
    if (coding == "br") return std::make_unique<BrotliDecoder>();
#endif
#ifdef ZV_HAVE_ZSTD
    if (coding == "zstd") return std::make_unique<ZstdDecoder>();
#endif
    return nullptr;
}

}  // namespace

std::string_view accepted_codings() {
    return "gzip, deflate"
#ifdef ZV_HAVE_BROTLI
           ", br"
#endif
#ifdef ZV_HAVE_ZSTD
           ", zstd"
#endif
        ;
}

// Several values count as one continued list: "gzip, BR" and "identity" give gzip, br.
std::vector<std::string> content_codings(const std::vector<std::string>& values) {
    std::vector<std::string> codings;
    for (const auto& value : values) {
        std::string_view rest = value;
        while (true) {
            const auto comma = rest.find(',');
            // Without a comma, find gives npos and substr takes all that remains.
            std::string_view item = rest.substr(0, comma);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
                item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
                item.remove_suffix(1);
            std::string coding = text::ascii_lower(item);
            if (!coding.empty() && coding != "identity") codings.push_back(std::move(coding));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return codings;
}

std::unique_ptr<ContentDecoder> ContentDecoder::for_codings(
    const std::vector<std::string>& codings) {
    if (codings.empty()) return nullptr;
    std::vector<std::unique_ptr<ContentDecoder>> outer_first;
    // Codings come in the order applied, so gzip, br must be undone as br, then gzip.
    for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
        auto decoder = decoder_for(*it);
        // One unknown coding gives up the whole chain; read_body then passes the bytes on still
        // encoded.
        if (!decoder) return nullptr;
        outer_first.push_back(std::move(decoder));
    }
    if (outer_first.size() == 1) return std::move(outer_first.front());
    return std::make_unique<ChainDecoder>(std::move(outer_first));
}

}  // namespace zv::http
