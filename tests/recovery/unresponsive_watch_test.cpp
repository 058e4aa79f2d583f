#include "recovery/unresponsive_watch.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zv::recovery {
namespace {

using Action = UnresponsiveWatch::Action;

struct Step {
    enum { Responsive, Dialog } what;
    bool on;
    Action expected;
};

TEST(UnresponsiveWatch, TimeInThePagesOwnDialogIsNotCounted) {
    using enum Action;
    const std::vector<std::vector<Step>> cases = {
        // A plain hang is counted, and an answer ends it.
        {{Step::Responsive, false, Arm}, {Step::Responsive, true, Disarm}},
        // A dialog first, then the process waits on it: nothing to count.
        {{Step::Dialog, true, None},
         {Step::Responsive, false, None},
         {Step::Responsive, true, None},
         {Step::Dialog, false, None}},
        // The process stopped answering, then the dialog showed: the count stops,
        // and starts from zero if the process still does not answer once it is closed.
        {{Step::Responsive, false, Arm},
         {Step::Dialog, true, Disarm},
         {Step::Dialog, false, Arm},
         {Step::Responsive, true, Disarm}},
        // The dialog is answered and the process answers again: nothing shows.
        {{Step::Dialog, true, None},
         {Step::Responsive, false, None},
         {Step::Dialog, false, Arm},
         {Step::Responsive, true, Disarm}},
        // Repeated news changes nothing.
        {{Step::Responsive, true, None},
         {Step::Dialog, false, None},
         {Step::Responsive, false, Arm},
         {Step::Responsive, false, None}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        UnresponsiveWatch watch;
        for (std::size_t s = 0; s < cases[c].size(); ++s) {
            const Step& step = cases[c][s];
            const Action got = step.what == Step::Responsive ? watch.responsive_changed(step.on)
                                                             : watch.dialog_changed(step.on);
            EXPECT_EQ(got, step.expected) << "case " << c << " step " << s;
        }
    }
}

}  // namespace
}  // namespace zv::recovery
