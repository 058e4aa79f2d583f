/*
 * Checks the HTTP client in two ways: its small helpers on literal values, and whole requests over
 * loopback that have to fail. The stall test needs a peer that accepts a connection and then
 * delivers too little, so it runs a real socket server on its own thread. A request then has to
 * end through its own limits, since the server would keep the connection open.
 */
#include "http/client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace zv::http {
namespace {

TEST(HttpClient, StandardReasonPhrases) {
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(500), "Internal Server Error");
    EXPECT_EQ(reason_phrase(204), "No Content");
    EXPECT_EQ(reason_phrase(299), "<unknown status code>");
}

// The largest 64-bit value is accepted and the number one above it is refused, so overflow must be
// detected, not wrapped. A lone plus sign has no digits and fails like the empty text.
TEST(HttpClient, ContentLengthIsDigitsWithOptionalPlus) {
    EXPECT_EQ(parse_content_length("0"), 0u);
    EXPECT_EQ(parse_content_length("+12"), 12u);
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

// Nothing is expected to listen on port 1, so connecting fails at once. Only the start of the
// message is compared; the cause that follows is left open.
TEST(HttpClient, TransportFailureIsAnError) {
    Request request;
    request.url = "https://127.0.0.1:1/";
    auto response = get(request);
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().message.starts_with(
        "error sending request for url (https://127.0.0.1:1/)"))
        << response.error().message;
}

// A plain HTTP server on loopback that takes one connection and then answers
// nothing (silent) or sends a head and then one body byte every 100 ms (trickle).
class StallingServer {
  public:
    explicit StallingServer(bool trickle) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which lets the system choose a free one; getsockname then writes
        // the chosen port back into the same struct.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no listening socket";
        port_ = ntohs(address.sin_port);
        // The socket already listens here, so a client may connect as soon as the constructor
        // returns, even before the thread reaches accept.
        thread_ = std::thread([this, trickle] {
            const int peer = ::accept(listener_, nullptr, nullptr);
            if (peer < 0) return;
            if (trickle) {
                // At ten bytes a second the promised 100000 bytes would take almost three hours,
                // so the body cannot complete before a limit strikes.
                const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
                (void)::send(peer, head.data(), head.size(), MSG_NOSIGNAL);
            }
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // MSG_NOSIGNAL turns a write to a client that has hung up into an error return;
                // without it SIGPIPE would end the test process.
                if (trickle && ::send(peer, "x", 1, MSG_NOSIGNAL) != 1) break;
            }
            ::close(peer);
        });
    }
    ~StallingServer() {
        // The flag goes first so the loop ends within about 100 ms. The shutdown wakes an accept
        // that no client ever reached, and the listener is closed only after the join, when the
        // thread can no longer use it.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(HttpClient, StallLimitsEndSilentAndTricklingServers) {
    struct Case {
        const char* name;
        bool trickle;
        StallLimits stall;
        const char* why;  // libcurl's words
    };
    // Each case leaves one limit able to act. In the last, about ten bytes a second satisfy the
    // minimum of 1, so only the 500 ms bound can end the request.
    const Case cases[] = {
        {"silent, too slow", false, {1024, std::chrono::seconds(1), {}}, "too slow"},
        {"trickle, too slow", true, {1024, std::chrono::seconds(1), {}}, "too slow"},
        {"silent, overall bound", false, {0, {}, std::chrono::milliseconds(500)}, "timed out"},
        {"trickle, overall bound",
         true,
         {1, std::chrono::seconds(5), std::chrono::milliseconds(500)},
         "timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server accepts a single connection, so each case needs its own.
        StallingServer server(c.trickle);
        Request request;
        request.url = server.url();
        request.stall = c.stall;
        auto response = get(request);
        ASSERT_FALSE(response);
        EXPECT_NE(response.error().message.find(c.why), std::string::npos)
            << response.error().message;
    }
}

}  // namespace
}  // namespace zv::http
