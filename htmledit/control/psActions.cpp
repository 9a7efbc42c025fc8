// The editor's standard actions: captions, hints and their execute and update rules.

#include "htmledit/control/psActions.h"

#include "htmledit/control/psHTMLEditBase.h"
#include "htmledit/control/psSpanLists.h"

namespace vorn {

// Turns Qt actions into editor operations. A trigger runs Execute and then Update, and both pass
// the live editor on to the virtual ExecuteTarget and UpdateTarget. Update writes the enabled and
// checked state; the toggling actions read that checked state back in ExecuteTarget to choose
// between applying and removing. The editor is held by a guard that tests a weak life token, and
// each action joins the editor's state watchers under its own address. An action and its list
// point at each other, so both destructors must cut the link.
TpsEditorGuard::TpsEditorGuard(TpsHTMLEditBase* editor) : Ptr(editor) {
    if (editor) Life = editor->LifeToken();
}

// ---- TpsHtmlEditAction

TpsHtmlEditAction::TpsHtmlEditAction(QObject* parent) : QAction(parent) {
    // Qt flips a checkable action before triggered: the rules read the state before the click.
    connect(this, &QAction::triggered, this, [this](bool checked) {
        // Bold off and clicked arrives here with checked true; setting false again lets
        // ExecuteTarget see "off" and add the tag. setChecked emits toggled, not triggered, so
        // this handler does not run again.
        if (isCheckable()) setChecked(!checked);
        Execute();
        // Needed because the flip was undone above: the new checked state has to come from the
        // editor after the operation.
        Update();
    });
}

// The watcher's lambda captures this, and the list's loops call through Items, so both entries
// must go before the action does.
TpsHtmlEditAction::~TpsHtmlEditAction() {
    Unwatch();
    if (List) List->Items.removeAll(this);
}

// Removes by the same key, this, that SetEditor adds with. A destroyed editor reads as null here,
// and there is nothing left to leave.
void TpsHtmlEditAction::Unwatch() {
    if (TpsHTMLEditBase* editor = Editor()) editor->StateWatchers().Remove(this);
}

void TpsHtmlEditAction::SetEditor(TpsHTMLEditBase* editor) {
    if (editor == Editor()) return;
    // Must run before EditorRef changes, because Unwatch finds the old editor through it.
    Unwatch();
    EditorRef = TpsEditorGuard(editor);
    // Only later notifications reach the lambda; this method makes no Update call of its own, so
    // the host updates the action when it must show the new editor's state at once.
    if (editor) editor->StateWatchers().Add(this, [this](void*) { Update(); });
}

// An editor set on the action itself wins over the list's. A list without an editor passes null,
// which SetEditor drops as unchanged.
void TpsHtmlEditAction::Loaded() {
    if (!HasEditor() && List) SetEditor(List->Editor());
}

// Called directly, this uses the checked state as it stands, neither undoing a flip nor updating
// afterwards; the trigger handler does both.
void TpsHtmlEditAction::Execute() {
    if (TpsHTMLEditBase* editor = Editor()) ExecuteTarget(*editor);
}

// Without an editor only the enabled state changes; the check mark keeps its last value.
void TpsHtmlEditAction::Update() {
    if (TpsHTMLEditBase* editor = Editor())
        UpdateTarget(*editor);
    else
        setEnabled(false);
}

void TpsHtmlEditAction::SetTexts(const char* caption, const char* hint) {
    setText(QString::fromUtf8(caption));
    setToolTip(QString::fromUtf8(hint));
    setStatusTip(QString::fromUtf8(hint));
}

// ---- TpsHtmlEditActionList

TpsHtmlEditActionList::TpsHtmlEditActionList(QObject* parent) : QObject(parent) {}

// QObject's destructor deletes the children after Items is already gone. With List still set, each
// action's destructor would call removeAll on a destroyed list.
TpsHtmlEditActionList::~TpsHtmlEditActionList() {
    // The actions are Qt children and go after this destructor: they must not reach back.
    for (TpsHtmlEditAction* action : Items)
        action->List = nullptr;
}

void TpsHtmlEditActionList::SetEditor(TpsHTMLEditBase* editor) {
    if (editor == Editor()) return;
    EditorRef = TpsEditorGuard(editor);
    // Replaces editors the actions were given one by one, and null takes the editor away from
    // them.
    for (TpsHtmlEditAction* action : Items)
        action->SetEditor(editor);
}

// The list's editor is not handed over here: an action added after SetEditor gets it through
// Loaded. Null and a repeated add are ignored, so Items holds no action twice.
void TpsHtmlEditActionList::AddAction(TpsHtmlEditAction* action) {
    if (!action || action->List == this) return;
    // An action belongs to one list at a time. Left in the old one, it would still be updated
    // there, and that list's destructor would clear the link to the new list.
    if (action->List) action->List->Items.removeAll(action);
    // Changing the parent moves ownership as well: the old parent no longer deletes the action,
    // this list does.
    action->setParent(this);
    action->List = this;
    Items.append(action);
}

void TpsHtmlEditActionList::Loaded() {
    for (TpsHtmlEditAction* action : Items)
        action->Loaded();
}

void TpsHtmlEditActionList::UpdateAll() {
    for (TpsHtmlEditAction* action : Items)
        action->Update();
}

// The order of these calls is the order of Actions(). Every call creates new objects, so a second
// one would append a second set.
void TpsHtmlEditActionList::AddStandardActions() {
    AddAction(new TpsUndoAction);
    AddAction(new TpsRedoAction);
    AddAction(new TpsClipboardCutAction);
    AddAction(new TpsClipboardCopyAction);
    AddAction(new TpsClipboardPasteAction);
    AddAction(new TpsBoldAction);
    AddAction(new TpsItalicAction);
    AddAction(new TpsUnderlineAction);
    AddAction(new TpsStrikeOutAction);
    AddAction(new TpsAlignLeft);
    AddAction(new TpsAlignCenter);
    AddAction(new TpsAlignRight);
    AddAction(new TpsAlignJustify);
    AddAction(new TpsTableInsertRowAbove);
    AddAction(new TpsTableInsertRowBelow);
    AddAction(new TpsTableInsertColumnToTheLeft);
    AddAction(new TpsTableInsertColumnToTheRight);
    AddAction(new TpsTableDeleteCurrentRow);
    AddAction(new TpsTableDeleteCurrentColumn);
    AddAction(new TpsOrderedList);
    AddAction(new TpsUnorderedList);
    AddAction(new TpsDecreaseListIndent);
    AddAction(new TpsIncreaseListIndent);
}

// ---- span rule

TpsSpanAction::TpsSpanAction(const char* tagName, QObject* parent) : TpsHtmlEditAction(parent), Tag(tagName) {
    setCheckable(true);
}

// Built on the first call and kept, so the returned reference stays good for the action's life.
const std::string& TpsSpanAction::StartTag() {
    if (StartTagText.empty()) StartTagText = "<" + Tag + ">";
    return StartTagText;
}

// Checked means the tag is on. A selection is unwrapped or wrapped; without one, an unchecked
// action inserts a tag pair at the cursor, and a checked one changes the span already around it.
void TpsSpanAction::ExecuteTarget(TpsHTMLEditBase& editor) {
    if (editor.HasSelection()) {
        if (isChecked())
            editor.RemoveTagFromSelection(StartTag());
        else
            editor.WrapSelection(StartTag());
        return;
    }
    if (!isChecked()) {
        editor.InsertTagPairAtCursor(StartTag());
        return;
    }
    TpsBlock* block = editor.CursorBlock();
    if (!block) return;
    TpsSpansAroundCursorList& spans = block->SpansAroundCursor();
    const int index = spans.IndexOfName(Tag);
    // The span is looked up by tag name, and its own stored text is passed on instead of the built
    // start tag. A negative index means no such span, and nothing changes.
    if (index >= 0) spans.ChangeSpan(spans.GetSpanText(index), 1, 0);
}

// Reads the tag from the same place ExecuteTarget edits, the selection first and then the cursor's
// block, so that the check mark fits what a click will do.
void TpsSpanAction::UpdateTarget(TpsHTMLEditBase& editor) {
    if (editor.HasSelection()) {
        setEnabled(true);
        setChecked(editor.SpansAroundSelection().HasSpan(Tag));
    } else if (TpsBlock* block = editor.CursorBlock()) {
        setEnabled(true);
        setChecked(block->SpansAroundCursor().HasSpan(Tag));
    } else {
        setEnabled(false);
    }
}

TpsBoldAction::TpsBoldAction(QObject* parent) : TpsSpanAction("b", parent) {
    SetTexts("Bold", "Boldface");
}
TpsItalicAction::TpsItalicAction(QObject* parent) : TpsSpanAction("i", parent) {
    SetTexts("Italic", "Italic");
}
TpsUnderlineAction::TpsUnderlineAction(QObject* parent) : TpsSpanAction("u", parent) {
    SetTexts("Underline", "Underline");
}
TpsStrikeOutAction::TpsStrikeOutAction(QObject* parent) : TpsSpanAction("s", parent) {
    SetTexts("Strike Out", "Strike Out");
}

// ---- alignment rule

TpsTextAlignmentAction::TpsTextAlignmentAction(TpsTextAlign alignment, QObject* parent)
    : TpsHtmlEditAction(parent), Value(alignment) {
    setCheckable(true);
}

void TpsTextAlignmentAction::ExecuteTarget(TpsHTMLEditBase& editor) {
    // Alignment has no "off": clicking the active one changes nothing, and the Update that follows
    // keeps it checked.
    if (!isChecked()) editor.SetTextAlignment(static_cast<int>(Value));
}

void TpsTextAlignmentAction::UpdateTarget(TpsHTMLEditBase& editor) {
    TpsBlock* block = editor.CursorBlock();
    setEnabled(block != nullptr);
    // Block and editor exchange alignment as the integer value of TpsTextAlign, hence the casts
    // here and in ExecuteTarget.
    if (block) setChecked(block->GetAlignment() == static_cast<int>(Value));
}

TpsAlignLeft::TpsAlignLeft(QObject* parent) : TpsTextAlignmentAction(TpsTextAlign::Left, parent) {
    SetTexts("Align Left", "Align Left");
}
TpsAlignCenter::TpsAlignCenter(QObject* parent) : TpsTextAlignmentAction(TpsTextAlign::Center, parent) {
    SetTexts("Center", "Center");
}
TpsAlignRight::TpsAlignRight(QObject* parent) : TpsTextAlignmentAction(TpsTextAlign::Right, parent) {
    SetTexts("Align Right", "Align Right");
}
TpsAlignJustify::TpsAlignJustify(QObject* parent) : TpsTextAlignmentAction(TpsTextAlign::Justify, parent) {
    SetTexts("Justify", "Justify");
}

// ---- list rule

TpsListAction::TpsListAction(bool ordered, QObject* parent) : TpsHtmlEditAction(parent), Ordered(ordered) {
    setCheckable(true);
}

// Asks the editor again instead of relying on the check mark alone. For the ordered action,
// unchecked: outside a list it creates one, in an unordered list it switches the type, in an
// ordered list it does nothing.
void TpsListAction::ExecuteTarget(TpsHTMLEditBase& editor) {
    bool ordered = false;
    const bool inList = editor.IsInList(ordered);
    if (isChecked()) {
        if (inList && ordered == Ordered) editor.RemoveList();
    } else if (!inList) {
        editor.CreateList(Ordered);
    } else if (ordered != Ordered) {
        editor.SwitchListType(Ordered);
    }
}

void TpsListAction::UpdateTarget(TpsHTMLEditBase& editor) {
    if (!editor.HasCursorBlock()) {
        setEnabled(false);
        return;
    }
    setEnabled(true);
    bool ordered = false;
    // IsInList fills ordered, so it has to stand first in the condition. With a selection the
    // action stays unchecked, so a click inside a list of its own kind does not remove that list.
    setChecked(editor.IsInList(ordered) && ordered == Ordered && !editor.HasSelection());
}

TpsOrderedList::TpsOrderedList(QObject* parent) : TpsListAction(true, parent) {
    SetTexts("Ordered List", "Ordered List");
}
TpsUnorderedList::TpsUnorderedList(QObject* parent) : TpsListAction(false, parent) {
    SetTexts("Unordered List", "Unordered List");
}

// ---- the simple actions

TpsUndoAction::TpsUndoAction(QObject* parent) : TpsHtmlEditAction(parent) {
    SetTexts("Undo", "Undo");
}
void TpsUndoAction::ExecuteTarget(TpsHTMLEditBase& editor) {
    editor.Undo();
}
void TpsUndoAction::UpdateTarget(TpsHTMLEditBase& editor) {
    setEnabled(editor.CanUndo());
}

TpsRedoAction::TpsRedoAction(QObject* parent) : TpsHtmlEditAction(parent) {
    SetTexts("Redo", "Redo");
}
void TpsRedoAction::ExecuteTarget(TpsHTMLEditBase& editor) {
    editor.Redo();
}
void TpsRedoAction::UpdateTarget(TpsHTMLEditBase& editor) {
    setEnabled(editor.CanRedo());
}

TpsClipboardCutAction::TpsClipboardCutAction(QObject* parent) : TpsHtmlEditAction(parent) {
    SetTexts("Cut", "Cut to Clipboard");
}
void TpsClipboardCutAction::ExecuteTarget(TpsHTMLEditBase& editor) {
    editor.CutToClipboard();
}
void TpsClipboardCutAction::UpdateTarget(TpsHTMLEditBase& editor) {
    setEnabled(editor.HasSelection());
}

TpsClipboardCopyAction::TpsClipboardCopyAction(QObject* parent) : TpsHtmlEditAction(parent) {
    SetTexts("Copy", "Copy to Clipboard");
}
void TpsClipboardCopyAction::ExecuteTarget(TpsHTMLEditBase& editor) {
    editor.CopyToClipboard();
}
void TpsClipboardCopyAction::UpdateTarget(TpsHTMLEditBase& editor) {
    setEnabled(editor.HasSelection());
}

TpsClipboardPasteAction::TpsClipboardPasteAction(QObject* parent) : TpsHtmlEditAction(parent) {
    SetTexts("Paste", "Paste from Clipboard");
}
void TpsClipboardPasteAction::ExecuteTarget(TpsHTMLEditBase& editor) {
    editor.PasteFromClipboard();
}
void TpsClipboardPasteAction::UpdateTarget(TpsHTMLEditBase& editor) {
    // Read only when Update runs, so the host's UpdateAll before showing a menu matters for this
    // action.
    setEnabled(editor.CanPasteFromClipboard());
}

TpsDecreaseListIndent::TpsDecreaseListIndent(QObject* parent) : TpsHtmlEditAction(parent) {
    SetTexts("Decrease List Indent", "Decrease List Indent");
}
void TpsDecreaseListIndent::ExecuteTarget(TpsHTMLEditBase& editor) {
    editor.DecreaseListIndent();
}
void TpsDecreaseListIndent::UpdateTarget(TpsHTMLEditBase& editor) {
    // Either kind of list will do here, unlike the list toggles, which compare the kind.
    setEnabled(editor.InList() && !editor.HasSelection());
}

TpsIncreaseListIndent::TpsIncreaseListIndent(QObject* parent) : TpsHtmlEditAction(parent) {
    SetTexts("Increase List Indent", "Increase List Indent");
}
void TpsIncreaseListIndent::ExecuteTarget(TpsHTMLEditBase& editor) {
    editor.IncreaseListIndent(2);
}
void TpsIncreaseListIndent::UpdateTarget(TpsHTMLEditBase& editor) {
    setEnabled(editor.InList() && !editor.HasSelection());
}

// ---- table actions

void TpsTableAction::UpdateTarget(TpsHTMLEditBase& editor) {
    // One rule for all table actions; subclasses add only the operation. Disabling stops Qt's
    // trigger, but a direct Execute call does not test it.
    setEnabled(editor.IsCursorInTable());
}

TpsTableInsertRowAbove::TpsTableInsertRowAbove(QObject* parent) : TpsTableAction(parent) {
    SetTexts("Insert Row Above", "Insert Row Above");
}
void TpsTableInsertRowAbove::ExecuteTarget(TpsHTMLEditBase& editor) {
    editor.InsertRowAbove();
}
TpsTableInsertRowBelow::TpsTableInsertRowBelow(QObject* parent) : TpsTableAction(parent) {
    SetTexts("Insert Row Below", "Insert Row Below");
}
void TpsTableInsertRowBelow::ExecuteTarget(TpsHTMLEditBase& editor) {
    editor.InsertRowBelow();
}
TpsTableInsertColumnToTheLeft::TpsTableInsertColumnToTheLeft(QObject* parent) : TpsTableAction(parent) {
    SetTexts("Insert Column to the Left", "Insert Column to the Left");
}
void TpsTableInsertColumnToTheLeft::ExecuteTarget(TpsHTMLEditBase& editor) {
    editor.InsertColumnLeft();
}
TpsTableInsertColumnToTheRight::TpsTableInsertColumnToTheRight(QObject* parent) : TpsTableAction(parent) {
    SetTexts("Insert Column to the Right", "Insert Column to the Right");
}
void TpsTableInsertColumnToTheRight::ExecuteTarget(TpsHTMLEditBase& editor) {
    editor.InsertColumnRight();
}
TpsTableDeleteCurrentRow::TpsTableDeleteCurrentRow(QObject* parent) : TpsTableAction(parent) {
    SetTexts("Delete Current Row", "Delete Current Row");
}
// The trigger handler asks IsCursorInTable again after the deletion, so the action is disabled if
// the cursor is no longer in a table.
void TpsTableDeleteCurrentRow::ExecuteTarget(TpsHTMLEditBase& editor) {
    editor.DeleteCurrentRow();
}
TpsTableDeleteCurrentColumn::TpsTableDeleteCurrentColumn(QObject* parent) : TpsTableAction(parent) {
    SetTexts("Delete Current Column", "Delete Current Column");
}
void TpsTableDeleteCurrentColumn::ExecuteTarget(TpsHTMLEditBase& editor) {
    editor.DeleteCurrentColumn();
}

} // namespace vorn
