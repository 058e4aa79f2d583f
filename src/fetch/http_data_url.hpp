#pragma once
// "data:" URLs are answered by the fetch family itself, the way a browser's
// fetch() reads them: media type before the comma, percent-decoded content,
// base64 when the media type ends in ";base64".
#include <cstdint>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "url/url.hpp"

namespace zv::fetch {

inline constexpr std::string_view kDataUrlUnreadable = "failed to process data url";
inline constexpr std::string_view kDataUrlUndecodable = "failed to decode data url into bytes";

struct DataUrlContent {
    std::string mime_type;  // serialised; "text/plain;charset=US-ASCII" when absent or invalid
    std::vector<std::uint8_t> body;
};

Result<DataUrlContent> read_data_url(const url::Url& url);

// The forgiving base64 decoder of the web platform (whitespace skipped, padding optional).
Result<std::vector<std::uint8_t>> forgiving_base64_decode(std::string_view text);

}  // namespace zv::fetch
