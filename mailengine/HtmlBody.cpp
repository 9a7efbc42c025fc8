// Dressing a newsletter's HTML body in a style sheet and page template before sending or preview.

#include "mailengine/HtmlBody.h"

#include "common/SorvoFolder.h"
#include "common/WebStuff.h"
#include "mailengine/NetFile.h"
#include "mailengine/eMerger.h"
#include "platform/os/OsPaths.h"
#include "platform/text/Charset.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorn {

namespace {

// Replaces or dresses the HTML body of a message, depending on what the style name is. ApplyStyle
// and ApplyStyleForPreview both go through Apply: a web address is downloaded, has its links made
// absolute and takes the body's place, while a file name is looked up in the configured folders
// and the file is put around the body. A style that is not found or not downloaded gives false and
// leaves the body as it was; a file that cannot be read raises EStyleFileError instead.
std::string LoadText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw EStyleFileError("Cannot open file \"" + file + "\"");
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw EStyleFileError("Cannot read file \"" + file + "\"");
    return TextFileBytesToUtf8(buf.str());
}

} // namespace

TBodyTransform& BodyTransform() {
    static TBodyTransform instance;
    return instance;
}

bool TBodyTransform::ApplyStyle(const TEmailOutHelperRec& helper, TEmailOutRec& msg) {
    return Apply(helper, msg, false);
}

bool TBodyTransform::ApplyStyleForPreview(const TEmailOutHelperRec& helper, TEmailOutRec& msg) {
    return Apply(helper, msg, true);
}

bool TBodyTransform::Apply(const TEmailOutHelperRec& helper, TEmailOutRec& msg, bool preview) {
    if (!helper.HtmlPart) return false;
    if (IsWebAddress(helper.StyleName)) {
        std::string file, effective;
        if (!DownloadPage(helper.StyleName, file, &effective)) return false;
        std::string html;
        // Relative links belong to the address the page finally came from: if /a redirects to /b/,
        // a link to pic.png means /b/pic.png. The result goes into a local string, so an exception
        // here leaves msg.HtmlBody unchanged.
        MakeLinksAbsolute(effective.empty() ? NormalizeDownloadAddress(helper.StyleName) : effective, file,
                          html);
        msg.HtmlBody = html;
        return true;
    }
    std::string folder, path;
    if (!FindStyleFile(helper.StyleName, folder, &path)) return false;
    ApplyStyleFile(path, msg.HtmlBody);
    if (preview) InsertBaseHref(folder, msg.HtmlBody);
    return true;
}

bool TBodyTransform::FindStyleFile(const std::string& name, std::string& folder, std::string* path) const {
    std::string trimmed = TrimText(name);
    if (trimmed.empty()) return false;
    std::vector<std::string> candidates;
    if (trimmed[0] == '/') {
        candidates.push_back(trimmed);
    } else {
        // Order decides between equal names: a file in the style sheets folder hides one in the
        // page templates folder.
        if (!StyleSheetsFolder.empty()) candidates.push_back(StyleSheetsFolder + "/" + trimmed);
        if (!PageTemplatesFolder.empty()) candidates.push_back(PageTemplatesFolder + "/" + trimmed);
    }
    for (const std::string& c : candidates) {
        if (!RegularFileExists(c)) continue;
        // The closing slash matters to InsertBaseHref, because a browser drops whatever follows
        // the last slash of a base address.
        folder = std::filesystem::path(c).parent_path().string() + "/";
        if (path) *path = c;
        return true;
    }
    return false;
}

void TBodyTransform::ApplyStyleFile(const std::string& file, std::string& html) const {
    std::string text = LoadText(file);
    std::string ext = AsciiLowerCase(std::filesystem::path(file).extension().string());
    if (ext == ".css")
        WrapWithSheet(text, html);
    else
        FillTemplate(text, html);
}

void TBodyTransform::WrapWithSheet(const std::string& sheet, std::string& html) const {
    html = HtmlPageHead() + "<style><!--\r\n" + sheet + "\r\n--></style>\r\n" + "\r\n" +
           HtmlDiv(HtmlDiv(html, "inner"), "outer") + HtmlPageTail();
}

void TBodyTransform::FillTemplate(const std::string& templ, std::string& html) const {
    static const std::string tag = "%%EMAIL%%";
    std::string out;
    std::size_t pos = 0;
    // The search runs over the template and never over inserted text, so a body that itself
    // contains the tag is not expanded again. With template "A%%EMAIL%%B" and body "x", found is
    // 1, pos becomes 10 and the tail "B" completes "AxB".
    for (std::size_t found; (found = templ.find(tag, pos)) != std::string::npos; pos = found + tag.size()) {
        out.append(templ, pos, found - pos);
        out += html;
    }
    out.append(templ, pos, std::string::npos);
    html = out;
}

bool TBodyTransform::DownloadPage(const std::string& address, std::string& file,
                                  std::string* effective) const {
    if (TempFolder.empty()) return false;
    std::error_code ec;
    // An existing folder is no error here, so ec reports real failures.
    std::filesystem::create_directories(TempFolder, ec);
    if (ec) throw EDownloadFileError("Cannot create folder \"" + TempFolder + "\": " + ec.message());
    TDownloader downloader;
    downloader.SetFolder(TempFolder);
    if (!downloader.Download(address, file)) return false;
    if (effective) *effective = downloader.EffectiveAddress();
    return true;
}

void TBodyTransform::MakeLinksAbsolute(const std::string& address, const std::string& file,
                                       std::string& html) const {
    std::string text = LoadText(file);
    TResourceResolver resolver;
    resolver.SetBaseAddress(address);
    html = resolver.Merge(text);
    SaveDownloadedFile(file, html);
}

void TBodyTransform::InsertBaseHref(const std::string& folder, std::string& html) const {
    // Lowering ASCII letters keeps the length, so a position found in the copy is valid in html
    // too.
    std::string lower = AsciiLowerCase(html);
    std::size_t p = lower.find("<body");
    if (p == std::string::npos) return;
    html.insert(p, "<base href=\"" + EscapeHtml(folder) + "\" />\r\n");
}

} // namespace vorn
