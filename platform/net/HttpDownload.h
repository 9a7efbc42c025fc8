#pragma once
// Downloads over HTTP and HTTPS. Redirects are followed (to http and https only), a status
// of 400 or more is a failure, and every transfer has a time-out and a size cap.

#include "platform/Exceptions.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// A download that failed: no connection, a status of 400 or more, a time-out, too large,
// a scheme other than http or https.
class EHttpDownloadError : public Exception {
public:
    EHttpDownloadError(const std::string& message, long status) : Exception(message), status_(status) {}
    long Status() const { return status_; } // the HTTP status, 0 when none was received
private:
    long status_;
};

// The downloaded file could not be created or written.
class EDownloadFileError : public Exception {
public:
    using Exception::Exception;
};

struct THttpDownloadOptions {
    long TimeoutSeconds = 60; // whole transfer
    long ConnectTimeoutSeconds = 20;
    std::uint64_t MaxBytes = 32u << 20;
    long MaxRedirects = 10;
    std::string UserAgent = "Vorn";
};

struct THttpDownloadResult {
    std::string Body;
    std::string EffectiveAddress; // after redirects
    long Status = 0;
};

// The address trimmed; one that begins with "www." (any case) gets "http://" in front.
std::string NormalizeDownloadAddress(std::string_view address);

// Downloads the address into memory; raises EHttpDownloadError.
THttpDownloadResult HttpGet(std::string_view address, const THttpDownloadOptions& options = {});

// Downloads the address into the file (replaced only when the download succeeded; mode
// 0600). Returns the result without its body. Raises EHttpDownloadError or
// EDownloadFileError; on failure no partial file is left.
THttpDownloadResult HttpDownloadToFile(std::string_view address, const std::string& path,
                                       const THttpDownloadOptions& options = {});

// Writes data to path through a temporary file beside it (mode 0600) that replaces the file
// only when complete. Raises EDownloadFileError.
void SaveDownloadedFile(const std::string& path, std::string_view data);

} // namespace vorn
