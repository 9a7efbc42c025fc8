// The MIME structure of every outgoing e-mail: alternatives, embedded images, attachments.

#include "mailengine/RigMod.h"
#include "platform/os/OsFiles.h"
#include "platform/os/OsPaths.h"

namespace vorn {

namespace {

// A multipart/related type has to name the media type of its root part, which is the first child
// when no start parameter is given. BuildBody therefore adds the alternative or the HTML before
// the images.
const char* const kRelatedAlternative = "multipart/related; type=\"multipart/alternative\"";
const char* const kRelatedHtml = "multipart/related; type=\"text/html\"";

} // namespace

TRigModule::TRigModule() : types_(SystemMimeTypes()), embedding_(std::make_unique<TResourceEmbedding>()) {}

void TRigModule::SetBaseFolder(const std::string& folder) {
    embedding_->SetBaseFolder(folder);
}

// Runs the embedding over the unmerged HTML as a rehearsal: the rewritten HTML is dropped and only
// the collected paths are kept, as the allowed set for the later runs in EmbedResources. A draft
// that shows only logo.png leaves a set of one path, and another image path merged in from a list
// row is not in it.
void TRigModule::SetComposedHtml(const std::string& html) {
    if (html.empty()) {
        embedding_->ClearAllowedPaths();
        return;
    }
    // The old limit goes first, or the rehearsal would run under the paths of an earlier draft.
    embedding_->ClearAllowedPaths();
    embedding_->ClearParts();
    embedding_->Merge(html);
    std::set<std::string> allowed(embedding_->Paths().begin(), embedding_->Paths().end());
    embedding_->ClearParts();
    embedding_->SetAllowedPaths(std::move(allowed));
}

// Returns the index of the new part, which its children take as their parent. BuildBody passes
// literal indexes instead, so there the order of the AddPart calls fixes the tree.
int TRigModule::AddPart(TMimePartKind kind, const std::string& contentType, int parent,
                        const std::string& text) {
    TMimePart part;
    part.Kind = kind;
    part.ContentType = TContentType::Parse(contentType);
    part.Parent = parent;
    part.Text = text;
    message_.Parts.push_back(std::move(part));
    return static_cast<int>(message_.Parts.size()) - 1;
}

void TRigModule::EmbedResources(std::string& html, TAttachmentsArray& inlinePaths,
                                TAttachmentsArray& inlineIds) {
    // The embedding lives as long as the module; clearing it first keeps the previous recipient's
    // images out of this message.
    embedding_->ClearParts();
    html = embedding_->Merge(html);
    inlinePaths.clear();
    inlineIds.clear();
    // Paths and ids are parallel: entry i of both belongs to the same image, and the id travels in
    // the FileName field.
    for (const std::string& p : embedding_->Paths())
        inlinePaths.push_back({p});
    for (const std::string& id : embedding_->ContentIds())
        inlineIds.push_back({id});
}

void TRigModule::AddFileParts(const TAttachmentsArray& files, const TAttachmentsArray* ids, int parent) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i].FileName;
        // The index still advances past a missing file, so the ids stay matched: with files a and
        // b, ids x and y, and a gone, b gets y.
        if (!RegularFileExists(path)) continue; // gone since the draft was saved: left out
        TMimePart part;
        part.Kind = TMimePartKind::File;
        part.ContentType = TContentType::Parse(types_.GetFileMIMEType(path));
        part.Parent = parent;
        part.FilePath = path;
        part.Encoded = files_.Base64Lines(path);
        part.FileName = FileNameOfPath(path);
        // Only a part with a content id can be the target of a "cid:" link; a file without one
        // goes out as an attachment.
        if (ids && i < ids->size() && !(*ids)[i].FileName.empty()) {
            part.ContentId = (*ids)[i].FileName;
            part.Disposition = "inline";
        } else {
            part.Disposition = "attachment";
        }
        message_.Parts.push_back(std::move(part));
    }
}

// Layouts (parent in brackets; -1 is the message):
// HTML and text: inline+attached: mixed { related-alternative(-1) { alternative(0) { text, html }, images(0)
// },
//   attachments(-1) }; inline only: related-alternative { alternative(-1) { text, html }, images(-1) };
//   attached only: mixed { alternative(-1) { text, html }, attachments(-1) }; neither: alternative { text,
//   html }.
// HTML only: inline+attached: mixed { related-HTML(-1) { html, images(0) }, attachments(-1) };
//   inline only: related-HTML { html, images }; attached only: mixed { html, attachments }; neither:
//   text/html body.
// Text only: attached: mixed { text, attachments }; else a text/plain body.
void TRigModule::BuildBody(const std::string& htmlIn, const std::string& text,
                           const TAttachmentsArray& attachments) {
    // The list must be empty before the first AddPart, since the parents 0 and 1 below are
    // absolute positions.
    message_.ClearParts();
    std::string html = htmlIn;
    TAttachmentsArray inlinePaths, inlineIds;
    if (!html.empty()) EmbedResources(html, inlinePaths, inlineIds);
    // Both flags count listed paths, not files on disk. If the only attachment is gone, the
    // message is still multipart/mixed, with just the body in it.
    const bool hasInline = !inlinePaths.empty();
    const bool attached = !attachments.empty();

    if (!html.empty() && !text.empty()) {
        if (hasInline && attached) {
            message_.ContentType = TContentType::Parse("multipart/mixed");
            // The indexes run: related 0, alternative 1, text 2, HTML 3, images from 4 on. The
            // images hang under 0, beside the alternative whose HTML links to them.
            AddPart(TMimePartKind::Multipart, kRelatedAlternative, -1);
            AddPart(TMimePartKind::Multipart, "multipart/alternative", 0);
            // In multipart/alternative the last version a mail reader can show is the preferred
            // one, so the plain text precedes the HTML in every layout.
            AddPart(TMimePartKind::Text, "text/plain", 1, text);
            AddPart(TMimePartKind::Text, "text/html", 1, html);
            AddFileParts(inlinePaths, &inlineIds, 0);
            AddFileParts(attachments, nullptr, -1);
        } else if (hasInline) {
            message_.ContentType = TContentType::Parse(kRelatedAlternative);
            AddPart(TMimePartKind::Multipart, "multipart/alternative", -1);
            AddPart(TMimePartKind::Text, "text/plain", 0, text);
            AddPart(TMimePartKind::Text, "text/html", 0, html);
            AddFileParts(inlinePaths, &inlineIds, -1);
        } else if (attached) {
            message_.ContentType = TContentType::Parse("multipart/mixed");
            AddPart(TMimePartKind::Multipart, "multipart/alternative", -1);
            AddPart(TMimePartKind::Text, "text/plain", 0, text);
            AddPart(TMimePartKind::Text, "text/html", 0, html);
            AddFileParts(attachments, nullptr, -1);
        } else {
            message_.ContentType = TContentType::Parse("multipart/alternative");
            AddPart(TMimePartKind::Text, "text/plain", -1, text);
            AddPart(TMimePartKind::Text, "text/html", -1, html);
        }
    } else if (html.empty()) {
        // Also reached when both bodies are empty; without attachments that gives a text/plain
        // message with an empty body.
        if (attached) {
            message_.ContentType = TContentType::Parse("multipart/mixed");
            AddPart(TMimePartKind::Text, "text/plain", -1, text);
            AddFileParts(attachments, nullptr, -1);
        } else {
            message_.ContentType = TContentType::Parse("text/plain");
            message_.Body = text;
        }
    } else {
        if (hasInline && attached) {
            message_.ContentType = TContentType::Parse("multipart/mixed");
            AddPart(TMimePartKind::Multipart, kRelatedHtml, -1);
            AddPart(TMimePartKind::Text, "text/html", 0, html);
            AddFileParts(inlinePaths, &inlineIds, 0);
            AddFileParts(attachments, nullptr, -1);
        } else if (hasInline) {
            message_.ContentType = TContentType::Parse(kRelatedHtml);
            AddPart(TMimePartKind::Text, "text/html", -1, html);
            AddFileParts(inlinePaths, &inlineIds, -1);
        } else if (attached) {
            message_.ContentType = TContentType::Parse("multipart/mixed");
            AddPart(TMimePartKind::Text, "text/html", -1, html);
            AddFileParts(attachments, nullptr, -1);
        } else {
            message_.ContentType = TContentType::Parse("text/html");
            message_.Body = html;
        }
    }
}

} // namespace vorn
