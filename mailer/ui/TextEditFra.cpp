// The composer's text editing frame: preview, HTML editor with its tool bar, text memo and help,
// and the hyperlink commands on the editor.

#include "mailer/ui/TextEditFra.h"

#include "common/WebStuff.h"
#include "htmledit/control/psActions.h"
#include "htmledit/control/psHTMLEdit.h"
#include "htmledit/markup/psLookupLists.h"
#include "mailer/ui/LinkDlg.h"
#include "mailer/ui/ToolPictures.h"
#include "platform/os/FileContents.h"
#include "platform/text/Charset.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/HtmlPreview.h"
#include "platform/ui/Opener.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <cstring>

namespace vorn {

namespace {

// A page of the page control holding one widget that fills it.
QWidget* MakeSheet(const char* name, QWidget* content) {
    // The sheet is created without a parent. The layout makes content a child of the sheet, and
    // addTab later gives the sheet to the page control, so the whole page is destroyed with the
    // frame.
    auto* sheet = new QWidget;
    sheet->setObjectName(name);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return sheet;
}

// Creates an action of the given type, names it and registers it with the list. The result is the
// common base type, which lets the tool bar loops treat the different actions alike.
template <class TAction> TpsHtmlEditAction* AddEditAction(TpsHtmlEditActionList& list, const char* name) {
    auto* action = new TAction;
    action->setObjectName(name);
    list.AddAction(action);
    return action;
}

// Names the schemes that may leave the program through the system's opener. A link such as
// "page.html#part" has no scheme, so it gives false and is handled as a help page.
bool IsWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

} // namespace

// Builds the four pages, then the editor actions and the tool bar, and connects the events last.
// The actions need the editor to exist, and the page events must not fire while the tabs are still
// being added.
TTextEditFrame::TTextEditFrame(QWidget* parent) : QWidget(parent) {
    setObjectName("TextEditFrame");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    ElPageControl1 = new QTabWidget(this);
    ElPageControl1->setObjectName("ElPageControl1");
    ElPageControl1->setTabPosition(QTabWidget::East);
    ElPageControl1->setDocumentMode(true);
    layout->addWidget(ElPageControl1);

    PreviewBrowser = new THtmlPreview;
    PreviewBrowser->setObjectName("PreviewBrowser");
    PreviewSheet = MakeSheet("PreviewSheet", PreviewBrowser);

    // The editor page: the editor and, on its right, the vertical tool bar.
    TabSheetHtml = new QWidget;
    TabSheetHtml->setObjectName("TabSheetHtml");
    auto* htmlLayout = new QHBoxLayout(TabSheetHtml);
    htmlLayout->setContentsMargins(0, 0, 0, 0);
    htmlLayout->setSpacing(0);
    psHTMLEdit1 = new TpsHTMLEdit(TabSheetHtml);
    psHTMLEdit1->setObjectName("psHTMLEdit1");
    psHTMLEdit1->SetShowDocumentFrame(true);
    psHTMLEdit1->SetMaxWordWidth(300);
    psHTMLEdit1->ImageResizingOptions().SetImageResizeConstraints(TpsSizeConstraints{30, 30, 1000, 1000});
    psHTMLEdit1->CodeGeneratorOptions().SetEditingPositionComment("<!-- EDITING POSITION -->");
    psHTMLEdit1->Loaded();
    htmlLayout->addWidget(psHTMLEdit1, 1);
    ToolBar1 = new QToolBar(TabSheetHtml);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setOrientation(Qt::Vertical);
    htmlLayout->addWidget(ToolBar1);

    ElMemo1 = new QPlainTextEdit;
    ElMemo1->setObjectName("ElMemo1");
    ElMemo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ElMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TabSheetText = MakeSheet("TabSheetText", ElMemo1);

    HelpBrowser = new THtmlPreview;
    HelpBrowser->setObjectName("HelpBrowser");
    TabSheetHelp = MakeSheet("TabSheetHelp", HelpBrowser);

    ElPageControl1->addTab(PreviewSheet, " Preview");
    ElPageControl1->addTab(TabSheetHtml, " Html Formatted ");
    ElPageControl1->addTab(TabSheetText, " Unformatted ");
    ElPageControl1->addTab(TabSheetHelp, " Help ");
    // The page change handler is not connected yet, so choosing the start page here requests no
    // preview and no help.
    ElPageControl1->setCurrentWidget(TabSheetHtml);

    // The editor's actions.
    psHtmlEditActionList1 = new TpsHtmlEditActionList(this);
    psHtmlEditActionList1->setObjectName("psHtmlEditActionList1");
    TpsHtmlEditActionList& list = *psHtmlEditActionList1;
    ac_Undo = AddEditAction<TpsUndoAction>(list, "ac_Undo");
    ac_Redo = AddEditAction<TpsRedoAction>(list, "ac_Redo");
    ac_Cut = AddEditAction<TpsClipboardCutAction>(list, "ac_Cut");
    ac_Copy = AddEditAction<TpsClipboardCopyAction>(list, "ac_Copy");
    ac_Paste = AddEditAction<TpsClipboardPasteAction>(list, "ac_Paste");
    ac_Bold = AddEditAction<TpsBoldAction>(list, "ac_Bold");
    ac_Italic = AddEditAction<TpsItalicAction>(list, "ac_Italic");
    ac_Underline = AddEditAction<TpsUnderlineAction>(list, "ac_Underline");
    ac_StrikeOut = AddEditAction<TpsStrikeOutAction>(list, "ac_StrikeOut");
    ac_AlignLeft = AddEditAction<TpsAlignLeft>(list, "ac_AlignLeft");
    ac_AlignCenter = AddEditAction<TpsAlignCenter>(list, "ac_AlignCenter");
    ac_AlignRight = AddEditAction<TpsAlignRight>(list, "ac_AlignRight");
    ac_AlignJustify = AddEditAction<TpsAlignJustify>(list, "ac_AlignJustify");
    ac_TableInsertRowAbove = AddEditAction<TpsTableInsertRowAbove>(list, "ac_TableInsertRowAbove");
    ac_TableInsertRowBelow = AddEditAction<TpsTableInsertRowBelow>(list, "ac_TableInsertRowBelow");
    ac_TableInsertColumnToTheLeft =
        AddEditAction<TpsTableInsertColumnToTheLeft>(list, "ac_TableInsertColumnToTheLeft");
    ac_TableInsertColumnToTheRight =
        AddEditAction<TpsTableInsertColumnToTheRight>(list, "ac_TableInsertColumnToTheRight");
    ac_TableDeleteCurrentRow = AddEditAction<TpsTableDeleteCurrentRow>(list, "ac_TableDeleteCurrentRow");
    ac_TableDeleteCurrentColumn =
        AddEditAction<TpsTableDeleteCurrentColumn>(list, "ac_TableDeleteCurrentColumn");
    ac_OrderedList = AddEditAction<TpsOrderedList>(list, "ac_OrderedList");
    ac_UnorderedList = AddEditAction<TpsUnorderedList>(list, "ac_UnorderedList");
    ac_DecreaseListIndent = AddEditAction<TpsDecreaseListIndent>(list, "ac_DecreaseListIndent");
    ac_IncreaseListIndent = AddEditAction<TpsIncreaseListIndent>(list, "ac_IncreaseListIndent");
    // The actions are all in the list by now, so SetEditor, Loaded and UpdateAll find the complete
    // set.
    list.SetEditor(psHTMLEdit1);
    list.Loaded();
    list.UpdateAll();
    // Set after UpdateAll, so this is the last word on the button's initial state.
    ac_AlignLeft->setChecked(true);

    btnHyperLink = new QAction("Hyperlink", this);
    btnHyperLink->setObjectName("btnHyperLink");
    btnHyperLink->setToolTip("Insert Hyperlink");
    btnInsertPicture = new QAction("Insert Image", this);
    btnInsertPicture->setObjectName("btnInsertPicture");
    btnInsertPicture->setToolTip("Insert Image");
    btnInsertPicture->setStatusTip("Inserts an image at the cursor location");
    btnDeleteImage = new QAction("Delete Image", this);
    btnDeleteImage->setObjectName("btnDeleteImage");
    btnDeleteImage->setToolTip("Delete Image");
    // Disabled from the start because no image is selected yet; OnImageSelected and
    // OnImageUnselected switch it from then on.
    btnDeleteImage->setEnabled(false);
    QObject::connect(btnHyperLink, &QAction::triggered, this, [this] { btnHyperLinkClick(); });
    QObject::connect(btnInsertPicture, &QAction::triggered, this, [this] { btnInsertPictureClick(); });
    QObject::connect(btnDeleteImage, &QAction::triggered, this, [this] { btnDeleteImageClick(); });

    // ImageList1: the tool bar's pictures.
    using P = TToolPicture;
    ac_Cut->setIcon(ToolIcon("edit-cut", P::Cut));
    ac_Copy->setIcon(ToolIcon("edit-copy", P::Copy));
    ac_Paste->setIcon(ToolIcon("edit-paste", P::Paste));
    btnHyperLink->setIcon(ToolIcon("insert-link", P::Link));
    btnInsertPicture->setIcon(ToolIcon("insert-image", P::Image));
    btnDeleteImage->setIcon(ToolIcon("edit-delete", P::Delete));
    ac_Bold->setIcon(ToolIcon("format-text-bold", P::Bold));
    ac_Italic->setIcon(ToolIcon("format-text-italic", P::Italic));
    ac_Underline->setIcon(ToolIcon("format-text-underline", P::Underline));
    ac_StrikeOut->setIcon(ToolIcon("format-text-strikethrough", P::StrikeOut));
    ac_AlignLeft->setIcon(ToolIcon("format-justify-left", P::AlignLeft));
    ac_AlignCenter->setIcon(ToolIcon("format-justify-center", P::AlignCenter));
    ac_AlignRight->setIcon(ToolIcon("format-justify-right", P::AlignRight));
    ac_AlignJustify->setIcon(ToolIcon("format-justify-fill", P::AlignJustify));
    ac_OrderedList->setIcon(ToolIcon("format-list-ordered", P::OrderedList));
    ac_UnorderedList->setIcon(ToolIcon("format-list-unordered", P::UnorderedList));
    ac_DecreaseListIndent->setIcon(ToolIcon("format-indent-less", P::IndentLess));
    ac_IncreaseListIndent->setIcon(ToolIcon("format-indent-more", P::IndentMore));
    ToolBar1->setIconSize(QSize(20, 20));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);

    // The casts are needed because a braced list in a range for must have one element type, and
    // the editor actions and the plain QAction buttons are held by different pointer types.
    for (QAction* a : {static_cast<QAction*>(ac_Cut), static_cast<QAction*>(ac_Copy),
                       static_cast<QAction*>(ac_Paste), btnHyperLink, btnInsertPicture, btnDeleteImage})
        ToolBar1->addAction(a);
    ToolBar1->addSeparator();
    for (TpsHtmlEditAction* a : {ac_Bold, ac_Italic, ac_Underline, ac_StrikeOut})
        ToolBar1->addAction(a);
    ToolBar1->addSeparator();
    for (TpsHtmlEditAction* a : {ac_AlignLeft, ac_AlignCenter, ac_AlignRight, ac_AlignJustify})
        ToolBar1->addAction(a);
    ToolBar1->addSeparator();
    for (TpsHtmlEditAction* a :
         {ac_OrderedList, ac_UnorderedList, ac_DecreaseListIndent, ac_IncreaseListIndent})
        ToolBar1->addAction(a);

    // Only the button follows the selection here; the two bool references are left as the editor
    // passed them.
    psHTMLEdit1->OnImageSelected = [this](TpsHTMLEditBase&, TpsImage&, bool&, bool&) {
        btnDeleteImage->setEnabled(true);
    };
    psHTMLEdit1->OnImageUnselected = [this](TpsHTMLEditBase&) { btnDeleteImage->setEnabled(false); };
    // A change made outside Clear and SetHtml means that the editor's content now counts, so HTML
    // kept from a failed load is given up and GetHtml reads from the editor again. FLoading keeps
    // the frame's own loading from being taken for an edit.
    psHTMLEdit1->OnDocumentChanged = [this](TpsHTMLEditBase&) {
        if (!FLoading) DropUnloaded();
    };

    HelpBrowser->OnLinkClicked = [this](const std::string& address) { HelpLinkClicked(address); };
    // Connected at the end, since addTab and setCurrentWidget above emit currentChanged too.
    QObject::connect(ElPageControl1, &QTabWidget::currentChanged, this,
                     [this](int index) { ElPageControl1Changing(index); });
}

// The list is deleted by hand because Qt destroys child objects only after this body, in the order
// they were added. The page control, and with it the editor, was created before the list and would
// go first.
TTextEditFrame::~TTextEditFrame() {
    // The actions watch the editor: they go first.
    delete psHtmlEditActionList1;
    psHtmlEditActionList1 = nullptr;
}

// ---- body exchange

void TTextEditFrame::DropUnloaded() {
    // The flag and the text belong together: while FKeepUnloaded is set, GetHtml and HasHtmlText
    // answer from FUnloadedHtml and not from the editor.
    FKeepUnloaded = false;
    FUnloadedHtml.clear();
}

// Empties both the text and the HTML body. Dropping the kept HTML is a step of its own, because
// the change event of the load below is ignored while FLoading is set.
void TTextEditFrame::Clear() {
    ElMemo1->clear();
    DropUnloaded();
    FLoading = true;
    psHTMLEdit1->LoadPlainText("", false);
    FLoading = false;
}

// Returns UTF-8 with "\n" between lines, whatever line ends SetText was given, because
// QPlainTextEdit keeps its text as separate lines.
std::string TTextEditFrame::GetText() {
    return ElMemo1->toPlainText().toStdString();
}

void TTextEditFrame::SetText(const std::string& text) {
    ElMemo1->setPlainText(QString::fromStdString(text));
}

// Text that is empty after trimming counts as no text, so a memo with blanks alone gives false.
bool TTextEditFrame::HasText() {
    return !TrimText(GetText()).empty();
}

// Kept HTML is returned unchanged. Otherwise the editor's output is rewritten: an empty class
// attribute is replaced by a line break, and one more is added at the end. Inside a tag a line
// break is mere white space, so the markup keeps its meaning.
std::string TTextEditFrame::GetHtml() {
    if (FKeepUnloaded) return FUnloadedHtml;
    std::string html = psHTMLEdit1->SaveToString(false, true);
    static constexpr const char* EmptyClass = " class=\"\"";
    const size_t length = std::strlen(EmptyClass);
    std::string out;
    // Enough for the whole result: a replacement turns 9 characters into 2, so the text can grow
    // only by the 2 characters of the final line break.
    out.reserve(html.size() + 2);
    size_t from = 0;
    // For <p class="">Hi</p> the search finds position 2, copies "<p" with a line break and
    // continues at 11. No further match follows, so the rest, ">Hi</p>", is copied after the loop:
    // 18 characters become 13.
    for (size_t at = html.find(EmptyClass); at != std::string::npos; at = html.find(EmptyClass, from)) {
        out.append(html, from, at - from).append("\r\n");
        from = at + length;
    }
    out.append(html, from, std::string::npos).append("\r\n");
    return out;
}

// A load can fail in two ways, by LoadFailed or by an exception. Both end up in error, and a
// filled error makes the frame keep the given HTML beside the editor instead of losing it.
void TTextEditFrame::SetHtml(const std::string& html) {
    // HTML kept from an earlier message must go first, or GetHtml would still return it after a
    // successful load.
    DropUnloaded();
    std::string error;
    FLoading = true;
    try {
        psHTMLEdit1->LoadFromString(html, true, true);
        if (psHTMLEdit1->LoadFailed()) error = psHTMLEdit1->LoadErrorMessage();
    } catch (const std::exception& e) {
        // Not even the empty document went in (the document lock timed out, say): the editor
        // must not keep showing the previous body, which an edit would then save.
        error = e.what();
        // The reset can throw as well. That is swallowed so that FLoading is still cleared, the
        // HTML is still kept and the user still gets the message about the first error.
        try {
            psHTMLEdit1->ResetToEmptyDocument();
        } catch (const std::exception&) {
        }
    }
    // Must be reached on both the good and the failed path: with FLoading left on, later edits
    // would not drop the kept HTML.
    FLoading = false;
    if (error.empty()) return;
    // The editor holds an empty body now; the draft's HTML stays what it was until the user edits.
    FKeepUnloaded = true;
    // Stored after loading is over, so no change event of the load itself can clear it.
    FUnloadedHtml = html;
    ShowMessageLater("The HTML part of this message could not be loaded into the editor (" + error +
                     "). It is kept unchanged unless you edit it.");
}

// While HTML is being kept the editor is no guide to the content, so the kept source is tested,
// and tags alone count as content. Otherwise the editor's plain text decides.
bool TTextEditFrame::HasHtmlText() {
    if (FKeepUnloaded) return !TrimText(FUnloadedHtml).empty();
    return !TrimText(psHTMLEdit1->GetPlainText()).empty();
}

// ---- pages

void TTextEditFrame::ShowTabsFor(TContentParts wanted) {
    const bool textWanted = wanted.Text, htmlWanted = wanted.Html;
    // With neither part wanted the tabs stay as they are, since hiding both bodies would leave
    // nothing to edit.
    if (!textWanted && !htmlWanted) return;
    // Arranging the tabs is no visit of a page: Qt moves the current page off a hidden one.
    FArranging = true;
    // The help page is shown whichever parts are wanted; the preview goes with the HTML part
    // because it displays that part.
    ElPageControl1->setTabVisible(ElPageControl1->indexOf(TabSheetHelp), true);
    ElPageControl1->setTabVisible(ElPageControl1->indexOf(PreviewSheet), htmlWanted);
    ElPageControl1->setTabVisible(ElPageControl1->indexOf(TabSheetHtml), htmlWanted);
    ElPageControl1->setTabVisible(ElPageControl1->indexOf(TabSheetText), textWanted);
    // With a single part wanted, its page is brought to the front. With both wanted, no page is
    // chosen here.
    if (!htmlWanted)
        ElPageControl1->setCurrentWidget(TabSheetText);
    else if (!textWanted)
        ElPageControl1->setCurrentWidget(TabSheetHtml);
    // From here on a page change is a visit again, and ElPageControl1Changing acts on it.
    FArranging = false;
}

// The base folder is set before the HTML, so it is already in place when the page looks for
// pictures with relative addresses.
void TTextEditFrame::ShowPreview(const std::string& html, const std::string& baseFolder) {
    PreviewBrowser->SetBaseFolder(baseFolder);
    PreviewBrowser->SetHtml(html);
}

void TTextEditFrame::ShowHelp(const std::string& path) {
    const size_t slash = path.rfind('/');
    // The folder keeps its final slash: "/help/index.html" gives "/help/", while a bare
    // "index.html" gives ".".
    HelpBrowser->SetBaseFolder(slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1));
    std::string html;
    // A result other than 0 is an error number for strerror. Path and reason are escaped because
    // they become part of a page, where a "<" or "&" in a file name would be read as markup.
    if (int error = ReadFileContents(path, html))
        html = "<p>The help page " + EscapeHtml(path) +
               " could not be read: " + EscapeHtml(std::strerror(error)) + ".</p>";
    HelpBrowser->SetHtml(html);
    // Set after a failed read too: the error page then stands as the help, and later visits do not
    // request it again.
    FHelpLoaded = true;
}

// Sorts a clicked link into three cases: a web or mail address goes to the system's opener, a bare
// fragment scrolls within the page, and the remainder is looked up as another help file.
void TTextEditFrame::HelpLinkClicked(const std::string& address) {
    const QUrl url(QString::fromStdString(address));
    if (IsWebAddress(url)) {
        Opener().Open(address);
        return;
    }
    // A link such as "#top" has neither scheme nor path. A wholly empty address lands here as well
    // and does nothing.
    if (url.scheme().isEmpty() && url.path().isEmpty()) {
        if (url.hasFragment()) HelpBrowser->scrollToAnchor(url.fragment());
        return;
    }
    // Another page of the help: only from inside the help folder.
    const std::string file = HelpBrowser->ResourceFile(url);
    std::string html;
    // A link that resolves to no file, or to one that cannot be read, is ignored and the present
    // page stays.
    if (file.empty() || ReadFileContents(file, html) != 0) return;
    HelpBrowser->SetHtml(html);
    // Scrolling comes after SetHtml, because the anchor belongs to the page just set.
    if (url.hasFragment()) HelpBrowser->scrollToAnchor(url.fragment());
}

// Asks the owner for content when a page is visited: the preview at each visit, since the body may
// have changed, the help until ShowHelp has run once. Callbacks that are not set are skipped.
void TTextEditFrame::ElPageControl1Changing(int index) {
    if (FArranging) return;
    QWidget* page = ElPageControl1->widget(index);
    if (page == PreviewSheet) {
        if (OnPreviewRequested) OnPreviewRequested();
    } else if (page == TabSheetHelp) {
        if (!FHelpLoaded && OnHelpRequested) OnHelpRequested();
    }
}

// ---- editor commands

bool TTextEditFrame::LinkAtCursor(std::string& location) {
    // Cleared at once, so on a false result the caller finds an empty location and not an old one.
    location.clear();
    if (!psHTMLEdit1->HasCursorBlock()) return false;
    TpsBlock* block = psHTMLEdit1->CursorBlock();
    if (!block) return false;
    TpsSpansAroundCursorList& spans = block->SpansAroundCursor();
    TpsMarkupTag* link = spans.SpanOf("a");
    if (!link) return false;
    // The tag holds the attribute as written in the document.
    location = DecodeEntities(link->GetAttribute("href"));
    return true;
}

// The counterpart of LinkAtCursor: the address is escaped on the way into the attribute, as it was
// decoded on the way out. "a?x=1&y=2" is stored as "a?x=1&amp;y=2". Without a link at the cursor
// nothing happens.
void TTextEditFrame::SetLinkLocation(const std::string& location) {
    if (!psHTMLEdit1->HasCursorBlock()) return;
    TpsBlock* block = psHTMLEdit1->CursorBlock();
    if (!block) return;
    if (TpsMarkupTag* link = block->SpansAroundCursor().SpanOf("a"))
        link->SetAttribute("href", EscapeHtml(location));
}

// Turns a selection into a link, in which case text is not used, or else creates a new link at the
// cursor and types text into it.
void TTextEditFrame::InsertLink(const std::string& text, const std::string& location) {
    const std::string startTag = "<a href=\"" + EscapeHtml(location) + "\">";
    if (psHTMLEdit1->HasSelection()) {
        psHTMLEdit1->WrapSelection(startTag);
        return;
    }
    // The cursor stands between the new tags after this, which is why the text inserted next
    // becomes the link's text.
    psHTMLEdit1->InsertTagPairAtCursor(startTag);
    if (text.empty()) return; // the cursor stays in the new link for its text to be typed
    psHTMLEdit1->InsertText(text);
    // Typing and Enter go on after the link.
    psHTMLEdit1->MoveCursorOutOfLink();
}

// Both strings go in as the initial values and come out as the user's. If the dialog is not
// accepted they stay unchanged. The result is false for an accepted but empty address too, so the
// callers then leave the document alone.
bool TTextEditFrame::RunLinkDialog(bool hideTextGroup, std::string& text, std::string& location) {
    TLinkDialog dialog(window());
    if (hideTextGroup)
        dialog.HideTextGroup();
    else if (!text.empty())
        dialog.LockText();
    dialog.SetValues(text, location);
    // When OnRunLinkDialog is set it takes the place of the modal run, and its result counts as
    // the user's answer.
    const bool ok = OnRunLinkDialog ? OnRunLinkDialog(dialog) : dialog.exec() == QDialog::Accepted;
    if (!ok) return false;
    dialog.GetValues(text, location);
    return !location.empty();
}

// An existing link at the cursor takes precedence over a selection: its address alone is edited,
// with the text group hidden. Otherwise the selected text, or none, goes into the dialog and a new
// link is made.
void TTextEditFrame::btnHyperLinkClick() {
    std::string text = psHTMLEdit1->HasSelection() ? psHTMLEdit1->GetSelectedText() : std::string();
    std::string location;
    if (LinkAtCursor(location)) {
        if (RunLinkDialog(true, text, location)) SetLinkLocation(location);
        return;
    }
    location.clear();
    if (RunLinkDialog(false, text, location)) InsertLink(text, location);
}

void TTextEditFrame::btnInsertPictureClick() {
    const TFileChoice choice{
        "Insert Image", "",
        "Pictures|*.png;*.jpg;*.jpeg;*.gif;*.bmp|PNG Images|*.png|JPEG Images|*.jpg;*.jpeg|"
        "GIF Images|*.gif|Bitmaps|*.bmp|All Files|*.*"};
    std::string path;
    // A cancelled choice ends the command before the document is touched.
    if (!FileChooser().ChooseOpenFile(choice, path)) return;
    // Not selected: the caret stands after the image and keys go on there at once (a selected
    // image would take them, and the typed text would be lost).
    psHTMLEdit1->InsertImage(path, 0, "", "", "", 0, 0, false, "");
}

void TTextEditFrame::btnDeleteImageClick() {
    // The action can be triggered from code as well as from its button, so the selection is
    // checked again and not inferred from the button's state.
    if (psHTMLEdit1->IsImageSelected()) psHTMLEdit1->DeleteSelectedImage();
}

} // namespace vorn
