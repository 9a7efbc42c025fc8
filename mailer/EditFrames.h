#pragma once
// What the draft controller asks of the composer's two editing frames: the header and recipient
// editor and the text editing frame. The composer window's frames implement these; the draft
// controller and its tests see only the interfaces.

#include "common/Records.h"

#include <string>
#include <vector>

namespace vorn {

// The header type and book kind the recipient lines follow.
struct THeadKinds {
    TMergeKind HeaderType = mkNone;
    TBookKind BookKind = bkNone;
};

// The parts the message is written in and its styling file (empty when no HTML is wanted).
struct THeadContent {
    TContentParts Parts;
    std::string StylingFile;
};

class IHeadEditFrame {
public:
    virtual ~IHeadEditFrame() = default;
    // Two empty recipient lines, empty subject, no attachments.
    virtual void Clear() = 0;
    // Header type (2 newsletter, 3 regular e-mail, 4 other, 0 none) and book kind; setting them
    // empties the recipient lines; a kind the boxes do not offer leaves that box unselected.
    virtual THeadKinds GetKinds() = 0;
    virtual void SetKinds(TMergeKind headerType, TBookKind bookKind) = 0;
    // The box's text trimmed; true when not empty.
    virtual bool GetAccountTitle(std::string& title) = 0;
    virtual bool GetProfileTitle(std::string& title) = 0;
    // Select the item of that text when present (false and the selection unchanged otherwise).
    virtual bool SelectAccount(const std::string& title) = 0;
    virtual bool SelectProfile(const std::string& title) = 0;
    virtual THeadContent GetContent() = 0;
    virtual void SetContent(const THeadContent& content) = 0;
    // field: "To:", "Cc:", "Bcc:", "List:", "File:", "Folder:". Get: the trimmed, non-empty values
    // of the lines of that field, in line order (list replaced); true when any.
    virtual bool GetRecipients(const std::string& field, std::vector<std::string>& values) = 0;
    virtual void SetRecipients(const std::string& field, const std::vector<std::string>& values) = 0;
    virtual std::string GetSubject() = 0;
    virtual void SetSubject(const std::string& subject) = 0;
    // The attachment paths (list replaced); true when any.
    virtual bool GetAttachments(std::vector<std::string>& paths) = 0;
    virtual void SetAttachments(const std::vector<std::string>& paths) = 0;
};

class ITextEditFrame {
public:
    virtual ~ITextEditFrame() = default;
    // Empty text body and HTML editor.
    virtual void Clear() = 0;
    virtual std::string GetText() = 0;
    virtual void SetText(const std::string& text) = 0;
    virtual std::string GetHtml() = 0;
    virtual void SetHtml(const std::string& html) = 0;
};

} // namespace vorn
