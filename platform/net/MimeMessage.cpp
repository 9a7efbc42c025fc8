// The MIME message model, its writer and its reader.

#include "platform/net/MimeMessage.h"

#include "platform/os/FileContents.h"

#include "platform/net/MimeCoding.h"
#include "platform/os/OsFiles.h"
#include "platform/text/Charset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <unordered_map>

namespace vorn {

namespace {

// Cuts blanks, tabs, CR and LF from both ends and returns a copy of its own; a text of nothing but
// these gives an empty string.
std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return std::string(s.substr(b, e - b));
}

// The range test has to come before strchr: strchr also finds the terminating zero, so a zero byte
// would otherwise count as a listed separator. '*' passes here, and WriteContentType refuses it
// itself.
bool IsTokenChar(unsigned char c) {
    if (c <= ' ' || c >= 0x7F) return false;
    return std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

// A colon would end the name early, and CR or LF would open a new line; the range test refuses
// both line end characters along with blanks and non-ASCII bytes.
bool IsValidHeaderName(std::string_view name) {
    if (name.empty() || name.size() > 76) return false;
    for (unsigned char c : name)
        if (c <= ' ' || c >= 0x7F || c == ':') return false;
    return true;
}

// '/' is itself no token character, so a second slash fails in the loop: "text/plain" passes,
// while "text/", "/plain" and "a/b/c" do not.
bool IsValidMediaType(std::string_view type) {
    std::size_t slash = type.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size()) return false;
    for (std::size_t i = 0; i < type.size(); ++i)
        if (i != slash && !IsTokenChar(static_cast<unsigned char>(type[i]))) return false;
    return true;
}

// "<id>" contents: printable ASCII without blanks or angle brackets.
bool IsValidMessageIdText(std::string_view id) {
    if (id.empty()) return false;
    for (unsigned char c : id)
        if (c <= ' ' || c >= 0x7F || c == '<' || c == '>') return false;
    return true;
}

// Removes one pair of angle brackets after trimming, so "<a@b>" and "a@b" give the same id. A lone
// "<" stays as it is, for the id check to refuse.
std::string StripAngles(std::string_view s) {
    std::string t = Trim(s);
    if (t.size() >= 2 && t.front() == '<' && t.back() == '>') return t.substr(1, t.size() - 2);
    return t;
}

// An unstructured header value: as it is when plain and short, folded at blanks when
// plain and long, else encoded words (which also carry CR and LF as data, never as a line).
std::string FormatUnstructured(std::string_view name, std::string_view value) {
    // The name and ": " already take room on the first line: with "Subject" that is 9 characters,
    // so a plain value of up to 69 stays on one line of 78.
    std::size_t used = name.size() + 2;
    if (IsPlainHeaderText(value)) {
        if (used + value.size() <= 78) return std::string(value);
        std::string out;
        std::size_t lineLen = used;
        std::size_t i = 0;
        bool fits = true;
        while (i < value.size()) {
            // The search starts one past i because a word begins with its own blank; starting at i
            // would find that same blank again and never advance.
            std::size_t next = value.find(' ', i + 1);
            if (next == std::string_view::npos) next = value.size();
            std::string_view word = value.substr(i, next - i); // begins with its blank, if any
            // The line break goes in front of the blank, which then opens the continuation line as
            // folding demands. A reader that takes out the CR LF gets the value back unchanged.
            // Nothing is folded before the first word, so the header line is never left empty
            // after its name.
            if (lineLen + word.size() > 78 && !out.empty() && word.front() == ' ') {
                out += "\r\n";
                lineLen = 0;
            }
            out += word;
            lineLen += word.size();
            // A single word cannot be folded. When one takes its line past 998 characters, the
            // hard limit for a mail line, the folded text is dropped and the value goes out as
            // encoded words, which can be cut anywhere.
            if (lineLen > 998) fits = false;
            i = next;
        }
        if (fits) return out;
    }
    return EncodeHeaderWords(value, used);
}

// Writes the value as given, so the caller must have folded, encoded or checked it before; a bare
// line end in it would start another header.
void AppendHeader(std::string& out, std::string_view name, std::string_view formattedValue) {
    out += name;
    out += ": ";
    out += formattedValue;
    out += "\r\n";
}

// Appends "; name=value" to a header being built, folding before the parameter when the
// line would grow past 76 characters. lineLen tracks the current line.
void AppendParam(std::string& out, std::size_t& lineLen, std::string_view name, std::string_view value) {
    // Holds one entry for a quoted or a single extended parameter and several for a continued one;
    // the loop at the end folds them all in the same way.
    std::vector<std::string> pieces;
    // Short printable ASCII goes out as a quoted string. A longer value, a control character or a
    // byte outside ASCII leads to the percent-encoded form.
    bool plain = value.size() <= 60;
    for (unsigned char c : value)
        if (c < 0x20 || c >= 0x7F) plain = false;
    if (plain) {
        std::string p(name);
        p += "=\"";
        for (char c : value) {
            // Quote and backslash get a backslash in front, which TContentType::Parse takes off
            // again.
            if (c == '"' || c == '\\') p += '\\';
            p += c;
        }
        p += '"';
        pieces.push_back(std::move(p));
    } else {
        std::string encoded = EncodeParameterValue(value);
        std::string first = "utf-8''";
        // The prefix "utf-8''" counts towards the 60, which leaves 53 characters of encoded value
        // for the form in one piece.
        if (first.size() + encoded.size() <= 60) {
            pieces.push_back(std::string(name) + "*=" + first + encoded);
        } else {
            // Continued parameter: never cut inside a %XX escape.
            std::size_t pos = 0;
            int n = 0;
            while (pos < encoded.size()) {
                // Takes up to 50 characters and looks for the last '%' in that slice. With a slice
                // of 0 to 49 and '%' at 49, the escape would end at 52, so the cut moves back to
                // 49; with '%' at 47 it ends exactly at 50 and the slice stays whole. The test pct
                // > pos keeps the length above zero, so the loop moves on.
                std::size_t len = std::min<std::size_t>(50, encoded.size() - pos);
                std::size_t pct = encoded.rfind('%', pos + len - 1);
                if (pct != std::string::npos && pct >= pos && pct + 3 > pos + len && pct > pos)
                    len = pct - pos;
                // Gives name*0*=utf-8''..., name*1*=... and so on. The charset stands in section 0
                // alone, and Parse looks for it just there.
                pieces.push_back(std::string(name) + "*" + std::to_string(n) + "*=" + (n == 0 ? first : "") +
                                 encoded.substr(pos, len));
                pos += len;
                ++n;
            }
        }
    }
    for (const std::string& p : pieces) {
        out += ';';
        ++lineLen;
        // The semicolon stays on the old line and the blank after it begins the next one, so the
        // break is a valid fold. The 1 in the sum is that blank.
        if (lineLen + 1 + p.size() > 76) {
            out += "\r\n";
            lineLen = 0;
        }
        out += ' ';
        out += p;
        lineLen += 1 + p.size();
    }
}

std::string ReadWholeFile(const std::string& path) {
    std::string data;
    // A result other than zero is taken as an errno value and becomes the text of the exception,
    // so callers never get a half-read file as data.
    if (const int error = ReadFileContents(path, data))
        throw EMimeError("Cannot read file \"" + path + "\": " + std::strerror(error));
    return data;
}

// Builds one message text from a TMimeMessage. Write puts out the message headers, then either a
// single text entity or a tree of multiparts, where WriteMultipart and WritePart call each other.
// Bad addresses, ids, names or types throw EMimeError, and the caller then gets no text at all.
class TWriter {
public:
    explicit TWriter(const TMimeMessage& m) : msg_(m) {
        // One generator per thread, seeded at its first use, so writers on several threads share
        // no state and need no lock.
        thread_local std::mt19937_64 rng{std::random_device{}()};
        // Neither quoted-printable nor base64 text can contain "=_", so an encoded body cannot
        // hold a line that looks like a delimiter. The 20 random hex digits keep this message
        // apart from others that it may be nested in or quoted by.
        boundaryBase_ = "=_vorn_";
        for (int i = 0; i < 20; ++i)
            boundaryBase_ += "0123456789abcdef"[rng() & 15];
    }

    // The content headers come last because the entity writers end the header block with an empty
    // line and go straight on to the body. The Bcc list of the message is not written.
    std::string Write() {
        std::string out;
        out.reserve(EstimatedSize());
        WriteAddressHeader(out, "From", msg_.From);
        // A sender of blanks counts as none; anything else must be a bare address, without a
        // display name.
        if (!Trim(msg_.Sender).empty()) {
            std::string sender = Trim(msg_.Sender);
            if (!IsValidAddressSpec(sender)) throw EMimeError("Invalid e-mail address: \"" + sender + "\"");
            AppendHeader(out, "Sender", sender);
        }
        if (!msg_.Organization.empty())
            AppendHeader(out, "Organization", FormatUnstructured("Organization", msg_.Organization));
        WriteAddressHeader(out, "Reply-To", msg_.ReplyTo);
        WriteAddressHeader(out, "To", msg_.To);
        WriteAddressHeader(out, "Cc", msg_.Cc);
        if (!msg_.Subject.empty()) AppendHeader(out, "Subject", FormatUnstructured("Subject", msg_.Subject));
        if (msg_.Date) AppendHeader(out, "Date", FormatMailDate(*msg_.Date));
        if (!msg_.MessageId.empty()) {
            // The id may be set with or without its angle brackets: they are taken off, the rest
            // is checked, and one pair is put back.
            std::string id = StripAngles(msg_.MessageId);
            if (!IsValidMessageIdText(id)) throw EMimeError("Invalid message id: \"" + msg_.MessageId + "\"");
            AppendHeader(out, "Message-ID", "<" + id + ">");
        }
        AppendHeader(out, "MIME-Version", "1.0");
        if (!msg_.Mailer.empty()) AppendHeader(out, "X-Mailer", FormatUnstructured("X-Mailer", msg_.Mailer));
        for (const THeaderLine& h : msg_.ExtraHeaders) {
            // The check comes before the skipping below, so a malformed name throws rather than
            // being dropped silently.
            if (!IsValidHeaderName(h.Name)) throw EMimeError("Invalid header name: \"" + h.Name + "\"");
            // Blind copies never show; the content headers belong to the structure.
            if (SameTextAscii(h.Name, "Bcc") || SameTextAscii(h.Name, "MIME-Version") ||
                SameTextAscii(h.Name, "Content-Type") || SameTextAscii(h.Name, "Content-Transfer-Encoding"))
                continue;
            AppendHeader(out, h.Name, FormatUnstructured(h.Name, Trim(h.Value)));
        }
        // Works on a copy, so that the default type can be filled in without changing the message:
        // multipart/mixed when there are parts, otherwise text/plain.
        TContentType type = msg_.ContentType;
        if (type.MediaType.empty()) type.MediaType = msg_.Parts.empty() ? "text/plain" : "multipart/mixed";
        if (type.IsMultipart()) {
            // Index -1 stands for the message itself, the same value that top-level parts carry as
            // their Parent.
            WriteMultipart(out, type, -1, true);
        } else {
            // Parts have no place in a type that is not multipart; throwing here keeps them from
            // being lost without notice.
            if (!msg_.Parts.empty()) throw EMimeError("A single-part message cannot hold parts");
            WriteTextEntity(out, type, msg_.Body, {}, {}, {});
        }
        return out;
    }

private:
    // Room for the whole message, so that the text is built without moving it around.
    std::size_t EstimatedSize() const {
        // This is a guess for reserve; a wrong one costs a reallocation or some memory, not a
        // wrong text.
        std::size_t n = 4096 + msg_.Body.size() * 5 / 4;
        for (const TMimePart& p : msg_.Parts) {
            // Base64 turns 57 bytes into 76 characters plus CR LF, 78 in all or about 1.37 per
            // byte, so 7/5 covers it. The 5/4 for text allows for some escaped characters.
            n += 1024 + p.Text.size() * 5 / 4 + p.Data.size() * 7 / 5;
            // A file that cannot be looked up adds nothing here; the error is raised when
            // WriteFileEntity reads it.
            struct stat st {};
            if (p.Encoded)
                n += p.Encoded->size();
            else if (!p.FilePath.empty() && ::stat(p.FilePath.c_str(), &st) == 0)
                n += static_cast<std::size_t>(st.st_size) * 7 / 5;
        }
        return n;
    }

    // Entries with a blank address are left out, and a list with nothing left writes no header,
    // since an empty address header is not valid.
    void WriteAddressHeader(std::string& out, std::string_view name, const TMailAddressList& list) {
        TMailAddressList used;
        for (const TMailAddress& a : list)
            if (!Trim(a.Address).empty()) used.push_back({a.Name, Trim(a.Address)});
        if (used.empty()) return;
        AppendHeader(out, name, FormatAddressHeader(used, name.size() + 2));
    }

    void WriteContentType(std::string& out, const TContentType& type,
                          const std::vector<std::pair<std::string, std::string>>& extra) {
        // The type goes into the line unquoted, so it must consist of token characters; this also
        // keeps line ends out of it.
        if (!IsValidMediaType(type.MediaType))
            throw EMimeError("Invalid content type: \"" + type.MediaType + "\"");
        std::string line = "Content-Type: " + AsciiLowerCase(type.MediaType);
        std::size_t lineLen = line.size();
        for (const auto& [n, v] : type.Params) {
            // These three come from the writer through extra, and taking them from the parsed type
            // too would put them out twice. A text part read in another charset, for example,
            // holds UTF-8 by now and must not carry its old charset name.
            if (SameTextAscii(n, "boundary") || SameTextAscii(n, "charset") || SameTextAscii(n, "name"))
                continue;
            bool okName = !n.empty();
            // A star is a token character, but AppendParam adds its own stars to mark extended and
            // continued values, so a name holding one would be misread.
            for (unsigned char c : n)
                if (!IsTokenChar(c) || c == '*') okName = false;
            if (!okName) throw EMimeError("Invalid content type parameter: \"" + n + "\"");
            AppendParam(line, lineLen, n, v);
        }
        for (const auto& [n, v] : extra)
            AppendParam(line, lineLen, n, v);
        out += line;
        out += "\r\n";
    }

    void WriteIdAndDisposition(std::string& out, std::string_view contentId, std::string_view disposition,
                               std::string_view fileName) {
        if (!contentId.empty()) {
            std::string id = StripAngles(contentId);
            if (!IsValidMessageIdText(id))
                throw EMimeError("Invalid content id: \"" + std::string(contentId) + "\"");
            AppendHeader(out, "Content-ID", "<" + id + ">");
        }
        // Written when there is a file name or a disposition. Anything but "inline", in any letter
        // case, becomes "attachment", and so does an empty disposition with a file name.
        if (!fileName.empty() || !disposition.empty()) {
            std::string line = "Content-Disposition: ";
            line += SameTextAscii(disposition, "inline") ? "inline" : "attachment";
            std::size_t lineLen = line.size();
            if (!fileName.empty()) AppendParam(line, lineLen, "filename", fileName);
            out += line;
            out += "\r\n";
        }
    }

    void WriteTextEntity(std::string& out, const TContentType& type, std::string_view text,
                         std::string_view contentId, std::string_view disposition,
                         std::string_view fileName) {
        // The text is expected in UTF-8 and is labelled so, whatever charset the type names.
        std::vector<std::pair<std::string, std::string>> extra{{"charset", "utf-8"}};
        if (!fileName.empty()) extra.emplace_back("name", std::string(fileName));
        WriteContentType(out, type, extra);
        out += "Content-Transfer-Encoding: quoted-printable\r\n";
        WriteIdAndDisposition(out, contentId, disposition, fileName);
        // The empty line ends the header block; any header added after it would become part of the
        // body.
        out += "\r\n";
        AppendQuotedPrintable(out, text);
    }

    // The content comes from the first of three sources that is set: the ready Encoded text, the
    // file at FilePath, then Data. With Encoded the file is not read at all.
    void WriteFileEntity(std::string& out, const TMimePart& part) {
        std::string fromFile;
        if (!part.Encoded && !part.FilePath.empty()) fromFile = ReadWholeFile(part.FilePath);
        // A view into part.Data or fromFile, so fromFile has to live until the base64 lines are
        // appended.
        std::string_view data =
            part.FilePath.empty() ? std::string_view(part.Data) : std::string_view(fromFile);
        TContentType type = part.ContentType;
        if (type.MediaType.empty()) type.MediaType = "application/octet-stream";
        std::vector<std::pair<std::string, std::string>> extra;
        if (!part.FileName.empty()) extra.emplace_back("name", part.FileName);
        WriteContentType(out, type, extra);
        out += "Content-Transfer-Encoding: base64\r\n";
        // A file part gets a disposition even when it has neither a file name nor a disposition of
        // its own.
        WriteIdAndDisposition(out, part.ContentId, part.Disposition.empty() ? "attachment" : part.Disposition,
                              part.FileName);
        out += "\r\n";
        // Encoded is appended untouched, so it must already be base64 in lines ended by CR LF, as
        // TEncodedFileCache::Base64Lines returns it.
        if (part.Encoded)
            out += *part.Encoded;
        else
            AppendBase64Lines(out, data);
    }

    void WriteMultipart(std::string& out, const TContentType& type, int index, bool top) {
        // The index makes the boundary differ for each multipart: the message (-1) ends in "_0",
        // part 0 in "_1". Nested multiparts must differ, or an inner delimiter would also split
        // the outer one.
        std::string boundary = boundaryBase_ + "_" + std::to_string(index + 1);
        WriteContentType(out, type, {{"boundary", boundary}});
        out += "\r\n";
        // Text before the first delimiter is ignored by MIME readers, SplitMultipart among them;
        // it is meant for programs that show the raw text.
        if (top) out += "This is a multi-part message in MIME format.\r\n";
        // A part has one Parent, so the walk down from -1 reaches it at most once and comes to an
        // end.
        for (int child : msg_.ChildrenOf(index)) {
            // The CR LF before the dashes belongs to the delimiter and not to the part.
            // SplitMultipart takes it off again, so a body does not grow by a line with each pass.
            out += "\r\n--";
            out += boundary;
            out += "\r\n";
            WritePart(out, child);
        }
        out += "\r\n--";
        out += boundary;
        out += "--\r\n";
    }

    void WritePart(std::string& out, int index) {
        const TMimePart& part = msg_.Parts[static_cast<std::size_t>(index)];
        // Either the kind or the content type makes a part a multipart; if the type does not say
        // so, multipart/mixed is used. The part's own Text and Data are not written then.
        if (part.Kind == TMimePartKind::Multipart || part.ContentType.IsMultipart()) {
            TContentType type = part.ContentType;
            if (!type.IsMultipart()) type.MediaType = "multipart/mixed";
            WriteMultipart(out, type, index, false);
        } else if (part.Kind == TMimePartKind::Text) {
            TContentType type = part.ContentType;
            if (type.MediaType.empty()) type.MediaType = "text/plain";
            WriteTextEntity(out, type, part.Text, part.ContentId, part.Disposition, part.FileName);
        } else {
            WriteFileEntity(out, part);
        }
    }

    // A reference, so the message must outlive the writer and stay unchanged while Write runs.
    const TMimeMessage& msg_;
    std::string boundaryBase_;
};

// ---- reading ----

struct TEntity {
    // In the order they were read, repeated names included; folded lines are joined, encoded words
    // still undecoded.
    std::vector<THeaderLine> Headers;
    // Points into the bytes given to SplitEntity, which must live as long as this is used.
    std::string_view Body;
};

// Returns the first header of that name, as a view into the vector, which must outlive it. A
// missing header and an empty one look the same.
std::string_view HeaderIn(const std::vector<THeaderLine>& headers, std::string_view name) {
    for (const THeaderLine& h : headers)
        if (SameTextAscii(h.Name, name)) return h.Value;
    return {};
}

// Reads line by line, with CR LF or a bare LF as line end, until the first empty line; what
// follows that line is the body. Without an empty line the body stays empty.
TEntity SplitEntity(std::string_view bytes) {
    TEntity e;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t eol = bytes.find('\n', pos);
        std::size_t lineEnd = eol == std::string_view::npos ? bytes.size() : eol;
        std::size_t next = eol == std::string_view::npos ? bytes.size() : eol + 1;
        std::string_view line = bytes.substr(pos, lineEnd - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            e.Body = bytes.substr(next);
            return e;
        }
        // A continuation line is added with its leading blank, and just the line end goes: "a",
        // line end, " b" becomes "a b".
        if ((line[0] == ' ' || line[0] == '\t') && !e.Headers.empty()) {
            e.Headers.back().Value += line;
        } else {
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                // Not a header: the entity has no header block; all of it is body.
                if (e.Headers.empty()) {
                    e.Body = bytes.substr(pos);
                    return e;
                }
            } else {
                THeaderLine h;
                h.Name = Trim(line.substr(0, colon));
                std::string_view v = line.substr(colon + 1);
                while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
                    v.remove_prefix(1);
                h.Value = std::string(v);
                e.Headers.push_back(std::move(h));
            }
        }
        pos = next;
    }
    e.Body = {};
    return e;
}

// The bodies between the delimiter lines of a multipart body.
std::vector<std::string_view> SplitMultipart(std::string_view body, std::string_view boundary) {
    // The results are views into body, so nothing is copied at this stage.
    std::vector<std::string_view> parts;
    std::string marker = "--" + std::string(boundary);
    std::size_t pos = 0;
    // npos means that no delimiter has been met yet; text before the first one is thus never taken
    // for a part.
    std::size_t contentStart = std::string_view::npos;
    while (pos <= body.size()) {
        std::size_t found = body.find(marker, pos);
        if (found == std::string_view::npos) break;
        // The marker counts at the start of a line only; elsewhere it is ordinary text and the
        // search goes on one character later.
        bool lineStart = found == 0 || body[found - 1] == '\n';
        if (!lineStart) {
            pos = found + 1;
            continue;
        }
        std::size_t after = found + marker.size();
        bool closing = body.substr(after, 2) == "--";
        std::size_t eol = body.find('\n', after);
        // The rest of the line must be blank (or the closing "--" and blanks).
        std::string_view rest =
            body.substr(after + (closing ? 2 : 0),
                        (eol == std::string_view::npos ? body.size() : eol) - after - (closing ? 2 : 0));
        // This also tells boundaries apart when one begins with the other: a search for "--X_1"
        // finds "--X_10" too, but the rest "0" is not blank, so the line is skipped.
        if (!Trim(rest).empty()) {
            pos = found + 1;
            continue;
        }
        if (contentStart != std::string_view::npos) {
            std::size_t end = found;
            // Exactly one line end before the delimiter is removed, CR LF or LF. A part ending in
            // two keeps the first, and an empty part is not cut below its start.
            if (end > contentStart && body[end - 1] == '\n') --end;
            if (end > contentStart && body[end - 1] == '\r') --end;
            parts.push_back(body.substr(contentStart, end - contentStart));
        }
        // Whatever follows the closing delimiter is ignored.
        if (closing) return parts;
        contentStart = eol == std::string_view::npos ? body.size() : eol + 1;
        pos = contentStart;
    }
    // A missing closing delimiter: the last part runs to the end.
    if (contentStart != std::string_view::npos && contentStart <= body.size())
        parts.push_back(body.substr(contentStart));
    return parts;
}

// Other encodings, such as 7bit, 8bit or binary, and unknown names give the bytes back unchanged.
std::string DecodeTransfer(std::string_view body, std::string_view encoding) {
    std::string enc = AsciiLowerCase(Trim(encoding));
    if (enc == "base64") return DecodeBase64(body);
    if (enc == "quoted-printable") return DecodeQuotedPrintable(body);
    return std::string(body);
}

// Adds one entity to msg.Parts and, for a multipart, its children after it. A parent therefore has
// a lower index than its children, and siblings keep their order in the message.
void ReadPart(TMimeMessage& msg, std::string_view bytes, int parent, int depth) {
    TEntity e = SplitEntity(bytes);
    TMimePart part;
    part.Parent = parent;
    part.Headers = e.Headers;
    part.ContentType = TContentType::Parse(HeaderIn(e.Headers, "Content-Type"));
    if (part.ContentType.MediaType.empty()) part.ContentType.MediaType = "text/plain";
    part.ContentId = StripAngles(HeaderIn(e.Headers, "Content-ID"));
    std::string dispText = Trim(HeaderIn(e.Headers, "Content-Disposition"));
    std::string dispWord = AsciiLowerCase(Trim(dispText.substr(0, dispText.find(';'))));
    part.Disposition = dispWord;
    {
        // The parameters of a disposition have the same syntax as those of a content type. Putting
        // "x/x" in place of the word lets Parse decode them: attachment; filename="a.txt" is read
        // as x/x; filename="a.txt".
        TContentType d = TContentType::Parse("x/x" + (dispText.find(';') == std::string::npos
                                                          ? std::string()
                                                          : dispText.substr(dispText.find(';'))));
        part.FileName = d.Param("filename");
    }
    // Some writers give the file name only in the content type.
    if (part.FileName.empty()) part.FileName = part.ContentType.Param("name");
    std::string boundary = part.ContentType.Param("boundary");
    // The depth limit bounds the recursion, however deep the input nests. A multipart beyond it,
    // or one without a boundary, is not split but stored below as a single part with its bytes in
    // Data.
    if (part.ContentType.IsMultipart() && !boundary.empty() && depth < 50) {
        part.Kind = TMimePartKind::Multipart;
        msg.Parts.push_back(std::move(part));
        // The children need the index and not a reference: they are added to the same vector,
        // which may move its elements.
        int index = static_cast<int>(msg.Parts.size()) - 1;
        for (std::string_view child : SplitMultipart(e.Body, boundary))
            ReadPart(msg, child, index, depth + 1);
        return;
    }
    // Data is set for text parts as well and keeps the bytes as they were before the charset
    // conversion.
    part.Data = DecodeTransfer(e.Body, HeaderIn(e.Headers, "Content-Transfer-Encoding"));
    // A text sent as an attachment stays a file, so its bytes are not converted.
    if (part.ContentType.IsText() && part.Disposition != "attachment") {
        part.Kind = TMimePartKind::Text;
        part.Text = CharsetToUtf8(part.Data, part.ContentType.Param("charset"));
    } else {
        part.Kind = TMimePartKind::File;
    }
    msg.Parts.push_back(std::move(part));
}

// Compares three letters in any case, so "Sep" and "September" both give 9; 0 means no month.
int MonthNumber(std::string_view m) {
    static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string l = AsciiLowerCase(m.substr(0, 3));
    for (int i = 0; i < 12; ++i)
        if (l == names[i]) return i + 1;
    return 0;
}

// Days from 1970-01-01 in the Gregorian calendar, negative before it. Years are counted from
// March, so January and February belong to the year before and a leap day falls at the very end.
// For 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468
// gives 0.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Division rounds towards zero, so the 399 makes it round down for negative years.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // (153 * n + 2) / 5 is the number of days before month n counted from March: 0 for March, 31
    // for April, 61 for May. Adding -3 to the unsigned month wraps around and comes out right.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Takes digits only, with no sign or blank. Nine digits stay below the limit of int, so the sum
// cannot overflow. After a false result v may hold a partial number.
bool ParseInt(std::string_view s, int& v) {
    if (s.empty() || s.size() > 9) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

} // namespace

// Does not throw on malformed input: a bad media type leaves MediaType empty while the parameters
// are still read, and callers put in their own default.
TContentType TContentType::Parse(std::string_view text) {
    TContentType t;
    std::size_t semi = text.find(';');
    std::string media = AsciiLowerCase(Trim(text.substr(0, semi)));
    // Comments are rare here; drop a trailing one.
    std::size_t paren = media.find('(');
    if (paren != std::string::npos) media = Trim(media.substr(0, paren));
    if (!IsValidMediaType(media)) media.clear();
    t.MediaType = media;
    if (semi == std::string_view::npos) return t;
    // Raw parameters first; extended and continued ones are joined afterwards.
    struct TRaw {
        std::string Name;
        // -1 when the name carries no section number.
        int Section;
        bool Extended;
        std::string Value;
    };
    std::vector<TRaw> raws;
    std::size_t i = semi + 1;
    while (i < text.size()) {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == ';' || text[i] == '\r' || text[i] == '\n'))
            ++i;
        std::size_t eq = text.find('=', i);
        if (eq == std::string_view::npos) break;
        std::string name = AsciiLowerCase(Trim(text.substr(i, eq - i)));
        i = eq + 1;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            // A backslash makes the next character plain data, so an escaped quote does not end
            // the value. A missing closing quote lets the value run to the end of the text.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                value += text[i];
            }
            // Steps over the closing quote, possibly past the end of the text, which is why the
            // loops test i < text.size() first. Anything between the quote and the next semicolon
            // is dropped.
            ++i;
            while (i < text.size() && text[i] != ';')
                ++i;
        } else {
            std::size_t end = text.find(';', i);
            if (end == std::string_view::npos) end = text.size();
            value = Trim(text.substr(i, end - i));
            i = end;
        }
        TRaw raw{name, -1, false, value};
        // "filename*1*" loses its last star and is marked extended, then splits at the other star
        // into the name "filename" and section 1. "filename*" is extended without a section, and
        // "filename*1" is a section without percent-encoding.
        if (!raw.Name.empty() && raw.Name.back() == '*') {
            raw.Extended = true;
            raw.Name.pop_back();
        }
        std::size_t star = raw.Name.find('*');
        if (star != std::string::npos) {
            int section = 0;
            if (ParseInt(raw.Name.substr(star + 1), section)) raw.Section = section;
            raw.Name.resize(star);
        }
        if (!raw.Name.empty()) raws.push_back(std::move(raw));
    }
    // Decodes %XX; a '%' without two hex digits after it is copied as it stands.
    auto percentDecode = [](std::string_view v) {
        std::string out;
        for (std::size_t k = 0; k < v.size(); ++k) {
            if (v[k] == '%' && k + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[k + 1])) &&
                std::isxdigit(static_cast<unsigned char>(v[k + 2]))) {
                out += static_cast<char>(std::stoi(std::string(v.substr(k + 1, 2)), nullptr, 16));
                k += 2;
            } else
                out += v[k];
        }
        return out;
    };
    // The sections of each name, names in the order of their first appearance (one pass:
    // a header from outside may hold any number of parameters).
    std::unordered_map<std::string_view, std::size_t> groupOf;
    // The groups point at elements of raws, and the keys of groupOf are views of their names, so
    // raws must not change from here on.
    std::vector<std::vector<const TRaw*>> groups;
    for (const TRaw& r : raws) {
        // The size of groups is the index of the group about to be added; for a name seen before,
        // emplace keeps the old index.
        const auto [it, added] = groupOf.emplace(r.Name, groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(&r);
    }
    for (const std::vector<const TRaw*>& sections : groups) {
        const TRaw& r = *sections.front();
        const TRaw* plainOne = nullptr;
        std::vector<const TRaw*> ordered;
        for (const TRaw* s : sections) {
            // Extended or numbered forms win over a plain one of the same name: writers send the
            // plain form as a fallback for old readers. Of several plain ones the first counts.
            if (s->Section < 0 && !s->Extended) {
                if (!plainOne) plainOne = s;
            } else
                ordered.push_back(s);
        }
        std::string value;
        std::string charset;
        if (!ordered.empty()) {
            // Sections may arrive in any order. They are compared as numbers, so 10 comes after 2,
            // and a form without a number (-1) comes first.
            std::sort(ordered.begin(), ordered.end(),
                      [](const TRaw* a, const TRaw* b) { return a->Section < b->Section; });
            // The sections are joined as bytes and converted once at the end, because a character
            // of several bytes may be cut between two sections, as AppendParam can do.
            std::string bytes;
            for (std::size_t k = 0; k < ordered.size(); ++k) {
                std::string_view v = ordered[k]->Value;
                if (ordered[k]->Extended) {
                    // The charset and language prefix stands in the first section only; a quote
                    // mark in a later one is data.
                    if (k == 0) {
                        std::size_t q1 = v.find('\'');
                        std::size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
                        if (q2 != std::string_view::npos) {
                            charset = std::string(v.substr(0, q1));
                            v = v.substr(q2 + 1);
                        }
                    }
                    bytes += percentDecode(v);
                } else {
                    bytes += v;
                }
            }
            value = CharsetToUtf8(bytes, charset);
        } else if (plainOne) {
            // Some writers put encoded words into parameters; read them as well.
            value = DecodeHeaderWords(plainOne->Value);
        }
        t.Params.emplace_back(r.Name, value);
    }
    return t;
}

// A parameter that is missing and one that is empty both give an empty string.
std::string TContentType::Param(std::string_view name) const {
    for (const auto& [n, v] : Params)
        if (SameTextAscii(n, name)) return v;
    return {};
}

// Replaces the first parameter of that name in any letter case, keeping its spelling and place; a
// new one goes to the end in lower case.
void TContentType::SetParam(std::string_view name, std::string_view value) {
    for (auto& [n, v] : Params)
        if (SameTextAscii(n, name)) {
            v = std::string(value);
            return;
        }
    Params.emplace_back(AsciiLowerCase(name), std::string(value));
}

// A line without a colon leaves the name empty, and the name check then throws. Names that the
// writer reserves for itself are accepted here but skipped when the message is written.
void TMimeMessage::AddExtraLine(std::string_view line) {
    std::size_t colon = line.find(':');
    std::string name = colon == std::string_view::npos ? std::string() : Trim(line.substr(0, colon));
    if (!IsValidHeaderName(name)) throw EMimeError("Invalid header line: \"" + std::string(line) + "\"");
    ExtraHeaders.push_back({name, Trim(line.substr(colon + 1))});
}

// Looks in Headers, the lines as they were read, and takes the first match. Later changes to
// fields such as Subject do not show here, and the writer does not use Headers.
std::string TMimeMessage::HeaderValue(std::string_view name) const {
    return Trim(DecodeHeaderWords(HeaderIn(Headers, name)));
}

// Encodes a file once and hands out the same text until device, inode, size or modification time
// differ. Callers share ownership, so a text already handed out stays valid when the entry is
// replaced.
std::shared_ptr<const std::string> TEncodedFileCache::Base64Lines(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw EMimeError("Cannot read file \"" + path + "\": " + std::strerror(errno));
    const long long modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    TEntry& entry = entries_[path];
    if (entry.Encoded && entry.Device == st.st_dev && entry.Inode == st.st_ino &&
        entry.Size == static_cast<unsigned long long>(st.st_size) && entry.ModifiedNs == modified)
        return entry.Encoded;
    // Cleared before the read: if that throws, the entry holds no text and the next call tries
    // again.
    entry = {};
    auto encoded = std::make_shared<std::string>(EncodeBase64Lines(ReadWholeFile(path)));
    // Stamped with what was seen before reading: a change while reading shows at the next use.
    entry = {st.st_dev, st.st_ino, static_cast<unsigned long long>(st.st_size), modified, std::move(encoded)};
    return entry.Encoded;
}

// The indexes follow the order of Parts, which is thus the order of writing; -1 asks for the top
// level.
std::vector<int> TMimeMessage::ChildrenOf(int parent) const {
    std::vector<int> out;
    for (std::size_t i = 0; i < Parts.size(); ++i)
        if (Parts[i].Parent == parent) out.push_back(static_cast<int>(i));
    return out;
}

// Each call makes a new writer with a new random boundary, so two saves of the same multipart
// message differ in their bytes.
std::string TMimeMessage::SaveToString() const {
    TWriter writer(*this);
    return writer.Write();
}

void TMimeMessage::SaveToFile(const std::string& path) const {
    // The text is complete before the file is opened, so a message that fails its checks does not
    // truncate an existing file.
    std::string data = SaveToString();
    // Mode 0600 applies to a newly created file; an existing one keeps its permissions.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw EMimeError("Cannot create file \"" + path + "\": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < data.size()) {
        // write may take less than asked for, so the loop goes on from done. A call interrupted by
        // a signal is simply repeated.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            int e = errno;
            ::close(fd);
            throw EMimeError("Cannot write file \"" + path + "\": " + std::strerror(e));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0) throw EMimeError("Cannot write file \"" + path + "\": " + std::strerror(errno));
}

TMimeMessage TMimeMessage::LoadFromString(std::string_view bytes) {
    TMimeMessage msg;
    TEntity e = SplitEntity(bytes);
    // Keeps every header as read for HeaderValue; the loop below sorts them into fields, and those
    // without a field go to ExtraHeaders. The content headers and MIME-Version are left out there,
    // since the writer makes its own.
    msg.Headers = e.Headers;
    for (const THeaderLine& h : e.Headers) {
        const std::string& n = h.Name;
        if (SameTextAscii(n, "From"))
            msg.From = ParseAddressList(h.Value);
        else if (SameTextAscii(n, "Sender"))
            msg.Sender = ParseAddress(h.Value).Address;
        else if (SameTextAscii(n, "Organization"))
            msg.Organization = Trim(DecodeHeaderWords(h.Value));
        else if (SameTextAscii(n, "Reply-To"))
            msg.ReplyTo = ParseAddressList(h.Value);
        else if (SameTextAscii(n, "To"))
            msg.To = ParseAddressList(h.Value);
        else if (SameTextAscii(n, "Cc"))
            msg.Cc = ParseAddressList(h.Value);
        else if (SameTextAscii(n, "Bcc"))
            msg.Bcc = ParseAddressList(h.Value);
        else if (SameTextAscii(n, "Subject"))
            msg.Subject = Trim(DecodeHeaderWords(h.Value));
        else if (SameTextAscii(n, "Date"))
            msg.Date = ParseMailDate(h.Value);
        else if (SameTextAscii(n, "Message-ID"))
            msg.MessageId = StripAngles(h.Value);
        else if (SameTextAscii(n, "X-Mailer"))
            msg.Mailer = Trim(DecodeHeaderWords(h.Value));
        else if (SameTextAscii(n, "MIME-Version") || AsciiLowerCase(n).rfind("content-", 0) == 0)
            continue;
        else
            msg.ExtraHeaders.push_back({n, Trim(h.Value)});
    }
    msg.ContentType = TContentType::Parse(HeaderIn(e.Headers, "Content-Type"));
    if (msg.ContentType.MediaType.empty()) msg.ContentType.MediaType = "text/plain";
    std::string boundary = msg.ContentType.Param("boundary");
    // The children get Parent -1 and start at depth 1. A multipart without a boundary cannot be
    // split, so its content ends up in Body.
    if (msg.ContentType.IsMultipart() && !boundary.empty()) {
        for (std::string_view child : SplitMultipart(e.Body, boundary))
            ReadPart(msg, child, -1, 1);
    } else {
        std::string data = DecodeTransfer(e.Body, HeaderIn(e.Headers, "Content-Transfer-Encoding"));
        // Text is converted to UTF-8; other content stays as the decoded bytes.
        msg.Body = msg.ContentType.IsText() ? CharsetToUtf8(data, msg.ContentType.Param("charset")) : data;
    }
    return msg;
}

TMimeMessage TMimeMessage::LoadFromFile(const std::string& path) {
    // The bytes are a temporary that lives until LoadFromString returns, which is long enough for
    // the views used while reading.
    return LoadFromString(ReadWholeFile(path));
}

// Gives local time with its offset from UTC. The names come from fixed tables and not from
// strftime, because mail dates are English in every locale.
std::string FormatMailDate(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Minutes east of UTC. The sign is split off before dividing: -210 becomes '-' and 210,
    // printed as "-0330"; left negative, hours and minutes would each bring a sign.
    long off = tm.tm_gmtoff / 60;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60,
                  off % 60);
    return buf;
}

// Expects day, month, year and time, with an optional weekday in front and an optional zone
// behind. Whatever does not fit gives nullopt and no exception.
std::optional<std::chrono::system_clock::time_point> ParseMailDate(std::string_view text) {
    std::string s = Trim(text);
    std::size_t comma = s.find(',');
    // The weekday is dropped unchecked, since the date already determines it.
    if (comma != std::string::npos) s = s.substr(comma + 1);
    std::vector<std::string> tokens;
    std::istringstream in(s);
    for (std::string tok; in >> tok;)
        tokens.push_back(tok);
    if (tokens.size() < 4) return std::nullopt;
    int day = 0, year = 0;
    int month = MonthNumber(tokens[1]);
    if (!ParseInt(tokens[0], day) || month == 0 || !ParseInt(tokens[2], year)) return std::nullopt;
    // Short years as mail standards read them: 49 is 2049, 50 is 1950, and the three-digit 103 is
    // 2003.
    if (tokens[2].size() == 2)
        year += year < 50 ? 2000 : 1900;
    else if (tokens[2].size() == 3)
        year += 1900;
    int hh = 0, mm = 0, ss = 0;
    {
        const std::string& tm = tokens[3];
        std::size_t c1 = tm.find(':');
        // The seconds may be missing: in "10:30" there is no second colon, the minutes run to the
        // end and ss stays 0.
        std::size_t c2 = c1 == std::string::npos ? c1 : tm.find(':', c1 + 1);
        if (c1 == std::string::npos || !ParseInt(tm.substr(0, c1), hh) ||
            !ParseInt(tm.substr(c1 + 1, (c2 == std::string::npos ? tm.size() : c2) - c1 - 1), mm))
            return std::nullopt;
        if (c2 != std::string::npos && !ParseInt(tm.substr(c2 + 1), ss)) return std::nullopt;
    }
    // Second 60 admits a leap second, which the sum below counts as the first second of the next
    // minute.
    if (day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
    // The clock counts nanoseconds and ends in 2262: a year outside its range is no date.
    if (year < 1678 || year > 2261) return std::nullopt;
    // A missing or unknown zone leaves 0, so the time is taken as UTC; "GMT" comes out right in
    // this way too.
    long offsetMinutes = 0;
    if (tokens.size() > 4) {
        const std::string& z = tokens[4];
        if ((z[0] == '+' || z[0] == '-') && z.size() == 5) {
            int v = 0;
            // The four digits are hours and minutes, not a count: "-0530" gives 530, then 5 * 60 +
            // 30 = 330, then -330.
            if (ParseInt(z.substr(1), v)) offsetMinutes = (v / 100) * 60 + v % 100;
            if (z[0] == '-') offsetMinutes = -offsetMinutes;
        } else {
            static const std::pair<const char*, int> zones[] = {{"EST", -5}, {"EDT", -4}, {"CST", -6},
                                                                {"CDT", -5}, {"MST", -7}, {"MDT", -6},
                                                                {"PST", -8}, {"PDT", -7}};
            for (const auto& [name, hours] : zones)
                if (SameTextAscii(z, name)) offsetMinutes = hours * 60;
        }
    }
    // The offset is subtracted to get to UTC: 10:00 at -0500 has -300 minutes and becomes 15:00.
    long long secs = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400LL +
                     hh * 3600LL + mm * 60LL + ss - offsetMinutes * 60LL;
    return std::chrono::system_clock::time_point(std::chrono::seconds(secs));
}

} // namespace vorn
