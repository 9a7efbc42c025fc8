#pragma once
// One markup tag in memory: name, kind, ordered attributes and optional content, read from the
// text of one tag and written back as text. The reader is lenient and never raises.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

enum TpsTagKind : uint8_t { tkStart = 0, tkEnd = 1, tkEmpty = 2 };

// Follows the text of one tag, character by character after its "<", to find the ">" that ends
// it: a quoted attribute value runs to its closing quote whatever it holds (">", "<%name%>", the
// other quote), an unquoted one to white space or ">"; a declaration ("<!", "<?") ends at its first
// ">". A quote broken by the start of a tag ("<" and a letter, "/", "!" or "?") before it closes is
// no quote: such a tag ends at its first ">", as the tag ends at its first ">" when the text ends
// inside quotes. Whether a quote is broken is thus seen at the next tag at the latest.
class TpsTagEndScanner {
public:
    // True when c is the ">" that ends the tag.
    bool Feed(char c);
    // A quote was broken: the tag ends at its first ">".
    bool Broken() const { return State == sBroken; }

private:
    enum TState : uint8_t {
        sFirst,
        sName,
        sDeclaration,
        sAttribute,
        sBeforeValue,
        sUnquoted,
        sQuoted,
        sQuotedLess, // a "<" in a quoted value
        sBroken
    };
    TState State = sFirst;
    char Quote = 0;
};

// The position of the ">" that ends the tag whose "<" stands at open (TpsTagEndScanner); npos when
// the text has no ">" after it.
size_t FindTagEnd(std::string_view text, size_t open = 0);
// The tag text ends where the scanner ends it: it is read alike whatever follows it.
bool IsWholeTagText(std::string_view tagText);
// Whether the character after a name's start (-1 at the end of the text) ends the tag's name there,
// as the tag parser reads it: "</script" ends a script's text before ">" but not before "l".
bool EndsTagName(int c);

// FindTagEnd over the tags of one text in order, remembering where the next ">" is, so that a text
// of many "<" without a ">" is still read once.
class TpsTagEndFinder {
public:
    explicit TpsTagEndFinder(std::string_view text) : Text(text) {}
    size_t Find(size_t open);

private:
    std::string_view Text;
    size_t NextGreater = 0; // the first ">" after the last open asked for
};

class TpsMarkupTagParser {
public:
    using TChangeEvent = std::function<void(TpsMarkupTagParser& sender)>;

    TpsMarkupTagParser(bool caseSensitive, bool deleteEmptyAttributes, bool strictQuoting);
    TpsMarkupTagParser(const TpsMarkupTagParser& other) = default;
    virtual ~TpsMarkupTagParser() = default;

    void SetName(std::string_view name);
    void SetKind(uint8_t kind);
    const std::string& Name() const { return Name_; }
    uint8_t Kind() const { return Kind_; }
    // Calls OnChange when assigned.
    void Changed();
    // Reads a tag text: the body lies strictly between the first "<" and the first ">".
    void Parse(std::string_view text);

    bool DeleteEmptyAttributes;
    bool LowerCaseNames;
    bool StrictQuoting;
    TChangeEvent OnChange;

protected:
    // Receive each attribute the parse finds, the second one an attribute written without a value
    // ("nowrap"); the base class drops them.
    virtual void SetAttribute(const std::string& name, const std::string& value);
    virtual void SetBareAttribute(const std::string& name);
    // The value stored for an attribute's text as it stood in the tag, and the text written for a
    // stored value (inside double quotes); here the text itself, with '"' and a "<" that would
    // start a tag written as entities.
    virtual std::string ValueOfText(const std::string& name, std::string_view text) const;
    virtual std::string TextOfValue(const std::string& name, const std::string& value) const;
    // Hooks; they do nothing here.
    virtual void NameChanged(const std::string&) {}
    virtual void KindChanged(uint8_t) {}
    virtual void AttributeRead(const std::string&) {}
    virtual void AttributeChanged(const std::string&, const std::string&) {}
    virtual void AttributeRemoved(const std::string&) {}
    std::string NormalName(std::string_view name) const;

private:
    // Reads one attribute from the front of text; false when it fails (and ends the list).
    bool ReadAttribute(std::string_view& text);
    bool ReadValue(std::string_view& text, std::string& value);
    bool ReadStrictValue(std::string_view& text, std::string& value);

    uint8_t Kind_ = tkStart;
    std::string Name_;
};

class TpsMarkupTag : public TpsMarkupTagParser {
public:
    using TTextBuiltEvent = std::function<void(TpsMarkupTag& sender, std::string& text)>;

    TpsMarkupTag(std::string_view tagText, bool caseSensitive, bool deleteEmptyAttributes,
                 bool strictQuoting);
    TpsMarkupTag(const TpsMarkupTag& other) = default;

    // Empties the attributes (no hooks), parses the text, then OnChange.
    void SetText(std::string_view text);
    // Replaces an existing value in place, else appends; an empty value with DeleteEmptyAttributes
    // removes the attribute. OnChange fires.
    void SetAttribute(const std::string& name, const std::string& value) override;
    // The value (AttributeRead is called), empty when missing.
    std::string GetAttribute(std::string_view name);
    bool GetAttribute(std::string_view name, std::string& value);
    bool HasAttribute(std::string_view name) const;
    int AttributeCount() const { return static_cast<int>(Names.size()); }
    std::string GetAttributeName(int index) const;
    std::string GetAttributeValue(int index);
    void SetAttributeValue(int index, const std::string& value);
    // True with the value when the attribute is a decimal integer; else false and -1.
    bool GetIntAttribute(std::string_view name, int& value);
    void DeleteAttribute(std::string_view name);
    void ClearAttributes();
    const std::string& Content() const { return Content_; }
    void SetContent(std::string_view text);
    // "<name attr="value" bare>": values in double quotes (TextOfValue), an attribute read without
    // a value as its name alone.
    std::string GetText();

    TTextBuiltEvent OnTextBuilt;

protected:
    // Adds the attribute with an empty value (or empties it), written as its name alone.
    void SetBareAttribute(const std::string& name) override;
    int IndexOfName(const std::string& normalName) const;

private:
    std::vector<std::string> Names;
    std::vector<std::string> Values;
    std::vector<bool> Bare; // read without a value and not set since
    std::string Content_;
};

// An owning list of tags.
class TpsMarkupTagList {
public:
    int Add(std::unique_ptr<TpsMarkupTag> tag);
    TpsMarkupTag& GetTag(int index) const { return *Tags.at(static_cast<size_t>(index)); }
    int Count() const { return static_cast<int>(Tags.size()); }
    void Clear() { Tags.clear(); }

private:
    std::vector<std::unique_ptr<TpsMarkupTag>> Tags;
};

// Start / end tag of an inline tag code (below 10).
bool IsInlineStartTagCode(int code, uint8_t kind);
bool IsInlineEndTagCode(int code, uint8_t kind);

} // namespace vorn
