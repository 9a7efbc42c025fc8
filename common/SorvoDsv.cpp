// The list-file reader that finds the title row and the address column by itself.

#include "common/SorvoDsv.h"

#include "platform/text/Utf8.h"

namespace vorn {

bool HasAtSign(std::string_view line) {
    return line.find('@') != std::string_view::npos;
}

bool HasEmailTitle(std::string_view line) {
    return Utf8UpperCase(line).find("EMAIL") != std::string::npos;
}

void NormalizeTitles(std::vector<std::string>& titles) {
    for (std::string& title : titles) {
        std::string upper = Utf8UpperCase(title);
        std::string normal;
        normal.reserve(upper.size());
        for (char c : upper)
            if (c != ' ' && c != '-') normal += c;
        title = std::move(normal);
    }
}

void TVornDsvImport::Reset() {
    TDsvTitledImport::Reset();
    Prepared = false;
}

void TVornDsvImport::Prepare() {
    if (Prepared) return;
    EmailColumn = 0;
    if (Source.empty()) return;
    const std::string& first = Source.front();
    if (!HasAtSign(first) && HasEmailTitle(first)) {
        HasTitles = true;
        ReadTitles();
        NormalizeTitles(Titles);
        EmailColumn = -1;
        for (size_t i = 0; i < Titles.size(); ++i) {
            if (Titles[i] == "EMAIL") {
                EmailColumn = static_cast<int32_t>(i);
                break;
            }
        }
    } else {
        HasTitles = false;
        Source.insert(Source.begin(), std::string());
    }
    Prepared = true;
}

} // namespace vorn
