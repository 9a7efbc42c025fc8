#pragma once
// Turns smooth scrolling of list boxes off while one of the composer's large drop-down lists
// has the focus, and back on afterwards. The setting itself belongs to the desktop toolkit: the
// GUI code installs a TSmoothScrollSetting over it. Without one both calls do nothing
// (SmoothScrollOff then reports true: nothing scrolls smoothly). GUI thread only.

namespace vorn {

class TSmoothScrollSetting {
public:
    virtual ~TSmoothScrollSetting() = default;
    virtual bool IsOn() const = 0;
    virtual void SetOn(bool on) = 0;
};

// Installs the setting (not owned; nullptr removes it) and forgets the saved state.
void SetSmoothScrollSetting(TSmoothScrollSetting* setting);

// Saves the current state; when it is on, turns it off. True when it is off afterwards.
bool SmoothScrollOff();
// Turns the setting on again when the saved state says it was on.
void SmoothScrollRestore();

} // namespace vorn
