/*
 * Checks path handling at two levels: the path_ops functions on plain strings, and the path
 * commands that wrap them in JSON arguments and answers. The function tests are tables of input
 * and wanted text, and touch no files. The fixture then sends commands to a family built on a test
 * shell, whose folder settings each folder test fills in before asking. The command tests add what
 * the functions do not cover: argument checks, the wording of refusals, known folders, and the
 * conversion between system paths and UTF-8 text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "direct_call.hpp"
#include "families/path_ops.hpp"
#include "support/text.hpp"
#include "support/utf8_path.hpp"
#include "utf8_names.hpp"

namespace zv::families {
namespace {

using ::testing::HasSubstr;
using Folder = platform::Shell::KnownFolder;

// Shared by the function tables and the folder tables further down, where `in` is a folder name or
// a path below one.
struct Case {
    std::string in;
    std::string want;
};

TEST(PathOps, Normalize) {
    // The work is on text alone. In \"/a/b/../c/./d\" the `..` removes `b` and the `.` vanishes,
    // leaving /a/c/d. At the root a `..` has nothing to remove and is dropped, but a relative path
    // keeps it: in \"a/../..\" the first cancels `a` and the second stays. A trailing slash
    // survives, so \"a/b/../../\" gives \"./\", while a final `.` leaves none. Names such as `...`
    // and `..a` are ordinary parts.
    const Case cases[] = {
        {"", "."},
        {".", "."},
        {"./", "./"},
        {"/", "/"},
        {"//", "/"},
        {"///a//b/", "/a/b/"},
        {"/a/b/../c/./d", "/a/c/d"},
        {"/../a", "/a"},
        {"/..", "/"},
        {"a/../..", ".."},
        {"../../a", "../../a"},
        {"a/b/../../", "./"},
        {"a/b/../../..", ".."},
        {"a/./b/.", "a/b"},
        {"a/.../b", "a/.../b"},
        {"..a/b..", "..a/b.."},
        {"\xC3\xBC/./\xC3\xB1//x", "\xC3\xBC/\xC3\xB1/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_ops::normalize(c.in), c.want) << c.in;
}

TEST(PathOps, BasenameWithAndWithoutSuffix) {
    struct WithExt {
        std::string in, ext, want;
    };
    // Trailing slashes are ignored before the last part is taken. The suffix is compared as plain
    // text and not as an extension, so \"txt\" cut from \"a.txt\" leaves the dot, and a suffix
    // that does not match changes nothing.
    const WithExt cases[] = {
        {"", "", ""},
        {"/", "", "/"},
        {"///", "", "/"},
        {"/a/b", "", "b"},
        {"/a/b//", "", "b"},
        {"a", "", "a"},
        {"dir/r\xC3\xA9sum\xC3\xA9.pdf", "", "r\xC3\xA9sum\xC3\xA9.pdf"},
        {"a.txt", ".txt", "a"},
        {".txt", ".txt", ".txt"},  // the whole name is never taken away
        {"a.txt", "txt", "a."},
        {"a.txt", ".md", "a.txt"},
        {"/x/a.txt/", ".txt", "a"},
        {"/", "/", "/"},
        {"r\xC3\xA9sum\xC3\xA9", "\xC3\xA9", "r\xC3\xA9sum"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_ops::basename(c.in, c.ext), c.want) << c.in << " " << c.ext;
}

TEST(PathOps, Dirname) {
    // Slashes at the end go first, then the last part, then the slashes before it: \"a/b/c///\"
    // becomes \"a/b/c\" and then \"a/b\". With no parent named the answer is \".\", and the root
    // is its own parent.
    const Case cases[] = {
        {"", "."},    {"/", "/"},     {"//", "/"},         {"a", "."},      {"a/", "."},
        {"/a", "/"},  {"/a/b", "/a"}, {"/a/b/", "/a"},     {"/a//b", "/a"}, {"a/b", "a"},
        {"//a", "/"}, {"..", "."},    {"a/b/c///", "a/b"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_ops::dirname(c.in), c.want) << c.in;
}

TEST(PathOps, ExtnameAndItsAbsence) {
    // The extension is what follows the last dot of the last part, without the dot and with its
    // case kept. A trailing slash does not matter, so \"a.b/\" gives \"b\".
    const Case with[] = {
        {"a.txt", "txt"}, {"/x/archive.tar.gz", "gz"}, {"a.b/", "b"}, {"photo.JPEG", "JPEG"},
        {"..a", "a"},
    };
    for (const auto& c : with) EXPECT_EQ(path_ops::extname(c.in), c.want) << c.in;
    // A dot in a parent folder does not count, nor does one that starts the name or ends it.
    // \"..a\" above does have an extension, as its last dot has another character before it.
    for (const char* none : {"", "/", "/x.d/file", ".profile", "a.", "..", "...", "noext"})
        EXPECT_EQ(path_ops::extname(none), std::nullopt) << none;
}

TEST(PathOps, IsAbsolute) {
    EXPECT_TRUE(path_ops::is_absolute("/"));
    EXPECT_TRUE(path_ops::is_absolute("//x"));
    EXPECT_FALSE(path_ops::is_absolute(""));
    EXPECT_FALSE(path_ops::is_absolute("./a"));
    // A tilde is an ordinary character here and is not expanded to a home folder.
    EXPECT_FALSE(path_ops::is_absolute("~/a"));
}

TEST(PathOps, JoinAndResolve) {
    struct Parts {
        std::vector<std::string> parts;
        std::string want;
    };
    // Empty parts are skipped, the rest are joined with slashes and the result is normalized:
    // \"/a\", \"b/\", \"../c\" loses `b` to the `..` and gives /a/c. A trailing slash on the last
    // part is kept, but an empty last part does not add one.
    const Parts joins[] = {
        {{}, "."},
        {{"", ""}, "."},
        {{"a", "b"}, "a/b"},
        {{"/a", "b/", "../c"}, "/a/c"},
        {{"a", "/b"}, "a/b"},  // a later absolute part does not start over
        {{"/", "a"}, "/a"},
        {{"a", ""}, "a"},
        {{"a/", "b/"}, "a/b/"},
        {{"..", "..", "x"}, "../../x"},
    };
    for (const auto& c : joins) EXPECT_EQ(path_ops::join(c.parts), c.want) << c.want;

    // Relative parts are applied to the given folder, and the result has no trailing slash except
    // at the root. From /home/u, \"../../..\" reaches the root after two steps and the third has
    // no effect.
    const Parts resolves[] = {
        {{}, "/home/u"},
        {{"a"}, "/home/u/a"},
        {{"/x", "y"}, "/x/y"},
        {{"/x", "/y", "z"}, "/y/z"},  // the last absolute part starts over
        {{"a", "", "b/"}, "/home/u/a/b"},
        {{"../../.."}, "/"},
        {{"/"}, "/"},
        {{"", "/a/./b/"}, "/a/b"},
    };
    // The current folder is an argument of the function, so these answers do not depend on where
    // the tests are started.
    for (const auto& c : resolves)
        EXPECT_EQ(path_ops::resolve(c.parts, "/home/u"), c.want) << c.want;
}

TEST(PathOps, Bounds) {
    // The limits are inclusive: exactly kMaxPathBytes passes and one byte more does not. The same
    // holds for kMaxParts below.
    EXPECT_EQ(path_ops::path_problem(std::string(path_ops::kMaxPathBytes, 'a')), std::nullopt);
    EXPECT_EQ(path_ops::path_problem(std::string(path_ops::kMaxPathBytes + 1, 'a')),
              "longer than 65536 bytes");
    EXPECT_EQ(path_ops::path_problem(std::string("a\0b", 3)), "contains a NUL character");

    std::vector<std::string> parts(path_ops::kMaxParts, "a");
    EXPECT_EQ(path_ops::parts_problem(parts), std::nullopt);
    parts.push_back("a");
    EXPECT_EQ(path_ops::parts_problem(parts), "more than 256 parts");
    // Two parts of 32769 bytes are each within the limit, but their sum of 65538 is over it, so
    // the total is checked too.
    const std::vector<std::string> big(2, std::string(path_ops::kMaxPathBytes / 2 + 1, 'a'));
    EXPECT_EQ(path_ops::parts_problem(big), "longer than 65536 bytes together");
    // The message gives the position of the bad part, counted from 0.
    const std::vector<std::string> nul{"a", std::string("\0", 1)};
    EXPECT_EQ(path_ops::parts_problem(nul), "paths[1]: contains a NUL character");
}

class PathFamily : public ::testing::Test {
  protected:
    // Returns the answer as raw JSON text, so a wanted string has to include its quotes. After a
    // refusal it records the failure and returns an empty text.
    std::string ok(const std::string& command, const nlohmann::json& args) {
        auto a = call.call(family, command, args);
        EXPECT_TRUE(a) << command << " " << args.dump() << ": " << (a ? "" : a.error().message);
        return a ? a->text : "";
    }
    // Returns the message of a refusal, or records a failure and returns an empty text if the
    // command answered.
    std::string refused(const std::string& command, const nlohmann::json& args) {
        auto a = call.call(family, command, args);
        EXPECT_FALSE(a) << command << " " << args.dump() << " answered " << (a ? a->text : "");
        return a ? "" : a.error().message;
    }

    testing::DirectCall call;
    // Has to follow `call`, whose context it is built from, because members are initialised in
    // declaration order.
    bridge::Family family = path_family(call.context());
};

TEST_F(PathFamily, AnswersThePureOperations) {
    struct Row {
        std::string command;
        nlohmann::json args;
        std::string want;  // JSON text
    };
    // A null `ext` is treated as if it had been left out, so the full name comes back.
    const Row rows[] = {
        {"basename", {{"path", "/a/b.txt"}}, R"("b.txt")"},
        {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, R"("b")"},
        {"basename", {{"path", "/a/b.txt"}, {"ext", nullptr}}, R"("b.txt")"},
        {"dirname", {{"path", "/a/b.txt"}}, R"("/a")"},
        {"extname", {{"path", "/a/b.txt"}}, R"("txt")"},
        {"is_absolute", {{"path", "/a"}}, "true"},
        {"is_absolute", {{"path", "a"}}, "false"},
        {"join", {{"paths", {"a", "b", "../c"}}}, R"("a/c")"},
        {"normalize", {{"path", "/a//./b/.."}}, R"("/a")"},
        {"normalize", {{"path", "\xE6\x96\x87/./x"}}, "\"\xE6\x96\x87/x\""},
        {"resolve", {{"paths", {"/srv", "x"}}}, R"("/srv/x")"},
    };
    for (const auto& r : rows) EXPECT_EQ(ok(r.command, r.args), r.want) << r.command;

    // The command takes no base folder, so relative parts are resolved against the process's
    // current folder; an empty list gives that folder itself.
    const auto here = std::filesystem::current_path().string();
    EXPECT_EQ(ok("resolve", {{"paths", {"x"}}}), nlohmann::json(here + "/x").dump());
    EXPECT_EQ(ok("resolve", {{"paths", nlohmann::json::array()}}), nlohmann::json(here).dump());
}

TEST_F(PathFamily, RefusesBadArguments) {
    struct Row {
        std::string command;
        nlohmann::json args;
        std::string error;  // a part of the message
    };
    // One byte over the limit. It is refused both as a single path and as an element of a list,
    // where the message also names the position.
    const std::string huge(path_ops::kMaxPathBytes + 1, 'a');
    const nlohmann::json many = std::vector<std::string>(path_ops::kMaxParts + 1, "a");
    const Row rows[] = {
        {"basename", nlohmann::json::object(), "command basename missing required key path"},
        {"dirname", {{"path", 7}}, "invalid args `path` for command `dirname`: expected a string"},
        {"normalize", {{"path", huge}}, "`path` for command `normalize`: longer than 65536 bytes"},
        {"is_absolute", {{"path", std::string("/a\0b", 4)}}, "contains a NUL character"},
        {"basename", {{"path", "a"}, {"ext", 1}}, "invalid args `ext`"},
        {"extname", {{"path", "/a/.profile"}}, "the path has no extension"},
        {"join", {{"paths", "a/b"}}, "`paths` for command `join`: expected a list of strings"},
        {"join", {{"paths", {"a", 1}}}, "expected a list of strings"},
        {"join", {{"paths", many}}, "more than 256 parts"},
        {"resolve", {{"paths", {huge}}}, "paths[0]: longer than 65536 bytes"},
        {"resolve", nlohmann::json::object(), "missing required key paths"},
    };
    for (const auto& r : rows)
        EXPECT_THAT(refused(r.command, r.args), HasSubstr(r.error)) << r.command << " " << r.error;
    // A call that carries raw bytes in place of JSON arguments is refused too; the wording is left
    // open.
    auto raw = call.call(family, "dirname", bridge::Payload{{}, std::vector<std::uint8_t>{1, 2}});
    EXPECT_FALSE(raw);
}

TEST_F(PathFamily, ResolvesKnownFoldersAndTheApplicationsOwn) {
#ifdef _WIN32
    GTEST_SKIP() << "the expected answers are the XDG folders of Linux, joined with /";
#endif
    // The map below has no configuration entry, so `config` and `appConfig` are answered from this
    // root.
    call.shell.config_root = "/home/u/.config";
    call.shell.local_data_root = "/home/u/.local/share";
    call.shell.folders = {
        {Folder::Home, "/home/u"},
        {Folder::Data, "/home/u/.local/share"},
        {Folder::Cache, "/home/u/.cache"},
        {Folder::Runtime, "/run/user/1000"},
        {Folder::Temp, "/tmp"},
        {Folder::Download, "/home/u/Downloads"},
        {Folder::Document, "/home/u/Docs"},
        {Folder::Picture, "/home/u/Pictures"},
        {Folder::Desktop, "/home/u/Desktop"},
    };
    // The names starting with `app` add the application identifier to a base folder: the cache
    // /home/u/.cache gives /home/u/.cache/com.zorvane.desktop. `appLog` goes one level further, to
    // a logs folder below the application's local data.
    const Case rows[] = {
        {"home", "/home/u"},
        {"config", "/home/u/.config"},
        {"data", "/home/u/.local/share"},
        {"localData", "/home/u/.local/share"},
        {"cache", "/home/u/.cache"},
        {"download", "/home/u/Downloads"},
        {"document", "/home/u/Docs"},
        {"picture", "/home/u/Pictures"},
        {"desktop", "/home/u/Desktop"},
        {"runtime", "/run/user/1000"},
        {"temp", "/tmp"},
        {"appConfig", "/home/u/.config/com.zorvane.desktop"},
        {"appData", "/home/u/.local/share/com.zorvane.desktop"},
        {"appLocalData", "/home/u/.local/share/com.zorvane.desktop"},
        {"appCache", "/home/u/.cache/com.zorvane.desktop"},
        {"appLog", "/home/u/.local/share/com.zorvane.desktop/logs"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ok("resolve_directory", {{"directory", r.in}}), nlohmann::json(r.want).dump())
            << r.in;

    // The application's own folders agree with where the shell keeps its files.
    EXPECT_EQ(ok("resolve_directory", {{"directory", "appConfig"}}),
              nlohmann::json(call.shell.config_dir("com.zorvane.desktop")->string()).dump());

    // The optional path is put below the folder and normalized. A trailing slash is kept, and an
    // empty path gives the folder itself. Names that merely begin or end with two dots are not
    // `..` parts and pass.
    const Case below[] = {
        {"notes.txt", "/home/u/.cache/com.zorvane.desktop/notes.txt"},
        {"a/./b//c/", "/home/u/.cache/com.zorvane.desktop/a/b/c/"},
        {"", "/home/u/.cache/com.zorvane.desktop"},
        {"..x/y..", "/home/u/.cache/com.zorvane.desktop/..x/y.."},
    };
    for (const auto& r : below)
        EXPECT_EQ(ok("resolve_directory", {{"directory", "appCache"}, {"path", r.in}}),
                  nlohmann::json(r.want).dump())
            << r.in;
}

TEST_F(PathFamily, FoldersNamedBeyondAsciiComeBackAsTheSameText) {
    const auto base = std::filesystem::temp_directory_path();
    for (const auto& name : test_names::kUtf8Names) {
        SCOPED_TRACE(name.utf8);
        // A user called <name>: their home and their configuration below it.
        const auto home = base / test_names::native_form(name);
        call.shell.folders = {{Folder::Home, home}};
        call.shell.config_root = home / "AppData" / "Roaming";
        const std::string text = support::utf8_from_path(home);
        // Makes sure the converted home really holds the name's UTF-8 bytes; otherwise the
        // comparisons below would prove little.
        ASSERT_NE(text.find(name.utf8), std::string::npos);
        EXPECT_EQ(ok("resolve_directory", {{"directory", "home"}, {"path", name.utf8}}),
                  nlohmann::json(text + "/" + std::string(name.utf8)).dump());
        const auto config = ok("resolve_directory", {{"directory", "appConfig"}});
        // Compared as paths and not as text, so the kind of separator between the parts makes no
        // difference.
        EXPECT_EQ(support::path_from_utf8(nlohmann::json::parse(config).get<std::string>()),
                  *call.shell.config_dir("com.zorvane.desktop"));
    }
}

TEST_F(PathFamily, RefusesUnknownFoldersAndPathsThatLeaveThem) {
    // Home is the single folder set, and there is no configuration root, which is what makes the
    // last two rows fail.
    call.shell.folders = {{Folder::Home, "/home/u"}};
    struct Row {
        nlohmann::json args;
        std::string error;
    };
    // Folder names are case-sensitive. `..` is refused wherever it stands, even in \"a/..\", which
    // would normalize to the folder itself, so the check has to look at the parts before
    // normalizing.
    const Row rows[] = {
        {{{"directory", "Home"}},
         "`directory` for command `resolve_directory`: not a known folder"},
        {{{"directory", 3}}, "expected a string"},
        {nlohmann::json::object(), "missing required key directory"},
        {{{"directory", "home"}, {"path", "/etc"}},
         "`path` for command `resolve_directory`: must be relative"},
        {{{"directory", "home"}, {"path", ".."}}, "must not contain `..` parts"},
        {{{"directory", "home"}, {"path", "a/../../b"}}, "must not contain `..` parts"},
        {{{"directory", "home"}, {"path", "a/.."}}, "must not contain `..` parts"},
        {{{"directory", "home"}, {"path", std::string("a\0", 2)}}, "contains a NUL character"},
        {{{"directory", "home"}, {"path", false}}, "expected a string"},
        // What the desktop does not say is an error, not a guess.
        {{{"directory", "download"}}, "folder cannot be determined"},
        {{{"directory", "appConfig"}}, "configuration folder cannot be determined"},
    };
    for (const auto& r : rows)
        EXPECT_THAT(refused("resolve_directory", r.args), HasSubstr(r.error)) << r.args.dump();
}

TEST_F(PathFamily, AFolderNameThatIsNotTextIsAnErrorNotABrokenAnswer) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows paths are UTF-16: no folder name there is bytes that are not text";
#endif
    // The bytes 0xFF and 0xFE never occur in UTF-8. By default nlohmann's dump throws on such
    // text, so the path must be checked before an answer is built from it.
    call.shell.folders = {{Folder::Home, "/home/\xff\xfe"}};
    EXPECT_EQ(refused("resolve_directory", {{"directory", "home"}}),
              "the path is not valid UTF-8 text");
}

}  // namespace
}  // namespace zv::families
