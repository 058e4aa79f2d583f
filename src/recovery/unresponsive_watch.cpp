/*
 * Turns two flags into timer commands: each setter notes whether the grace was counting, stores
 * its flag, and returns an action only if the counting started or stopped.
 */
#include "recovery/unresponsive_watch.hpp"

namespace zv::recovery {

UnresponsiveWatch::Action UnresponsiveWatch::after(bool was_counting) const {
    if (counting() == was_counting) return Action::None;
    return counting() ? Action::Arm : Action::Disarm;
}

UnresponsiveWatch::Action UnresponsiveWatch::responsive_changed(bool responsive) {
    const bool was = counting();
    responsive_ = responsive;
    return after(was);
}

UnresponsiveWatch::Action UnresponsiveWatch::dialog_changed(bool up) {
    const bool was = counting();
    dialog_ = up;
    return after(was);
}

}  // namespace zv::recovery
