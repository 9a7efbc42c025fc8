// Line helpers of the list-file grid.

#include "addressbook/AddrSpreadFraUtil.h"

#include "common/DelimValues.h"
#include "platform/text/Charset.h"

namespace vorn {

void DropLeadingBlankLines(std::vector<std::string>& lines) {
    size_t n = 0;
    while (n < lines.size() && TrimText(lines[n]).empty())
        ++n;
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n));
}

std::string CellText(const std::string& value) {
    std::string text = value;
    for (char& c : text)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return text;
}

void ConvertCsvToTsv(std::vector<std::string>& lines) {
    TDSVImport import;
    import.Reset();
    import.Source = lines;
    std::vector<std::string> rows;
    std::string row;
    bool first = true;
    import.OnColumn = [&](TDSVImport & sender) { if (!first) row += '\t';
    // A quoted "Smith<TAB>Jr" stays one cell: its later values keep their columns.
    row += CellText(sender.Value);
    first = false;
};
import.OnRowEnd = [&](TDSVImport&) { rows.push_back(std::move(row));
row.clear();
first = true;
}; // namespace vorn
import.Run();
lines = std::move(rows);
}

} // namespace vorn
