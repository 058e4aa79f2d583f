/*
 * Pins down the JSON format of the saved window states from both sides: what the parser takes,
 * what it refuses, and which bytes the serializer writes. Most texts are built by splicing members
 * into a small document, so that a case spells out only the part it is about. Parsing is all or
 * nothing: the result is a full map from label to state or an error with a message, not the
 * entries that happened to be readable. The round-trip tests feed one function's result to the
 * other, and a fixture on disk fixes the exact layout.
 */
#include "state/window_state_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using zv::state::parse_window_state_file;
using zv::state::SavedWindowState;
using zv::state::serialize_window_state_file;
using zv::state::WindowStateMap;

// Binary mode keeps line ends as they are on disk, which the byte-for-byte comparison needs. The
// stream is not checked: a fixture that cannot be opened comes back as an empty string, which the
// parser refuses, so the test stops at its first assertion.
std::string read_fixture(const char* name) {
    std::ifstream in(std::string(ZV_SOURCE_DIR) + "/tests/state/fixtures/" + name,
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One entry with the given member text spliced in place of the ten fields.
std::string entry_with(const std::string& members) { return R"({"main": {)" + members + "}}"; }

// No comma at either end; whoever splices this between other members supplies them. The position
// is 120, 80 and the previous one 110, 70, so a parser that mixed up the two pairs would be
// noticed.
const std::string kAllFields =
    R"("width": 800, "height": 600, "x": 120, "y": 80, "prev_x": 110, "prev_y": 70,)"
    R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false)";

TEST(WindowStateFile, ReadsTheFileItWrites) {
    const auto text = read_fixture("two-windows.json");
    auto parsed = parse_window_state_file(text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ(parsed->at("main"),
              (SavedWindowState{800, 600, 120, 80, 120, 80, false, true, true, false}));
    // Here the two position pairs differ (0, 0 against -40, 310), while in "main" they are equal,
    // so this entry is the one that would show them swapped.
    EXPECT_EQ(parsed->at("signin-0"),
              (SavedWindowState{520, 680, 0, 0, -40, 310, true, true, false, false}));
    auto written = serialize_window_state_file(*parsed);
    ASSERT_TRUE(written);
    // Equal bytes, not merely equal values: member order, entry order and spacing are part of what
    // is checked.
    EXPECT_EQ(*written, text);
}

TEST(WindowStateFile, AcceptsFullRangesUnknownMembersAndAnyLayout) {
    struct Case {
        const char* name;
        std::string text;
        SavedWindowState expected;
    };
    // The compact case uses six different numbers, so a member stored by its place instead of its
    // name would show. The limits are 2^32 - 1 for the width and -2^31 and 2^31 - 1 for the
    // position, and -0 still counts as the whole number 0. The skipped "monitor" object holds an
    // "x" of its own, which must neither replace the entry's 120 nor count as a second one.
    const Case cases[] = {
        {"compact, members in another order",
         R"({"main":{"fullscreen":true,"decorated":false,"visible":false,"maximized":true,)"
         R"("prev_y":-7,"prev_x":-6,"y":5,"x":4,"height":3,"width":2}})",
         {2, 3, 4, 5, -6, -7, true, false, false, true}},
        {"limits of each type",
         entry_with(R"("width": 4294967295, "height": 0, "x": -2147483648, "y": 2147483647,)"
                    R"( "prev_x": -0, "prev_y": 0, "maximized": false, "visible": true,)"
                    R"( "decorated": true, "fullscreen": false)"),
         {4294967295u, 0, -2147483648, 2147483647, 0, 0, false, true, true, false}},
        {"unknown members of every kind are skipped",
         entry_with(R"("zoom": 1.5, "monitor": {"name": "DP-1", "x": [1, {"y": null}]}, )" +
                    kAllFields + R"(, "tabs": ["a", "b"], "pinned": null, "note": "x")"),
         {800, 600, 120, 80, 110, 70, false, true, true, false}},
        {"an unknown member may repeat",
         entry_with(R"("extra": 1, "extra": 2, )" + kAllFields),
         {800, 600, 120, 80, 110, 70, false, true, true, false}},
        {"whitespace around everything",
         " \n\t" + entry_with(kAllFields) + "\r\n ",
         {800, 600, 120, 80, 110, 70, false, true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_window_state_file(c.text);
        ASSERT_TRUE(parsed) << parsed.error().message;
        ASSERT_EQ(parsed->size(), 1u);
        EXPECT_EQ(parsed->at("main"), c.expected);
    }
    // A document without entries is a valid, empty map, whereas the empty text, which holds no
    // document, is refused in the next test.
    auto empty = parse_window_state_file("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(WindowStateFile, RejectsTheWholeFileOnAnyFault) {
    // A second, valid entry rides along in every case: it must be dropped too.
    const std::string other =
        R"("other": {"width": 1, "height": 1, "x": 1, "y": 1, "prev_x": 1, "prev_y": 1,)"
        R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false})";
    // The valid entry stands before the fault in the text, so a parser that stopped there and
    // returned what it had so far would be caught.
    auto with_main = [&](const std::string& members) {
        return "{" + other + R"(, "main": {)" + members + "}}";
    };
    // Starts without a comma, so the numbers a case puts before it must end with one.
    const std::string tail =
        R"("maximized": false, "visible": true, "decorated": true, "fullscreen": false)";
    struct Case {
        const char* name;
        std::string text;
    };
    // Three range cases sit one past a limit: 4294967296 is 2^32, 2147483648 is 2^31 and
    // -2147483649 is -2^31 - 1. Both 800.0 and 8e2 equal 800 but are refused for the way they are
    // written. The truncated case drops the last 20 characters, exactly the fullscreen member and
    // the closing brace, so it ends after the comma that follows "decorated".
    const Case cases[] = {
        {"entry lacks prev_x",
         with_main(R"("width": 800, "height": 600, "x": 120, "y": 80, "prev_y": 70, )" + tail)},
        {"entry lacks a flag", with_main(R"("width": 800, "height": 600, "x": 120, "y": 80,)"
                                         R"( "prev_x": 1, "prev_y": 70, "maximized": false,)"
                                         R"( "visible": true, "decorated": true)")},
        {"empty entry", with_main("")},
        {"field appears twice", with_main(R"("width": 800, )" + kAllFields)},
        {"field appears twice with the same value", with_main(kAllFields + R"(, "visible": true)")},
        {"label appears twice", "{" + other + ", " + other + "}"},
        {"width negative", with_main(R"("width": -1, "height": 600, "x": 0, "y": 0,)"
                                     R"( "prev_x": 0, "prev_y": 0, )" +
                                     tail)},
        {"height above 32 bits", with_main(R"("width": 1, "height": 4294967296, "x": 0, "y": 0,)"
                                           R"( "prev_x": 0, "prev_y": 0, )" +
                                           tail)},
        {"x above signed 32 bits", with_main(R"("width": 1, "height": 1, "x": 2147483648, "y": 0,)"
                                             R"( "prev_x": 0, "prev_y": 0, )" +
                                             tail)},
        {"prev_y below signed 32 bits",
         with_main(R"("width": 1, "height": 1, "x": 0, "y": 0, "prev_x": 0,)"
                   R"( "prev_y": -2147483649, )" +
                   tail)},
        {"number beyond 64 bits", with_main(R"("width": 1, "height": 1, "x": 0, "y": 0,)"
                                            R"( "prev_x": 0, "prev_y": 99999999999999999999, )" +
                                            tail)},
        {"fraction", with_main(R"("width": 800.5, "height": 600, "x": 0, "y": 0,)"
                               R"( "prev_x": 0, "prev_y": 0, )" +
                               tail)},
        {"whole number written with a fraction", with_main(R"("width": 800.0, "height": 600,)"
                                                           R"( "x": 0, "y": 0, "prev_x": 0,)"
                                                           R"( "prev_y": 0, )" +
                                                           tail)},
        {"exponent", with_main(R"("width": 8e2, "height": 600, "x": 0, "y": 0, "prev_x": 0,)"
                               R"( "prev_y": 0, )" +
                               tail)},
        {"number as text", with_main(R"("width": "800", "height": 600, "x": 0, "y": 0,)"
                                     R"( "prev_x": 0, "prev_y": 0, )" +
                                     tail)},
        {"flag as number", with_main(R"("width": 1, "height": 1, "x": 0, "y": 0, "prev_x": 0,)"
                                     R"( "prev_y": 0, "maximized": 0, "visible": true,)"
                                     R"( "decorated": true, "fullscreen": false)")},
        {"null field", with_main(R"("width": null, "height": 1, "x": 0, "y": 0, "prev_x": 0,)"
                                 R"( "prev_y": 0, )" +
                                 tail)},
        {"object as a field", with_main(R"("width": {}, "height": 1, "x": 0, "y": 0,)"
                                        R"( "prev_x": 0, "prev_y": 0, )" +
                                        tail)},
        {"array as a field", with_main(R"("width": [1], "height": 1, "x": 0, "y": 0,)"
                                       R"( "prev_x": 0, "prev_y": 0, )" +
                                       tail)},
        {"entry is not an object", "{" + other + R"(, "main": [800, 600]})"},
        {"entry is null", "{" + other + R"(, "main": null})"},
        {"document is an array", "[{" + other + "}]"},
        {"document is a number", "42"},
        {"empty text", ""},
        {"truncated", "{" + other.substr(0, other.size() - 20)},
        {"trailing comma", "{" + other + ",}"},
        {"text after the document", "{" + other + "} {}"},
        {"comment", "{" + other + "} // saved"},
        {"leading zero", with_main(R"("width": 0800, "height": 600, "x": 0, "y": 0,)"
                                   R"( "prev_x": 0, "prev_y": 0, )" +
                                   tail)},
        {"label not UTF-8", "{" + other + ", \"m\xff\": {" + kAllFields + "}}"},
        {"single quotes", "{'main': {}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_window_state_file(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_FALSE(parsed.error().message.empty());
    }
}

TEST(WindowStateFile, LabelsNeedingEscapesSurviveARoundTrip) {
    WindowStateMap states;
    const SavedWindowState s{10, 20, -30, 40, 50, -60, true, false, true, true};
    // Covers the characters JSON must escape, among them a control character without a short form,
    // and UTF-8 sequences of two and four bytes.
    for (std::string label : {std::string("quote\" back\\slash"), std::string("tab\tline\nend\x01"),
                              std::string("caf\xc3\xa9 \xf0\x9f\xaa\x9f"), std::string("")}) {
        states.emplace(label, s);
    }
    auto text = serialize_window_state_file(states);
    ASSERT_TRUE(text);
    // Looked up in the text itself, because a writer and a reader that shared the same wrong
    // escape would still agree in the round trip.
    EXPECT_NE(text->find(R"("quote\" back\\slash")"), std::string::npos);
    EXPECT_NE(text->find(R"("tab\tline\nend\u0001")"), std::string::npos);
    auto back = parse_window_state_file(*text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, states);
}

TEST(WindowStateFile, WritingRefusesALabelTheReaderWouldReject) {
    WindowStateMap states;
    states.emplace("main", SavedWindowState{});
    states.emplace("bad\xc0\xaf", SavedWindowState{});  // overlong encoding of '/'
    // One bad label fails the whole write, although "main" beside it is fine. Writing the entry
    // anyway would give a file that the parser refuses as a whole, losing "main" too.
    EXPECT_FALSE(serialize_window_state_file(states));

    auto empty = serialize_window_state_file({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "{}");
}

}  // namespace
