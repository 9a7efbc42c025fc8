#pragma once
// TTextEditFrame: the composer's lower part: a page control with the preview of the styled
// message, the HTML editor with its vertical tool bar, a plain-text memo for the text body and
// the help pages. It is the only part of the composer that talks to the HTML editor; it hands
// both bodies to the draft controller and the send road as text.

#include "mailer/EditFrames.h"

#include <QWidget>

#include <functional>
#include <string>

class QPlainTextEdit;
class QTabWidget;
class QToolBar;
class QAction;

namespace vorn {

class THtmlPreview;
class TLinkDialog;
class TpsHTMLEdit;
class TpsHtmlEditAction;
class TpsHtmlEditActionList;

class TTextEditFrame : public QWidget, public ITextEditFrame {
public:
    explicit TTextEditFrame(QWidget* parent = nullptr);
    ~TTextEditFrame() override;

    void Clear() override;
    std::string GetText() override;
    void SetText(const std::string& text) override;
    bool HasText();
    std::string GetHtml() override;
    void SetHtml(const std::string& html) override;
    bool HasHtmlText();

    // Which of the preview, editor and memo pages show for the two content flags.
    void ShowTabsFor(TContentParts wanted);
    // The styled message in the preview page; local resources only from inside baseFolder.
    void ShowPreview(const std::string& html, const std::string& baseFolder);
    // Loads the help page once per frame.
    void ShowHelp(const std::string& path);
    bool HelpLoaded() const { return FHelpLoaded; }

    // Set by the main window: the preview page was entered; the help page was entered while
    // help has not been loaded.
    std::function<void()> OnPreviewRequested;
    std::function<void()> OnHelpRequested;

    // The tool bar's handlers (public so that tests and menus can run them).
    // The link dialog: the link under the cursor gets a new location; else the selection (or the
    // entered text at the cursor) becomes a link. The location is written attribute-escaped.
    void btnHyperLinkClick();
    // The picture chooser (FileChooser()); the chosen file is inserted at the cursor, which then
    // stands after it (the image is not selected).
    void btnInsertPictureClick();
    void btnDeleteImageClick();
    // True with the "href" (entities decoded) when the cursor stands inside a link.
    bool LinkAtCursor(std::string& location);
    // The link around the cursor gets the location (attribute-escaped).
    void SetLinkLocation(const std::string& location);
    // With a selection it is wrapped in the link; else the link's tags go in at the cursor with
    // the text between them and the cursor after the link (with no text: between the tags).
    void InsertLink(const std::string& text, const std::string& location);
    // Shows the link dialog; true on OK with a non-empty location (read back, trimmed).
    bool RunLinkDialog(bool hideTextGroup, std::string& text, std::string& location);
    // Runs the prepared link dialog instead of its modal loop when set (tests script it with
    // this); true stands for OK.
    std::function<bool(TLinkDialog& dialog)> OnRunLinkDialog;

    // The body given to SetHtml that the editor failed to load: GetHtml hands it back unchanged
    // until the body is edited, so a save cannot write the empty editor over the draft.
    bool KeepsUnloadedHtml() const { return FKeepUnloaded; }

    // Components (object names as the member names).
    QTabWidget* ElPageControl1 = nullptr;
    QWidget* PreviewSheet = nullptr;
    QWidget* TabSheetHtml = nullptr;
    QWidget* TabSheetText = nullptr;
    QWidget* TabSheetHelp = nullptr;
    THtmlPreview* PreviewBrowser = nullptr;
    THtmlPreview* HelpBrowser = nullptr;
    TpsHTMLEdit* psHTMLEdit1 = nullptr;
    QPlainTextEdit* ElMemo1 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QAction* btnHyperLink = nullptr;
    QAction* btnInsertPicture = nullptr;
    QAction* btnDeleteImage = nullptr;
    TpsHtmlEditActionList* psHtmlEditActionList1 = nullptr;
    TpsHtmlEditAction* ac_Undo = nullptr;
    TpsHtmlEditAction* ac_Redo = nullptr;
    TpsHtmlEditAction* ac_Cut = nullptr;
    TpsHtmlEditAction* ac_Copy = nullptr;
    TpsHtmlEditAction* ac_Paste = nullptr;
    TpsHtmlEditAction* ac_Bold = nullptr;
    TpsHtmlEditAction* ac_Italic = nullptr;
    TpsHtmlEditAction* ac_Underline = nullptr;
    TpsHtmlEditAction* ac_StrikeOut = nullptr;
    TpsHtmlEditAction* ac_AlignLeft = nullptr;
    TpsHtmlEditAction* ac_AlignCenter = nullptr;
    TpsHtmlEditAction* ac_AlignRight = nullptr;
    TpsHtmlEditAction* ac_AlignJustify = nullptr;
    TpsHtmlEditAction* ac_TableInsertRowAbove = nullptr;
    TpsHtmlEditAction* ac_TableInsertRowBelow = nullptr;
    TpsHtmlEditAction* ac_TableInsertColumnToTheLeft = nullptr;
    TpsHtmlEditAction* ac_TableInsertColumnToTheRight = nullptr;
    TpsHtmlEditAction* ac_TableDeleteCurrentRow = nullptr;
    TpsHtmlEditAction* ac_TableDeleteCurrentColumn = nullptr;
    TpsHtmlEditAction* ac_OrderedList = nullptr;
    TpsHtmlEditAction* ac_UnorderedList = nullptr;
    TpsHtmlEditAction* ac_DecreaseListIndent = nullptr;
    TpsHtmlEditAction* ac_IncreaseListIndent = nullptr;

private:
    // The page control's change: the preview and help callbacks.
    void ElPageControl1Changing(int index);
    // Forgets a body kept after a failed load.
    void DropUnloaded();
    // A link clicked in the help: web addresses to the desktop's browser, help pages in place.
    void HelpLinkClicked(const std::string& address);

    bool FHelpLoaded = false;
    bool FArranging = false; // ShowTabsFor at work: no page callbacks
    bool FLoading = false;   // the frame loads the editor: no edit by the user
    bool FKeepUnloaded = false;
    std::string FUnloadedHtml;
};

} // namespace vorn
