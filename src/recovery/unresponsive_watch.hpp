#pragma once
// When a page that stopped answering counts as hung. The web process waits
// for the user while the page shows one of its own dialogs (an alert, a
// confirm, the "leave this page?" question): that time is no hang and is not
// counted; the grace starts again from zero once the dialog is answered.
namespace zv::recovery {

class UnresponsiveWatch {
  public:
    enum class Action {
        None,
        Arm,     // start the grace before asking the user, from zero
        Disarm,  // stop the grace and take back the question if it is shown
    };
    Action responsive_changed(bool responsive);
    Action dialog_changed(bool up);
    bool counting() const { return !responsive_ && !dialog_; }

  private:
    Action after(bool was_counting) const;
    bool responsive_ = true;
    bool dialog_ = false;
};

}  // namespace zv::recovery
