#pragma once
// Views of the document at the cursor that the editor rebuilds after every cursor move and
// document change: the inline tags (spans) around the cursor or common to the selection, the
// block and the table at the cursor, and the blocks enclosing the cursor. Changing a listed tag
// (SetAttribute on it) changes the document: this is how a host reads and changes the link under
// the cursor. A host keeps none of these objects across a cursor move or a change.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "htmledit/markup/psHtmlTag.h"
#include "htmledit/markup/psTagParser.h"

namespace vorn {

class TpsHTMLEditBase;
class TpsDataChunk;

class TpsSpanList {
public:
    explicit TpsSpanList(TpsHTMLEditBase& editor) : Editor(editor) {}
    virtual ~TpsSpanList() = default;
    TpsSpanList(const TpsSpanList&) = delete;
    TpsSpanList& operator=(const TpsSpanList&) = delete;

    int Count() const { return static_cast<int>(Spans_.size()); }
    // Index access asserts the index (EpsAssertionFailure).
    TpsMarkupTag& Spans(int index) const;
    int ElementId(int index) const;
    std::string GetSpanText(int index) const;
    // The first span whose tag name equals the name exactly; -1 when none.
    int IndexOfTagName(std::string_view name) const;
    int IndexOfName(std::string_view name) const { return IndexOfTagName(name); }
    int IndexOfTagText(std::string_view text) const;
    int IndexOfTag(const TpsMarkupTag* tag) const;
    bool HasSpan(std::string_view name) const { return IndexOfName(name) >= 0; }
    // The tag stays the list's; nullptr when none.
    TpsMarkupTag* SpanOf(std::string_view name) const;
    // Calls Changed for the span with that tag text, when there is one.
    void ChangeSpan(std::string_view tagText, uint8_t flagA, uint8_t flagB);

protected:
    virtual void Changed(int index, uint8_t flagA, uint8_t flagB);
    // Takes the tag and binds its change event to SpanChanged.
    void AddSpan(std::unique_ptr<TpsMarkupTag> tag, int elementId);
    // The change event of a listed tag: the element of the span gets the tag's new text.
    void SpanChanged(TpsMarkupTag& tag);

    TpsHTMLEditBase& Editor;

private:
    struct TSpan {
        std::unique_ptr<TpsMarkupTag> Tag;
        int ElementId;
    };
    std::vector<TSpan> Spans_;
};

// Built from a chain holding the cursor: every inline tag the walk from the cursor meets.
class TpsSpansAroundCursorList : public TpsSpanList {
public:
    TpsSpansAroundCursorList(TpsHTMLEditBase& editor, const TpsDataChunk& chain);

protected:
    void Changed(int index, uint8_t flagA, uint8_t flagB) override;
};

// Built only while text is selected: the tags common to the whole selection (element id 0).
class TpsSpansAroundSelectionList : public TpsSpanList {
public:
    explicit TpsSpansAroundSelectionList(TpsHTMLEditBase& editor);

protected:
    void Changed(int index, uint8_t flagA, uint8_t flagB) override;
};

// The custom tag ("@cust" start tag) before the cursor, as a markup tag; nullptr when none.
class TpsCustomTagsAroundCursorList {
public:
    TpsCustomTagsAroundCursorList(TpsHTMLEditBase& editor, const TpsDataChunk& chain);
    TpsMarkupTag* Tag() const { return CustomTag.get(); }

private:
    std::unique_ptr<TpsMarkupTag> CustomTag;
};

// The block at the cursor.
class TpsBlock {
public:
    explicit TpsBlock(TpsHTMLEditBase& editor) : Editor(editor) {}
    ~TpsBlock();
    // 1 left, 2 center, 3 right, 4 justify; 0 without a focused line or alignment.
    int GetAlignment();
    // Unless read-only or equal to the present value: snapshot, then the cursor's block aligned.
    void SetAlignment(int value);
    // Built on first use from a copy of the cursor block's chain; never nullptr while a cursor
    // line exists (then an empty list).
    TpsSpansAroundCursorList& SpansAroundCursor();
    TpsCustomTagsAroundCursorList* CustomTagsAroundCursor() const { return CustomTags.get(); }
    // The span list anew; with full, also class, tag code, id, inline style and custom tags.
    void Refresh(bool full = true);

    std::string BlockClass;
    int BlockTagCode = 0;
    std::string BlockId;
    std::string InlineStyle;

private:
    TpsHTMLEditBase& Editor;
    std::unique_ptr<TpsSpansAroundCursorList> Spans;
    std::unique_ptr<TpsCustomTagsAroundCursorList> CustomTags;
};

// The table at the cursor; without a table the fields keep their values.
class TpsTableNode;

class TpsTable {
public:
    explicit TpsTable(TpsHTMLEditBase& editor) : Editor(editor) {}
    void Refresh();
    int LastColumnIndex() const { return ColumnCount - 1; }
    int LastRowIndex() const { return RowCount - 1; }

    std::string ClassName;
    std::string InlineStyle;
    int CursorRow = -1;
    int CursorColumn = -1;
    int RowCount = 0;
    int ColumnCount = 0;
    std::string Id;

private:
    // The same from the laid-out rows and cells of a regular table (rows only, cells only, the
    // cursor in the focused line), without a copy of the table's chain; false otherwise.
    bool RefreshFromNodes(TpsTableNode& table);

    TpsHTMLEditBase& Editor;
};

// "<name>" of the cursor's block and of each ancestor block below the root, innermost first.
class TpsBlocksAroundCursorList {
public:
    explicit TpsBlocksAroundCursorList(TpsHTMLEditBase& editor) : Editor(editor) {}
    void Refresh();
    const TpsMarkupTagList& Tags() const { return List; }

private:
    TpsHTMLEditBase& Editor;
    TpsMarkupTagList List;
};

} // namespace vorn
