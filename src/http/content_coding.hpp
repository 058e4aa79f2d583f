#pragma once
// Undoing a response's Content-Encoding as its body streams in. The codings
// the client asks for are the ones it can undo; a response in any other coding
// (or in a chain holding one) is handed over as it came, as fetch() does.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace zv::http {

// The Accept-Encoding the client sends: every coding ContentDecoder undoes
// ("gzip, deflate, br, zstd" where the build has all their libraries).
std::string_view accepted_codings();

// The codings of Content-Encoding values in the order they were applied, lower
// case, without "identity" and empty members.
std::vector<std::string> content_codings(const std::vector<std::string>& values);

class ContentDecoder {
  public:
    // Takes decoded bytes; false stops the decoding (the reader went away).
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    // A decoder for `codings` (as content_codings gives them), or nothing when
    // there is nothing to undo or one of them is not a coding this client knows.
    static std::unique_ptr<ContentDecoder> for_codings(const std::vector<std::string>& codings);

    virtual ~ContentDecoder() = default;
    // Decodes the next encoded bytes into `sink`. A corrupt body is an error
    // naming the coding; false from the sink ends it with "".
    virtual Result<void> feed(std::string_view encoded, const Sink& sink) = 0;
};

}  // namespace zv::http
