#pragma once
// Web addresses, page downloads into a folder, and the host-name lookup that the composer's
// test mode runs to check the Internet connection.

#include "platform/net/HttpDownload.h"
#include "platform/net/NameLookup.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace vorn {

// The text, trimmed and lower-cased, is not empty and begins with "http://", "https://",
// "www." or "ftp://".
bool IsWebAddress(std::string_view text);

class TDownloader {
public:
    void SetFolder(const std::string& folder) { folder_ = folder; }

    // "" when no folder is set; else folder + "/" + the address with "://", "/" and "?"
    // each replaced by a blank, trimmed, with ".html" appended unless its extension is
    // ".html" or ".htm" (any case). A name too long for the file system is cut.
    std::string FileNameFor(std::string_view address) const;

    // Downloads the address (http and https; "www." gets "http://") into FileNameFor.
    // False, with no file left, when the download fails or gives nothing (a status of 400 or
    // more, no connection, a time-out, too large, an empty page). A file that cannot be
    // created or written raises EDownloadFileError.
    bool Download(std::string_view address, std::string& file);

    // The address the last successful download ended at, after redirects.
    const std::string& EffectiveAddress() const { return effective_; }
    // The reason of the last failure ("" after a success).
    const std::string& LastError() const { return lastError_; }

    THttpDownloadOptions Options;

private:
    std::string folder_;
    std::string effective_;
    std::string lastError_;
};

// Looks a host name up on its own thread. Set HostName, then Start; when the thread has
// ended (Finished, or the OnTerminate call on the lookup thread), AddressText holds the first
// IPv4 address, or is empty with ErrorCode and ErrorText telling why. The destructor waits
// for the thread.
class TDnsThread {
public:
    // resolver: borrowed, must outlive the thread; nullptr uses the system's resolver.
    explicit TDnsThread(INameResolver* resolver = nullptr);
    ~TDnsThread();
    TDnsThread(const TDnsThread&) = delete;
    TDnsThread& operator=(const TDnsThread&) = delete;

    std::string HostName;
    std::string AddressText;
    int32_t ErrorCode = 0;
    std::string ErrorText;
    std::function<void(TDnsThread&)> OnTerminate;

    void Start();
    bool Finished() const { return finished_.load(); }
    void WaitFor();
    // The lookup itself, on the calling thread.
    void Execute();

    // The text for a lookup error code (the fixed table; any other code gives
    // "(No description available for this error)").
    static std::string ErrorTextFor(int32_t code);

private:
    INameResolver* resolver_;
    std::unique_ptr<INameResolver> own_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
};

} // namespace vorn
