#pragma once
// An Internet mail message with MIME parts: the model that the mailer fills and the
// screener and draft store read, its writer (RFC 5322 / 2045 bytes, CR LF line ends,
// lines within the limits) and its reader.
//
// Parts sit in one flat list in the order they were made; each names its parent by its
// position in that list, or -1 for a part directly under the message. A multipart part is
// a container; a text part carries UTF-8 text; a file part carries a file (by path, read
// when the message is written) or its bytes.

#include "platform/net/MailAddress.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

struct THeaderLine {
    std::string Name;
    std::string Value;
};

// A content type with its parameters, e.g. multipart/related; type="text/html".
struct TContentType {
    std::string MediaType;                                   // lower case, "type/subtype"
    std::vector<std::pair<std::string, std::string>> Params; // names lower case, values decoded

    // Parses "type/subtype; name=value; name="quoted"", also extended (name*=) and
    // continued (name*0=) parameters. An empty or unusable text gives an empty type.
    static TContentType Parse(std::string_view text);
    std::string Param(std::string_view name) const; // "" when absent
    void SetParam(std::string_view name, std::string_view value);
    bool IsMultipart() const { return MediaType.rfind("multipart/", 0) == 0; }
    bool IsText() const { return MediaType.rfind("text/", 0) == 0; }
};

enum class TMimePartKind { Text, File, Multipart };

struct TMimePart {
    TMimePartKind Kind = TMimePartKind::Text;
    TContentType ContentType;
    int Parent = -1;
    std::string Text;     // text parts: UTF-8 text
    std::string FilePath; // file parts to write: the file, read when written
    std::string Data;     // file parts: the bytes (written when FilePath is empty); read parts: decoded bytes
    // File parts to write: the base64 lines of the content made beforehand (see
    // TEncodedFileCache); when set they are written instead of FilePath or Data.
    std::shared_ptr<const std::string> Encoded;
    std::string FileName;             // the name shown to the reader, without folder
    std::string ContentId;            // without angle brackets
    std::string Disposition;          // "inline" or "attachment"; written as "attachment" when empty
    std::vector<THeaderLine> Headers; // read parts: the part's header lines as found (unfolded)
};

class TMimeMessage {
public:
    TMailAddressList From;
    std::string Sender; // address only
    std::string Organization;
    TMailAddressList ReplyTo;
    TMailAddressList To;
    TMailAddressList Cc;
    TMailAddressList Bcc; // envelope only: never written as a header
    std::string Subject;
    std::optional<std::chrono::system_clock::time_point> Date;
    std::string MessageId;                 // without angle brackets
    std::string Mailer;                    // written as X-Mailer
    std::vector<THeaderLine> ExtraHeaders; // written after the headers above, in order

    TContentType ContentType; // of the message; text/plain when empty
    std::string Body;         // the text of a message without parts
    std::vector<TMimePart> Parts;

    // Read messages: every header line of the message as found (unfolded, undecoded).
    std::vector<THeaderLine> Headers;

    void ClearParts() {
        Parts.clear();
        Body.clear();
    }
    // Adds "Name: value" as an extra header line; raises EMimeError for a line without a
    // valid name.
    void AddExtraLine(std::string_view line);
    // The first header of that name (any case) of a read message, decoded; "" when absent.
    std::string HeaderValue(std::string_view name) const;
    // The positions of the parts whose parent is parent, in order.
    std::vector<int> ChildrenOf(int parent) const;

    // The message as mail bytes. Headers in this order, empty ones left out: From, Sender,
    // Organization, Reply-To, To, Cc, Subject, Date, Message-ID, MIME-Version, X-Mailer,
    // the extra lines, then the content headers. Text goes out as UTF-8 quoted-printable,
    // files as base64. Raises EMimeError for a bad address or header name, a CR or LF in
    // a value that cannot be encoded, or a file part whose file cannot be read.
    std::string SaveToString() const;
    // Writes SaveToString() to a new file (mode 0600); raises EMimeError on failure.
    void SaveToFile(const std::string& path) const;

    // Reads mail bytes (CR LF or LF line ends) into the model. Text parts are converted
    // to UTF-8. Never raises for malformed input: what cannot be understood stays raw.
    static TMimeMessage LoadFromString(std::string_view bytes);
    static TMimeMessage LoadFromFile(const std::string& path); // EMimeError when unreadable
};

// The base64 lines of files, each made once and handed out again while the file stays the same
// (device, inode, size and modification time), so that the messages of one mailing share the
// encoding of their attachments and images instead of encoding them once per recipient.
class TEncodedFileCache {
public:
    // The file's content as base64 lines (see EncodeBase64Lines); raises EMimeError when the
    // file cannot be read.
    std::shared_ptr<const std::string> Base64Lines(const std::string& path);
    void Clear() { entries_.clear(); }

private:
    struct TEntry {
        unsigned long long Device = 0, Inode = 0, Size = 0;
        long long ModifiedNs = 0;
        std::shared_ptr<const std::string> Encoded;
    };
    std::map<std::string, TEntry> entries_;
};

// RFC 5322 date text, e.g. "Mon, 14 Dec 2026 05:53:21 +0000", in the process's time zone.
std::string FormatMailDate(std::chrono::system_clock::time_point when);
// Parses an RFC 5322 date (obsolete zone names included); nullopt when it is not one.
std::optional<std::chrono::system_clock::time_point> ParseMailDate(std::string_view text);

} // namespace vorn
