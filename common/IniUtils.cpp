// Saving and restoring a main window's placement in the state file, per screen size.

#include "common/IniUtils.h"

namespace vorn {

namespace {
// Keeps a window's normal bounds per screen size and its maximised state once for all sizes.
// Reading and writing build the same section and key names through GetDimensionKeys, so a stored
// placement is found again only on a screen of equal size. The Load and Save variants open the
// named file and hand over to the Read and Write ones, which work on an ini object the caller
// already has.
const char* const kMaximized = "Maximized";
const char* const kNormalSuffix = " Normal";
} // namespace

std::string ScreenSizeKey(int screenWidth, int screenHeight) {
    // Height comes first; swapping the two would orphan the placements already stored.
    return std::to_string(screenHeight) + "x" + std::to_string(screenWidth);
}

void GetDimensionKeys(int screenWidth, int screenHeight, TDimensions& keys) {
    std::string size = ScreenSizeKey(screenWidth, screenHeight);
    keys.Left = size + "Left";
    keys.Top = size + "Top";
    keys.Width = size + "Width";
    keys.Height = size + "Height";
}

bool ReadWindowPlacement(TPlacementForm& form, const TIniFile& ini, const std::string& windowName) {
    const std::string section = windowName + kNormalSuffix;
    TDimensions keys;
    GetDimensionKeys(form.ScreenWidth(), form.ScreenHeight(), keys);
    // Height doubles as the marker that a placement exists: 0, the default for a missing key,
    // means none.
    int height = ini.ReadInteger(section, keys.Height, 0);
    int left, top, width;
    bool found = height > 0;
    if (found) {
        // A missing single key falls back to the form's present value, so a partly stored
        // placement still applies.
        left = ini.ReadInteger(section, keys.Left, form.Left());
        top = ini.ReadInteger(section, keys.Top, form.Top());
        width = ini.ReadInteger(section, keys.Width, form.Width());
        if (width <= 0) width = form.Width();
    } else {
        width = form.Width();
        height = form.Height();
        // A form of 800 by 600 on a screen of 1920 by 1080 lands at left 560, top 240.
        left = (form.ScreenWidth() - width) / 2;
        top = (form.ScreenHeight() - height) / 2;
    }
    form.SetBounds(left, top, width, height);
    // Comes after SetBounds, so the window has its normal bounds to return to when it leaves the
    // maximised state.
    if (ini.ReadBool(windowName, kMaximized, false)) form.SetMaximized();
    return found;
}

bool LoadWindowPlacement(TPlacementForm& form, const std::string& iniFileName,
                         const std::string& windowName) {
    TIniFile ini(iniFileName);
    return ReadWindowPlacement(form, ini, windowName);
}

void WriteWindowPlacement(const TPlacementForm& form, TIniFile& ini, const std::string& windowName) {
    bool maximized = form.IsMaximized();
    ini.WriteBool(windowName, kMaximized, maximized);
    // The bounds of a maximised window are not its normal ones and would overwrite them.
    if (maximized) return;
    const std::string section = windowName + kNormalSuffix;
    TDimensions keys;
    GetDimensionKeys(form.ScreenWidth(), form.ScreenHeight(), keys);
    ini.WriteInteger(section, keys.Left, form.Left());
    ini.WriteInteger(section, keys.Top, form.Top());
    ini.WriteInteger(section, keys.Width, form.Width());
    ini.WriteInteger(section, keys.Height, form.Height());
}

void SaveWindowPlacement(const TPlacementForm& form, const std::string& iniFileName,
                         const std::string& windowName) {
    TIniFile ini(iniFileName);
    WriteWindowPlacement(form, ini, windowName);
}

} // namespace vorn
