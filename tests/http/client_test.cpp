/*
 * Checks the HTTP client's small helpers, which need no server, and then one real request that has
 * to fail at the connection, so no outside host is needed.
 */
#include "http/client.hpp"

#include <gtest/gtest.h>

namespace zv::http {
namespace {

TEST(HttpClient, StandardReasonPhrases) {
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(500), "Internal Server Error");
    EXPECT_EQ(reason_phrase(204), "No Content");
    EXPECT_EQ(reason_phrase(299), "<unknown status code>");
}

TEST(HttpClient, ContentLengthIsDigitsWithOptionalPlus) {
    EXPECT_EQ(parse_content_length("0"), 0u);
    EXPECT_EQ(parse_content_length("+12"), 12u);
    // This is the largest value 64 bits can hold; one more, the last entry of the list below, must
    // be refused and not wrap around to 0.
    EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
    for (const char* bad : {"", "+", "-1", "1 2", "0x10", "12a", "18446744073709551616"})
        EXPECT_FALSE(parse_content_length(bad)) << bad;
}

TEST(HttpClient, HeaderLookupIgnoresCase) {
    const Headers headers = {{"Content-Type", "a"}, {"accept", "b"}};
    EXPECT_EQ(find_header(headers, "ACCEPT"), "b");
    EXPECT_EQ(find_header(headers, "content-type"), "a");
    EXPECT_FALSE(find_header(headers, "Accept-Encoding"));
}

// Only the start of the message is compared, so the system's own reason may follow it.
TEST(HttpClient, TransportFailureIsAnError) {
    Request request;
    request.url = "https://127.0.0.1:1/";
    auto response = get(request);
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().message.starts_with(
        "error sending request for url (https://127.0.0.1:1/)"))
        << response.error().message;
}

}  // namespace
}  // namespace zv::http
