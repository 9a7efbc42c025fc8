// Qt's own open-file dialog behind a replaceable chooser.

#include "platform/ui/FileChooser.h"

#include <QApplication>
#include <QFileDialog>

#include <mutex>
#include <vector>

namespace vorn {

namespace {

// Asks for a file with Qt's dialog, or with whatever chooser was put in its place. A request's
// filter string is first rewritten into Qt's syntax by splitting it at the bars and then splitting
// each pattern list at the semicolons. The chooser pointer is shared and read under a mutex.
class TQtFileChooser : public TFileChooser {
public:
    bool ChooseOpenFile(const TFileChoice& choice, std::string& path) override {
        QString file = QFileDialog::getOpenFileName(
            QApplication::activeWindow(), QString::fromStdString(choice.Caption),
            QString::fromStdString(choice.Folder), QString::fromStdString(QtFileFilter(choice.Filter)),
            nullptr, QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
        // Qt reports a cancelled dialog as an empty name; path is then left untouched.
        if (file.isEmpty()) return false;
        path = file.toStdString();
        return true;
    }
};

std::mutex ChooserMutex;
TFileChooser* Replacement = nullptr; // guarded by ChooserMutex

// Keeps empty parts, so positions stay in step: "a||b" gives "a", "" and "b", and an empty text
// gives one empty part.
std::vector<std::string> SplitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t bar = text.find(separator, start);
        parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return parts;
}

} // namespace

std::string QtFileFilter(const std::string& filter) {
    if (filter.empty()) return {};
    std::vector<std::string> parts = SplitOn(filter, '|');
    std::string out;
    // Steps over description and pattern pairs. A last description without patterns is dropped:
    // three parts give only the pair at 0, since 2 + 1 is not below 3.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string patterns;
        for (const std::string& pattern : SplitOn(parts[i + 1], ';')) {
            if (pattern.empty()) continue;
            if (!patterns.empty()) patterns += ' ';
            // As a wildcard "*.*" needs a dot in the name, so it becomes "*" to show files without
            // an extension too.
            patterns += pattern == "*.*" ? "*" : pattern;
        }
        if (!out.empty()) out += ";;";
        out += parts[i] + " (" + patterns + ")";
    }
    return out;
}

TFileChooser& FileChooser() {
    static TQtFileChooser qtChooser;
    std::lock_guard<std::mutex> lock(ChooserMutex);
    return Replacement ? *Replacement : qtChooser;
}

void SetFileChooser(TFileChooser* chooser) {
    std::lock_guard<std::mutex> lock(ChooserMutex);
    Replacement = chooser;
}

} // namespace vorn
