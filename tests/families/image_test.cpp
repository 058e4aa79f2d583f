/*
 * Drives the image commands by name with JSON arguments, as a page would, and checks their answers
 * and error texts. The fixture joins a call helper holding a test shell, the family built from
 * that helper's context, and a scratch folder. `new`, `from_bytes` and `from_path` answer with a
 * resource id, which `size` and `rgba` take to read the image back, so a test usually makes an
 * image and hands its id to expect_image. Refusals are tables that pair arguments with a fragment
 * of the message. The last test bypasses the commands and checks the shell's size rule directly.
 */
#include "families/image.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "direct_call.hpp"
#include "os_test_support.hpp"
#include "support/utf8_path.hpp"
#include "utf8_names.hpp"

namespace zv::families {
namespace {

using platform::RgbaImage;
using platform::Shell;
using ::testing::HasSubstr;

// Not a complete PNG. It decodes because the fixture registers exactly these bytes in the test
// shell, so changing them here keeps both sides in step.
const std::vector<std::uint8_t> kEncoded{0x89, 'P', 'N', 'G', 1, 2, 3};
// One pixel wide and two high, so 1 * 2 * 4 = 8 values. The unequal sides would expose a swapped
// width and height.
const RgbaImage kDecoded{1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};

class ImageFamily : public ::testing::Test {
  protected:
    ImageFamily() {
        // The family member is already built when this body runs, so the decoder entry has to be
        // found at call time.
        call.shell.decodable_images[kEncoded] = kDecoded;
        // The process id keeps test programs running at the same time out of one another's files.
        dir = std::filesystem::temp_directory_path() /
              ("zv-image-test-" + std::to_string(test_os::process_id()));
        std::filesystem::create_directories(dir);
    }
    ~ImageFamily() override { std::filesystem::remove_all(dir); }

    Result<bridge::Answer> run(const std::string& command, const nlohmann::json& args,
                               const std::string& view = "main") {
        return call.call(family, command, args, view);
    }
    // Returns the id of the new resource. A refusal is recorded without stopping the test and
    // gives 0, because the ASSERT macros cannot be used in a function that returns a value.
    std::uint32_t make(const std::string& command, const nlohmann::json& args) {
        auto a = run(command, args);
        EXPECT_TRUE(a) << command << ": " << (a ? "" : a.error().message);
        return a ? nlohmann::json::parse(a->text).get<std::uint32_t>() : 0;
    }
    // The reverse of make: success is the failure here, and it gives an empty text, so a caller
    // looking for a message fragment fails as well.
    std::string refused(const std::string& command, const nlohmann::json& args) {
        auto a = run(command, args);
        EXPECT_FALSE(a) << command << " answered " << (a ? a->text : "");
        return a ? "" : a.error().message;
    }
    // Binary mode stops Windows from altering newline bytes. The temporary stream closes at the
    // end of the statement, so the file is complete before a command reads it; an empty list still
    // creates an empty file.
    void write(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // A failed ASSERT leaves this helper, not the test that called it.
    void expect_image(std::uint32_t rid, const RgbaImage& want) {
        auto size = run("size", {{"rid", rid}});
        ASSERT_TRUE(size);
        // The comparison is on text, so key order counts; ordered_json keeps width ahead of height
        // where plain json would sort by key.
        EXPECT_EQ(size->text,
                  nlohmann::ordered_json({{"width", want.width}, {"height", want.height}}).dump());
        auto rgba = run("rgba", {{"rid", rid}});
        ASSERT_TRUE(rgba);
        EXPECT_EQ(rgba->kind, bridge::Answer::Kind::Bytes) << "raw bytes, not a JSON list";
        EXPECT_EQ(rgba->bytes, want.rgba);
    }

    testing::DirectCall call;
    // Must stay below `call`: members are initialised in declaration order, and this one needs its
    // context.
    bridge::Family family = image_family(call.context());
    std::filesystem::path dir;
};

TEST_F(ImageFamily, NewKeepsTheValuesAndReadsThemBack) {
    const std::vector<std::uint8_t> px{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0};
    const auto rid = make("new", {{"rgba", px}, {"width", 3u}, {"height", 1u}});
    expect_image(rid, {3, 1, px});
    // The same twelve values also fit 1 x 3, which shows that the shape comes from the arguments
    // and that equal pixels still get a resource of their own.
    const auto other = make("new", {{"rgba", px}, {"width", 1u}, {"height", 3u}});
    EXPECT_NE(rid, other);
    expect_image(other, {1, 3, px});
}

TEST_F(ImageFamily, NewRefusesWhatDoesNotMakeAnImage) {
    struct Row {
        nlohmann::json args;
        std::string error;
    };
    // The right length for a 1 x 1 image, so rows using it with other sizes are refused for the
    // size and not for the list.
    const nlohmann::json four = {1, 2, 3, 4};
    // 8192 x 8192 passes the side limit but needs 8192 * 8192 * 4 bytes = 256 MiB. The `u`
    // suffixes make the JSON numbers unsigned, while the plain -1 is stored as a signed one.
    const Row rows[] = {
        {{{"rgba", four}, {"width", 0u}, {"height", 1u}}, "the image is empty"},
        {{{"rgba", four}, {"width", 1u}, {"height", 8193u}}, "larger than 8192 pixels on a side"},
        // Within the side limit, over the memory one; refused before the list is looked at.
        {{{"rgba", four}, {"width", 8192u}, {"height", 8192u}}, "more than 128 MiB as RGBA"},
        {{{"rgba", four}, {"width", -1}, {"height", 1u}},
         "`width` for command `new`: expected an unsigned"},
        {{{"rgba", four}, {"width", 1u}}, "missing required key height"},
        {{{"rgba", {1, 2, 3}}, {"width", 1u}, {"height", 1u}},
         "`rgba` for command `new`: expected width * height * 4 = 4 values, got 3"},
        {{{"rgba", {1, 2, 3, 4, 5}}, {"width", 1u}, {"height", 1u}}, "4 values, got 5"},
        {{{"rgba", {1, 2, 3, 256}}, {"width", 1u}, {"height", 1u}},
         "expected numbers from 0 to 255"},
        {{{"rgba", {1, 2, 3, -1}}, {"width", 1u}, {"height", 1u}},
         "expected numbers from 0 to 255"},
        {{{"rgba", {1, 2, 3, 0.5}}, {"width", 1u}, {"height", 1u}},
         "expected numbers from 0 to 255"},
        {{{"rgba", {1, 2, 3, "4"}}, {"width", 1u}, {"height", 1u}},
         "expected numbers from 0 to 255"},
        {{{"rgba", "AQIDBA=="}, {"width", 1u}, {"height", 1u}}, "expected a list of bytes"},
    };
    for (const auto& r : rows)
        EXPECT_THAT(refused("new", r.args), HasSubstr(r.error)) << r.args.dump();
    EXPECT_EQ(call.bridge().resources().count("main"), 0u) << "nothing made on the way";
}

TEST_F(ImageFamily, FromBytesDecodesThroughTheShell) {
    const auto rid = make("from_bytes", {{"bytes", kEncoded}});
    expect_image(rid, kDecoded);

    struct Row {
        nlohmann::json args;
        std::string error;
    };
    // A null value counts as a missing key, whereas an object with numbered keys is present but is
    // not a list.
    const Row rows[] = {
        {{{"bytes", {1, 2, 3}}}, "not a PNG, JPEG or ICO image"},
        {{{"bytes", nlohmann::json::array()}}, "the image data is empty"},
        {{{"bytes", {1, 2, 300}}}, "expected numbers from 0 to 255"},
        {{{"bytes", nullptr}}, "missing required key bytes"},
        {{{"bytes", {{"0", 1}}}}, "expected a list of bytes"},
    };
    for (const auto& r : rows)
        EXPECT_THAT(refused("from_bytes", r.args), HasSubstr(r.error)) << r.args.dump();
}

TEST_F(ImageFamily, FromPathReadsOnlyRegularFiles) {
    write(dir / "icon.png", kEncoded);
    expect_image(make("from_path", {{"path", (dir / "icon.png").string()}}), kDecoded);
    if (test_os::can_make_symlinks(dir)) {
        std::filesystem::create_symlink(dir / "icon.png", dir / "link.png");
        expect_image(make("from_path", {{"path", (dir / "link.png").string()}}), kDecoded);
    }

    write(dir / "other.bin", {1, 2, 3});
    write(dir / "empty.png", {});
    // Has to outlive the loop below, which asks the command to read it.
    const test_os::SilentPipe fifo(dir, "fifo");
    struct Row {
        std::string path;
        std::string error;
    };
    // The NUL row gives its length of 8 explicitly, since a string built from the bare literal
    // would end at the NUL and become an ordinary path.
    const Row rows[] = {
        {(dir / "missing.png").string(), "cannot read the image file: cannot open the file"},
        {dir.string(), "cannot read the image file: not a regular file"},
        // A FIFO nobody writes to would block a plain read forever.
        {fifo.path().string(), "cannot read the image file: not a regular file"},
        {test_os::endless_device().string(), "cannot read the image file: not a regular file"},
        {(dir / "other.bin").string(), "not a PNG, JPEG or ICO image"},
        {(dir / "empty.png").string(), "the image data is empty"},
        {"", "`path` for command `from_path`: is empty"},
        {std::string("/tmp/a\0b", 8), "contains a NUL character"},
    };
    for (const auto& r : rows)
        EXPECT_THAT(refused("from_path", {{"path", r.path}}), HasSubstr(r.error)) << r.path;
    EXPECT_THAT(refused("from_path", {{"path", 5}}), HasSubstr("expected a string"));
}

TEST_F(ImageFamily, FromPathReadsFilesWhoseNamesGoBeyondAscii) {
    for (const auto& name : test_names::kUtf8Names) {
        SCOPED_TRACE(name.utf8);
        // The file is created under the system's own form of the name, then asked for in UTF-8;
        // both must lead to the same file. The name serves as folder and file, so both positions
        // are covered.
        const auto folder = dir / test_names::native_form(name);
        std::filesystem::create_directories(folder);
        write(folder / test_names::native_form(name), kEncoded);
        // The page names the file in UTF-8 text.
        const std::string path = support::utf8_from_path(dir) + "/" + std::string(name.utf8) + "/" +
                                 std::string(name.utf8);
        expect_image(make("from_path", {{"path", path}}), kDecoded);
    }
}

TEST_F(ImageFamily, ReadersFindOnlyThisViewsImages) {
    const auto rid = make("from_bytes", {{"bytes", kEncoded}});
    // A resource of another type in the same view: its id exists, yet the image commands must
    // answer as if it did not.
    struct Other : bridge::Resource {};
    const auto other_kind = call.bridge().resources().add("main", std::make_shared<Other>());
    ASSERT_TRUE(other_kind);
    for (const char* command : {"size", "rgba"}) {
        EXPECT_TRUE(run(command, {{"rid", rid}}, "main")) << command;
        // Another view gets the very message an unknown id gets, so the answer does not tell it
        // that the image exists.
        auto elsewhere = run(command, {{"rid", rid}}, "signin-0");
        ASSERT_FALSE(elsewhere) << command;
        EXPECT_EQ(elsewhere.error().message, "resource id " + std::to_string(rid) + " not found");
        EXPECT_EQ(refused(command, {{"rid", *other_kind}}),
                  "resource id " + std::to_string(*other_kind) + " not found");
        EXPECT_EQ(refused(command, {{"rid", 999999u}}), "resource id 999999 not found");
        EXPECT_THAT(refused(command, {{"rid", "1"}}), HasSubstr("expected an unsigned"));
    }
    ASSERT_TRUE(call.bridge().resources().close("main", rid));
    EXPECT_EQ(refused("size", {{"rid", rid}}), "resource id " + std::to_string(rid) + " not found");
}

TEST_F(ImageFamily, TheSizeLimitsAreTheStatedOnes) {
    struct Row {
        std::uint64_t w, h;
        bool fits;
    };
    // 8192 x 4096 x 4 is exactly 128 MiB and still fits; one more row of pixels does not. For 2^40
    // x 2^40 the product is 2^80, which wraps to 0 in 64 bits, so a check on the product alone
    // would let it through.
    const Row rows[] = {
        {1, 1, true},        {8192, 4096, true},
        {8192, 4097, false}, {4096, 8192, true},
        {8193, 1, false},    {1, 8193, false},
        {0, 5, false},       {5, 0, false},
        {8192, 8192, false}, {1ull << 40, 1ull << 40, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(!Shell::image_size_problem(r.w, r.h), r.fits) << r.w << "x" << r.h;
}

}  // namespace
}  // namespace zv::families
