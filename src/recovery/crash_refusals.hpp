#pragma once
// Which navigations a window refuses after its web process crashed while they
// were under way. The engine ends the web process itself, reporting a crash,
// for a server redirect to a file: address, before any callback sees the
// redirect target: the navigation's load is cancelled, then the process ends.
// A page or a frame that does it again after the window reloaded would take
// the window down for good, so the window refuses, from then on:
// - the navigations whose load failed last before the crash (the culprits),
//   by address, and every address of a culprit's origin when that is not the
//   origin of the page the window means to show (a frame of another site can
//   vary its address each time; the page's own site is never refused whole);
// - when no culprit is known, every navigation that was under way, by address.
// The page the window means to show is never refused. Free of any engine: the
// window shell feeds the events in.
#include <set>
#include <string>
#include <string_view>

namespace zv::recovery {

class CrashRefusals {
  public:
    // A navigation (of the page or of a frame) to `address` is about to load.
    void navigation_started(std::string_view address);
    // A load began (any resource).
    void load_started();
    // A load asked for `asked` ended, having arrived at `loaded` (after redirects).
    void load_succeeded(std::string_view asked, std::string_view loaded);
    // A load asked for `asked` failed (a cancelled load included).
    void load_failed(std::string_view asked);

    // The web process crashed while the window meant to show `page`.
    void process_crashed(std::string_view page);
    // The web process ended otherwise (ran out of memory, was ended on purpose):
    // nothing is to blame; what was under way is forgotten.
    void process_ended();

    // Why a navigation to `address` is refused, while the window means to show
    // `page`; empty when it is not refused.
    std::string refusal(std::string_view address, std::string_view page) const;

  private:
    void forget_under_way();

    std::set<std::string, std::less<>> under_way_;    // navigations not yet loaded
    std::set<std::string, std::less<>> last_failed_;  // failed since the last other load event
    std::set<std::string, std::less<>> addresses_;    // refused by address
    std::set<std::string, std::less<>> origins_;      // refused by origin
};

}  // namespace zv::recovery
