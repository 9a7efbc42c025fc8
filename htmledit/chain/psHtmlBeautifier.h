#pragma once
// Lays generated HTML out on indented lines: every block start and end tag on a line of its own,
// text one level deeper, long text lines broken at a space, an empty line between top-level
// blocks. Comments are copied whole.

#include <string>
#include <string_view>

namespace vorn {

class TpsHtmlBeautifier {
public:
    void Beautify(std::string_view html, std::string& out);

    int IndentationSize = 2;
    int LineLength = 80;

private:
    void Write(std::string_view text);
    void Indent();
    // Starts a new line: spaces at the end of the current one go first, so that a line break
    // written for a space does not leave a second blank behind.
    void NewLine();
    int LastLineLength() const { return static_cast<int>(Out->size() - LineStart); }

    std::string* Out = nullptr;
    size_t LineStart = 0;
    bool HasLineBreak = false;
    bool LineBlank = true;
    int Depth = 0;
};

void BeautifyHtml(std::string_view html, int indentationSize, int lineLength, std::string& out);

} // namespace vorn
