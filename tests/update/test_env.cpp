/*
 * Provides the surroundings of the updater tests: temporary folders, file helpers, child
 * processes, signing keys and a local HTTPS feed. The first call of feed_server creates a
 * throwaway certificate authority, starts a Python server, waits for its port file and arranges
 * its shutdown at exit; later calls share that server. A test takes a folder of its own under the
 * server's root, publishes a signed package and its latest.json there, and can read the request
 * log back.
 */
#include "test_env.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/base64.hpp"
#include "support/file_ops.hpp"
#include "update/minisign.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace zv::update::test {

#ifdef _WIN32
// Windows has no mkdtemp: a random name, made exclusively.
TempDir::TempDir() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint8_t bytes[6];
        // Without random bytes another attempt is pointless, so this leaves the loop for the throw
        // below it.
        if (!support::file_ops::random_bytes(bytes)) break;
        std::string name = "zv-update-test-";
        // The alphabet has 32 characters and 256 is a multiple of 32, so each is equally likely.
        // Byte 255 gives index 31, the letter v.
        for (std::uint8_t b : bytes) name += "0123456789abcdefghijklmnopqrstuv"[b % 32];
        path_ = fs::temp_directory_path() / name;
        if (support::file_ops::create_folder(path_, {})) return;
    }
    throw std::runtime_error("cannot make a temporary folder");
}
#else
TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zv-update-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and pattern holds the
    // real folder name afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}
#endif

TempDir::~TempDir() {
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

#ifndef _WIN32
// Looks argv[0] up in PATH, runs it without a shell and returns its exit code, or -1 if a signal
// ended it. Standard output and error share one pipe and are returned as one text. argv must not
// be empty.
int run(const std::vector<std::string>& argv, std::string* output) {
    int pipefd[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of child processes. The copies made by dup2
    // lose the flag, so the child still has descriptors 1 and 2.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    // A tool that asks for input meets end of file at once and does not hang the test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the call. The cast only satisfies
    // the signature of posix_spawnp.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write end has to be closed before reading; while it is open, read never reports
    // end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (rc != 0) {
        ::close(pipefd[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    // The pipe is drained before waiting. A child that writes more than the pipe can hold would
    // block, and waitpid would never return.
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    // Binary mode stops newline translation on Windows, so the file holds exactly the given bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string base64(const std::string& text) {
    return zv::base64::encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The tools and the HTTPS server below are Linux programs started with
// posix_spawn; the Windows build of these tests leaves out the tests that need
// them (see tests/CMakeLists.txt).
#ifndef _WIN32
MinisignKey::MinisignKey() {
    std::string out;
    // -W creates the key without a password, so that signing later needs no prompt.
    const int rc = run({"minisign", "-G", "-W", "-p", (dir() / "key.pub").string(), "-s",
                        (dir() / "key.sec").string()},
                       &out);
    if (rc != 0) throw std::runtime_error("minisign -G failed: " + out);
}

std::string MinisignKey::pubkey_text() const { return base64(read_text(dir() / "key.pub")); }

// Leaves the signature beside the file with .minisig appended and returns the whole signature text
// in Base64. With legacy set, -l selects minisign's older signature format.
std::string MinisignKey::sign(const fs::path& file, const std::string& trusted_comment,
                              bool legacy) const {
    const fs::path sig = file.string() + ".minisig";
    std::vector<std::string> argv = {"minisign", "-S",           "-s", (dir() / "key.sec").string(),
                                     "-m",       file.string(),  "-x", sig.string(),
                                     "-t",       trusted_comment};
    if (legacy) argv.push_back("-l");
    std::string out;
    if (run(argv, &out) != 0) throw std::runtime_error("minisign -S failed: " + out);
    return base64(read_text(sig));
}

namespace {

pid_t g_server_pid = 0;
pid_t g_owner_pid = 0;
fs::path g_server_dir;

void stop_server() {
    // Exit handlers also run in a forked child that calls exit. Comparing process ids leaves the
    // server and its folder to the process that started them. The wait comes before the removal so
    // the server is gone when its folder is deleted.
    if (g_server_pid > 0 && ::getpid() == g_owner_pid) {
        ::kill(g_server_pid, SIGTERM);
        ::waitpid(g_server_pid, nullptr, 0);
        std::error_code ec;
        fs::remove_all(g_server_dir, ec);
    }
}

void must(const std::vector<std::string>& argv) {
    std::string out;
    if (run(argv, &out) != 0) throw std::runtime_error(argv[0] + " failed: " + out);
}

FeedServer start_server() {
    // Requests to our own loopback server never go through a proxy of the machine.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(name);
    std::string pattern = (fs::temp_directory_path() / "zv-feed-server-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    const fs::path dir = pattern;
    g_server_dir = dir;
    const auto p = [&](const char* name) { return (dir / name).string(); };
    write_text(dir / "ext.cnf",
               "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    // Three steps build the chain: a self-signed authority, a request for the server and a
    // certificate signed by that authority. Tests need only ca.pem to accept the server.
    must({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
          "-nodes", "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj",
          "/CN=Zorvane updater test CA"});
    must({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
          "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=localhost"});
    must({"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey",
          p("ca.key"), "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile",
          p("ext.cnf")});
    fs::create_directories(dir / "root");

    const std::string script = std::string(ZV_SOURCE_DIR) + "/tests/update/https_server.py";
    std::vector<std::string> argv = {"python3",     script,          "--root", p("root"),
                                     "--cert",      p("server.pem"), "--key",  p("server.key"),
                                     "--port-file", p("port"),       "--log",  p("requests.log")};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawnp(&g_server_pid, "python3", nullptr, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start the test HTTPS server");
    g_owner_pid = ::getpid();
    // Registered before the wait, so a server that never reports its port is still stopped at
    // exit.
    std::atexit(stop_server);

    // Waits up to 200 times 50 ms, that is 10 seconds, for the server to write its port.
    for (int i = 0; i < 200 && !fs::exists(dir / "port"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(dir / "port")) throw std::runtime_error("the test HTTPS server did not start");
    FeedServer server;
    server.root = dir / "root";
    server.ca_file = dir / "ca.pem";
    server.log = dir / "requests.log";
    server.port = std::stoi(read_text(dir / "port"));
    return server;
}

}  // namespace

const FeedServer& feed_server() {
    // A local static is initialised once, even with several threads. If start_server throws, the
    // next call tries again.
    static const FeedServer server = start_server();
    return server;
}

std::string FeedServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port) + "/" + path;
}

std::string FeedServer::fresh_folder(fs::path* folder) const {
    static std::atomic<int> counter{0};
    // The counter keeps folders apart even when one test asks twice. With counter 3, test Reads of
    // suite Feed gets t3-Feed_Reads.
    std::string name = "t" + std::to_string(counter++);
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        name += "-";
        for (char c : std::string(info->test_suite_name()) + "-" + info->name())
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    *folder = root / name;
    fs::create_directories(*folder);
    return url(name + "/");
}

std::vector<std::string> FeedServer::requests(const std::string& prefix) const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(log));
    // The prefix is compared from the first character of each log line, and the file is read anew
    // on every call.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) lines.push_back(line);
    return lines;
}

std::string unreachable_url() {
    // Bind an ephemeral port and close it again: nothing listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which lets the system choose a free one;
    // getsockname then reports which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/latest.json";
}

#endif

std::vector<std::uint8_t> deb_package(std::size_t size, std::uint8_t fill) {
    const std::string magic = "!<arch>\n";
    std::vector<std::uint8_t> bytes(magic.begin(), magic.end());
    // The eight-byte mark is never cut: a size up to 8 gives the mark alone, while 100 adds 92
    // fill bytes.
    if (size > bytes.size()) bytes.resize(size, fill);
    return bytes;
}

#ifndef _WIN32
nlohmann::ordered_json publish_release(const FeedServer& server, const fs::path& folder,
                                       const std::string& url_prefix, const MinisignKey& key,
                                       const std::string& version,
                                       const std::vector<std::uint8_t>& package,
                                       const std::string& platform_key) {
    (void)server;
    // The name is appended directly to url_prefix, so the prefix must end in a slash, as the one
    // from fresh_folder does.
    const std::string name = "zorvane-" + version + ".deb";
    write_bytes(folder / name, package);
    // The package has to be on disk before this, because minisign signs the file. The signature
    // also covers the trusted comment, which binds the file name and version to it.
    const std::string signature =
        key.sign(folder / name, "timestamp:0\tfile:" + name + "\tversion:" + version);
    nlohmann::ordered_json doc = {
        {"version", version},
        {"notes", "test release"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms", {{platform_key, {{"url", url_prefix + name}, {"signature", signature}}}}}};
    write_text(folder / "latest.json", doc.dump());
    return doc;
}

#endif

}  // namespace zv::update::test
