// The desktop's opener through QDesktopServices, replaceable by tests.

#include "platform/ui/Opener.h"

#include <QDesktopServices>
#include <QUrl>

#include <mutex>

namespace vorn {

namespace {

// Hands a target to the desktop only if it is an absolute path or starts with a listed scheme;
// other targets are refused before a URL is built. The scheme must be given in lower case, as only
// the target's letters are lowered, so "HTTP:" matches "http:".
bool HasScheme(const std::string& target, const char* scheme) {
    std::string prefix = scheme;
    if (target.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(target[i])) != prefix[i]) return false;
    return true;
}

QUrl TargetUrl(const std::string& target) {
    // A path is not parsed as an address, so in "/tmp/a#1.txt" the "#" stays part of the name.
    if (!target.empty() && target[0] == '/') return QUrl::fromLocalFile(QString::fromStdString(target));
    // Strict mode leaves a malformed address invalid, which Open then reports as false.
    return QUrl(QString::fromStdString(target), QUrl::StrictMode);
}

class TDesktopOpener : public TOpener {
public:
    bool Open(const std::string& target) override {
        if (!IsOpenableTarget(target)) return false;
        QUrl url = TargetUrl(target);
        return url.isValid() && QDesktopServices::openUrl(url);
    }
};

std::mutex OpenerMutex;
TOpener* Replacement = nullptr; // guarded by OpenerMutex

} // namespace

bool IsOpenableTarget(const std::string& target) {
    if (target.empty()) return false;
    if (target[0] == '/') return true;
    for (const char* scheme : {"file:", "http:", "https:", "mailto:"})
        if (HasScheme(target, scheme)) return true;
    return false;
}

TOpener& Opener() {
    static TDesktopOpener desktop;
    // Guards the pointer only; the replacement must live as long as callers use it.
    std::lock_guard<std::mutex> lock(OpenerMutex);
    return Replacement ? *Replacement : desktop;
}

void SetOpener(TOpener* opener) {
    std::lock_guard<std::mutex> lock(OpenerMutex);
    Replacement = opener;
}

} // namespace vorn
