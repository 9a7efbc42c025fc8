// Smooth scrolling of list boxes switched off while a large drop-down list has the focus.

#include "common/SorvoSmoothScroll.h"

namespace vorn {

namespace {
TSmoothScrollSetting* gSetting = nullptr;
bool gSavedOn = false;
} // namespace

void SetSmoothScrollSetting(TSmoothScrollSetting* setting) {
    gSetting = setting;
    gSavedOn = false;
}

bool SmoothScrollOff() {
    if (!gSetting) return true;
    gSavedOn = gSetting->IsOn();
    if (!gSavedOn) return true;
    gSetting->SetOn(false);
    return !gSetting->IsOn();
}

void SmoothScrollRestore() {
    if (gSetting && gSavedOn) gSetting->SetOn(true);
}

} // namespace vorn
