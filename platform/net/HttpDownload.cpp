// HTTP and HTTPS downloads with redirects, time-outs and a size cap.

#include "platform/net/HttpDownload.h"

#include "platform/os/OsFiles.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace vorn {

namespace {

// Fetches an http or https address into memory through a libcurl easy handle and can store the
// body in a file. HttpGet normalises and checks the address, then lets curl pass the body piece by
// piece to WriteToSink, which fills the result and enforces the size cap. The checks after the
// transfer turn a failure into an exception that carries the HTTP status. HttpDownloadToFile
// touches the disk only after HttpGet has the whole body in memory.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TSink {
    std::string* Body;
    std::uint64_t Max;
    bool TooLarge = false;
};

// curl takes a return value other than size * count as a write error and ends the transfer;
// TooLarge tells HttpGet that the cap was the cause.
size_t WriteToSink(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<TSink*>(user);
    size_t n = size * count;
    // Counts decoded bytes, so a small compressed reply that unpacks beyond the cap is stopped
    // too. With Max 100 and 90 bytes held, a piece of 10 is taken and one of 11 refused.
    if (sink->Body->size() + n > sink->Max) {
        sink->TooLarge = true;
        return 0; // aborts the transfer
    }
    sink->Body->append(data, n);
    return n;
}

std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

} // namespace

std::string NormalizeDownloadAddress(std::string_view address) {
    std::string a = Trim(address);
    if (StartsTextAscii(a, "www.")) a = "http://" + a;
    return a;
}

THttpDownloadResult HttpGet(std::string_view address, const THttpDownloadOptions& options) {
    GlobalInit();
    std::string url = NormalizeDownloadAddress(address);
    if (!StartsTextAscii(url, "http://") && !StartsTextAscii(url, "https://"))
        throw EHttpDownloadError("Only http and https addresses can be downloaded: \"" + url + "\"", 0);
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw EHttpDownloadError("Cannot start a download", 0);
    THttpDownloadResult result;
    TSink sink{&result.Body, options.MaxBytes};
    char errorText[CURL_ERROR_SIZE] = {0};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.MaxRedirects);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, options.TimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.ConnectTimeoutSeconds);
    // Refuses early when the server announces a larger size; WriteToSink covers replies that
    // announce none.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.MaxBytes));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.UserAgent.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""); // any encoding curl can decode
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteToSink);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    CURLcode rc = curl_easy_perform(h);
    // Read before the checks below so that their exceptions can carry the status.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.Status);
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        result.EffectiveAddress = effective;
    // Tested before the general failure, because a refused piece also reaches rc as a write error.
    if (sink.TooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        throw EHttpDownloadError("The download of \"" + url + "\" is larger than allowed", result.Status);
    if (rc != CURLE_OK) {
        std::string why = errorText[0] ? errorText : curl_easy_strerror(rc);
        throw EHttpDownloadError("The download of \"" + url + "\" failed: " + why, result.Status);
    }
    if (result.Status >= 400)
        throw EHttpDownloadError("The download of \"" + url + "\" failed with status " +
                                     std::to_string(result.Status),
                                 result.Status);
    return result;
}

void SaveDownloadedFile(const std::string& path, std::string_view data) {
    std::string temp = path + ".part";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw EDownloadFileError("Cannot create file \"" + path + "\": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Kept here because close and unlink may change errno before the message is built.
            int e = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw EDownloadFileError("Cannot write file \"" + path + "\": " + std::strerror(e));
        }
        // write may take only part of the data; the loop goes on from there.
        done += static_cast<std::size_t>(n);
    }
    // close can report a delayed write error, so it is checked first; when it fails the rename is
    // not tried and the old file stays.
    if (::close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        throw EDownloadFileError("Cannot write file \"" + path + "\": " + std::strerror(e));
    }
}

THttpDownloadResult HttpDownloadToFile(std::string_view address, const std::string& path,
                                       const THttpDownloadOptions& options) {
    THttpDownloadResult result = HttpGet(address, options);
    SaveDownloadedFile(path, result.Body);
    result.Body.clear();
    return result;
}

} // namespace vorn
