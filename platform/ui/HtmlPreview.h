#pragma once
// A read-only HTML view for previews of messages and pages. It follows no link (a clicked link
// is reported through OnLinkClicked, nothing more) and loads no resource from the network: an
// image or style sheet is loaded only when it is a local file inside the base folder (relative
// names are resolved against it); everything else is left out.

#include <QTextBrowser>

#include <functional>
#include <string>

namespace vorn {

class THtmlPreview : public QTextBrowser {
public:
    explicit THtmlPreview(QWidget* parent = nullptr);

    // The folder that relative names are resolved against and that local resources must lie in;
    // empty: no resources at all.
    void SetBaseFolder(const std::string& folder);
    const std::string& BaseFolder() const { return FBaseFolder; }
    void SetHtml(const std::string& html);

    // The file a resource address stands for, empty when it may not be loaded.
    std::string ResourceFile(const QUrl& url) const;

    std::function<void(const std::string& address)> OnLinkClicked;

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    std::string FBaseFolder; // canonical, without a trailing "/"
};

} // namespace vorn
