// A 64 MiB body read through the fetch family's commands (fetch, fetch_send,
// fetch_read_body until the end marker), driven in-process the way the bridge
// calls them, against the floor: a plain libcurl download of the same resource
// from the same local server into a byte counter (both sides count the bytes
// and keep nothing). Each iteration runs both,
// back to back; the reported time is the commands' time, and the counters say
//   ratio       commands' time / plain download's time (1.0 = no overhead)
//   chunk_bytes the largest body chunk one fetch_read_body handed out
//   reads       fetch_read_body calls per body
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>

#include "../tests/fetch/http_test_support.hpp"

namespace {

using namespace zv::bridge;
using namespace zv::fetch;
using namespace zv::fetch::testing;

constexpr std::size_t kBodySize = 64u << 20;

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

void BM_FetchBody64MiB(benchmark::State& state) {
    TempDir dir;
    TestServer server(dir.path() / "requests.log");
    if (!server.ok()) {
        state.SkipWithError("the local server did not start");
        return;
    }
    const std::string url = server.url("/bytes?n=" + std::to_string(kBodySize));
    HttpFetchFamily family(CookieStore::in_memory());
    FetchDriver driver(family);
    driver.allow = {server.base() + "/*"};

    using clock = std::chrono::steady_clock;
    double plain_seconds = 0, fetch_seconds = 0;
    std::size_t largest_chunk = 0, reads = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        const std::size_t plain = plain_download(url);
        auto t1 = clock::now();
        auto rid = driver.fetch(get(url));
        auto head =
            rid ? driver.send(*rid) : zv::Result<nlohmann::json>(zv::fail(rid.error().message));
        auto body = head ? driver.drain((*head)["rid"], &largest_chunk, &reads)
                         : zv::Result<std::size_t>(zv::fail(head.error().message));
        auto t2 = clock::now();
        if (!body || *body != kBodySize || plain != kBodySize) {
            state.SkipWithError("a download came back incomplete");
            return;
        }
        const double fetch_time = std::chrono::duration<double>(t2 - t1).count();
        plain_seconds += std::chrono::duration<double>(t1 - t0).count();
        fetch_seconds += fetch_time;
        state.SetIterationTime(fetch_time);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
    state.counters["ratio"] = plain_seconds > 0 ? fetch_seconds / plain_seconds : 0;
    state.counters["chunk_bytes"] = static_cast<double>(largest_chunk);
    state.counters["reads"] = static_cast<double>(reads) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FetchBody64MiB)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
