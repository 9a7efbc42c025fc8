#pragma once
// Suggestions for the composer's style field: "(none)", the style sheets ("*.css" in
// StyleSheetsFolder), the page templates ("*.html" in PageTemplatesFolder) and the page
// templates of its direct sub-folders as "sub/page.html" (the composer resolves such a name
// against the two styling folders). Names match their pattern without regard to case; each group
// is in case-insensitive order; only files are offered.

#include "common/SuggestView.h"

namespace vorn {

class TSuggestStyleTemplateView : public TSuggestionsView {
public:
    TSuggestStyleTemplateView() { Refresh(); }
    void Refresh() override;

    std::vector<std::string> SubFolders; // the sub-folders of PageTemplatesFolder

private:
    void AddSubFolderTemplates();
};

} // namespace vorn
