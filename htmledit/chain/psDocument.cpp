// The document skeleton around the body, its head values, and the parse into a new chain.

#include "htmledit/chain/psDocument.h"

#include "htmledit/base/psStrings.h"

namespace vorn {

namespace {
// Fills a chain with what the parser reads.
class TChunkSink : public TpsHtmlParserSink {
public:
    explicit TChunkSink(TpsDataChunk& chain) : Chain(chain) {}
    void AppendTag(std::unique_ptr<TpsHtmlTag> tag) override { Chain.AppendTag(std::move(tag)); }
    void AppendText(std::string_view text) override { Chain.AppendText(text); }
    void AppendRawText(std::string_view text) override { Chain.AppendRawText(text); }
    void AppendCursor() override { Chain.AppendCursor(); }

private:
    TpsDataChunk& Chain;
};
} // namespace

std::unique_ptr<TpsDataChunk> ParseHtml(TpsHtmlParser& parser, std::string_view text, bool syntaxChecking) {
    auto chain = std::make_unique<TpsDataChunk>();
    TChunkSink sink(*chain);
    // On a false return the unique_ptr frees whatever the sink has appended, so a caller gets
    // either the whole chain or nullptr, never half a document.
    if (!parser.Parse(text, syntaxChecking, sink)) return nullptr;
    return chain;
}

TpsDocument::TpsDocument(std::unique_ptr<TpsDataChunk> chain, const TpsHtmlTagStyleCallbacks& callbacks,
                         TpsStyleSheet* sheet)
    : Chain_(std::move(chain)), Callbacks(callbacks) {
    // The test reads the member because the move in the initializer list has already emptied the
    // parameter.
    PsAssert(Chain_ && sheet, "TpsDocument.Create: no chain or style sheet");
    EnsureSkeleton();
    Tree = std::make_unique<TpsStyleContextTree>(sheet);
}

TpsDocument::~TpsDocument() = default;

std::unique_ptr<TpsHtmlTag> TpsDocument::NewTag(uint8_t kind, int code) const {
    return std::make_unique<TpsHtmlTag>(Callbacks, kind, code);
}

// Adds missing pairs from the inside out: body first, since a new head is placed before the body
// start tag, and html last, so that its pair encloses both. A chain holding just the text "Hi"
// becomes html, head, /head, body, Hi, /body, /html.
void TpsDocument::EnsureSkeleton() {
    TpsDataChunk& c = *Chain_;
    if (!c.FindTag(tcBody, tkStart, true, nullptr)) {
        c.PrependTag(NewTag(tkStart, tcBody));
        c.AppendTag(NewTag(tkEnd, tcBody));
    }
    if (!c.FindTagOfCode(tcHead, true, nullptr)) {
        TpsElement* body = c.FindTag(tcBody, tkStart, true, nullptr);
        TpsElement* head = c.InsertTagAt(NewTag(tkStart, tcHead), body, false);
        c.InsertTagAt(NewTag(tkEnd, tcHead), head, true);
    }
    if (c.FindTagOfCode(tcHtml, true, nullptr)) return;
    c.PrependTag(NewTag(tkStart, tcHtml));
    c.AppendTag(NewTag(tkEnd, tcHtml));
}

// The elements are cut, not copied, and both body tags stay behind, so a second call finds them
// side by side and returns an empty chain. Only a chain without a body start tag is copied whole
// and left as it is.
std::unique_ptr<TpsDataChunk> TpsDocument::ExtractBody() {
    if (!Chain_) return nullptr;
    TpsElement* start = Chain_->FindTag(tcBody, tkStart, true, nullptr);
    if (!start) return TpsDataChunk::CreateCopy(*Chain_);
    TpsElement* end = Chain_->FindTag(tcBody, tkEnd, true, start);
    PsAssert(end != nullptr, "TpsDocument.ExtractBody: no body end tag after the body start tag");
    // With nothing between the tags, start->Next is the end tag and end->Prev the start tag, so
    // the cut below would get a reversed range.
    if (start->Next == end) return std::make_unique<TpsDataChunk>();
    return Chain_->CutRange(start->Next, end->Prev);
}

TpsElement* TpsDocument::HeadStart() const {
    TpsElement* head = Chain_->FindTag(tcHead, tkStart, true, nullptr);
    PsAssert(head != nullptr, "TpsDocument: no head start tag");
    return head;
}

void TpsDocument::SetTitle(std::string_view text) {
    // An empty title removes the pair unless EmptyTitles is set; then it is handled like any other
    // text and leaves a title pair without content.
    if (text.empty() && !EmptyTitles) {
        Chain_->DeleteFirstTagPair(tcTitle);
    } else if (Chain_->HasTagPair(tcTitle)) {
        Chain_->SetTagContentText(tcTitle, text);
    } else {
        Chain_->InsertTagPair(Callbacks, tcTitle, true, HeadStart(), text);
    }
    CollapseHeadBlanks();
}

bool TpsDocument::GetStyleText(std::string& out) const {
    return Chain_->GetTagContentText(tcStyle, out);
}

void TpsDocument::SetStyleText(std::string_view css) {
    if (css.empty()) {
        Chain_->DeleteFirstTagPair(tcStyle);
    } else if (Chain_->HasTagPair(tcStyle)) {
        Chain_->SetTagContentText(tcStyle, css);
    } else {
        // Both tags go in before the head end tag, start tag first, so a new style element becomes
        // the last one in the head.
        TpsElement* headEnd = Chain_->FindTag(tcHead, tkEnd, true, nullptr);
        PsAssert(headEnd != nullptr, "TpsDocument.SetStyleText: no head end tag");
        TpsElement* start = Chain_->InsertTagAt(
            std::make_unique<TpsHtmlTag>(Callbacks, "<style type=\"text/css\">"), headEnd, false);
        Chain_->InsertTagAt(NewTag(tkEnd, tcStyle), headEnd, false);
        TpsElement* anchor = start;
        // The anchor moves to each new character, because inserting after the start tag every time
        // would reverse the text. Carriage returns are dropped: a, CR, LF, b goes in as a, LF, b.
        for (char32_t c : DecodeUtf8ToChars(css))
            if (c != '\r') anchor = Chain_->InsertCharAt(c, anchor, true);
    }
    CollapseHeadBlanks();
}

void TpsDocument::SetHeadTags(int code, const TpsMarkupTagList& list) {
    for (TpsElement* e = Chain_->Head(); e;)
        e = TpsDataChunk::CodeOf(e) == code ? Chain_->DeleteAndNext(e, true) : e->Next;
    // The list is walked backwards because each tag goes in directly behind the head start tag and
    // pushes the earlier ones along: with tags A and B, B is inserted first and A then lands
    // before it.
    for (int i = list.Count(); i-- > 0;)
        Chain_->InsertTagAt(std::make_unique<TpsHtmlTag>(Callbacks, list.GetTag(i).GetText()), HeadStart(),
                            true);
    CollapseHeadBlanks();
}

void TpsDocument::CollapseHeadBlanks() {
    bool raw = false; // inside title, style or script, whose text stays as it is
    for (TpsElement* e = Chain_->Head(); e && !TpsDataChunk::IsTagOf(e, tcBody, tkStart);) {
        const int code = TpsDataChunk::CodeOf(e);
        if (TpsDataChunk::IsTag(e) &&
            (code == tcTitle || code == tcStyle || (code == tcUnknown && e->Tag->Name() == "script")))
            raw = e->Tag->Kind() == tkStart;
        // After an unlink e stays where it is and is compared with its new neighbour, so a run of
        // three blanks shrinks to its first one.
        if (!raw && TpsDataChunk::IsBlankChar(e) && TpsDataChunk::IsBlankChar(e->Next))
            Chain_->Unlink(e->Next, true);
        else
            e = e->Next;
    }
}

void TpsDocument::GetHeadHtml(TpsStyleSheet* sheet, std::string& out) const {
    TpsElement* body = Chain_->FindTag(tcBody, tkStart, true, nullptr);
    PsAssert(body != nullptr, "TpsDocument.GetHeadHtml: no body start tag");
    Chain_->ToHtml(nullptr, body, out, false, {}, sheet);
}

void TpsDocument::GetTailHtml(TpsStyleSheet* sheet, std::string& out) const {
    // The end tag that closes the body, as ExtractBody takes it: a stray one before the body start
    // tag (left in the head) would write the body pair a second time.
    TpsElement* start = Chain_->FindTag(tcBody, tkStart, true, nullptr);
    TpsElement* end = Chain_->FindTag(tcBody, tkEnd, true, start);
    PsAssert(end != nullptr, "TpsDocument.GetTailHtml: no body end tag");
    Chain_->ToHtml(end, nullptr, out, false, {}, sheet);
}

} // namespace vorn
