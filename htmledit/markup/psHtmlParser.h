#pragma once
// The HTML parser of the editor: turns an HTML text into tag, text and cursor events for an element
// chain (chain/psHtmlChunkBuilder.h builds the chain), replacing run-time variables (%name%) and
// tags the editor does not know (custom tags) by HTML the host supplies, wrapped in "@drv" and
// "@cust" tags. With syntax checking on, TpsHtmlSyntaxChecker rejects tags that stand where the
// editor cannot hold them. Also the generic markup scanner and the img-tag pass built on it.
//
// Input is UTF-8; a text that is not valid UTF-8 is taken as Windows-1252. Every "<!--" token is a
// comment (code 30, its whole text kept), as is every other "<!" or "<?" declaration, and so is a
// style element in the body, start tag through end tag.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "htmledit/base/psGlobals.h"
#include "htmledit/markup/psHtmlEditHtmlSyntaxChecker.h"
#include "htmledit/markup/psHtmlTag.h"

namespace vorn {

// "Parsing error: "message" near "last characters"." for the end of the input inside a tag.
class EpsHtmlEditParserError : public EpsHtmlEditException {
public:
    using EpsHtmlEditException::EpsHtmlEditException;
};
// The same form for "Tag is not valid in current context".
class EpsHtmlEditParserSyntaxError : public EpsHtmlEditParserError {
public:
    using EpsHtmlEditParserError::EpsHtmlEditParserError;
};

inline constexpr std::string_view ParserEndOfInputMessage =
    "Tag could not be parsed completely because the parser reached the end of the input stream";
inline constexpr std::string_view ParserSyntaxMessage = "Tag is not valid in current context";

// Receives what the parser reads, in document order.
class TpsHtmlParserSink {
public:
    virtual ~TpsHtmlParserSink() = default;
    virtual void AppendTag(std::unique_ptr<TpsHtmlTag> tag) = 0;
    // Text as TpsDataChunk.AppendText takes it (white space folded).
    virtual void AppendText(std::string_view text) = 0;
    // Style and script content: kept as it is but for CR.
    virtual void AppendRawText(std::string_view text) = 0;
    virtual void AppendCursor() = 0;
};

class TpsParsingStateStack {
public:
    void Clear() { States.clear(); }
    void Push(uint8_t state) { States.push_back(state); }
    // An empty stack is an internal parse error.
    uint8_t Pop();
    uint8_t Top() const { return States.empty() ? 0 : States.back(); }

private:
    std::vector<uint8_t> States;
};

// The input of both parsers: the text, a stack of put-back pieces read before it (the newest
// first; nothing waiting is ever dropped), and the run-time variable attempt.
class TpsMarkupReader {
public:
    using TRunTimeVariableEvent = std::function<void(const std::string& name, std::string& replacement)>;

protected:
    void StartInput(std::string_view text);
    // -1 at the end of the input.
    int PeekChar();
    int ReadChar();
    void PutBack(std::string text);
    // The text of one tag from "<" through the ">" that ends it (FindTagEnd; a comment through
    // "-->"); false at the end of the input, with everything read in text.
    bool ReadTagText(std::string& text);
    // Tries "%name%"; on success the wrapper and the replacement are put back. On failure everything
    // read is put back and false returned.
    bool TryRunTimeVariable(const TRunTimeVariableEvent& handler);
    // The last (up to 50) characters read from the input (not from put-back text).
    std::string NearText() const;

    std::string Input;
    size_t Position = 0;

private:
    std::vector<std::pair<std::string, size_t>> PutBackPieces;
};

class TpsHtmlParser : private TpsMarkupReader {
public:
    using TTagEvent = std::function<void(TpsHtmlParser& parser, TpsMarkupTag& tag)>;
    using TCustomTagEvent =
        std::function<void(TpsHtmlParser& parser, TpsMarkupTag& tag, std::string& replacement)>;
    using THeadTagEvent = std::function<void(TpsHtmlParser& parser, std::unique_ptr<TpsMarkupTag> tag)>;
    using TVariableEvent =
        std::function<void(TpsHtmlParser& parser, const std::string& name, std::string& replacement)>;
    using TAbortQuery = std::function<bool(TpsHtmlParser& parser)>;
    using TImageAddedEvent = std::function<void(TpsHtmlParser& parser, TpsHtmlTag& tag)>;

    explicit TpsHtmlParser(std::string editingPositionComment);

    // Parses the text into the sink; false when the abort query stopped the parse. Parser errors
    // (EpsHtmlEditParserError, EpsHtmlEditParserSyntaxError) pass to the caller. The style
    // callbacks and the custom-tag handler must be assigned (EpsAssertionFailure otherwise).
    bool Parse(std::string_view text, bool syntaxChecking, TpsHtmlParserSink& sink);
    bool EditingPositionFound() const { return Found; }

    TpsHtmlTagStyleCallbacks StyleCallbacks;
    TCustomTagEvent OnCustomTag;
    TTagEvent OnTag;
    TTagEvent OnImageTag;
    THeadTagEvent OnMetaTag;
    THeadTagEvent OnLinkTag;
    // Without a handler every %name% stays text.
    TVariableEvent OnRunTimeVariable;
    TAbortQuery OnAbortQuery;
    TImageAddedEvent OnImageAdded;
    // A class name of a body tag that the style sheet lacks, once per name and parse.
    std::function<void(TpsHtmlParser& parser, const std::string& styleName)> OnUnknownStyle;

private:
    struct TCustomRecord {
        std::string Text, Content;
        bool Closed = true;
    };
    void ParseTag();
    void ParseBodyTag(std::string tagText);
    void ParseHeadTag(const std::string& tagText);
    std::unique_ptr<TpsHtmlTag> HeadTag(const std::string& tagText) const;
    void ParseCustomTag(const std::string& tagText);
    bool FindCustomEndTag(const std::string& name, std::string& content);
    void ParseText(uint8_t state);
    // The raw content of a style or script, up to its end tag (lower-case "</style" or "</script"),
    // which stays unread.
    std::string ReadRawText(const std::string& endTag);
    void AppendTag(std::unique_ptr<TpsHtmlTag> tag);
    void AppendComment(const std::string& tagText, uint8_t state);
    // An element of code 30 (a comment's) holding the markup, written back as it is and never shown.
    void AppendHiddenMarkup(std::string text);
    // A style element in the body, start tag through end tag, as one hidden element.
    void AppendBodyStyle(const std::string& startTag);
    [[noreturn]] void Fail(std::string_view message, bool syntax) const;

    std::string EditingPositionComment;
    bool Found = false;
    bool PercentPending = false;
    TpsParsingStateStack States;
    std::unique_ptr<TpsHtmlSyntaxChecker> Checker;
    TpsHtmlParserSink* Sink = nullptr;
    TCustomRecord LastCustom;
    std::vector<TCustomRecord> OpenCustom; // records of the "@cust" wrappers not closed yet
    std::set<std::string> UnknownStyles;   // class names already reported
    std::string RawTextEnd;                // "</style" or "</script" while their content is read
    std::string OpenRawElement;            // "style" or "script" until its end tag
};

// A scanner with the parser's tokenizer: tag texts and text runs go to virtual handlers.
class TpsMarkupParser : protected TpsMarkupReader {
public:
    virtual ~TpsMarkupParser() = default;
    void ParseText(std::string_view text);

    TRunTimeVariableEvent OnRunTimeVariable;
    std::function<bool()> OnAbortQuery;

protected:
    // Reads the text token at the current position (up to "<" or "%", a leading "%" as text).
    std::string ReadText();
    virtual void HandleText() { ReadText(); }
    virtual void Aborted() {}
    virtual void HandleTag(const std::string&) {}
};

// Passes an HTML text through while the host changes every img tag.
class TpsDocumentImageTagProcessor : public TpsMarkupParser {
public:
    // (tag, text): the handler may change the tag or set the text.
    using TImageEvent = std::function<void(TpsMarkupTag& tag, std::string& text)>;
    // The handler must be assigned.
    std::string Process(std::string_view html);
    TImageEvent OnImage;

protected:
    void HandleText() override;
    void HandleTag(const std::string& tagText) override;

private:
    std::string Output;
};

} // namespace vorn
