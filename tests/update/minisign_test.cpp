// Packages signed by the real minisign tool, with keys made at test time.
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include "support/base64.hpp"
#include "test_env.hpp"
#include "update/messages.hpp"
#include "update/signature.hpp"

namespace zv::update {
namespace {

using test::MinisignKey;
using test::TempDir;

std::string s(std::string_view v) { return std::string(v); }

// Shares two key pairs across the suite, so keys are generated once, while the folder, counter and
// package bytes are new for each test because gtest builds a new fixture object per test.
class SignedPackage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        key_ = new MinisignKey();
        other_key_ = new MinisignKey();
    }
    static void TearDownTestSuite() {
        delete key_;
        delete other_key_;
    }

    // Writes `bytes` as a package file and signs it; returns the signature text.
    std::string sign(const std::vector<std::uint8_t>& bytes, const std::string& comment,
                     bool legacy = false, const MinisignKey* key = nullptr) {
        // The counter gives every call within a test its own file name, pkg0.deb, then pkg1.deb,
        // so signing twice does not overwrite an earlier package.
        const auto file = dir_.path() / ("pkg" + std::to_string(counter_++) + ".deb");
        test::write_bytes(file, bytes);
        // A null key means the suite's main key, the one whose public half release() puts in the
        // settings.
        return (key ? key : key_)->sign(file, comment, legacy);
    }

    // Builds the input for verify_signature. The public key is always that of key_, so a signature
    // made with other_key_ is checked against the wrong key.
    ReleaseInfo release(const std::string& signature, const std::string& version = "1.4.0",
                        bool require_signed_version = false) {
        ReleaseInfo r;
        r.version = version;
        r.signature = signature;
        r.settings.pubkey = key_->pubkey_text();
        r.settings.require_signed_version = require_signed_version;
        return r;
    }

    static inline MinisignKey* key_ = nullptr;
    static inline MinisignKey* other_key_ = nullptr;
    TempDir dir_;
    int counter_ = 0;
    const std::vector<std::uint8_t> package_ = test::deb_package(4096);
};

TEST_F(SignedPackage, ToolSignaturesVerify) {
    // A signed version that differs is refused even when none is required, as the 1.3.0 row shows.
    // A missing version fails only when `require` is set. A leading v does not count as a
    // difference: v1.4.0 matches 1.4.0.
    struct Case {
        bool legacy;
        std::string comment;
        std::string announced;
        bool require;
        std::string error;  // empty: verifies
    } cases[] = {
        {false, "timestamp:1\tfile:pkg.deb\tversion:1.4.0", "1.4.0", true, ""},
        {true, "timestamp:1\tfile:pkg.deb\tversion:1.4.0", "1.4.0", true, ""},
        {false, "timestamp:1\tfile:pkg.deb\tversion:v1.4.0", "1.4.0", false, ""},
        {false, "timestamp:1\tfile:pkg.deb\tversion:1.3.0", "1.4.0", false,
         "The update was signed for version 1.3.0 but the update endpoint announced version "
         "1.4.0. The endpoint response may have been tampered with to force installing a "
         "different release."},
        {true, "timestamp:1\tfile:pkg.deb", "1.4.0", false, ""},
        {false, "timestamp:1\tfile:pkg.deb", "1.4.0", true, s(msg::kUnsignedVersion)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment + (c.legacy ? " (Ed)" : " (ED)"));
        auto result = verify_signature(
            package_, release(sign(package_, c.comment, c.legacy), c.announced, c.require));
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error().message;
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, c.error);
        }
    }
}

// The signature file's lines, decoded from the feed's Base64 form.
std::vector<std::string> sig_lines(const std::string& signature) {
    // The signature must decode, because the result is used unchecked. The indexes used by the
    // tests are 0 for the untrusted comment, 1 for the package signature, 2 for the trusted
    // comment and 3 for the global signature.
    auto text = minisign::decode_file(signature, "signature");
    std::vector<std::string> lines;
    std::string line;
    for (char c : *text) {
        // A line is stored only when its newline arrives, so text after the last newline is
        // dropped.
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

// Reverses sig_lines: every line gets its newline back, so unchanged lines give the same text
// again.
std::string sig_from_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return test::base64(text);
}

// Flips one byte inside the Base64-encoded binary on line `line` at `offset`.
std::string flip_binary(const std::string& signature, std::size_t line, std::size_t offset) {
    auto lines = sig_lines(signature);
    auto bytes = minisign::base64_decode(lines[line]).value();
    // XOR with 0x01 changes exactly one bit, so the length and the Base64 form stay valid and only
    // the signature check can object.
    bytes.at(offset) ^= 0x01;
    lines[line] = base64::encode(bytes);
    return sig_from_lines(lines);
}

TEST_F(SignedPackage, OneFlippedByteFails) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "Ed" : "ED");
        const std::string signature = sign(package_, "timestamp:1\tversion:1.4.0", legacy);
        // Proves the untouched signature is accepted, so the failures below come from the changes
        // alone.
        ASSERT_TRUE(verify_signature(package_, release(signature)));

        auto tampered_package = package_;
        tampered_package[100] ^= 0x01;
        auto lines = sig_lines(signature);
        lines[2] = "trusted comment: timestamp:1\tversion:1.4.1";
        const std::string tampered_comment = sig_from_lines(lines);

        const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
            {tampered_package, signature},
            {package_, flip_binary(signature, 1, 10)},  // the package signature
            {package_, flip_binary(signature, 1, 73)},
            {package_, flip_binary(signature, 3, 0)},  // the global signature
            {package_, tampered_comment},
        };
        for (const auto& [bytes, sig] : cases) {
            // Announcing 1.4.1 makes the edited comment agree with the feed, so only the signature
            // can reject it. In the other rows the comment still says 1.4.0, and the expected
            // message shows that a broken signature is reported ahead of a version mismatch.
            auto result = verify_signature(bytes, release(sig, "1.4.1"));
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, msg::kVerificationFailed);
        }
    }
}

// The signature is valid in itself and its version matches. The key id stored in it differs from
// the public key's, which gives a more precise message than a failed verification.
TEST_F(SignedPackage, AnotherKeyIsNamedAsSuch) {
    auto result =
        verify_signature(package_, release(sign(package_, "version:1.4.0", false, other_key_)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, msg::kWrongKey);
}

TEST_F(SignedPackage, MalformedInputs) {
    const std::string good = sign(package_, "version:1.4.0");
    auto lines = sig_lines(good);
    // Replaces the second algorithm byte, turning ED into EX, and leaves the key id and signature
    // as they were.
    auto with_algorithm = [&](char second) {
        auto l = lines;
        auto bytes = minisign::base64_decode(l[1]).value();
        bytes[1] = static_cast<std::uint8_t>(second);
        l[1] = base64::encode(bytes);
        return sig_from_lines(l);
    };
    auto without = [&](std::size_t index) {
        auto l = lines;
        l.erase(l.begin() + static_cast<long>(index));
        return sig_from_lines(l);
    };
    auto replaced = [&](std::size_t index, std::string text) {
        auto l = lines;
        l[index] = std::move(text);
        return sig_from_lines(l);
    };
    // Errors come from successive layers: Base64 (33 is the code of '!', and "QUJ" is not a
    // multiple of four), then UTF-8, then line structure and prefixes, then decoded sizes. Cutting
    // four Base64 characters removes 3 bytes, leaving 71 of 74; "AAAA" gives 3 bytes where 64 are
    // needed.
    const std::pair<std::string, std::string> cases[] = {
        {"!!!!", "Invalid symbol 33, offset 0."},
        {"QUJD", s(msg::kInvalidEncoding)},  // "ABC": one line only
        {"QUJ", "Invalid input length."},
        {test::base64("\xff\xfe\n"),
         "failed to decode base64 signature as UTF-8: the signature must be the contents of the "
         "`.sig` file that the packaging tool produced, given as a string"},
        {without(3), s(msg::kInvalidEncoding)},
        {replaced(0, "comment: x"), s(msg::kInvalidEncoding)},
        {replaced(2, "comment: version:1.4.0"), s(msg::kInvalidEncoding)},
        {replaced(1, lines[1].substr(4)), s(msg::kInvalidEncoding)},
        {replaced(3, "AAAA"), s(msg::kInvalidEncoding)},
        {with_algorithm('X'), s(msg::kUnsupportedAlgorithm)},
    };
    for (const auto& [signature, message] : cases) {
        SCOPED_TRACE(signature);
        auto result = verify_signature(package_, release(signature));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, message);
    }

    // The signature is good here, so the error must come from the key: its second line decodes to
    // 3 bytes, too short for a public key.
    auto bad_key = release(good);
    bad_key.settings.pubkey = test::base64("untrusted comment: k\nAAAA\n");
    auto result = verify_signature(package_, bad_key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, msg::kInvalidEncoding);
}

// Parts are separated by tabs and must start with "version:", so "xversion:1.3.0" counts as
// unsigned and passes when no version is required. With two version parts the later one is
// ignored, whether it matches or not. Repeated leading v letters are ignored too: vv1.4.0 equals
// v1.4.0.
TEST(SignedVersion, FirstVersionPartDecides) {
    struct Case {
        const char* comment;
        const char* announced;
        bool require;
        bool ok;
    } cases[] = {
        {"timestamp:1\tfile:a\tversion:1.4.0", "1.4.0", false, true},
        {"version:1.4.0\tversion:1.3.0", "1.4.0", false, true},
        {"version:1.3.0\tversion:1.4.0", "1.4.0", false, false},
        {"version:vv1.4.0", "v1.4.0", true, true},
        {"version:nightly", "nightly", true, true},  // not semantic versions: exact text
        {"version:nightly", "1.4.0", false, false},
        {"xversion:1.3.0", "1.4.0", false, true},
        {"file:version:1.3.0", "1.4.0", true, false},
        {"", "1.4.0", false, true},
        {"", "1.4.0", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bool(check_signed_version(c.comment, c.announced, c.require)), c.ok)
            << c.comment << " / " << c.announced;
    }
}

}  // namespace
}  // namespace zv::update
