// The HTML preview: links reported, never followed; only local resources under the base folder.

#include "platform/ui/HtmlPreview.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace vorn {

// Shows HTML while keeping navigation and resource loading in its own hands. Link opening is
// switched off, so a click only reaches the callback if one is set. Each resource request passes
// through ResourceFile, which checks it against the base folder before any file is opened.
THtmlPreview::THtmlPreview(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    QObject::connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (OnLinkClicked) OnLinkClicked(url.toString().toStdString());
    });
}

void THtmlPreview::SetBaseFolder(const std::string& folder) {
    // Cleared first, so an empty or nonexistent folder leaves resources switched off instead of
    // keeping the old base.
    FBaseFolder.clear();
    if (folder.empty()) return;
    QString canonical = QFileInfo(QString::fromStdString(folder)).canonicalFilePath();
    FBaseFolder = canonical.toStdString();
    if (!FBaseFolder.empty()) setSearchPaths({canonical});
}

void THtmlPreview::SetHtml(const std::string& html) {
    setHtml(QString::fromStdString(html));
}

std::string THtmlPreview::ResourceFile(const QUrl& url) const {
    if (FBaseFolder.empty()) return {};
    QString path;
    if (url.isLocalFile())
        path = url.toLocalFile();
    else if (url.scheme().isEmpty() && !url.path().isEmpty())
        path =
            url.path().startsWith('/') ? url.path() : QString::fromStdString(FBaseFolder) + "/" + url.path();
    else
        return {};
    // Canonical: ".." and links may not lead out of the base folder.
    std::string file = QFileInfo(path).canonicalFilePath().toStdString();
    // The character after the prefix must be a slash: with base "/a/b", "/a/b/x.png" passes but
    // "/a/bc/x.png" does not. A missing file has an empty canonical path and fails the size test.
    if (file.size() <= FBaseFolder.size() + 1 || file.compare(0, FBaseFolder.size(), FBaseFolder) != 0 ||
        file[FBaseFolder.size()] != '/')
        return {};
    return file;
}

QVariant THtmlPreview::loadResource(int type, const QUrl& name) {
    (void)type;
    std::string file = ResourceFile(name);
    // Returns nothing instead of calling the base class, whose own lookup would bypass the check.
    if (file.empty()) return {};
    QFile in(QString::fromStdString(file));
    if (!in.open(QIODevice::ReadOnly)) return {};
    return in.readAll();
}

} // namespace vorn
