#pragma once
// The position and size of a program's main window in the state file, kept separately for
// every screen size. Section <window name> holds "Maximized" (shared by all screen sizes);
// section "<window name> Normal" holds, per screen size "<height>x<width>", the keys
// <size>Left, <size>Top, <size>Width and <size>Height.

#include "platform/ini/IniFile.h"

#include <string>

namespace vorn {

// The four key names of one screen size, in this order.
struct TDimensions {
    std::string Left;
    std::string Top;
    std::string Width;
    std::string Height;
};

// What placement needs of a main window; the GUI code implements it over its window.
class TPlacementForm {
public:
    virtual ~TPlacementForm() = default;
    virtual int Left() const = 0;
    virtual int Top() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Sets the window's normal (not maximised) bounds in one step.
    virtual void SetBounds(int left, int top, int width, int height) = 0;
    virtual bool IsMaximized() const = 0;
    // Shows the window maximised; its normal bounds stay as set.
    virtual void SetMaximized() = 0;
    // Size in pixels of the primary screen.
    virtual int ScreenWidth() const = 0;
    virtual int ScreenHeight() const = 0;
};

// "<height>x<width>", e.g. "768x1024" for a screen 1024 wide and 768 high.
std::string ScreenSizeKey(int screenWidth, int screenHeight);
void GetDimensionKeys(int screenWidth, int screenHeight, TDimensions& keys);

// Reads the stored placement for the form's current screen size and applies it; without one
// (no Height, or a Height of 0 or less) the form keeps its size and is centred on the screen.
// A stored Width of 0 or less keeps the form's width. "Maximized" = 1 then maximises the form.
// True when a placement for this screen size was found. A file that exists but cannot be read
// raises EIniFileException.
bool ReadWindowPlacement(TPlacementForm& form, const TIniFile& ini, const std::string& windowName);
bool LoadWindowPlacement(TPlacementForm& form, const std::string& iniFileName, const std::string& windowName);

// Writes "Maximized"; only when the form is not maximised also its bounds for the current
// screen size (so a maximised window leaves the stored normal placement alone).
// Raises EIniFileException when the file cannot be written.
void WriteWindowPlacement(const TPlacementForm& form, TIniFile& ini, const std::string& windowName);
void SaveWindowPlacement(const TPlacementForm& form, const std::string& iniFileName,
                         const std::string& windowName);

} // namespace vorn
