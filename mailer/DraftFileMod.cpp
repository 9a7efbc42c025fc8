// The draft file set: reading, staged writing, copying and deleting its parts.

#include "mailer/DraftFileMod.h"

#include "platform/os/FileContents.h"

#include "platform/ini/IniFile.h"
#include "platform/net/MimeMessage.h"
#include "platform/os/OsDirSync.h"
#include "platform/os/OsFiles.h"
#include "platform/os/OsPaths.h"
#include "platform/os/ScopeGuards.h"
#include "platform/os/TempFiles.h"

#include <cerrno>
#include <cstring>

namespace vorn {

namespace {

const char* const kCrLf = "\r\n";

// A value on one header or ini line: CR and LF would start a new line.
std::string OneLine(std::string text) {
    // Each of the two characters becomes its own blank, so the length stays the same: "a" CR LF
    // "b" becomes "a", two blanks, "b".
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

std::string Trim(const std::string& text) {
    size_t b = 0, e = text.size();
    // Everything up to 0x20 counts as blank, tabs and control characters included. Without the
    // cast, UTF-8 bytes from 0x80 up would be negative where char is signed and would be trimmed
    // as well.
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return text.substr(b, e - b);
}

// The lines of a text (CR LF, LF or CR ends); a last line without an end counts, nothing after
// a final line end does.
std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    // True while the current line has characters but no end yet. "a" LF gives one line, "a" LF LF
    // "b" gives "a", "" and "b", and an empty text gives none.
    bool open = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
            // Steps over the LF of a CR LF pair, which would otherwise count as the end of a
            // second, empty line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
            open = true;
        }
    }
    if (open) lines.push_back(line);
    return lines;
}

// Applied to the result of TextLines this normalises line ends: "a" LF "b" comes out as "a" CR LF
// "b" CR LF.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += l + kCrLf;
    return out;
}

// An empty file and a failed read can both give an empty string, so callers have to test ok and
// not the data.
std::string ReadFile(const std::string& path, bool& ok) {
    std::string data;
    ok = ReadFileContents(path, data) == 0;
    return data;
}

bool WriteAll(int fd, const char* data, size_t size) {
    return WriteAllBytes(fd, std::string_view(data, size)) == 0;
}

[[noreturn]] void RaiseWriteError(const std::string& path, int error) {
    throw EDraftFileError("Cannot create file \"" + path + "\". " + std::strerror(error));
}

// An ini value that the ini reader gives back unchanged: quoted when it would lose blanks at its
// ends or a pair of enclosing quotes.
std::string IniValue(const std::string& value) {
    std::string v = OneLine(value);
    // Compared after OneLine, so a line break at the end of the value, by now a blank, also leads
    // to quoting.
    bool quote = v != Trim(v);
    // Needs two characters, so that a lone quote does not count as a pair. The value 'x' is
    // written as "'x'", and the outer pair is the one the reader takes off.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) quote = true;
    return quote ? "\"" + v + "\"" : v;
}

} // namespace

// A staged write: temporary files beside their parts, renamed into place by Commit.
struct TDraftFile::TBatch {
    // An entry owns its temporary file for as long as it stays in Staged.
    struct TStaged {
        std::string Temp;
        std::string Target;
    };
    std::vector<TStaged> Staged;
    // Final paths to delete at Commit. A target is in Staged or in Removed but not in both,
    // because WritePart and RemovePart call Drop before they add it.
    std::vector<std::string> Removed;

    // Commit takes out each entry once it is renamed, so what is left here was never put in place.
    // The targets themselves are not touched.
    ~TBatch() {
        for (const TStaged& s : Staged)
            RemoveFile(s.Temp);
    }
    // Forgets whatever was planned for the target, so the last write or removal of a part within a
    // batch wins.
    void Drop(const std::string& target) {
        for (size_t i = 0; i < Staged.size(); ++i)
            if (Staged[i].Target == target) {
                RemoveFile(Staged[i].Temp);
                Staged.erase(Staged.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
        std::erase(Removed, target);
    }
    void Commit() {
        while (!Staged.empty()) {
            // The entry is erased only after its rename worked. If one fails, it and the entries
            // behind it are still listed and the destructor removes their temporary files.
            const TStaged& s = Staged.front();
            if (!RenameFile(s.Temp, s.Target)) RaiseWriteError(s.Target, errno);
            // A rename changes the folder and not the file, so the folder has to be flushed for
            // the new name to last. This uses s and must therefore come before the erase.
            FlushOSDirectory(FolderOfPath(s.Target));
            Staged.erase(Staged.begin());
        }
        // Deletions wait until every rename has succeeded. A part that is already gone (ENOENT)
        // counts as deleted.
        for (const std::string& r : Removed)
            if (!RemoveFile(r) && errno != ENOENT) RaiseWriteError(r, errno);
        Removed.clear();
    }
};

std::string DraftPartExtension(int kind) {
    // Only the low seven bits choose the part: 0x81 gives 1 and so ".txt".
    switch (kind & 0x7F) {
    case dpHeader:
        return ".r2822";
    case dpText:
        return ".txt";
    case dpHtml:
        return ".html";
    case dpAttachments:
        return ".att";
    case dpConfig:
        return ".cfg";
    default:
        return "";
    }
}

std::string DraftPartPath(const std::string& headerPath, int kind) {
    size_t slash = headerPath.find_last_of('/');
    size_t dot = headerPath.find_last_of('.');
    std::string base = headerPath;
    // A dot counts only behind the last slash: "/a.b/draft" has no extension and becomes
    // "/a.b/draft.txt", while "/a/x.r2822" becomes "/a/x.txt".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        base = headerPath.substr(0, dot);
    return base + DraftPartExtension(kind);
}

std::string FormatHeaderList(const std::string& name, const std::vector<std::string>& items) {
    if (items.empty()) return {};
    std::string out = name + ": " + OneLine(items[0]);
    // The blanks at the start of each further line make it a continuation of the same header
    // field; without them a mail parser would take it for a new one.
    for (size_t i = 1; i < items.size(); ++i)
        out += std::string(",") + kCrLf + "    " + OneLine(items[i]);
    return out + kCrLf;
}

std::string QuoteHeaderListItem(const std::string& item) {
    // Example: the item a "b", c is written as "a ""b"", c", and SplitHeaderList turns that back
    // into the same item.
    if (item.find_first_of(",\"") == std::string::npos) return item;
    std::string out = "\"";
    for (char c : item) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::vector<std::string> SplitHeaderList(const std::string& value) {
    std::vector<std::string> pieces;
    std::string piece;
    // Flips at every double quote. A doubled inner quote flips it twice, so a comma after it is
    // still inside the quotes.
    bool inQuote = false;
    auto flush = [&] {
        std::string p = Trim(piece);
        piece.clear();
        if (p.size() >= 2 && p.front() == '"' && p.back() == '"') {
            std::string inner;
            // Runs over the characters between the enclosing quotes. The test i + 2 < p.size()
            // keeps the closing quote from being taken as the second half of a doubled one.
            for (size_t i = 1; i + 1 < p.size(); ++i) {
                inner += p[i];
                if (p[i] == '"' && i + 2 < p.size() && p[i + 1] == '"') ++i;
            }
            p = inner;
        }
        // Tested after the quotes are gone, so a piece that is just "" is dropped too.
        if (!p.empty()) pieces.push_back(p);
    };
    for (char c : value) {
        // The quote itself still goes into the piece, because flush needs to see the enclosing
        // pair.
        if (c == '"') inQuote = !inQuote;
        if (c == ',' && !inQuote)
            flush();
        else
            piece += c;
    }
    // The last piece has no comma behind it to trigger the flush.
    flush();
    return pieces;
}

bool CopyDraftPart(const std::string& source, const std::string& target) {
    bool ok = false;
    std::string data = ReadFile(source, ok);
    if (!ok) return false;
    // The source is read before this, so an unreadable one leaves no target behind. When the
    // target already exists, the call ends here without touching it.
    int fd = CreateExclusiveFile(target);
    if (fd < 0) return false;
    bool written = WriteAll(fd, data.data(), data.size()) && FlushOSFile(fd);
    // The close stands on the left of the && so that it also runs after a failed write. A failed
    // close counts as a failed copy.
    written = CloseOSFile(fd) && written;
    if (!written) RemoveFile(target);
    return written;
}

TDraftFile::TDraftFile() = default;
TDraftFile::~TDraftFile() = default;

// FileName, the hook and an open batch are kept; Read relies on this, since it clears first and
// then reads from FileName.
void TDraftFile::Clear() {
    InReplyTo.clear();
    Subject.clear();
    To.clear();
    Cc.clear();
    Bcc.clear();
    XHeader = TXHeader{};
    Attachments.clear();
    Config = TDraftConfig{};
}

bool TDraftFile::Read() {
    Clear();
    bool any = ReadHeader();
    // The call stands on the left of the || so that it runs even when any is already true.
    any = ReadConfig() || any;
    any = ReadAttachments() || any;
    if (any) return true;
    return PathExists(DraftPartPath(FileName, dpText)) || PathExists(DraftPartPath(FileName, dpHtml));
}

bool TDraftFile::ReadHeader() {
    bool ok = false;
    std::string bytes;
    // A path that is no regular file leaves ok false and ends in the same exception as a failed
    // read, before any field is changed.
    if (RegularFileExists(FileName)) bytes = ReadFile(FileName, ok);
    if (!ok) throw EDraftFileError("Cannot load message from file " + FileName);
    TMimeMessage msg = TMimeMessage::LoadFromString(bytes);
    auto texts = [](const TMailAddressList& list) {
        std::vector<std::string> out;
        for (const TMailAddress& a : list)
            out.push_back(a.Text());
        return out;
    };
    To = texts(msg.To);
    Cc = texts(msg.Cc);
    Bcc = texts(msg.Bcc);
    // WriteHeader writes this list as "X-Distribution", so that is where a set saved here has it.
    XHeader.Distribution = SplitHeaderList(msg.HeaderValue("Newsgroups"));
    if (XHeader.Distribution.empty())
        XHeader.Distribution = SplitHeaderList(msg.HeaderValue("X-Distribution"));
    XHeader.Files = SplitHeaderList(msg.HeaderValue("X-Files"));
    XHeader.Folders = SplitHeaderList(msg.HeaderValue("X-Folder"));
    Subject = msg.Subject;
    InReplyTo = msg.HeaderValue("In-Reply-To");
    return true;
}

bool TDraftFile::ReadConfig() {
    std::string path = DraftPartPath(FileName, dpConfig);
    if (!PathExists(path)) return false;
    // Sections and keys have to match the ones WriteConfig writes.
    TIniFile ini(path);
    Config.Account = ini.ReadString("PROFILE", "Account", "");
    Config.Style = ini.ReadString("PROFILE", "Style", "");
    Config.Filter = ini.ReadString("ADDRESS BOOK", "Filter", "");
    Config.Book = ini.ReadString("ADDRESS BOOK", "Book", "");
    Config.TextFormat = ini.ReadBool("STYLE", "Text Format", false);
    Config.HtmlFormat = ini.ReadBool("STYLE", "Html Format", false);
    Config.StylingFile = ini.ReadString("STYLE", "Styling File", "");
    return true;
}

bool TDraftFile::ReadAttachments() {
    std::string path = DraftPartPath(FileName, dpAttachments);
    bool ok = false;
    std::string data = ReadFile(path, ok);
    if (!ok) return false;
    // One item per line. An empty line becomes an empty item.
    Attachments = TextLines(data);
    return true;
}

bool TDraftFile::ReadBody(int kind, std::string& text) const {
    text.clear();
    bool ok = false;
    std::string data = ReadFile(DraftPartPath(FileName, kind), ok);
    if (!ok) return false;
    text = JoinLines(TextLines(data));
    return true;
}

void TDraftFile::BeginWrite() {
    // Assigning a new batch destroys an open one, and its destructor removes the files staged so
    // far.
    FBatch = std::make_unique<TBatch>();
}

void TDraftFile::CommitWrite() {
    if (!FBatch) return;
    // Taken out of the member first, so the object has no open batch even if Commit throws; the
    // local one then cleans up as it goes out of scope.
    std::unique_ptr<TBatch> batch = std::move(FBatch);
    batch->Commit();
}

void TDraftFile::WritePart(int kind, const std::string& content) {
    const std::string target = DraftPartPath(FileName, kind);
    const std::string folder(FolderOfPath(target));
    if (!MakeFolders(folder)) RaiseWriteError(target, errno);
    // Created in the target's own folder, because a rename can replace the old file in one step
    // only within one file system.
    TTempFile temp = CreateTempFile(folder, ".~draft", ".tmp");
    if (temp.Handle < 0) RaiseWriteError(target, errno);
    // Without an open batch the part gets one of its own, committed at the end, so both ways share
    // the same clean-up.
    std::unique_ptr<TBatch> own;
    TBatch* batch = FBatch.get();
    if (!batch) {
        own = std::make_unique<TBatch>();
        batch = own.get();
    }
    // Comes after the temporary file exists: if that cannot be created, an earlier staged version
    // of the part is still there.
    batch->Drop(target);
    batch->Staged.push_back({temp.Path, target}); // removed by the batch should anything fail
    // Of 5 bytes, 2 go before the hook and 3 after it.
    const size_t half = content.size() / 2;
    bool ok = WriteAll(temp.Handle, content.data(), half);
    if (ok && OnPartHalfWritten) {
        // The batch removes the file by its path but knows nothing of the handle, so a throwing
        // hook needs this to close it.
        TScopeFail closeTemp([&] { CloseOSFile(temp.Handle); });
        OnPartHalfWritten(target);
    }
    // Flushed before any rename, so that the final name does not come to stand for data not yet
    // written out.
    ok =
        ok && WriteAll(temp.Handle, content.data() + half, content.size() - half) && FlushOSFile(temp.Handle);
    // Saved before the close, which may change errno. A close error is reported only when nothing
    // failed earlier.
    int error = errno;
    if (!CloseOSFile(temp.Handle) && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) RaiseWriteError(target, error);
    if (own) own->Commit();
}

void TDraftFile::RemovePart(int kind) {
    const std::string target = DraftPartPath(FileName, kind);
    if (FBatch) {
        // Discards content staged for this part, which Commit would otherwise still put in place.
        FBatch->Drop(target);
        FBatch->Removed.push_back(target);
    } else if (!RemoveFile(target) && errno != ENOENT) {
        RaiseWriteError(target, errno);
    }
}

void TDraftFile::WriteConfig(const TDraftConfig& config) {
    Config = config;
    std::string text;
    // The std::string is needed because two character pointers cannot be added.
    text += std::string("[PROFILE]") + kCrLf;
    text += "Account=" + IniValue(Config.Account) + kCrLf;
    text += "Style=" + IniValue(Config.Style) + kCrLf;
    text += std::string("[ADDRESS BOOK]") + kCrLf;
    text += "Filter=" + IniValue(Config.Filter) + kCrLf;
    text += "Book=" + IniValue(Config.Book) + kCrLf;
    text += std::string("[STYLE]") + kCrLf;
    text += std::string("Text Format=") + (Config.TextFormat ? "1" : "0") + kCrLf;
    text += std::string("Html Format=") + (Config.HtmlFormat ? "1" : "0") + kCrLf;
    text += "Styling File=" + IniValue(Config.StylingFile) + kCrLf;
    WritePart(dpConfig, text);
}

void TDraftFile::WriteHeader() {
    auto quoted = [](const std::vector<std::string>& items) {
        std::vector<std::string> out;
        for (const std::string& i : items)
            out.push_back(QuoteHeaderListItem(i));
        return out;
    };
    // These two lines are written even when their values are empty, so the header part is never an
    // empty file; DropEmptyClaim in the controller depends on that.
    std::string text = "Subject: " + OneLine(Subject) + kCrLf;
    text += "In-Reply-To: " + OneLine(InReplyTo) + kCrLf;
    text += FormatHeaderList("To", To);
    text += FormatHeaderList("Cc", Cc);
    text += FormatHeaderList("Bcc", Bcc);
    // Only the lists that SplitHeaderList reads back are quoted. To, Cc and Bcc are parsed as mail
    // addresses, so their items go out as they are.
    text += FormatHeaderList("X-Distribution", quoted(XHeader.Distribution));
    text += FormatHeaderList("X-Files", quoted(XHeader.Files));
    text += FormatHeaderList("X-Folder", quoted(XHeader.Folders));
    WritePart(dpHeader, text);
}

void TDraftFile::WriteBody(int kind, const std::string& text) {
    if (text.empty())
        RemovePart(kind);
    else
        WritePart(kind, JoinLines(TextLines(text)));
}

void TDraftFile::WriteAttachments() {
    if (Attachments.empty()) {
        RemovePart(dpAttachments);
        return;
    }
    std::vector<std::string> lines;
    // A line break inside an item would come back as two items.
    for (const std::string& a : Attachments)
        lines.push_back(OneLine(a));
    WritePart(dpAttachments, JoinLines(lines));
}

bool TDraftFile::DeleteParts() {
    // The header part goes last: after a failure it is still there, and TDraftIO::DeleteParts,
    // which looks for it first, can be called again.
    for (int kind : {dpAttachments, dpHtml, dpText, dpConfig, dpHeader}) {
        std::string path = DraftPartPath(FileName, kind);
        if (PathExists(path) && !RemoveFile(path)) return false;
    }
    return true;
}

bool TDraftFile::CopyTo(const std::string& newHeaderPath) {
    if (!CopyDraftPart(FileName, newHeaderPath)) return false;
    for (int kind : {dpConfig, dpText, dpHtml, dpAttachments}) {
        std::string from = DraftPartPath(FileName, kind);
        if (PathExists(from)) CopyDraftPart(from, DraftPartPath(newHeaderPath, kind));
    }
    return true;
}

} // namespace vorn
