// Tag replacement and per-recipient merging of newsletters, and the link changers.

#include "mailengine/eMerger.h"

#include "common/WebStuff.h"
#include "platform/net/UrlResolve.h"
#include "platform/os/OsFiles.h"
#include "platform/os/OsPaths.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace vorn {

namespace {

// Replaces delimited tags in a text, and builds newsletter merging and link rewriting on that one
// scanner. TTagReplacer::Replace copies the text between tags and, for each tag, fills TagContent,
// clears Replacement and calls OnTag, which TAbstractMerger routes to the virtual HandleTag. The
// mergers answer with a recipient's value. The link classes first put the tag back unchanged and
// then overwrite that when its link has to change. TagContent and Replacement are shared by
// scanner and handlers and hold only for the current tag.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41" gives 4 * 16 + 1 = 65, the letter A. A "%" without two hex digits after it is copied as it
// is, and decoded text is not decoded again: "%2541" gives "%41".
std::string PercentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

// ---- TTagReplacer ----

TTagReplacer::TTagReplacer() : OpenDelimiter("%%"), CloseDelimiter("%%") {}

std::string TTagReplacer::Replace(std::string_view text) {
    // An empty delimiter would match at every position, so the text is returned unchanged.
    if (OpenDelimiter.empty() || CloseDelimiter.empty()) return std::string(text);
    std::string result;
    std::size_t pos = 0;
    for (;;) {
        std::size_t open = text.find(OpenDelimiter, pos);
        std::size_t close = open == std::string_view::npos ? open : text.find(CloseDelimiter, open + 1);
        // The copy starts at pos, so it includes an open delimiter that was never closed.
        if (close == std::string_view::npos) {
            result.append(text.substr(pos));
            return result;
        }
        if (result.empty()) result.reserve(text.size() + 64);
        result.append(text.substr(pos, open - pos));
        std::size_t contentStart = open + OpenDelimiter.size();
        // The delimiters may overlap, as the close one is searched from open + 1. In "%%%" it is
        // found at 1 while contentStart is 2; the subtraction would wrap around, so the content is
        // empty and the scan goes on at 3.
        TagContent = close > contentStart ? std::string(text.substr(contentStart, close - contentStart))
                                          : std::string();
        // Cleared for each tag, so one the handler does not know vanishes instead of repeating the
        // previous value.
        Replacement.clear();
        if (OnTag) OnTag(*this);
        result += Replacement;
        pos = close + CloseDelimiter.size();
    }
}

// ---- mergers ----

TAbstractMerger::TAbstractMerger() {
    // The handler captures this, which stays valid because the class cannot be copied. HandleTag
    // is called only while Replace runs, so the derived class's version is reached although this
    // is the base constructor.
    replacer_.OnTag = [this](TTagReplacer&) {
        HandleTag();
        if (escapeHtml_) replacer_.Replacement = EscapeHtml(replacer_.Replacement);
    };
}

std::string TAbstractMerger::Merge(std::string_view text) {
    escapeHtml_ = false;
    return replacer_.Replace(text);
}

// The flag is read by the OnTag handler during Replace. The link classes need Merge instead: their
// replacement is a whole tag, whose "<" and ">" would be escaped here.
std::string TAbstractMerger::MergeHtml(std::string_view html) {
    escapeHtml_ = true;
    std::string out = replacer_.Replace(html);
    escapeHtml_ = false;
    return out;
}

bool TEmailMerger::FieldValue(std::string_view name) {
    const std::string* value = nullptr;
    if (name == "EMAIL")
        value = &Email;
    else if (name == "FIRSTNAME")
        value = &FirstName;
    else if (name == "LASTNAME")
        value = &LastName;
    else if (name == "FULLNAME")
        value = &FullName;
    // The replacement is left alone for an unknown name, so that TDSVMerger can go on to its
    // columns.
    if (!value) return false;
    Replacer().SetReplacement(*value);
    return true;
}

void TEmailMerger::HandleTag() {
    // Upper-casing lets "%%FirstName%%" match too. The result is ignored: an unknown tag is
    // replaced by nothing.
    FieldValue(Utf8UpperCase(Replacer().TagContent));
}

void TDSVMerger::HandleTag() {
    std::string name = Utf8UpperCase(Replacer().TagContent);
    // The fixed fields win, so a column titled EMAIL is never consulted.
    if (FieldValue(name)) return;
    std::size_t count = std::min(ColumnTitles.size(), ColumnValues.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Only the tag was upper-cased; a title has to be stored in upper case to match.
        if (ColumnTitles[i] == name) {
            Replacer().SetReplacement(ColumnValues[i]);
            return;
        }
    }
}

// ---- link resolvers ----

TAbstractLinkResolver::TAbstractLinkResolver() {
    Replacer().OpenDelimiter = "<";
    Replacer().CloseDelimiter = ">";
}

bool TAbstractLinkResolver::FindLinkAttribute(std::size_t& start) {
    const std::string& content = Replacer().TagContent;
    // "src=" is preferred even when "background=" stands earlier, and only one link per tag is
    // handled.
    std::size_t p = content.find("src=");
    if (p != std::string::npos) {
        start = p + 4;
        return true;
    }
    p = content.find("background=");
    if (p != std::string::npos) {
        start = p + 11;
        return true;
    }
    return false;
}

bool TAbstractLinkResolver::FindLinkValue(std::size_t& start, std::size_t& length) {
    const std::string& content = Replacer().TagContent;
    // Three characters are the shortest quoted value, such as "a" with its quotes; an empty pair
    // of quotes is refused here.
    if (!FindLinkAttribute(start) || start + 3 > content.size()) return false;
    char quote = content[start];
    if (quote == '"' || quote == '\'') {
        std::size_t valueStart = start + 1;
        std::size_t close = content.find(quote, start + 2);
        // For img src="a.png" the quote is at 8, the value starts at 9 and the closing quote is at
        // 14, which gives length 5. Without a closing quote the value runs to the end.
        length = (close == std::string::npos ? content.size() : close) - valueStart;
        start = valueStart;
    } else {
        length = content.size() - start;
    }
    return true;
}

// Start and length must come from FindLinkValue for the current tag. The quotes lie outside that
// range and survive, and TagContent itself is not changed.
void TAbstractLinkResolver::ReplaceValue(std::size_t start, std::size_t length, std::string_view value) {
    std::string content = Replacer().TagContent;
    content.replace(start, length, value);
    Replacer().SetReplacement("<" + content + ">");
}

void TResourceEmbedding::SetBaseFolder(std::string_view folder) {
    baseFolder_ = std::string(folder);
}

// Both vectors share one index, so they are emptied together; numbering then starts again at
// part1.
void TResourceEmbedding::ClearParts() {
    paths_.clear();
    ids_.clear();
}

void TResourceEmbedding::SetAllowedPaths(std::set<std::string> paths) {
    allowed_ = std::move(paths);
    // A flag of its own is needed because an empty set means that no file may be embedded, not
    // that there is no limit.
    restricted_ = true;
}

void TResourceEmbedding::ClearAllowedPaths() {
    allowed_.clear();
    restricted_ = false;
}

bool TResourceEmbedding::ResolveLocalFile(std::string_view value, std::string& path) const {
    std::string name = TrimText(value);
    if (name.empty()) return false;
    if (name.find("://") != std::string::npos) {
        if (!StartsTextAscii(name, "file:///")) return false;
        name = TrimText(PercentDecode(std::string_view(name).substr(7))); // keeps the leading "/"
        if (name.empty()) return false;
    }
    std::string candidate;
    if (name[0] == '/') {
        candidate = name;
    } else {
        // A relative name means the base folder, never the process's working folder.
        if (baseFolder_.empty()) return false;
        candidate = baseFolder_ + (baseFolder_.back() == '/' ? "" : "/") + name;
    }
    // "/m/x/../a.png" becomes "/m/a.png", so different spellings of a path share one part and
    // compare equal with the allowed set, whose entries must have this form too. Symbolic links
    // are not followed.
    candidate = std::filesystem::path(candidate).lexically_normal().string();
    if (!RegularFileExists(candidate)) return false;
    path = candidate;
    return true;
}

std::string TResourceEmbedding::PartIdFor(const std::string& path) {
    // File names on this system differ by case, so paths compare exactly.
    for (std::size_t i = 0; i < paths_.size(); ++i)
        if (paths_[i] == path) return ids_[i];
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[96];
    // The number is the count of parts so far plus one, which keeps ids within a body distinct
    // even when two are made in the same millisecond.
    std::snprintf(buf, sizeof buf, "part%zu.%d%.2d%.2d.%.2d%.2d%.2d%.3ld", paths_.size() + 1,
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    paths_.push_back(path);
    ids_.emplace_back(buf);
    return ids_.back();
}

void TResourceEmbedding::HandleTag() {
    const std::string content = Replacer().TagContent;
    // The default answer is the unchanged tag; without it, each tag that fails a test below would
    // disappear from the body.
    Replacer().SetReplacement("<" + content + ">");
    // Tested here as well because ResolveLocalFile accepts absolute paths even without a base
    // folder.
    if (baseFolder_.empty()) return;
    std::size_t start = 0, length = 0;
    if (!FindLinkValue(start, length)) return;
    std::string path;
    if (!ResolveLocalFile(std::string_view(content).substr(start, length), path)) return;
    // The resolved path is tested, not the value as written, and before PartIdFor, so a refused
    // file is never collected.
    if (restricted_ && !allowed_.count(path)) return;
    ReplaceValue(start, length, "cid:" + PartIdFor(path));
}

// FindLinkValue reaches this override through the virtual call. In a tag with both "src=" and
// "href=" only the "src=" link is handled.
bool TResourceResolver::FindLinkAttribute(std::size_t& start) {
    if (TAbstractLinkResolver::FindLinkAttribute(start)) return true;
    const std::string& content = Replacer().TagContent;
    std::size_t p = content.find("href=");
    if (p != std::string::npos) {
        start = p + 5;
        return true;
    }
    p = content.find("action=");
    if (p != std::string::npos) {
        start = p + 7;
        return true;
    }
    return false;
}

bool TResourceResolver::IsRelative(std::string_view value, std::string& link) const {
    std::string trimmed = TrimText(value);
    if (trimmed.empty() || trimmed.find("://") != std::string::npos) return false;
    link = trimmed;
    return true;
}

std::string TResourceResolver::MakeAbsolute(const std::string& link) const {
    return ResolveUrl(baseAddress_, link);
}

void TResourceResolver::HandleTag() {
    const std::string content = Replacer().TagContent;
    Replacer().SetReplacement("<" + content + ">");
    if (baseAddress_.empty()) return;
    std::size_t start = 0, length = 0;
    if (!FindLinkValue(start, length)) return;
    std::string value = content.substr(start, length);
    if (StartsTextAscii(TrimText(value), "file:")) {
        ReplaceValue(start, length, "about:blank");
        return;
    }
    std::string link;
    if (IsRelative(value, link)) ReplaceValue(start, length, MakeAbsolute(link));
}

} // namespace vorn
