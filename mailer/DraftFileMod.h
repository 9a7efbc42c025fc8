#pragma once
// The draft file set of the composer: up to five files with one base name in an Out folder,
// named by the path of the header part (".r2822"); every other part is found by changing the
// extension. TDraftFile reads, writes, copies and deletes a set.
//
// All parts are UTF-8 with CR LF line ends, created 0600 (a missing folder 0700). A part is
// never rewritten in place: it is written to a temporary file beside it and renamed over the
// old one. Between BeginWrite and CommitWrite the parts are only staged, and CommitWrite puts
// them all in place at the end, so a failure half-way through a save leaves the previous set
// as it was.

#include "platform/Exceptions.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

// A part that cannot be read or written; the message names the file.
class EDraftFileError : public Exception {
public:
    using Exception::Exception;
};

// Part kinds (masked with 0x7F): 0 ".r2822", 1 ".txt", 2 ".html", 3 ".att", 4 ".cfg";
// any other kind gives "".
inline constexpr int dpHeader = 0, dpText = 1, dpHtml = 2, dpAttachments = 3, dpConfig = 4;
std::string DraftPartExtension(int kind);
// The path with its extension replaced by the part's.
std::string DraftPartPath(const std::string& headerPath, int kind);

// "Name: first," CR LF "    second," ... CR LF; nothing for an empty list.
std::string FormatHeaderList(const std::string& name, const std::vector<std::string>& items);
// Cuts at every comma outside double quotes, trims each piece, drops empty ones; a piece that
// is wholly enclosed in double quotes loses them and its doubled inner quotes become one.
std::vector<std::string> SplitHeaderList(const std::string& value);
// A list value as written: one holding "," or '"' is enclosed in double quotes (inner ones
// doubled) so that SplitHeaderList gives it back whole.
std::string QuoteHeaderListItem(const std::string& item);

// Copies a part to a target that must not exist (created exclusively, 0600). False when the
// source cannot be read or the target exists or cannot be written (a partial target is removed).
bool CopyDraftPart(const std::string& source, const std::string& target);

struct TXHeader {
    std::vector<std::string> Distribution; // "List:" lines of a newsletter
    std::vector<std::string> Files;        // "File:" lines
    std::vector<std::string> Folders;      // "Folder:" lines
};

struct TDraftHeader {
    std::string InReplyTo;
    std::string Subject;
    std::vector<std::string> To;
    std::vector<std::string> Cc;
    std::vector<std::string> Bcc;
    TXHeader XHeader;
};

// The settings part (".cfg").
struct TDraftConfig {
    std::string Filter;  // merge kind text
    std::string Book;    // book kind text
    std::string Account; // SMTP account title
    std::string Style;   // message profile title
    bool TextFormat = false;
    bool HtmlFormat = false;
    std::string StylingFile;
};

class TDraftFile : public TDraftHeader {
public:
    TDraftFile();
    ~TDraftFile();
    TDraftFile(const TDraftFile&) = delete;
    TDraftFile& operator=(const TDraftFile&) = delete;

    std::string FileName; // the header part's path
    std::vector<std::string> Attachments;
    TDraftConfig Config;

    // Called by the part writer after half of a part's bytes went to its temporary file (a test
    // throws from it to fail a write half-way); unset normally.
    std::function<void(const std::string& partPath)> OnPartHalfWritten;

    void SetFileName(const std::string& path) { FileName = path; }
    // Empties every list and text, both flags false.
    void Clear();

    // Clear, then header, settings and attachments; true when one of them read something,
    // else true when the ".txt" or ".html" part exists. Raises as ReadHeader does.
    bool Read();
    // Raises EDraftFileError "Cannot load message from file <path>" when the header part is
    // missing or cannot be read; true otherwise. To, Cc and Bcc come back as "Name <address>"
    // (name quoted when it needs it); "Newsgroups", when it holds an item, is the distribution
    // list, else "X-Distribution".
    bool ReadHeader();
    // False when the part is missing; else every key (missing ones empty or false).
    bool ReadConfig();
    bool ReadAttachments();
    // False (text empty) when the part is missing; else its lines each followed by CR LF.
    bool ReadBody(int kind, std::string& text) const;

    // Writing raises EDraftFileError when a part cannot be written; the old part stays.
    // Between BeginWrite and CommitWrite the writes are staged; CommitWrite puts them all in
    // place (and deletes the parts emptied), a destroyed or restarted batch leaves no trace.
    void BeginWrite();
    void CommitWrite();
    void WriteConfig(const TDraftConfig& config);
    void WriteHeader();
    // A non-empty text becomes the part; an empty one deletes the part.
    void WriteBody(int kind, const std::string& text);
    void WriteAttachments();

    // Deletes ".att", ".html", ".txt", ".cfg", ".r2822" in this order, each when it exists;
    // false at the first that cannot be deleted (the rest stay).
    bool DeleteParts();
    // The header part to the new path first (never over an existing file); false and nothing
    // else copied when that fails; then the other parts that exist, their results ignored.
    bool CopyTo(const std::string& newHeaderPath);

private:
    struct TBatch;
    void WritePart(int kind, const std::string& content);
    void RemovePart(int kind);
    std::unique_ptr<TBatch> FBatch;
};

} // namespace vorn
