// Verifying a 256 MB prehashed ("ED") release package, against the reference
// minisign tool (`minisign -V`) checking the same file with the same key.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/base64.hpp"
#include "update/minisign.hpp"
#include "update/signature.hpp"

// Handed to posix_spawnp so that the tool runs with this process's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
// 268,435,456 bytes, a multiple of 8, so the fill loop in Fixture leaves no unfilled tail.
constexpr std::size_t kPackageSize = 256u * 1024 * 1024;

// Runs a command to completion and returns its exit code, or -1 when a signal ended it. The
// arguments are taken by value because posix_spawnp wants mutable char pointers, and these must
// stay valid until the call returns.
int run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected, so the tool's error messages still reach the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The error number comes back as the return value, not through errno. The lookup of argv[0]
    // goes through PATH.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Encodes a whole minisign text file, comment lines included, not just the key or signature line
// inside it.
std::string base64_of(const std::string& text) {
    return zv::base64::encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// One package held twice, in memory for verify_signature and on disk for the tool, so both
// benchmarks check the same bytes with the same key.
struct Fixture {
    fs::path dir;
    std::vector<std::uint8_t> package;
    zv::update::ReleaseInfo release;

    Fixture() {
        // mkdtemp replaces the six trailing X characters in place, so the pattern has to be a
        // writable string ending in them.
        std::string pattern = (fs::temp_directory_path() / "zv-bench-verify-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        package.resize(kPackageSize);
        // The fixed seed gives the same package on every run.
        std::mt19937_64 random(42);
        for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
            const std::uint64_t v = random();
            std::memcpy(package.data() + i, &v, 8);
        }
        // The temporary stream closes at the end of this statement, so the file is complete before
        // minisign signs it.
        std::ofstream(dir / "package.deb", std::ios::binary)
            .write(reinterpret_cast<const char*>(package.data()),
                   static_cast<std::streamsize>(package.size()));
        // Signing needs the secret key, so generation runs first and a failure there skips the
        // signing. -W makes a key without a password, which keeps the tool from prompting.
        if (run({"minisign", "-G", "-W", "-p", (dir / "key.pub").string(), "-s",
                 (dir / "key.sec").string()}) != 0 ||
            run({"minisign", "-S", "-s", (dir / "key.sec").string(), "-m",
                 (dir / "package.deb").string(), "-t", "timestamp:0\tversion:1.1.0"}) != 0)
            throw std::runtime_error("minisign could not make the test key or signature");
        // Matches the version in the signature's trusted comment above; change the two together.
        release.version = "1.1.0";
        release.settings.pubkey = base64_of(read_text(dir / "key.pub"));
        release.signature = base64_of(read_text(dir / "package.deb.minisig"));
        // Stops here if the signature is refused, so that a fast rejection is never timed as a
        // verification.
        if (auto ok = zv::update::verify_signature(package, release); !ok)
            throw std::runtime_error("self-check failed: " + ok.error().message);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Benchmark functions receive only the State, so they reach the data through this pointer. It is
// valid only while main's Fixture lives.
Fixture* fixture = nullptr;

void BM_VerifySignature(benchmark::State& state) {
    for (auto _ : state) {
        auto ok = zv::update::verify_signature(fixture->package, fixture->release);
        if (!ok) state.SkipWithError(ok.error().message.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}

// Each iteration includes starting the process and reading the package file, whereas
// BM_VerifySignature works on bytes already in memory.
void BM_MinisignTool(benchmark::State& state) {
    const std::string pub = (fixture->dir / "key.pub").string();
    const std::string file = (fixture->dir / "package.deb").string();
    for (auto _ : state) {
        if (run({"minisign", "-V", "-q", "-p", pub, "-m", file}) != 0)
            state.SkipWithError("minisign -V refused the package");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}

// Keeps the console output and remembers each benchmark's real time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Skips aggregate rows such as means and also failed runs, so a benchmark that reported an
    // error leaves no entry for the ratio.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // The adjusted time is per iteration in the benchmark's own unit, which is
            // milliseconds for both benchmarks here.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Fixture f;
    fixture = &f;
    // Real time is used because the tool's work happens in a child process, which this process's
    // CPU time would not show.
    benchmark::RegisterBenchmark("BM_VerifySignature", BM_VerifySignature)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(3.0);
    benchmark::RegisterBenchmark("BM_MinisignTool", BM_MinisignTool)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(3.0);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The suffixes come from MinTime(3.0) and UseRealTime() above. Changing either one changes the
    // reported name, and the lookup then finds nothing.
    const auto ours = reporter.seconds.find("BM_VerifySignature/min_time:3.000/real_time");
    const auto peer = reporter.seconds.find("BM_MinisignTool/min_time:3.000/real_time");
    // A benchmark that was filtered out or failed has no entry, and then no ratio is printed.
    // Below 1 means verify_signature was faster: 150 ms against 200 ms prints 0.750.
    if (ours != reporter.seconds.end() && peer != reporter.seconds.end() && peer->second > 0) {
        std::printf(
            "verify_signature / minisign -V on 256 MB ED package: %.3f (%.1f ms vs %.1f ms)\n",
            ours->second / peer->second, ours->second, peer->second);
    }
    benchmark::Shutdown();
    fixture = nullptr;
    return 0;
}
