// Loading and saving the editor's document, and undo and redo by whole-document snapshots.

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "htmledit/chain/psDocument.h"
#include "htmledit/chain/psHtmlBeautifier.h"
#include "htmledit/control/psHTMLEditBase.h"
#include "htmledit/markup/psHtmlImporter.h"
#include "htmledit/markup/psHtmlParser.h"
#include "htmledit/nodes/psBodyNode.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"

namespace vorn {

namespace {

// The exception's class name without its namespace, as the loading-error event reports it.
std::string ClassNameOf(const std::exception& e) {
    // The demangler returns a malloc buffer or null, so it is given back with free, which accepts
    // null; without a demangled name the raw one serves.
    int status = 0;
    const char* raw = typeid(e).name();
    char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : raw;
    std::free(demangled);
    // The last "::" counts, so nested scopes go too: in "vorn::Foo" it is found at 4, and the name
    // starts at 6, giving "Foo".
    const size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// True for empty text as well. Line breaks are no blanks here, so a text of "\r\n" alone gives
// false.
bool OnlyBlanks(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t') return false;
    return true;
}

std::string WithoutLeadingBlanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    return std::string(text.substr(i));
}

} // namespace

// ---- loading

std::unique_ptr<TpsHtmlParser> TpsHTMLEditBase::MakeParser(bool document) {
    // The hooks capture the editor, so the parser must not outlive it; both callers keep it as a
    // local. Hooks set under a condition depend on the host's handler being assigned at this
    // moment, not during the parse.
    auto parser = std::make_unique<TpsHtmlParser>(Code.EditingPositionComment());
    parser->StyleCallbacks = Callbacks;
    parser->OnCustomTag = [this](TpsHtmlParser&, TpsMarkupTag& tag, std::string& replacement) {
        if (OnParseCustomTag) OnParseCustomTag(*this, tag, replacement);
    };
    // Only a whole-document parse reports its tags to the host; a fragment goes in without this
    // event.
    if (document && OnParseTag)
        parser->OnTag = [this](TpsHtmlParser&, TpsMarkupTag& tag) { OnParseTag(*this, tag); };
    if (OnParseImageTag)
        parser->OnImageTag = [this](TpsHtmlParser&, TpsMarkupTag& tag) { OnParseImageTag(*this, tag); };
    // The image cache keeps a pointer to the tag, from which RequestImage later reads width and
    // height.
    parser->OnImageAdded = [this](TpsHtmlParser&, TpsHtmlTag& tag) { ParserImageTag(tag); };
    parser->OnMetaTag = [this](TpsHtmlParser&, std::unique_ptr<TpsMarkupTag> tag) {
        // The parser hands the tag over for good, and it is kept as a tag standing alone, without
        // an end tag.
        tag->SetKind(tkEmpty);
        MetaTagList.Add(std::move(tag));
    };
    parser->OnLinkTag = [this](TpsHtmlParser&, std::unique_ptr<TpsMarkupTag> tag) {
        tag->SetKind(tkEmpty);
        LinkTagList.Add(std::move(tag));
    };
    if (OnParseDocumentRuntimeVariable)
        parser->OnRunTimeVariable = [this](TpsHtmlParser&, const std::string& name,
                                           std::string& replacement) {
            OnParseDocumentRuntimeVariable(*this, name, replacement);
        };
    if (OnUnknownStyle)
        parser->OnUnknownStyle = [this](TpsHtmlParser&, const std::string& name) {
            OnUnknownStyle(*this, name);
        };
    return parser;
}

// The result is never null: a parse without a chain gives an empty chunk.
std::unique_ptr<TpsDataChunk> TpsHTMLEditBase::ParseFragment(const std::string& text) {
    auto parser = MakeParser(false);
    auto chain = ParseHtml(*parser, text, false);
    return chain ? std::move(chain) : std::make_unique<TpsDataChunk>();
}

// Replaces the old document by a new one whose root is still empty. The body is taken out of the
// document's chain and handed to the caller, who must lay it out; the title stays readable in what
// remains.
std::unique_ptr<TpsDataChunk> TpsHTMLEditBase::BuildDocument(std::unique_ptr<TpsDataChunk> chain) {
    ReleaseDocument();
    Selection = std::make_unique<TpsTextSelection>(*this);
    Doc = std::make_unique<TpsDocument>(std::move(chain), Callbacks, Sheet.get());
    Mgr->SetRootWindow(std::make_unique<TpsBodyNode>(*this, DocWidth, ClientW, ClientH));
    return Doc->ExtractBody();
}

void TpsHTMLEditBase::ExecuteLoader(const std::string& text, bool ignoreDocumentStyles) {
    // The destructor resets the flag also when the parse throws, so the fallback load in
    // LoadFromText starts with it down.
    struct TLoadingFlag {
        bool& Flag;
        explicit TLoadingFlag(bool& flag) : Flag(flag) { Flag = true; }
        ~TLoadingFlag() { Flag = false; }
    } loading(Loading);
    // Cleared before the parse, because the parser's hooks fill the meta and link lists while it
    // runs.
    Title.clear();
    MetaTagList.Clear();
    LinkTagList.Clear();
    auto parser = MakeParser(true);
    auto chain = ParseHtml(*parser, text, true);
    if (!chain) chain = std::make_unique<TpsDataChunk>();
    // Only the first stylesheet link is reported to the host. The whole rel value is compared,
    // regardless of ASCII case: "StyleSheet" matches, "alternate stylesheet" does not.
    for (int i = 0; i < LinkTagList.Count(); ++i) {
        TpsMarkupTag& link = LinkTagList.GetTag(i);
        if (AsciiLowerCase(link.GetAttribute("rel")) == "stylesheet") {
            if (OnLoadExternalStylesheet) OnLoadExternalStylesheet(*this, link);
            break;
        }
    }
    auto body = BuildDocument(std::move(chain));
    Doc->Chain()->GetTagContentText(tcTitle, Title);
    if (!ignoreDocumentStyles) {
        std::string css;
        if (Doc->GetStyleText(css) && !css.empty()) {
            // The layout follows below: no relayout of the empty root now.
            ImportingStyles = true;
            // Takes the flag down at the end of this block, even when the import throws, so that
            // it does not stay set for later style changes.
            struct TClear {
                bool& Flag;
                ~TClear() { Flag = false; }
            } clear{ImportingStyles};
            ImportCss(css, true);
        }
    }
    bool cursorSaved = body->HasCursor();
    if (!cursorSaved && !body->HasVisibleChar()) {
        // Without text no line would take the cursor: it goes into the first text block (a
        // paragraph around it when there is none), whose empty line then holds it.
        if (body->IsEmpty())
            body->AppendCursor();
        else
            body->InsertCursorAt(body->Head(), false);
        body->EnsureCursorInTextBlock(Callbacks);
        cursorSaved = true;
    }
    // Comes before the layout, so that graphics from the host or from a file are already in the
    // cache when the body is laid out.
    RequestAllImages();
    // Stays attached until the function ends, which covers the layout, the messages and the
    // scrolling below.
    TCanvasAttachment canvas(*Mgr);
    body->PrepareLoadedBody();
    Root()->LayoutChunk(*body);
    if (cursorSaved) {
        FocusCursor();
    } else {
        // Only queued here: ProcessMessages below delivers it, when the layout has already made
        // the lines.
        auto first = TpsMessage::CreateForRoot(mkInternal, pscSelectAtLineStart);
        first->ToRoot = true;
        Mgr->Post(std::move(first));
    }
    Mgr->ProcessMessages();
    // The walker sees the new document once the lock is given back.
    if (SmartTagThread && SmartTagThread->Running()) SmartTagThread->Restart();
    ScrollToTop();
}

void TpsHTMLEditBase::LoadFromText(std::string text, bool ignoreDocumentStyles, bool cleanUp) {
    // One invalid sequence decides for the whole text: with a lone byte E9 in it, every byte is
    // read as Windows-1252, and correct UTF-8 characters elsewhere turn into several characters
    // each.
    if (!IsValidUtf8(text)) text = Windows1252ToUtf8(text);
    LoadFailedFlag = false;
    LoadErrorClassName.clear();
    LoadErrorText.clear();
    // The list is cleared after the load in any case; cleared now, its snapshots copy nothing of
    // the nodes the load frees.
    Undos->Clear();
    // Taken before anything is parsed, so that a failed load can tell the images it added from
    // those known earlier.
    const std::vector<int> imagesBefore = ImageCache() ? ImageCache()->Ids() : std::vector<int>();
    try {
        // Inside the try block, so that a failure of the importer is handled like one of the
        // parser.
        if (cleanUp) {
            TpsHtmlImporter importer;
            importer.OnUnknownTag = [this](TpsMarkupTag& tag, bool& keep) {
                if (OnSupportedCustomTag) OnSupportedCustomTag(*this, tag, keep);
            };
            text = importer.Import(text, true);
        }
        // Tested after the import, which may have changed the text. Empty text counts as blank
        // too, so the loader gets at least one paragraph.
        if (OnlyBlanks(text)) text = "<p></p>";
        ExecuteLoader(text, ignoreDocumentStyles);
    } catch (const Exception& e) {
        // The failure stays readable so that a host can refuse to save the empty body over its draft.
        LoadFailedFlag = true;
        LoadErrorClassName = ClassNameOf(e);
        LoadErrorText = e.what();
        // Must run before the fallback load: it releases the half-built document and the cache's
        // pointers to its tags.
        ForgetImagesOfFailedLoad(imagesBefore);
        // An exception from this second load is not caught here and reaches the caller. The host
        // hears of the first failure only once the empty document stands.
        ExecuteLoader("<p></p>", true);
        if (OnDocumentLoadingError) OnDocumentLoadingError(*this, LoadErrorClassName, LoadErrorText);
    }
    RepaintAll();
    Undos->Clear();
    PresentStateSaved = false;
}

void TpsHTMLEditBase::LoadFromString(const std::string& text, bool ignoreDocumentStyles, bool cleanUp) {
    // Locks nest: LoadDefaultDocument already holds one when it calls this method.
    TpsDocumentLock lock(*Access);
    LoadFromText(text, ignoreDocumentStyles, cleanUp);
    ProcessDeferredWork();
}

void TpsHTMLEditBase::LoadPlainText(const std::string& text, bool linePerParagraph) {
    TpsDocumentLock lock(*Access);
    // Converted before the importers split the text; LoadFromText then finds valid UTF-8 and
    // converts nothing again.
    const std::string utf8 = IsValidUtf8(text) ? text : Windows1252ToUtf8(text);
    const std::string html = linePerParagraph ? TpsPlaintextImporter::LineParagraphs(utf8)
                                              : TpsPlaintextImporter::BlankLineParagraphs(utf8);
    LoadFromText(html, true, true);
    ProcessDeferredWork();
}

void TpsHTMLEditBase::LoadDefaultDocument() {
    TpsDocumentLock lock(*Access);
    if (!ScrollBarOptions.VertVisible) ScrollBar().SetRange(0);
    if (DefaultDocumentLines.empty()) {
        ResetToEmptyDocument();
        return;
    }
    std::string text;
    for (const std::string& line : DefaultDocumentLines)
        text += line + "\r\n";
    LoadFromString(text, false, true);
}

void TpsHTMLEditBase::ResetToEmptyDocument() {
    LoadFromString("<p></p>", true, true);
}

// ---- saving

void TpsHTMLEditBase::SaveToString(std::string& out, bool fullDocument, bool keepCustomTags) {
    TpsDocumentLock lock(*Access);
    out.clear();
    if (!Root()) return;
    auto chain = Root()->GetChunk(true);
    // The filler of an empty line made for the cursor to stand on is no content of the page.
    chain->RemoveFillers();
    // Nor is what a load of the page would drop: an inline pair that only the cursor holds (the
    // line drops it too once the cursor goes), a blank typed right before a line break that ends
    // a line. The cursor is written only as the editing position.
    if (!Code.SaveLastEditingPosition())
        if (TpsElement* cursor = chain->SearchCursor(false)) chain->Unlink(cursor, true);
    // Must follow the removal of the cursor: only then is a pair that held nothing else empty.
    chain->RemoveWhatALoadDrops();
    int bodyStart = -1, bodyEnd = -1;
    GenerateHtmlText(*chain, out, bodyStart, bodyEnd, fullDocument, keepCustomTags);
}

std::string TpsHTMLEditBase::SaveToString(bool fullDocument, bool keepCustomTags) {
    std::string out;
    SaveToString(out, fullDocument, keepCustomTags);
    return out;
}

// Changes the chain it is given: tags are replaced, fillers put in, custom tags removed. Callers
// must not need its earlier state afterwards.
void TpsHTMLEditBase::GenerateHtmlText(TpsDataChunk& chain, std::string& out, int& bodyStart, int& bodyEnd,
                                       bool fullDocument, bool keepCustomTags) {
    out.clear();
    const std::string cursorText =
        Code.SaveLastEditingPosition() ? Code.EditingPositionComment() : std::string();
    if (OnSaveTag) {
        for (TpsElement* e = chain.Head(); e;) {
            // Read before the copy goes in and the element goes out, so the walk neither touches
            // an unlinked element nor reports a copy again.
            TpsElement* next = e->Next;
            if (TpsDataChunk::IsTag(e) && !TpsDataChunk::IsCustomTag(e)) {
                auto copy = std::make_unique<TpsHtmlTag>(*e->Tag);
                bool remove = false;
                OnSaveTag(*this, *copy, remove);
                if (!remove) {
                    copy->ResetStyleIds();
                    chain.InsertTagAt(std::move(copy), e, false);
                }
                chain.Unlink(e, true);
            }
            e = next;
        }
    }
    bodyStart = bodyEnd = -1;
    std::string body;
    if (fullDocument && Doc) {
        // Title, styles, meta and link tags are held by the editor, so they are written back into
        // the document before its head is generated.
        Doc->EmptyTitles = Code.EmptyTitles();
        Doc->SetTitle(Title);
        if (Code.GenerateStylesheet()) {
            Sheet->Beautify = Code.BeautifyCode();
            Doc->SetStyleText(Sheet->GetCssText());
        } else {
            Doc->SetStyleText("");
        }
        Doc->SetMetaTags(MetaTagList);
        Doc->SetLinkTags(LinkTagList);
        if (!Code.DocType().empty()) out += "<!DOCTYPE " + Code.DocType() + ">\r\n";
        std::string head;
        Doc->GetHeadHtml(Sheet.get(), head);
        out += WithoutLeadingBlanks(head);
    }
    if (Code.PutNBSPIntoEmptyBlocks()) chain.PutNbspIntoEmptyBlocks();
    if (!keepCustomTags) chain.RemoveCustomTags();
    const bool numeric = Code.NumericCharRefs();
    TpsElement* current = chain.Head();
    // Each pass writes the stretch before a custom tag, then the custom pair itself. For A, C1, B,
    // C2, D the first pass writes A and the pair around B and goes on at D; the second writes D
    // and ends.
    while (current) {
        TpsElement* custom = current;
        while (custom && !TpsDataChunk::IsCustomTag(custom))
            custom = custom->Next;
        std::string part;
        if (!custom) {
            chain.ToHtml(current, nullptr, part, numeric, cursorText, Sheet.get());
            body += part;
            break;
        }
        if (custom != current) {
            chain.ToHtml(current, custom->Prev, part, numeric, cursorText, Sheet.get());
            body += part;
        }
        // Custom tags come in pairs and do not nest: the next custom element is taken as the end
        // of this one.
        TpsElement* end = custom->Next;
        while (end && !TpsDataChunk::IsCustomTag(end))
            end = end->Next;
        if (!end) throw EpsHtmlEditException("TpsHTMLEditBase.GenerateHtml: a custom tag has no end tag");
        std::string written;
        // For an empty pair the range would run backwards, from the end tag to the start tag, so
        // nothing is generated.
        if (end != custom->Next)
            chain.ToHtml(custom->Next, end->Prev, written, numeric, cursorText, Sheet.get());
        TpsMarkupTag tag(custom->Tag->CustomTagText, false, false, false);
        tag.SetContent(custom->Tag->CustomTagContent);
        bool alone = false;
        // A tag that was not written as closed goes out as a bare start tag. The flag remembers
        // this past the handler, so neither content nor end tag follows.
        if (tag.Kind() == tkEmpty && !custom->Tag->CustomTagClosed) {
            tag.SetKind(tkStart);
            alone = true;
        }
        // The generated inner text goes only to the handler. What is output is the tag's own
        // content, so edits between the pair show up only if the handler puts them there.
        if (OnRecreateCustomTag) OnRecreateCustomTag(*this, tag, written);
        if (tag.Kind() == tkEmpty || alone) {
            body += tag.GetText();
        } else {
            body += tag.GetText();
            body += tag.Content();
            // Copied after the handler ran, so a changed tag name appears in the end tag as well.
            TpsMarkupTag closing(tag);
            closing.ClearAttributes();
            closing.SetKind(tkEnd);
            body += closing.GetText();
        }
        current = end->Next;
    }
    std::string written = body;
    if (Code.BeautifyCode()) BeautifyHtml(body, Code.IndentationSize(), Code.LineLength(), written);
    written = WithoutLeadingBlanks(written);
    // Positions count bytes from 1, the end included: after a head of 100 bytes, a body of 20
    // gives 101 and 120. An empty body gives an end one below the start.
    bodyStart = static_cast<int>(out.size()) + 1;
    out += written;
    bodyEnd = static_cast<int>(out.size());
    if (fullDocument && Doc) {
        std::string tail;
        Doc->GetTailHtml(Sheet.get(), tail);
        out += WithoutLeadingBlanks(tail);
    }
}

// ---- undo

void TpsHTMLEditBase::SaveUndoSnapshot() {
    TpsDocumentLock lock(*Access);
    if (!Root()) return;
    Undos->Add(Root()->SnapshotPiece());
    // Says that the document as it stands is already a step in the list; Undo relies on it to
    // decide whether to save first.
    PresentStateSaved = true;
}

void TpsHTMLEditBase::SaveTypingUndoSnapshot() {
    // With a step to go back to and none to redo, nothing is saved, and the typing joins the step
    // before it.
    TpsDocumentLock lock(*Access);
    // Also with a redo step: typing after an undo must become an undo step of its own, or the
    // next undo or redo would lose it.
    if (!Undos->CanStepBack() || Undos->CanStepForward()) SaveUndoSnapshot();
}

bool TpsHTMLEditBase::CanUndo() {
    TpsDocumentLock lock(*Access);
    return Undos->CanStepBack();
}

bool TpsHTMLEditBase::CanRedo() {
    TpsDocumentLock lock(*Access);
    return Undos->CanStepForward();
}

void TpsHTMLEditBase::Undo() {
    TpsDocumentLock lock(*Access);
    // CanUndo does not look at the read-only state, so it can say true while this does nothing.
    if (ReadOnlyFlag || !Undos->CanStepBack() || !Root()) return;
    GuardedEdit([&] {
        // The unsaved present is stored first, or Redo could not return to it. With S1 in the list
        // and S2 on screen, S2 is added, the first step back passes it, and the one below fetches
        // S1.
        if (!Undos->CanStepForward() && !PresentStateSaved) {
            SaveUndoSnapshot();
            Undos->StepBack();
        }
        Relayout(true, false, Undos->StepBack());
        RepaintAll();
        RequestDocumentChanged();
        RequestCursorMoved();
        ProcessDeferredWork();
        PresentStateSaved = true;
    });
}

void TpsHTMLEditBase::Redo() {
    TpsDocumentLock lock(*Access);
    if (ReadOnlyFlag || !Undos->CanStepForward() || !Root()) return;
    GuardedEdit([&] {
        // No snapshot is needed first, since the move only goes to a step already in the list.
        Relayout(true, false, Undos->StepForward());
        RepaintAll();
        RequestDocumentChanged();
        RequestCursorMoved();
        ProcessDeferredWork();
        // After the last redo no forward step remains, and this flag alone keeps the next Undo
        // from saving the same state twice.
        PresentStateSaved = true;
    });
}

} // namespace vorn
