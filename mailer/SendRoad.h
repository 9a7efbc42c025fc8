#pragma once
// The widget-free steps of the composer's send road: the outgoing records built from the two
// editing frames, the recipient check, the thread that fits the message, what the open draft's
// folder means for the session, whether a draft holds anything worth saving, and the lock that
// keeps two composers from sending one mailing session at once.

#include "common/Records.h"
#include "common/SorvoFolder.h"
#include "mailer/EditFrames.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

class TDraftIO;

// Input problems of the road, shown as they are.
inline constexpr const char* NoValidAccountText = "No valid account set";
inline constexpr const char* NoMessageProfileText = "No message profile set";
inline constexpr const char* NoRecipientsText = "No recipients";
inline constexpr const char* UnknownAddressBookText = "Unknown address book";
inline constexpr const char* SessionBusyText =
    "This mailing is being sent by another Vorn window already. Wait until it has ended.";
// "The web page ... could not be downloaded ..." for the style address.
std::string StyleDownloadFailedText(const std::string& address);
// Every body the content type wants is empty while the draft holds text: nothing is sent.
std::string EmptyBodyText(TContentParts wanted);

// To, Cc and Bcc: the values of that field's lines joined with ", ".
void PutAddressLines(IHeadEditFrame& head, TEmailOutRec& msg);
void PutSubject(IHeadEditFrame& head, TEmailOutRec& msg);
// The parts a message is written in. Content that wants a part gives its parts unchanged; content
// that wants neither (the content box left blank, as on a first start before any message profile
// exists, and every draft saved so) gives the body the draft holds: the HTML body when it shows
// something, else the text body when it is not blank, else still neither.
TContentParts PartsOfDraft(TContentParts wanted, const std::string& textBody, const std::string& htmlBody);
// True when the draft holds a body (text not blank, or HTML that shows something) while every body
// its parts (PartsOfDraft) want is empty: sent, it would deliver an empty e-mail in its place.
bool WantedBodiesEmpty(TContentParts wanted, const std::string& textBody, const std::string& htmlBody);

// The content flags (PartsOfDraft) and stylePath into helper; the text body when text is wanted,
// the HTML body when HTML is wanted (each else empty); the attachments.
void PutBodies(IHeadEditFrame& head, ITextEditFrame& text, const std::string& stylePath,
               TEmailOutHelperRec& helper, TEmailOutRec& msg);
// List, File and Folder: the values of that field's lines, one a line (CR LF between them).
void PutListLines(IHeadEditFrame& head, TEmailOutRec& msg);

// A newsletter (header type 2) needs a "List:", "Folder:" or "File:" value, any other type a
// "To:", "Cc:" or "Bcc:" value.
bool HasRecipients(IHeadEditFrame& head, TMergeKind headerType);

enum class TThreadKind { Single, Sorvo, Dsv, Wab, Outlook, UnknownBook };
// Header type 2 by its book kind (1..4; any other: UnknownBook); any other type: Single.
TThreadKind ThreadKindFor(TMergeKind headerType, TBookKind bookKind);

enum class TDraftMove { ToSending, InterruptedToSending, Stay };
struct TSendStart {
    TDraftMove Move = TDraftMove::ToSending;
    int32_t SessionId = 0; // 0: a new mailing session
};
// Folder kind 0 (new) or 1 (Drafts): moved to "Out/Sending", new session; 2 (Interrupted): moved
// there, the draft's session; 3 (Sending): stays, the draft's session; 4 (Sent) and any other:
// stays, new session.
TSendStart SendStartFor(TDraftFolderKind folderKind, int32_t draftSession);

// True when the HTML shows something: text other than blanks, or an image.
bool HtmlHasContent(const std::string& html);
// True when the draft has a file or any of subject, recipient values, attachments, text body or
// HTML body holds something, so New, Open and closing must save it first.
bool DraftNeedsSave(const TDraftIO& draft, IHeadEditFrame& head, ITextEditFrame& text);

// The exclusive locks of one send: the mailing session (when it has an id) and the draft in
// "Out/Sending" (a new session has no id yet; a composer that resumes it finds it by that draft).
// flock-style locks on small files in the tables folder: they belong to the open file, so they
// hold between processes and between two windows of one process, and the kernel drops them
// with a dead holder. Released by Release or the destructor.
class TSendLock {
public:
    TSendLock() = default;
    ~TSendLock() { Release(); }
    TSendLock(const TSendLock&) = delete;
    TSendLock& operator=(const TSendLock&) = delete;

    // False when another holder has it; raises Exception when the file cannot be made.
    bool LockSession(int32_t sessionId);
    bool LockDraft(const std::string& draftPath);
    bool Held() const { return !FHandles.empty(); }
    void Release();

    // The lock files (in TablesFolder).
    static std::string SessionLockPath(int32_t sessionId);
    static std::string DraftLockPath(const std::string& draftPath);

private:
    bool Take(const std::string& path);
    std::vector<std::pair<int, std::string>> FHandles;
};

} // namespace vorn
