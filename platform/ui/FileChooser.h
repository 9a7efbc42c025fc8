#pragma once
// The programs' open-file dialog (Qt's own QFileDialog). Code that asks for a file goes through
// FileChooser(), so tests put a scripted chooser in place of the real one. GUI thread only.

#include <string>

namespace vorn {

struct TFileChoice {
    std::string Caption;
    // The start folder; empty: the dialog's own choice.
    std::string Folder;
    // Pairs of description and patterns, "|" between all of them:
    // "Text Files|*.txt;*.csv|All Files|*.*".
    std::string Filter;
};

class TFileChooser {
public:
    virtual ~TFileChooser() = default;
    // True with the chosen file's path when the user picked one; false when cancelled.
    virtual bool ChooseOpenFile(const TFileChoice& choice, std::string& path) = 0;
};

// The chooser in use: the one given to SetFileChooser, else Qt's dialog.
TFileChooser& FileChooser();
// Replaces the chooser (not owned; nullptr puts Qt's dialog back).
void SetFileChooser(TFileChooser* chooser);

// The filter in Qt's form: "Text Files (*.txt *.csv);;All Files (*)".
std::string QtFileFilter(const std::string& filter);

} // namespace vorn
