// Web addresses, page downloads into a folder and the connection check of the test mode.

#include "mailengine/NetFile.h"

#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"

namespace vorn {

// Recognises web addresses, saves pages into a folder and looks up host names on a separate
// thread. TDownloader derives the file name from the address, fetches the page and keeps either
// the effective address or an error text for the caller. TDnsThread makes one lookup per Start and
// leaves its outcome in AddressText or in ErrorCode and ErrorText, to be read after WaitFor or in
// OnTerminate.
bool IsWebAddress(std::string_view text) {
    std::string t = AsciiLowerCase(TrimText(text));
    if (t.empty()) return false;
    for (const char* prefix : {"http://", "https://", "www.", "ftp://"})
        if (t.rfind(prefix, 0) == 0) return true;
    return false;
}

std::string TDownloader::FileNameFor(std::string_view address) const {
    if (folder_.empty()) return {};
    std::string name(address);
    for (std::size_t p; (p = name.find("://")) != std::string::npos;)
        name.replace(p, 3, " ");
    for (char& c : name)
        if (c == '/' || c == '?') c = ' ';
    name = TrimText(name);
    std::size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : AsciiLowerCase(name.substr(dot));
    bool keep = ext == ".html" || ext == ".htm";
    // File names hold at most 255 bytes.
    std::size_t room = keep ? 250 : 245;
    // The smaller limit leaves room for the ".html" added below: 245 bytes grow to 250.
    if (name.size() > room) name = Utf8Cut(name, room);
    if (!keep) name += ".html";
    if (name == "." || name == "..") name = "page.html";
    return folder_ + (folder_.back() == '/' ? "" : "/") + name;
}

bool TDownloader::Download(std::string_view address, std::string& file) {
    // The path is handed out before the download, so it is set even when the result is false.
    file = FileNameFor(address);
    effective_.clear();
    lastError_.clear();
    if (file.empty()) {
        lastError_ = "No download folder";
        return false;
    }
    // HTTP failures become false with an error text; other exceptions, such as one from saving,
    // pass to the caller.
    try {
        THttpDownloadResult r = HttpGet(address, Options);
        if (r.Body.empty()) {
            lastError_ = "The page is empty";
            return false;
        }
        SaveDownloadedFile(file, r.Body);
        effective_ = r.EffectiveAddress;
        return true;
    } catch (const EHttpDownloadError& e) {
        lastError_ = e.what();
        return false;
    }
}

TDnsThread::TDnsThread(INameResolver* resolver) : resolver_(resolver) {
    if (!resolver_) {
        own_ = std::make_unique<TSystemNameResolver>();
        resolver_ = own_.get();
    }
}

TDnsThread::~TDnsThread() {
    // The running thread uses this object, and destroying a joinable std::thread ends the program.
    WaitFor();
}

void TDnsThread::Start() {
    // A lookup that has ended still counts as joinable, so WaitFor must come before another Start.
    if (thread_.joinable()) return;
    finished_ = false;
    thread_ = std::thread([this] {
        Execute();
        finished_ = true;
        // Runs on the lookup thread with finished_ already set. A handler must not call WaitFor,
        // as the thread would join itself.
        if (OnTerminate) OnTerminate(*this);
    });
}

void TDnsThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

void TDnsThread::Execute() {
    AddressText.clear();
    ErrorText.clear();
    ErrorCode = 0;
    TNameLookupResult r = resolver_->LookupHost(HostName);
    if (r.Found) {
        AddressText = r.Address;
        return;
    }
    ErrorCode = r.ErrorCode;
    ErrorText = ErrorTextFor(ErrorCode);
}

std::string TDnsThread::ErrorTextFor(int32_t code) {
    // The cases follow Winsock numbering, so a resolver has to report its errors in those numbers
    // to get a specific text.
    switch (code) {
    case 10014:
        return "The name parameter is not a valid part of the user address space.";
    case 10036:
        return "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still "
               "processing a "
               "callback function.";
    case 10050:
        return "The network subsystem has failed.";
    case 10093:
        return "A successful WSAStartup call must occur before using this function.";
    case 11001:
        return "Authoritative answer host not found.";
    case 11002:
        return "Nonauthoritative host not found, or server failure.";
    case 11003:
        return "A nonrecoverable error occurred.";
    case 11004:
        return "Valid name, no data record of requested type.";
    default:
        return "(No description available for this error)";
    }
}

} // namespace vorn
