#pragma once
// Test support for the fetch family: a local HTTP(S) server process on
// 127.0.0.1, a throw-away certificate authority made with openssl, and a
// driver that calls the family's command handlers the way the bridge does.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "fetch/http_fetch.hpp"
#include "platform/memory/memory_shell.hpp"
#include "support/spare_blocks.hpp"

extern char** environ;

namespace zv::fetch::testing {

using namespace zv::bridge;
using namespace zv::http;

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/zv-fetch-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A certificate authority and a server certificate for 127.0.0.1 and localhost.
struct TestCertificates {
    fs::path ca, cert, key;
};

inline TestCertificates make_test_certificates(const fs::path& dir) {
    const std::string d = dir.string();
    const std::string script =
        "cd '" + d +
        "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout ca.key -out ca.pem -days 2 -subj /CN=zv-fetch-test-ca "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
        ">/dev/null 2>&1 && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout server.key -out server.csr -subj /CN=localhost >/dev/null 2>&1 && "
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile ext.cnf >/dev/null 2>&1";
    if (std::system(script.c_str()) != 0) return {};
    return {dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

// The fixture server (tests/fetch/fetch_fixtures/server.py) in a child process.
class TestServer {
  public:
    explicit TestServer(const fs::path& log, const TestCertificates* tls = nullptr) : log_(log) {
        std::vector<std::string> args = {
            "python3", std::string(ZV_SOURCE_DIR) + "/tests/fetch/fetch_fixtures/server.py",
            "--log", log.string()};
        if (tls) {
            args.insert(args.end(), {"--cert", tls->cert.string(), "--key", tls->key.string()});
            scheme_ = "https";
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        port_ = std::atoi(line.c_str());
    }
    ~TestServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool ok() const { return pid_ > 0 && port_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https).
    std::string base() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
    std::string url(std::string_view path) const { return base() + std::string(path); }
    // Every request the server has seen, one line each: method, target, Host.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::istringstream in(read_text(log_));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

  private:
    fs::path log_;
    std::string scheme_ = "http";
    pid_t pid_ = -1;
    int port_ = 0;
};

// Calls the family's handlers as the bridge would, from a page of `webview`.
class FetchDriver {
  public:
    explicit FetchDriver(HttpFetchFamily& family) : commands_(family.commands()) {}

    // Allow-list of the calling grant(s), as {"url": pattern} entries.
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::string webview = "main";
    CallOrigin origin{CallOrigin::Kind::Local, "http://zorvane.localhost"};

    Result<Answer> call(const std::string& command, nlohmann::json args,
                        std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        auto promise = std::make_shared<std::promise<Result<Answer>>>();
        auto future = promise->get_future();
        Reply reply([promise](Result<Answer> a) { promise->set_value(std::move(a)); });
        CallScope scope;
        for (const auto& p : allow) scope.allow.push_back({{"url", p}});
        for (const auto& p : deny) scope.deny.push_back({{"url", p}});
        CommandContext ctx{shell_,  bridge_, webview, webview, origin, "plugin:http|" + command,
                           command, scope,   {}};
        Payload payload;
        payload.json = std::move(args);
        commands_.at(command)(std::move(ctx), std::move(payload), reply);
        if (future.wait_for(wait) != std::future_status::ready) return fail("no answer in time");
        return future.get();
    }

    // fetch: the request id, or the error text.
    Result<std::uint32_t> fetch(nlohmann::json config) {
        auto a = call("fetch", {{"clientConfig", std::move(config)}});
        if (!a) return std::unexpected(a.error());
        return nlohmann::json::parse(a->text).get<std::uint32_t>();
    }
    Result<nlohmann::json> send(std::uint32_t rid) {
        auto a = call("fetch_send", {{"rid", rid}});
        if (!a) return std::unexpected(a.error());
        return nlohmann::json::parse(a->text);
    }
    Result<std::vector<std::uint8_t>> read(std::uint32_t rid) {
        auto a = call("fetch_read_body", {{"rid", rid}});
        if (!a) return std::unexpected(a.error());
        return std::move(a->bytes);
    }
    // Reads to the end, counting the bytes (a consumer that keeps nothing);
    // each chunk's block goes back for reuse, as the engine's transport gives
    // it back once the page has read it.
    Result<std::size_t> drain(std::uint32_t rid, std::size_t* largest_chunk, std::size_t* reads) {
        std::size_t total = 0;
        for (;;) {
            ++*reads;
            auto chunk = read(rid);
            if (!chunk) return std::unexpected(chunk.error());
            if (chunk->size() == 1 && (*chunk)[0] == 1) return total;
            if (chunk->empty() || chunk->back() != 0) return fail("chunk without the 0 marker");
            total += chunk->size() - 1;
            *largest_chunk = std::max(*largest_chunk, chunk->size() - 1);
            support::SpareBlocks::shared().give_back(std::move(*chunk));
        }
    }
    // Reads to the end; the error text of a failed read ends the body.
    Result<std::string> read_all(std::uint32_t rid, std::size_t* largest_chunk = nullptr) {
        std::string body;
        for (;;) {
            auto chunk = read(rid);
            if (!chunk) return std::unexpected(chunk.error());
            if (chunk->size() == 1 && (*chunk)[0] == 1) return body;
            if (chunk->empty() || chunk->back() != 0) return fail("chunk without the 0 marker");
            body.append(chunk->begin(), chunk->end() - 1);
            if (largest_chunk) *largest_chunk = std::max(*largest_chunk, chunk->size() - 1);
        }
    }

  private:
    platform::memory::MemoryShell shell_;
    Bridge bridge_{shell_, BridgeOptions{}};
    std::map<std::string, CommandHandler> commands_;
};

// [[name, value], ...] (a braced list of pairs would read as a JSON object).
inline nlohmann::json header_list(const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto list = nlohmann::json::array();
    for (const auto& [n, v] : pairs) list.push_back(nlohmann::json::array({n, v}));
    return list;
}

inline nlohmann::json get(const std::string& url,
                          const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return {{"method", "GET"}, {"url", url}, {"headers", header_list(headers)}};
}

}  // namespace zv::fetch::testing
