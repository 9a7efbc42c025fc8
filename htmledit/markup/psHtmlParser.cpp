// The editor's HTML parser, the generic markup scanner and the img-tag pass.

#include "htmledit/markup/psHtmlParser.h"

#include "htmledit/base/psStrings.h"
#include "htmledit/markup/psLookupLists.h"
#include "platform/text/Charset.h"

namespace vorn {

uint8_t TpsParsingStateStack::Pop() {
    if (States.empty())
        throw EpsHtmlEditParserError(
            "Parsing error: \"Internal error: an end tag of html, head or body closes "
            "nothing\".");
    const uint8_t top = States.back();
    States.pop_back();
    return top;
}

// ---- The reader ----

void TpsMarkupReader::StartInput(std::string_view text) {
    Input.assign(text);
    Position = 0;
    PutBackPieces.clear();
}

int TpsMarkupReader::PeekChar() {
    while (!PutBackPieces.empty()) {
        auto& [text, at] = PutBackPieces.back();
        if (at < text.size()) return static_cast<unsigned char>(text[at]);
        PutBackPieces.pop_back();
    }
    return Position < Input.size() ? static_cast<unsigned char>(Input[Position]) : -1;
}

int TpsMarkupReader::ReadChar() {
    const int c = PeekChar();
    if (c < 0) return c;
    if (!PutBackPieces.empty())
        ++PutBackPieces.back().second;
    else
        ++Position;
    return c;
}

void TpsMarkupReader::PutBack(std::string text) {
    if (!text.empty()) PutBackPieces.emplace_back(std::move(text), 0);
}

bool TpsMarkupReader::ReadTagText(std::string& text) {
    text.clear();
    int c = ReadChar();
    if (c < 0) return false;
    text += static_cast<char>(c);
    bool comment = false;
    TpsTagEndScanner scanner;
    // Once a quote breaks or the input ends inside quotes, the tag ends at its first ">": what
    // was read past it is put back.
    auto endAtFirstGreater = [&] {
        const size_t greater = text.find('>');
        if (greater == std::string::npos) return false;
        PutBack(text.substr(greater + 1));
        text.resize(greater + 1);
        return true;
    };
    while ((c = ReadChar()) >= 0) {
        text += static_cast<char>(c);
        if (text.size() == 4 && text == "<!--") comment = true;
        if (comment) {
            // A comment ends at the first "-->" after its opening "<!--" ("<!---->" is the shortest).
            if (c == '>' && text.size() >= 7 && text.compare(text.size() - 3, 3, "-->") == 0) return true;
        } else if (scanner.Broken()) {
            if (c == '>') return true;
        } else if (scanner.Feed(static_cast<char>(c)) || (scanner.Broken() && endAtFirstGreater())) {
            return true;
        }
    }
    return !comment && endAtFirstGreater();
}

bool TpsMarkupReader::TryRunTimeVariable(const TRunTimeVariableEvent& handler) {
    std::string name;
    ReadChar(); // the "%"
    for (;;) {
        const int c = ReadChar();
        if (c < 0) {
            PutBack("%" + name);
            return false;
        }
        if (c == '<') {
            PutBack("%" + name + "<");
            return false;
        }
        if (c == '%') break;
        name += static_cast<char>(c);
    }
    std::string replacement;
    if (handler) handler(name, replacement);
    if (replacement.empty()) {
        PutBack("%" + name + "%");
        return false;
    }
    PutBack("<@drv name=\"" + name + "\">" + replacement + "</@drv>");
    return true;
}

std::string TpsMarkupReader::NearText() const {
    size_t from = Position;
    for (int chars = 0; from > 0 && chars < 50;) {
        --from;
        if ((static_cast<unsigned char>(Input[from]) & 0xC0) != 0x80) ++chars;
    }
    return Input.substr(from, Position - from);
}

// ---- The HTML parser ----

namespace {
// A tag text that is written back as it was read: one that ended at its first ">" inside quotes
// would end elsewhere when read again before other text, so it is written whole.
std::string WholeTagText(const std::string& tagText) {
    return IsWholeTagText(tagText) ? tagText : TpsMarkupTag(tagText, false, false, false).GetText();
}
} // namespace

TpsHtmlParser::TpsHtmlParser(std::string editingPositionComment)
    : EditingPositionComment(std::move(editingPositionComment)) {}

void TpsHtmlParser::Fail(std::string_view message, bool syntax) const {
    const std::string text = "Parsing error: \"" + std::string(message) + "\" near \"" + NearText() + "\".";
    if (syntax) throw EpsHtmlEditParserSyntaxError(text);
    throw EpsHtmlEditParserError(text);
}

bool TpsHtmlParser::Parse(std::string_view text, bool syntaxChecking, TpsHtmlParserSink& sink) {
    PsAssert(StyleCallbacks.InlineStyleToId && StyleCallbacks.StyleNameToId &&
                 StyleCallbacks.StyleIdToDeclarations && StyleCallbacks.StyleIdToName && OnCustomTag,
             "TpsHtmlParser.Parse: the style callbacks and the custom-tag handler must be assigned");
    Found = PercentPending = false;
    States.Clear();
    LastCustom = {};
    OpenCustom.clear();
    UnknownStyles.clear();
    RawTextEnd.clear();
    OpenRawElement.clear();
    StartInput(TextFileBytesToUtf8(text));
    Checker = syntaxChecking ? std::make_unique<TpsHtmlSyntaxChecker>() : nullptr;
    Sink = &sink;
    const TRunTimeVariableEvent variable = [this](const std::string& name, std::string& replacement) {
        if (OnRunTimeVariable) OnRunTimeVariable(*this, name, replacement);
    };
    int counter = 0;
    for (int c = PeekChar(); c >= 0; c = PeekChar()) {
        if (!RawTextEnd.empty()) {
            ParseText(States.Top());
        } else if (c == '%') {
            if (PercentPending) {
                ParseText(States.Top());
                PercentPending = false;
            } else if (!TryRunTimeVariable(variable)) {
                PercentPending = true;
            }
        } else if (c == '<') {
            ParseTag();
        } else {
            ParseText(States.Top());
        }
        if (counter == 100) {
            if (OnAbortQuery && OnAbortQuery(*this)) return false;
            counter = 0;
        } else {
            ++counter;
        }
    }
    if (!OpenRawElement.empty()) {
        // A style or script left open at the end of the input is closed there, so that what
        // follows it when the document is written is not read back as its text.
        AppendTag(std::make_unique<TpsHtmlTag>(StyleCallbacks, "</" + OpenRawElement + ">"));
    }
    if (Checker && !Checker->AllClosed()) Fail(ParserSyntaxMessage, true);
    return true;
}

void TpsHtmlParser::AppendTag(std::unique_ptr<TpsHtmlTag> tag) {
    const int code = tag->TagCode();
    const uint8_t kind = tag->Kind();
    if (code == tcStyle || (code == tcUnknown && tag->Name() == "script")) {
        if (kind == tkStart) {
            RawTextEnd = "</" + tag->Name();
            OpenRawElement = tag->Name();
        } else if (kind == tkEnd && tag->Name() == OpenRawElement) {
            OpenRawElement.clear();
        }
    }
    Sink->AppendTag(std::move(tag));
}

void TpsHtmlParser::AppendComment(const std::string& tagText, uint8_t state) {
    if ((state == 0 || state == 5) && !EditingPositionComment.empty() &&
        AsciiLower(tagText) == AsciiLower(EditingPositionComment)) {
        // The saved editing position becomes the cursor. It is not kept as a comment (it would be
        // written again beside the cursor's own), and a second one is stale: it goes.
        if (!Found) Sink->AppendCursor();
        Found = true;
        return;
    }
    AppendHiddenMarkup(tagText);
}

void TpsHtmlParser::AppendHiddenMarkup(std::string text) {
    auto tag = std::make_unique<TpsHtmlTag>(StyleCallbacks, tkEmpty, tcComment);
    tag->CommentText = std::move(text);
    Sink->AppendTag(std::move(tag));
}

void TpsHtmlParser::AppendBodyStyle(const std::string& startTag) {
    // Read whole, as a comment is: the CSS is no text of the page to draw, type into or join, and
    // it is written back where it stood. A style left open ends with the input, closed there.
    std::string css = ReadRawText("</style");
    std::erase(css, '\r');
    std::string end = "</style>";
    if (PeekChar() >= 0 && !ReadTagText(end)) Fail(ParserEndOfInputMessage, false);
    AppendHiddenMarkup(WholeTagText(startTag) + css + end);
}

void TpsHtmlParser::ParseTag() {
    std::string text;
    if (!ReadTagText(text)) Fail(ParserEndOfInputMessage, false);
    uint8_t state = States.Top();
    if (text.starts_with("<!") || text.starts_with("<?")) {
        AppendComment(text, state);
        return;
    }
    TpsMarkupTagParser scratch(false, true, false);
    scratch.Parse(text);
    const std::string& name = scratch.Name();
    if (name.empty()) {
        // "<>" and the like name no element: they are text, as HTML reads them.
        Sink->AppendText(text);
        return;
    }
    if (name[0] == '!' || name[0] == '?') {
        // "< !x>": a declaration all the same, kept as it was read.
        AppendComment(text, state);
        return;
    }
    if (name == "html" || name == "head" || name == "body") {
        if (scratch.Kind() == tkStart) {
            States.Push(name == "html" ? 1 : name == "head" ? 2 : 5);
            state = States.Top();
        } else if (scratch.Kind() == tkEnd) {
            state = States.Top();
            States.Pop();
        }
    }
    switch (state) {
    case 1:
        AppendTag(HeadTag(text));
        break;
    case 2:
        ParseHeadTag(text);
        break;
    default:
        ParseBodyTag(std::move(text));
        break;
    }
}

void TpsHtmlParser::ParseHeadTag(const std::string& tagText) {
    auto scratch = std::make_unique<TpsMarkupTag>(tagText, false, true, false);
    if (scratch->Name() == "meta" && OnMetaTag)
        OnMetaTag(*this, std::move(scratch));
    else if (scratch->Name() == "link" && OnLinkTag)
        OnLinkTag(*this, std::move(scratch));
    AppendTag(HeadTag(tagText));
}

std::unique_ptr<TpsHtmlTag> TpsHtmlParser::HeadTag(const std::string& tagText) const {
    auto tag = std::make_unique<TpsHtmlTag>(StyleCallbacks, tagText);
    // A tag of a name the editor does not know keeps its text, which is written back as it was.
    if (tag->TagCode() == tcUnknown) tag->CustomTagText = WholeTagText(tagText);
    return tag;
}

void TpsHtmlParser::ParseBodyTag(std::string tagText) {
    if (OnTag) {
        TpsMarkupTag scratch(tagText, false, true, false);
        OnTag(*this, scratch);
        tagText = scratch.GetText();
    }
    if (OnImageTag && AsciiLower(tagText).find("img") != std::string::npos) {
        TpsMarkupTag scratch(tagText, false, true, false);
        if (scratch.Name() == "img" && scratch.Kind() != tkEnd) {
            OnImageTag(*this, scratch);
            tagText = scratch.GetText();
        }
    }
    auto tag = std::make_unique<TpsHtmlTag>(StyleCallbacks, tagText);
    const int code = tag->TagCode();
    if (code == tcUnknown) {
        ParseCustomTag(tagText);
        return;
    }
    if (code == tcStyle && tag->Kind() == tkStart) {
        AppendBodyStyle(tagText);
        return;
    }
    if (code == tcImg) {
        // An image holds nothing, so its end tag closes nothing and names no image: it goes, as
        // browsers drop it.
        if (tag->Kind() == tkEnd) return;
        if (tag->Kind() != tkEmpty) tag->SetKind(tkEmpty);
    }
    if (code == tcCust || code == tcDrv) {
        // A wrapper's end tag takes the record of its own start tag, so nested custom tags keep
        // their texts apart.
        TCustomRecord record = LastCustom;
        if (code == tcCust && tag->Kind() == tkStart) {
            OpenCustom.push_back(record);
        } else if (code == tcCust && tag->Kind() == tkEnd && !OpenCustom.empty()) {
            record = OpenCustom.back();
            OpenCustom.pop_back();
        }
        tag->CustomTagText = record.Text;
        tag->CustomTagContent = record.Content;
        tag->CustomTagClosed = record.Closed;
    }
    if (Checker && !Checker->Check(tag->Kind(), code)) Fail(ParserSyntaxMessage, true);
    if (OnUnknownStyle && tag->Kind() != tkEnd) {
        const std::string className = tag->GetAttribute("class");
        if (!className.empty() && StyleCallbacks.StyleNameToId("." + className) == -1 &&
            UnknownStyles.insert(className).second)
            OnUnknownStyle(*this, className);
    }
    TpsHtmlTag* added = tag.get();
    AppendTag(std::move(tag));
    if (code == tcImg && OnImageAdded) OnImageAdded(*this, *added);
}

bool TpsHtmlParser::FindCustomEndTag(const std::string& name, std::string& content) {
    std::string consumed;
    content.clear();
    for (int c = PeekChar(); c >= 0; c = PeekChar()) {
        if (c != '<') {
            ReadChar();
            consumed += static_cast<char>(c);
            content += static_cast<char>(c);
            continue;
        }
        std::string text;
        const bool complete = ReadTagText(text);
        consumed += text;
        if (!complete) break;
        TpsMarkupTagParser end(false, true, true);
        end.Parse(text);
        if (end.Kind() == tkEnd && end.Name() == name) return true;
        content += text;
    }
    PutBack(std::move(consumed));
    content.clear();
    return false;
}

void TpsHtmlParser::ParseCustomTag(const std::string& tagText) {
    LastCustom = {WholeTagText(tagText), {}, true};
    TpsMarkupTag scratch(tagText, false, true, true);
    // A stray end tag of an unknown name has no content to search for: it is kept as it was.
    if (scratch.Kind() == tkEnd) LastCustom.Closed = false;
    if (scratch.Kind() == tkStart && !FindCustomEndTag(scratch.Name(), LastCustom.Content)) {
        scratch.SetKind(tkEmpty);
        LastCustom.Text = scratch.GetText();
        LastCustom.Closed = false;
    }
    std::string replacement;
    if (scratch.Kind() != tkStart) {
        OnCustomTag(*this, scratch, replacement);
    } else {
        scratch.SetContent(LastCustom.Content);
        replacement = LastCustom.Content;
        try {
            OnCustomTag(*this, scratch, replacement);
        } catch (const std::exception&) {
            Fail(ParserEndOfInputMessage, false);
        }
    }
    PutBack("<@cust>" + replacement + "</@cust>");
}

void TpsHtmlParser::ParseText(uint8_t state) {
    std::string text;
    if (!RawTextEnd.empty()) {
        text = ReadRawText(RawTextEnd);
        RawTextEnd.clear();
        Sink->AppendRawText(text);
        return;
    }
    const bool body = state == 0 || state == 5;
    for (int c = PeekChar(); c >= 0; c = PeekChar()) {
        if (c == '<' || (body && c == '%' && !text.empty())) break;
        ReadChar();
        text += static_cast<char>(c);
    }
    // Tabs and line ends are blanks, as HTML reads them (the sink folds them); the text is decoded
    // (the title's too), as the output encodes it.
    Sink->AppendText(DecodeEntities(text));
}

std::string TpsHtmlParser::ReadRawText(const std::string& endTag) {
    // Style and script content runs to its end tag, whatever it holds.
    std::string text;
    const size_t endLength = endTag.size();
    for (int c = ReadChar(); c >= 0; c = ReadChar()) {
        text += static_cast<char>(c);
        // Only the element's own end tag ends it: "</scriptl" is still its text.
        if (text.size() >= endLength && AsciiLower(text.substr(text.size() - endLength)) == endTag &&
            EndsTagName(PeekChar())) {
            PutBack(text.substr(text.size() - endLength));
            text.resize(text.size() - endLength);
            break;
        }
    }
    return text;
}

// ---- The markup scanner ----

std::string TpsMarkupParser::ReadText() {
    std::string text;
    for (int c = PeekChar(); c >= 0; c = PeekChar()) {
        if (c == '<' || (c == '%' && !text.empty())) break;
        ReadChar();
        text += static_cast<char>(c);
    }
    return text;
}

void TpsMarkupParser::ParseText(std::string_view text) {
    StartInput(text);
    bool percentPending = false;
    int counter = 0;
    for (int c = PeekChar(); c >= 0; c = PeekChar()) {
        if (c == '%') {
            if (percentPending) {
                HandleText();
                percentPending = false;
            } else if (!TryRunTimeVariable(OnRunTimeVariable)) {
                percentPending = true;
            }
        } else if (c == '<') {
            std::string tagText;
            ReadTagText(tagText);
            HandleTag(tagText);
        } else {
            HandleText();
        }
        if (counter == 100) {
            if (OnAbortQuery && OnAbortQuery()) {
                Aborted();
                return;
            }
            counter = 0;
        } else {
            ++counter;
        }
    }
}

std::string TpsDocumentImageTagProcessor::Process(std::string_view html) {
    PsAssert(static_cast<bool>(OnImage), "TpsDocumentImageTagProcessor.Process: no image handler");
    Output.clear();
    ParseText(html);
    return std::move(Output);
}

void TpsDocumentImageTagProcessor::HandleText() {
    Output += ReadText();
}

void TpsDocumentImageTagProcessor::HandleTag(const std::string& tagText) {
    if (AsciiLower(tagText).find("img") != std::string::npos) {
        TpsMarkupTag tag(tagText, false, false, false);
        if (tag.Name() == "img" && tag.Kind() != tkEnd) {
            std::string text = tagText;
            OnImage(tag, text);
            Output += text != tagText ? text : tag.GetText();
            return;
        }
    }
    Output += tagText;
}

} // namespace vorn
