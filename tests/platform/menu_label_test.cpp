#include "platform/menu_label.hpp"

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

TEST(MenuLabel, AccessLettersBecomeGtkMnemonics) {
    const struct {
        std::string_view label, gtk;
    } cases[] = {
        {"&View", "_View"},
        {"Cu&t", "Cu_t"},
        {"Select &All", "Select _All"},
        {"Undo", "Undo"},  // no letter
        {"", ""},
        {"Save && Close", "Save & Close"},          // an ampersand, no letter
        {"&Save && Close", "_Save & Close"},        // both
        {"&&&Edit", "&_Edit"},                      // an ampersand, then the letter
        {"Snake_case &name", "Snake__case _name"},  // GTK's own marker stays text
        {"__", "____"},                             //
        {"Trailing &", "Trailing "},                // marks nothing
        {"Find…", "Find…"},                         // UTF-8 passes through
        {"&Étape", "_Étape"},                       // the marker before a multi-byte letter
    };
    for (const auto& c : cases) EXPECT_EQ(gtk_mnemonic(c.label), c.gtk) << c.label;
}

TEST(MenuLabel, ANameGetsItsFirstLetterAndKeepsItsAmpersands) {
    EXPECT_EQ(label_with_first_letter("Zorvane"), "&Zorvane");
    EXPECT_EQ(label_with_first_letter("Acme & Co"), "&Acme && Co");
    EXPECT_EQ(label_with_first_letter("&"), "&&&");
    EXPECT_EQ(label_with_first_letter(""), "");
    // Shown as the name itself.
    EXPECT_EQ(gtk_mnemonic(label_with_first_letter("Acme & Co_1")), "_Acme & Co__1");
}

}  // namespace
}  // namespace zv::platform
