#pragma once
// The world the updater tests build around the code: temporary folders, a
// minisign key made with the real tool, and a local HTTPS server with its own CA.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zv::update::test {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Runs a program (searched in PATH) and returns its exit status; output goes to
// `output` when given.
int run(const std::vector<std::string>& argv, std::string* output = nullptr);

std::string read_text(const fs::path& path);
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes);
void write_text(const fs::path& path, const std::string& text);
std::string base64(const std::string& text);

// A minisign key pair made by `minisign -G -W` in its own folder.
class MinisignKey {
  public:
    MinisignKey();
    // Base64 of the public-key file, as the "pubkey" setting holds it.
    std::string pubkey_text() const;
    // Signs `file` with the tool; returns Base64 of the signature file.
    // `legacy` makes an "Ed" signature, otherwise the tool's default prehashed "ED".
    std::string sign(const fs::path& file, const std::string& trusted_comment,
                     bool legacy = false) const;
    const fs::path& dir() const { return dir_.path(); }

  private:
    TempDir dir_;
};

// The shared local HTTPS server (started on first use, stopped at exit).
struct FeedServer {
    fs::path root;     // served folder
    fs::path ca_file;  // the test CA that signed the server's certificate
    fs::path log;      // one line per request
    int port = 0;
    std::string url(const std::string& path) const;  // "https://127.0.0.1:<port>/<path>"
    // A fresh folder under root, named for the running test, and its URL prefix.
    std::string fresh_folder(fs::path* folder) const;
    // Log lines whose path starts with `prefix`.
    std::vector<std::string> requests(const std::string& prefix) const;
};
const FeedServer& feed_server();

// A URL on 127.0.0.1 where nothing listens.
std::string unreachable_url();

// A package of `size` bytes that starts with the Debian archive magic.
std::vector<std::uint8_t> deb_package(std::size_t size = 64, std::uint8_t fill = 'x');

// Writes a release document serving `package` under key `platform_key`, signed
// with `key`; returns the document.
nlohmann::ordered_json publish_release(const FeedServer& server, const fs::path& folder,
                                       const std::string& url_prefix, const MinisignKey& key,
                                       const std::string& version,
                                       const std::vector<std::uint8_t>& package,
                                       const std::string& platform_key = "linux-x86_64-deb");

}  // namespace zv::update::test
