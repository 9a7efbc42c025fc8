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
class TpsHTMLEdit;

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
    void ShowTabsFor(bool textWanted, bool htmlWanted);
    // The styled message in the preview page; local resources only from inside baseFolder.
    void ShowPreview(const std::string& html, const std::string& baseFolder);
    // Loads the help page once per frame.
    void ShowHelp(const std::string& path);
    bool HelpLoaded() const { return FHelpLoaded; }

    // Set by the main window: the preview page was entered; the help page was entered while
    // help has not been loaded.
    std::function<void()> OnPreviewRequested;
    std::function<void()> OnHelpRequested;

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

private:
    bool FHelpLoaded = false;
};

} // namespace vorn
