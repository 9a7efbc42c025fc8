// The composer's send road without widgets: records, checks, session locks.

#include "mailer/SendRoad.h"

#include "common/SorvoFolder.h"
#include "mailer/DraftIO.h"
#include "mailer/HeadEditLogic.h"
#include "platform/Exceptions.h"
#include "platform/os/OsLockFile.h"
#include "platform/text/Charset.h"

#include <filesystem>

namespace vorn {

namespace {

std::string Joined(IHeadEditFrame& head, const std::string& field, const std::string& separator) {
    std::vector<std::string> values;
    head.GetRecipients(field, values);
    std::string text;
    for (const std::string& v : values) {
        if (!text.empty()) text += separator;
        text += v;
    }
    return text;
}

// Stops at the first field for which GetRecipients returns true; the gathered values themselves
// are not looked at.
bool AnyValue(IHeadEditFrame& head, std::initializer_list<const char*> fields) {
    std::vector<std::string> values;
    for (const char* field : fields)
        if (head.GetRecipients(field, values)) return true;
    return false;
}

bool IsBlank(const std::string& text) {
    return TrimText(text).empty();
}

} // namespace

std::string StyleDownloadFailedText(const std::string& address) {
    return "The web page " + address +
           " chosen as the style could not be downloaded, so nothing was sent.\r\nCheck the address and "
           "your internet connection, or choose another style.";
}

std::string EmptyBodyText(TContentParts wanted) {
    return std::string("The body of this email is empty in the chosen content type \"") +
           ContentTypeItems[ContentIndexOfParts(wanted)] +
           "\", though the draft holds text, so nothing was sent.\r\nChoose the content type that holds "
           "your text, or write the body for it.";
}

void PutAddressLines(IHeadEditFrame& head, TEmailOutRec& msg) {
    msg.To = Joined(head, "To:", ", ");
    msg.Cc = Joined(head, "Cc:", ", ");
    msg.Bcc = Joined(head, "Bcc:", ", ");
}

void PutSubject(IHeadEditFrame& head, TEmailOutRec& msg) {
    msg.Subject = head.GetSubject();
}

TContentParts PartsOfDraft(TContentParts wanted, const std::string& textBody, const std::string& htmlBody) {
    if (wanted.Text || wanted.Html) return wanted;
    // HTML is tested before text, so a draft holding both bodies under blank content goes out as
    // HTML alone.
    if (HtmlHasContent(htmlBody)) return {.Text = false, .Html = true};
    if (!IsBlank(textBody)) return {.Text = true, .Html = false};
    return wanted;
}

bool WantedBodiesEmpty(TContentParts wanted, const std::string& textBody, const std::string& htmlBody) {
    const bool textHeld = !IsBlank(textBody), htmlHeld = HtmlHasContent(htmlBody);
    // A draft with no body at all is not refused here; only text that would be silently left
    // behind counts.
    if (!textHeld && !htmlHeld) return false;
    const TContentParts parts = PartsOfDraft(wanted, textBody, htmlBody);
    // One wanted body that holds something is enough. With text "Hi" and HTML "<p></p>", wanting
    // both parts gives false, while wanting HTML alone gives true. When neither part is wanted,
    // PartsOfDraft has picked a held body, so the result is false.
    return !(parts.Text && textHeld) && !(parts.Html && htmlHeld);
}

void PutBodies(IHeadEditFrame& head, ITextEditFrame& text, const std::string& stylePath,
               TEmailOutHelperRec& helper, TEmailOutRec& msg) {
    std::string textBody = text.GetText(), htmlBody = text.GetHtml();
    // The parts must be settled before the bodies are moved into msg below, since PartsOfDraft
    // reads both strings.
    const TContentParts parts = PartsOfDraft(head.GetContent().Parts, textBody, htmlBody);
    helper.TextPart = parts.Text;
    helper.HtmlPart = parts.Html;
    helper.StyleName = stylePath;
    msg.TextBody = helper.TextPart ? std::move(textBody) : std::string();
    msg.HtmlBody = helper.HtmlPart ? std::move(htmlBody) : std::string();
    std::vector<std::string> paths;
    head.GetAttachments(paths);
    StringsToAttachments(paths, msg.Attachments);
}

void PutListLines(IHeadEditFrame& head, TEmailOutRec& msg) {
    msg.List = Joined(head, "List:", "\r\n");
    msg.File = Joined(head, "File:", "\r\n");
    msg.Folder = Joined(head, "Folder:", "\r\n");
}

bool HasRecipients(IHeadEditFrame& head, TMergeKind headerType) {
    if (headerType == mkList) return AnyValue(head, {"List:", "Folder:", "File:"});
    return AnyValue(head, {"To:", "Cc:", "Bcc:"});
}

TThreadKind ThreadKindFor(TMergeKind headerType, TBookKind bookKind) {
    if (headerType != mkList) return TThreadKind::Single;
    switch (bookKind) {
    case bkSorvo:
        return TThreadKind::Sorvo;
    case bkDsv:
        return TThreadKind::Dsv;
    case bkWab:
        return TThreadKind::Wab;
    case bkOutlook:
        return TThreadKind::Outlook;
    default:
        return TThreadKind::UnknownBook;
    }
}

// The draft's session number survives only where a mailing is resumed: with session 17,
// Interrupted gives InterruptedToSending and 17, while Sent gives Stay and 0.
TSendStart SendStartFor(TDraftFolderKind folderKind, int32_t draftSession) {
    switch (folderKind) {
    case TDraftFolderKind::None:
    case TDraftFolderKind::Drafts:
        return {TDraftMove::ToSending, 0};
    case TDraftFolderKind::Interrupted:
        return {TDraftMove::InterruptedToSending, draftSession};
    case TDraftFolderKind::Sending:
        return {TDraftMove::Stay, draftSession};
    default:
        return {TDraftMove::Stay, 0};
    }
}

// Scans once from left to right, stepping over tags, comments and blanks, and ends at the first
// thing that shows. "<p>&nbsp;</p>" gives false, "<p>a</p>" returns true at the "a".
bool HtmlHasContent(const std::string& html) {
    size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            // Comments are recognised before ordinary tags because they may contain ">": in "<!--
            // a > b -->" a plain tag skip would end at the inner ">" and take "b" for visible
            // text.
            if (html.compare(i, 4, "<!--") == 0) {
                const size_t end = html.find("-->", i + 4);
                // An unclosed comment swallows the rest of the text, so nothing after it can show.
                if (end == std::string::npos) return false;
                i = end + 3;
                continue;
            }
            const size_t end = html.find('>', i);
            // For a tag without ">" five characters are enough to recognise "<img"; lower-casing
            // lets "<IMG" match too. The image test precedes the unclosed-tag return, so a cut-off
            // "<img src=" still counts as an image.
            const std::string tag = AsciiLowerCase(html.substr(i, end == std::string::npos ? 5 : end - i));
            if (tag.starts_with("<img")) return true;
            if (end == std::string::npos) return false;
            i = end + 1;
            continue;
        }
        if (c == '&') {
            // A no-break space is as blank as a space; any other entity is a character.
            if (html.compare(i, 6, "&nbsp;") == 0) {
                i += 6;
                continue;
            }
            // The same no-break space in its numeric form.
            if (html.compare(i, 6, "&#160;") == 0) {
                i += 6;
                continue;
            }
            return true;
        }
        // The cast matters where char is signed: bytes of 0x80 and above would be negative there,
        // and UTF-8 letters would pass for blanks.
        if (static_cast<unsigned char>(c) > ' ') {
            // UTF-8 no-break space.
            if (html.compare(i, 2, "\xC2\xA0") == 0) {
                // Both bytes are skipped together; the second alone, 0xA0, would count as visible.
                i += 2;
                continue;
            }
            return true;
        }
        ++i;
    }
    return false;
}

// A draft that has a file returns true at once, whether or not its content changed. The other
// checks run until one finds something, so the HTML is read only when all the rest is blank.
bool DraftNeedsSave(const TDraftIO& draft, IHeadEditFrame& head, ITextEditFrame& text) {
    if (!draft.FileName().empty()) return true;
    if (!IsBlank(head.GetSubject())) return true;
    if (AnyValue(head, {"To:", "Cc:", "Bcc:", "List:", "File:", "Folder:"})) return true;
    std::vector<std::string> paths;
    if (head.GetAttachments(paths)) return true;
    if (!IsBlank(text.GetText())) return true;
    return HtmlHasContent(text.GetHtml());
}

std::string TSendLock::SessionLockPath(int32_t sessionId) {
    return TablesFolder + "/.mailing-session-" + std::to_string(sessionId) + ".lock";
}

// Only the file name without folder and extension enters the lock name: "Out/Sending/abc.eml"
// gives ".mailing-draft-abc.lock". The lock therefore stays the same when the draft moves between
// folders under the same name.
std::string TSendLock::DraftLockPath(const std::string& draftPath) {
    return TablesFolder + "/.mailing-draft-" + std::filesystem::path(draftPath).stem().string() + ".lock";
}

bool TSendLock::LockSession(int32_t sessionId) {
    return Take(SessionLockPath(sessionId));
}

bool TSendLock::LockDraft(const std::string& draftPath) {
    return Take(DraftLockPath(draftPath));
}

// A failed call leaves locks taken earlier in place: if LockSession succeeded and LockDraft then
// returns false, the session stays locked until Release.
bool TSendLock::Take(const std::string& path) {
    if (!ForceDirectories(TablesFolder)) throw Exception("Could not make the tables folder " + TablesFolder);
    const int handle = AcquireOSLockFile(path, 1, 0);
    // Tested before the general negative check, so a lock held elsewhere is reported as false and
    // does not raise.
    if (handle == OSLockFileBusy) return false;
    if (handle < 0) throw Exception("Could not lock the mailing (" + path + ")");
    FHandles.emplace_back(handle, path);
    return true;
}

// Locks are given back in the reverse of the order they were taken.
void TSendLock::Release() {
    for (auto it = FHandles.rbegin(); it != FHandles.rend(); ++it)
        ReleaseOSLockFile(it->first, it->second, true);
    // Emptying the list makes Held false and lets the destructor run after an explicit Release
    // without releasing a handle twice.
    FHandles.clear();
}

} // namespace vorn
