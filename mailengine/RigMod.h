#pragma once
// The MIME structure of every outgoing e-mail: text and HTML alternatives, local images
// of the HTML embedded as inline parts, attachments. The SMTP module owns one module, sets
// the message headers itself and builds the body per e-mail.

#include "common/Records.h"
#include "mailengine/eMerger.h"
#include "platform/net/MimeMessage.h"
#include "platform/net/MimeTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace vorn {

class TRigModule {
public:
    TRigModule();

    // The message every send uses; BuildBody replaces its parts and content type only.
    TMimeMessage& Message() { return message_; }
    TMimeMessage& IdMessage1() { return message_; }

    // Base folder of the resource embedding (relative image paths; "" embeds nothing).
    void SetBaseFolder(const std::string& folder);

    // Limits embedding to the local files that the HTML as the user composed it refers to,
    // so that merged values (a list row) can never make the mailer attach a local file.
    // Called with the unmerged HTML before the merged bodies are built; an empty text
    // lifts the limit.
    void SetComposedHtml(const std::string& html);

    // Clears the parts and builds them from the HTML, the text and the attachment files
    // (see the layouts in RigMod.cpp). Files that do not exist are left out.
    void BuildBody(const std::string& html, const std::string& text, const TAttachmentsArray& attachments);

    // Runs the embedding over the HTML (local image links become "cid:" links) and returns
    // the files and content ids it collected.
    void EmbedResources(std::string& html, TAttachmentsArray& inlinePaths, TAttachmentsArray& inlineIds);

    // One file part per existing file, in order: media type by file name, content id from
    // ids at the same position (when given and not empty; such parts are inline), file
    // name without folder, under parent. The content is encoded once for the module's life
    // and reused while the file stays the same; EMimeError when a file cannot be read.
    void AddFileParts(const TAttachmentsArray& files, const TAttachmentsArray* ids, int parent);

private:
    int AddPart(TMimePartKind kind, const std::string& contentType, int parent, const std::string& text = {});

    TMimeMessage message_;
    const TMimeTypeTable& types_;
    std::unique_ptr<TResourceEmbedding> embedding_;
    TEncodedFileCache files_; // every recipient of a mailing shares the same files
};

} // namespace vorn
