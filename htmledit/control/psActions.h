#pragma once
// Ready-made toolbar and menu actions that know the editor: each runs one editor operation and
// keeps its Enabled and Checked state up to date. QtGui only (QAction).
//
// Qt has no idle update: an action updates itself when its editor's cursor moves or its document
// changes (the editor's state watchers); a host calls TpsHtmlEditActionList::UpdateAll before a
// menu or toolbar shows the actions (QMenu::aboutToShow). The editor is held through its life
// token: a destroyed editor leaves every action without editor, disabled at the next update.

#include <QAction>
#include <QList>
#include <QObject>
#include <memory>
#include <string>

#include "htmledit/css/psStyleSheets.h"

namespace vorn {

class TpsHTMLEditBase;
class TpsHtmlEditActionList;

// A pointer to an editor that turns to nullptr when the editor is destroyed.
class TpsEditorGuard {
public:
    TpsEditorGuard() = default;
    explicit TpsEditorGuard(TpsHTMLEditBase* editor);
    TpsHTMLEditBase* Get() const { return Life.expired() ? nullptr : Ptr; }

private:
    TpsHTMLEditBase* Ptr = nullptr;
    std::weak_ptr<TpsHTMLEditBase* const> Life;
};

// The base of the editor's actions. Triggering it runs Execute (nothing without an editor) and
// then Update.
class TpsHtmlEditAction : public QAction {
public:
    explicit TpsHtmlEditAction(QObject* parent = nullptr);
    ~TpsHtmlEditAction() override;

    TpsHTMLEditBase* Editor() const { return EditorRef.Get(); }
    // When the value differs: leaves the old editor's watchers, joins the new one's.
    void SetEditor(TpsHTMLEditBase* editor);
    bool HasEditor() const { return Editor() != nullptr; }
    // True when it has an editor or the target is one.
    bool HandlesTarget(const TpsHTMLEditBase* target) const { return HasEditor() || target != nullptr; }
    // Without its own editor, takes the editor of its action list (when it is in one).
    void Loaded();
    TpsHtmlEditActionList* ActionList() const { return List; }

    // The action's operation on the editor, by its state before the call; nothing without one.
    void Execute();
    // Enabled and Checked from the editor; disabled without one.
    void Update();

protected:
    virtual void ExecuteTarget(TpsHTMLEditBase& editor) = 0;
    virtual void UpdateTarget(TpsHTMLEditBase& editor) = 0;
    // Caption and hint (the tool tip and status tip).
    void SetTexts(const char* caption, const char* hint);

private:
    friend class TpsHtmlEditActionList;
    void Unwatch();
    TpsEditorGuard EditorRef;
    TpsHtmlEditActionList* List = nullptr;
};

// The action list: hands its editor to its actions.
class TpsHtmlEditActionList : public QObject {
public:
    explicit TpsHtmlEditActionList(QObject* parent = nullptr);
    ~TpsHtmlEditActionList() override;

    TpsHTMLEditBase* Editor() const { return EditorRef.Get(); }
    // When the value differs: stored and given to every action of the list.
    void SetEditor(TpsHTMLEditBase* editor);
    // The list takes the action (as its Qt child) and adds it.
    void AddAction(TpsHtmlEditAction* action);
    const QList<TpsHtmlEditAction*>& Actions() const { return Items; }
    // Every action's Loaded: those without an editor take the list's.
    void Loaded();
    // Every action's Update.
    void UpdateAll();
    // The 23 standard actions, in toolbar order.
    void AddStandardActions();

private:
    friend class TpsHtmlEditAction;
    TpsEditorGuard EditorRef;
    QList<TpsHtmlEditAction*> Items;
};

// Toggles an inline tag such as <b> on the selection or at the cursor.
class TpsSpanAction : public TpsHtmlEditAction {
public:
    TpsSpanAction(const char* tagName, QObject* parent);
    const std::string& TagName() const { return Tag; }
    // "<" + tag name + ">".
    const std::string& StartTag();

protected:
    void ExecuteTarget(TpsHTMLEditBase& editor) override;
    void UpdateTarget(TpsHTMLEditBase& editor) override;

private:
    std::string Tag;
    std::string StartTagText;
};

// Base of the table actions: enabled in a table.
class TpsTableAction : public TpsHtmlEditAction {
public:
    using TpsHtmlEditAction::TpsHtmlEditAction;

protected:
    void UpdateTarget(TpsHTMLEditBase& editor) override;
};

class TpsTextAlignmentAction : public TpsHtmlEditAction {
public:
    TpsTextAlignmentAction(TpsTextAlign alignment, QObject* parent);
    TpsTextAlign Alignment() const { return Value; }

protected:
    void ExecuteTarget(TpsHTMLEditBase& editor) override;
    void UpdateTarget(TpsHTMLEditBase& editor) override;

private:
    TpsTextAlign Value;
};

// Base of the ordered and unordered list actions.
class TpsListAction : public TpsHtmlEditAction {
public:
    TpsListAction(bool ordered, QObject* parent);

protected:
    void ExecuteTarget(TpsHTMLEditBase& editor) override;
    void UpdateTarget(TpsHTMLEditBase& editor) override;

private:
    bool Ordered;
};

// Actions that only call the editor and are enabled by one query.
#define VORN_PS_SIMPLE_ACTION(Name, Base)                                                                    \
    class Name : public Base {                                                                               \
    public:                                                                                                  \
        explicit Name(QObject* parent = nullptr);                                                            \
                                                                                                             \
    protected:                                                                                               \
        void ExecuteTarget(TpsHTMLEditBase& editor) override;                                                \
        void UpdateTarget(TpsHTMLEditBase& editor) override;                                                 \
    };
VORN_PS_SIMPLE_ACTION(TpsUndoAction, TpsHtmlEditAction)
VORN_PS_SIMPLE_ACTION(TpsRedoAction, TpsHtmlEditAction)
VORN_PS_SIMPLE_ACTION(TpsClipboardCutAction, TpsHtmlEditAction)
VORN_PS_SIMPLE_ACTION(TpsClipboardCopyAction, TpsHtmlEditAction)
VORN_PS_SIMPLE_ACTION(TpsClipboardPasteAction, TpsHtmlEditAction)
VORN_PS_SIMPLE_ACTION(TpsDecreaseListIndent, TpsHtmlEditAction)
VORN_PS_SIMPLE_ACTION(TpsIncreaseListIndent, TpsHtmlEditAction)
#undef VORN_PS_SIMPLE_ACTION

#define VORN_PS_TABLE_ACTION(Name)                                                                           \
    class Name : public TpsTableAction {                                                                     \
    public:                                                                                                  \
        explicit Name(QObject* parent = nullptr);                                                            \
                                                                                                             \
    protected:                                                                                               \
        void ExecuteTarget(TpsHTMLEditBase& editor) override;                                                \
    };
VORN_PS_TABLE_ACTION(TpsTableInsertRowAbove)
VORN_PS_TABLE_ACTION(TpsTableInsertRowBelow)
VORN_PS_TABLE_ACTION(TpsTableInsertColumnToTheLeft)
VORN_PS_TABLE_ACTION(TpsTableInsertColumnToTheRight)
VORN_PS_TABLE_ACTION(TpsTableDeleteCurrentRow)
VORN_PS_TABLE_ACTION(TpsTableDeleteCurrentColumn)
#undef VORN_PS_TABLE_ACTION

class TpsBoldAction : public TpsSpanAction {
public:
    explicit TpsBoldAction(QObject* parent = nullptr);
};
class TpsItalicAction : public TpsSpanAction {
public:
    explicit TpsItalicAction(QObject* parent = nullptr);
};
class TpsUnderlineAction : public TpsSpanAction {
public:
    explicit TpsUnderlineAction(QObject* parent = nullptr);
};
class TpsStrikeOutAction : public TpsSpanAction {
public:
    explicit TpsStrikeOutAction(QObject* parent = nullptr);
};
class TpsAlignLeft : public TpsTextAlignmentAction {
public:
    explicit TpsAlignLeft(QObject* parent = nullptr);
};
class TpsAlignCenter : public TpsTextAlignmentAction {
public:
    explicit TpsAlignCenter(QObject* parent = nullptr);
};
class TpsAlignRight : public TpsTextAlignmentAction {
public:
    explicit TpsAlignRight(QObject* parent = nullptr);
};
class TpsAlignJustify : public TpsTextAlignmentAction {
public:
    explicit TpsAlignJustify(QObject* parent = nullptr);
};
class TpsOrderedList : public TpsListAction {
public:
    explicit TpsOrderedList(QObject* parent = nullptr);
};
class TpsUnorderedList : public TpsListAction {
public:
    explicit TpsUnorderedList(QObject* parent = nullptr);
};

} // namespace vorn
