// A 64 MiB body read through the fetch family's commands (fetch, fetch_send,
// fetch_read_body until the end marker), driven in-process the way the bridge
// calls them, against the floor: a plain libcurl download of the same resource
// from the same local server into a byte counter (both sides count the bytes
// and keep nothing).
//
// Two servers: the unit tests' Python fixture server, and a loopback server
// in this process that sends the body from memory, so that the floor is
// libcurl's and not the server's. Each round runs both downloads back to back,
// the order alternating between rounds, so load from elsewhere on the machine
// hits both alike; the medians of the rounds are reported:
//   ratio          median fetch time / median plain time (1.0 = no overhead)
//   cpu_ratio      the same for the client's CPU time (the process's, less an
//                  in-process server's), which load from elsewhere moves less
//   fetch_MBps     MB/s through the commands (median round)
//   plain_MBps     MB/s of the plain download (median round)
//   chunk_bytes    the largest body chunk one fetch_read_body handed out
//   reads          fetch_read_body calls per body
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "../tests/fetch/http_test_support.hpp"

namespace {

using namespace zv::bridge;
using namespace zv::fetch;
using namespace zv::fetch::testing;

constexpr std::size_t kBodySize = 64u << 20;
constexpr int kRounds = 15;

// Answers every request on 127.0.0.1 with `size` bytes from memory
// (Content-Length, then the connection closes); one connection at a time.
class LoopbackServer {
  public:
    explicit LoopbackServer(std::size_t size) : size_(size), block_(1 << 20) {
        for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<char>(i % 251);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    bool ok() const { return port_ != 0; }
    // CPU seconds the server's thread has used so far.
    double cpu_seconds() const {
        clockid_t clock;
        timespec ts{};
        if (pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &clock) != 0 ||
            clock_gettime(clock, &ts) != 0)
            return 0;
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/bytes"; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    void serve() {
        while (!stop_) {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) continue;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                "Content-Length: " +
                std::to_string(size_) + "\r\nConnection: close\r\n\r\n";
            bool sent = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            for (std::size_t left = size_; sent && left > 0;) {
                const std::size_t part = std::min(left, block_.size());
                const ssize_t n = ::send(c, block_.data(), part, MSG_NOSIGNAL);
                if (n <= 0) break;
                left -= static_cast<std::size_t>(n);
            }
            ::close(c);
        }
    }

    std::size_t size_;
    std::vector<char> block_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

size_t count_bytes(char*, size_t size, size_t n, void* total) {
    *static_cast<std::size_t*>(total) += size * n;
    return size * n;
}

std::size_t plain_download(const std::string& url) {
    std::size_t total = 0;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, count_bytes);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &total);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return total;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// `server_cpu` says how much CPU an in-process server has used, so that only
// the client's share is counted.
void run_rounds(benchmark::State& state, const std::string& base, const std::string& url,
                const std::function<double()>& server_cpu) {
    HttpFetchFamily family(CookieStore::in_memory());
    FetchDriver driver(family);
    driver.allow = {base + "/*"};

    using clock = std::chrono::steady_clock;
    std::vector<double> plain_wall, fetch_wall, plain_cpu, fetch_cpu;
    std::size_t largest_chunk = 0, reads = 0;
    auto through_commands = [&]() -> bool {
        auto rid = driver.fetch(get(url));
        auto head =
            rid ? driver.send(*rid) : zv::Result<nlohmann::json>(zv::fail(rid.error().message));
        auto body = head ? driver.drain((*head)["rid"], &largest_chunk, &reads)
                         : zv::Result<std::size_t>(zv::fail(head.error().message));
        return body && *body == kBodySize;
    };
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            const bool plain_turn = (i == 0) == (round % 2 == 0);
            const double cpu0 = process_cpu_seconds() - server_cpu();
            const auto t0 = clock::now();
            const bool complete =
                plain_turn ? plain_download(url) == kBodySize : through_commands();
            const auto t1 = clock::now();
            const double cpu1 = process_cpu_seconds() - server_cpu();
            if (!complete) {
                state.SkipWithError("a download came back incomplete");
                return;
            }
            (plain_turn ? plain_wall : fetch_wall)
                .push_back(std::chrono::duration<double>(t1 - t0).count());
            (plain_turn ? plain_cpu : fetch_cpu).push_back(cpu1 - cpu0);
        }
        state.SetIterationTime(fetch_wall.back());
        ++round;
    }
    const double mb = static_cast<double>(kBodySize) / 1e6;
    const double plain = median(plain_wall), fetch = median(fetch_wall);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
    state.counters["ratio"] = fetch / plain;
    state.counters["cpu_ratio"] = median(fetch_cpu) / median(plain_cpu);
    state.counters["fetch_MBps"] = mb / fetch;
    state.counters["plain_MBps"] = mb / plain;
    state.counters["chunk_bytes"] = static_cast<double>(largest_chunk);
    state.counters["reads"] = static_cast<double>(reads) / static_cast<double>(fetch_wall.size());
}

void BM_FetchBody64MiB_PythonServer(benchmark::State& state) {
    TempDir dir;
    TestServer server(dir.path() / "requests.log");
    if (!server.ok()) {
        state.SkipWithError("the local server did not start");
        return;
    }
    run_rounds(state, server.base(), server.url("/bytes?n=" + std::to_string(kBodySize)),
               [] { return 0.0; });
}
BENCHMARK(BM_FetchBody64MiB_PythonServer)
    ->UseManualTime()
    ->Iterations(kRounds)
    ->Unit(benchmark::kMillisecond);

void BM_FetchBody64MiB_LoopbackServer(benchmark::State& state) {
    LoopbackServer server(kBodySize);
    if (!server.ok()) {
        state.SkipWithError("the loopback server did not start");
        return;
    }
    run_rounds(state, server.base(), server.url(), [&] { return server.cpu_seconds(); });
}
BENCHMARK(BM_FetchBody64MiB_LoopbackServer)
    ->UseManualTime()
    ->Iterations(kRounds)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
