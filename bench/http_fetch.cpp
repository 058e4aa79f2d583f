// A 64 MiB body read through the fetch family's commands (fetch, fetch_send,
// fetch_read_body until the end marker), driven in-process the way the bridge
// calls them, against two floors on the same resource from the same local
// server:
//   plain   a plain libcurl download into a byte counter (it keeps nothing and
//           never touches the bytes)
//   copy    the same download copying each received block into a reused block
//           of the family's chunk size: the one copy the family cannot avoid
//           (from libcurl's buffer into memory that can outlive the callback)
//
// Two servers: the unit tests' Python fixture server, and a loopback server
// in this process that sends the body from memory, so that the floor is
// libcurl's and not the server's. Each round runs the three downloads back to
// back, the order rotating between rounds, so load from elsewhere on the
// machine hits all alike; the medians of the rounds are reported:
//   ratio          median fetch time / median plain time (1.0 = no overhead)
//   copy_ratio     median fetch time / median copy time
//   cpu_ratio      the same as ratio for the client's CPU time (the process's,
//                  less an in-process server's), which load from elsewhere
//                  moves less
//   copy_cpu_ratio the same as copy_ratio for the client's CPU time
//   fetch_MBps     MB/s through the commands (median round)
//   plain_MBps     MB/s of the plain download (median round)
//   copy_MBps      MB/s of the copying download (median round)
//   fetch_faults   page faults of the process per body through the commands
//                  (median round; the in-process server's are few)
//   copy_faults    the same for the copying download
//   chunk_bytes    the largest body chunk one fetch_read_body handed out
//   reads          fetch_read_body calls per body
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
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

// Copies what arrives into one block of the family's chunk size, emptied
// (not freed) whenever it is full, as a reader that is done with each chunk.
struct CopySink {
    explicit CopySink(std::size_t chunk) { block.reserve(chunk); }
    std::vector<std::uint8_t> block;
    std::size_t total = 0;
};

size_t copy_bytes(char* data, size_t size, size_t n, void* sink_ptr) {
    auto& sink = *static_cast<CopySink*>(sink_ptr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    std::size_t left = size * n;
    while (left > 0) {
        if (sink.block.size() == sink.block.capacity()) {
            sink.total += sink.block.size();
            sink.block.clear();
        }
        const std::size_t take = std::min(left, sink.block.capacity() - sink.block.size());
        sink.block.insert(sink.block.end(), bytes, bytes + take);
        bytes += take;
        left -= take;
    }
    return size * n;
}

std::size_t download(const std::string& url, curl_write_callback write, void* data) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, data);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
    const CURLcode rc = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return rc == CURLE_OK ? 1 : 0;
}

std::size_t plain_download(const std::string& url) {
    std::size_t total = 0;
    return download(url, count_bytes, &total) ? total : 0;
}

std::size_t copying_download(const std::string& url) {
    CopySink sink(zv::http::TransferOptions{}.max_chunk);
    if (!download(url, copy_bytes, &sink)) return 0;
    return sink.total + sink.block.size();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Page faults of the whole process so far: a fresh block's pages fault in as
// they are first written.
double process_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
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
    enum Program { Plain, Copy, Fetch, kPrograms };
    std::vector<double> wall[kPrograms], cpu[kPrograms], faults[kPrograms];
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
        for (int i = 0; i < kPrograms; ++i) {
            // Each program takes each place in turn.
            const auto program = static_cast<Program>((i + round) % kPrograms);
            const double cpu0 = process_cpu_seconds() - server_cpu();
            const double faults0 = process_faults();
            const auto t0 = clock::now();
            const bool complete = program == Plain  ? plain_download(url) == kBodySize
                                  : program == Copy ? copying_download(url) == kBodySize
                                                    : through_commands();
            const auto t1 = clock::now();
            const double cpu1 = process_cpu_seconds() - server_cpu();
            faults[program].push_back(process_faults() - faults0);
            if (!complete) {
                state.SkipWithError("a download came back incomplete");
                return;
            }
            wall[program].push_back(std::chrono::duration<double>(t1 - t0).count());
            cpu[program].push_back(cpu1 - cpu0);
        }
        state.SetIterationTime(wall[Fetch].back());
        ++round;
    }
    const double mb = static_cast<double>(kBodySize) / 1e6;
    const double plain = median(wall[Plain]), copy = median(wall[Copy]),
                 fetch = median(wall[Fetch]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
    state.counters["ratio"] = fetch / plain;
    state.counters["copy_ratio"] = fetch / copy;
    state.counters["cpu_ratio"] = median(cpu[Fetch]) / median(cpu[Plain]);
    state.counters["copy_cpu_ratio"] = median(cpu[Fetch]) / median(cpu[Copy]);
    state.counters["fetch_MBps"] = mb / fetch;
    state.counters["plain_MBps"] = mb / plain;
    state.counters["copy_MBps"] = mb / copy;
    state.counters["fetch_faults"] = median(faults[Fetch]);
    state.counters["copy_faults"] = median(faults[Copy]);
    state.counters["chunk_bytes"] = static_cast<double>(largest_chunk);
    state.counters["reads"] = static_cast<double>(reads) / static_cast<double>(wall[Fetch].size());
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
