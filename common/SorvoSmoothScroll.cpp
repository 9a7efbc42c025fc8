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
