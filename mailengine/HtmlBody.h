#pragma once
// Dressing a newsletter's HTML body in a style before it is sent or previewed: a style sheet
// ("Styling/Sheets", ".css"), a page template ("Styling/Pages", the body stands where the
// template says "%%EMAIL%%"), or a web page given by its address, which becomes the body.

#include "common/Records.h"
#include "platform/Exceptions.h"

#include <string>

namespace vorn {

// A style file that cannot be read.
class EStyleFileError : public Exception {
public:
    using Exception::Exception;
};

class TBodyTransform {
public:
    // Styles msg.HtmlBody for sending. Nothing happens when no HTML part is wanted, when the
    // style file does not exist, or when the page cannot be downloaded (or is empty): the
    // composed body stays. True when the body was styled.
    bool ApplyStyle(const TEmailOutHelperRec& helper, TEmailOutRec& msg);
    // The same for the preview, which also gets a base reference to the style's folder.
    bool ApplyStyleForPreview(const TEmailOutHelperRec& helper, TEmailOutRec& msg);

    // True when the style file exists: name as given when absolute, else under the style
    // sheets or page templates folder. folder: its folder ending in "/"; path: the file.
    bool FindStyleFile(const std::string& name, std::string& folder, std::string* path = nullptr) const;
    // Loads the file (raises EStyleFileError); ".css" (any case) wraps the HTML with the
    // sheet, any other extension fills the file as a page template.
    void ApplyStyleFile(const std::string& file, std::string& html) const;
    void WrapWithSheet(const std::string& sheet, std::string& html) const;
    void FillTemplate(const std::string& templ, std::string& html) const;

    // Downloads the address into the temporary folder (made when missing). False when the
    // download fails or is empty; effective: the address after redirects.
    bool DownloadPage(const std::string& address, std::string& file, std::string* effective = nullptr) const;
    // Loads the file, makes its links absolute against the address, sets html to the result
    // and saves it back to the file.
    void MakeLinksAbsolute(const std::string& address, const std::string& file, std::string& html) const;
    // Puts "<base href="folder" />" CR LF before the first "<body" (any case).
    void InsertBaseHref(const std::string& folder, std::string& html) const;

private:
    bool Apply(const TEmailOutHelperRec& helper, TEmailOutRec& msg, bool preview);
};

// The program's one instance.
TBodyTransform& BodyTransform();

} // namespace vorn
