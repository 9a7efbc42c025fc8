#pragma once
// Tag replacement and merging: a scanner that replaces delimited tags ("%%FIRSTNAME%%"),
// the mergers that personalise a newsletter per recipient, and the two link changers that
// walk the tags of an HTML text ("<" ... ">"): resource embedding for outgoing bodies and
// link resolution for downloaded pages.

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class TTagReplacer {
public:
    // Delimiters "%%" and "%%"; a user may set others before use.
    TTagReplacer();

    std::string OpenDelimiter;
    std::string CloseDelimiter;
    std::string TagContent;  // the tag being handled, without delimiters
    std::string Replacement; // set by the handler; empty before each call
    std::function<void(TTagReplacer& sender)> OnTag;

    void SetReplacement(std::string_view text) { Replacement = std::string(text); }

    // Every tag (an open delimiter, the shortest text after it and the next close delimiter;
    // the close delimiter is searched from one character after the open one) is replaced by
    // what the handler sets. Text outside tags is copied; an open delimiter without a close
    // one after it and the rest of the text are copied unchanged; replacements are not
    // scanned again.
    std::string Replace(std::string_view text);
};

class TAbstractMerger {
public:
    TAbstractMerger();
    virtual ~TAbstractMerger() = default;
    TAbstractMerger(const TAbstractMerger&) = delete;
    TAbstractMerger& operator=(const TAbstractMerger&) = delete;

    // Replace with this merger's handler.
    std::string Merge(std::string_view text);
    // The same for an HTML text: every replacement is HTML-escaped, so a value shows as
    // written and cannot add markup.
    std::string MergeHtml(std::string_view html);

protected:
    virtual void HandleTag() {}
    TTagReplacer& Replacer() { return replacer_; }

private:
    TTagReplacer replacer_;
    bool escapeHtml_ = false;
};

class TEmailMerger : public TAbstractMerger {
public:
    std::string Email;
    std::string FirstName;
    std::string LastName;
    std::string FullName;

    // EMAIL, FIRSTNAME, LASTNAME, FULLNAME set the replacement and give true; others false.
    bool FieldValue(std::string_view name);

protected:
    void HandleTag() override; // upper-cases the tag, then FieldValue
};

class TDSVMerger : public TEmailMerger {
public:
    std::vector<std::string> ColumnTitles; // index-aligned with ColumnValues
    std::vector<std::string> ColumnValues;

protected:
    // The four fixed tags first; else the first title equal to the upper-cased tag (exact)
    // within the smaller of the two counts gives the value at its index.
    void HandleTag() override;
};

class TAbstractLinkResolver : public TAbstractMerger {
public:
    // Delimiters "<" and ">".
    TAbstractLinkResolver();

    // In the current tag content, the first "src=" (start := after it), else the first
    // "background=" (case-sensitive); false when neither.
    virtual bool FindLinkAttribute(std::size_t& start);
    // The link value of the current tag: false when no attribute or fewer than three
    // characters after its "=". A value opening with a double (or single) quote ends
    // before the next such quote; any other value runs to the end of the tag content.
    bool FindLinkValue(std::size_t& start, std::size_t& length);

protected:
    // The current tag content with the value at start/length replaced, and the tag's
    // replacement set to "<" + that + ">".
    void ReplaceValue(std::size_t start, std::size_t length, std::string_view value);
};

// Turns the local image files of an outgoing HTML body into "cid:" links and collects them.
class TResourceEmbedding : public TAbstractLinkResolver {
public:
    // The folder against which relative file names are resolved ("" = embed nothing).
    void SetBaseFolder(std::string_view folder);
    const std::string& BaseFolder() const { return baseFolder_; }
    // Empties the collected paths and ids; called before each body.
    void ClearParts();
    // Only these files (resolved paths) may be embedded; see TRigModule::SetComposedHtml.
    void SetAllowedPaths(std::set<std::string> paths);
    void ClearAllowedPaths();

    // A link value naming a local file: "file:///..." (percent escapes decoded) or a path,
    // an absolute one as it is, a relative one under the base folder. True with the path
    // when it names an existing regular file.
    bool ResolveLocalFile(std::string_view value, std::string& path) const;
    // The id already given to the path in this body, else a new one ("part" + number +
    // "." + UTC date + "." + UTC time with milliseconds) appended with the path.
    std::string PartIdFor(const std::string& path);

    const std::vector<std::string>& Paths() const { return paths_; }
    const std::vector<std::string>& ContentIds() const { return ids_; }

protected:
    void HandleTag() override;

private:
    std::string baseFolder_;
    std::vector<std::string> paths_;
    std::vector<std::string> ids_;
    bool restricted_ = false;
    std::set<std::string> allowed_;
};

// Makes the relative links of a downloaded page absolute against the page's address.
class TResourceResolver : public TAbstractLinkResolver {
public:
    void SetBaseAddress(std::string_view address) { baseAddress_ = std::string(address); }
    // Also "href=" and "action=" after "src=" and "background=".
    bool FindLinkAttribute(std::size_t& start) override;
    // The trimmed value when it is not empty and holds no "://".
    bool IsRelative(std::string_view value, std::string& link) const;
    // The link resolved against the base address (RFC 3986); the link when that fails.
    std::string MakeAbsolute(const std::string& link) const;

protected:
    // Relative links become absolute; a "file:" link (which would let the page name a
    // local file to embed) becomes "about:blank".
    void HandleTag() override;

private:
    std::string baseAddress_;
};

} // namespace vorn
