// The style suggestions: style sheets and page templates of the styling folders.

#include "common/StyleView.h"

#include "common/SorvoFolder.h"
#include "platform/os/FolderListing.h"

namespace vorn {

// Builds the list in a fixed order: "(none)", style sheets, page templates, then the templates of
// the sub-folders. Refresh starts from emptied lists, so reading again replaces the old entries.
// SubFolders has to be filled before AddSubFolderTemplates runs, because that method walks it.
void TSuggestStyleTemplateView::Refresh() {
    TSuggestionsView::Refresh();
    SubFolders.clear();
    Items.push_back("(none)");
    for (const std::string& name : ListFolder(StyleSheetsFolder, TFolderEntries::Files))
        if (HasExtensionIgnoringCase(name, ".css")) Items.push_back(name);
    for (const std::string& name : ListFolder(PageTemplatesFolder, TFolderEntries::Files))
        if (HasExtensionIgnoringCase(name, ".html")) Items.push_back(name);
    SubFolders = ListFolder(PageTemplatesFolder, TFolderEntries::Folders);
    AddSubFolderTemplates();
}

// Goes one level down only; the "sub/" prefix keeps pages of the same name in different
// sub-folders apart.
void TSuggestStyleTemplateView::AddSubFolderTemplates() {
    for (const std::string& sub : SubFolders)
        for (const std::string& name : ListFolder(PageTemplatesFolder + "/" + sub, TFolderEntries::Files))
            if (HasExtensionIgnoringCase(name, ".html")) Items.push_back(sub + "/" + name);
}

} // namespace vorn
