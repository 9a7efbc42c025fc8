// Picture files read safely: regular files only, size cap, allocation limit.

#include "platform/ui/PictureFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorn {

namespace {

class TFd {
public:
    explicit TFd(int fd) : Fd(fd) {}
    ~TFd() {
        if (Fd >= 0) ::close(Fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return Fd; }

private:
    int Fd;
};

} // namespace

TPictureResult ReadPictureFile(const std::string& path, QImage& image, const TPictureLimits& limits) {
    image = QImage();
    // O_NONBLOCK: opening a FIFO without a writer or a device must not wait.
    const TFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0)
        return errno == ENOENT || errno == ENOTDIR ? TPictureResult::Missing : TPictureResult::Unreadable;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return TPictureResult::Unreadable;
    if (!S_ISREG(st.st_mode)) return TPictureResult::NotRegularFile;
    if (st.st_size > limits.MaxFileBytes) return TPictureResult::TooLarge;

    // Read to the end, but never more than the cap: the file may have grown since fstat.
    QByteArray data;
    data.resize(qsizetype(st.st_size) + 1);
    qsizetype used = 0;
    for (;;) {
        if (used == data.size()) {
            if (used > limits.MaxFileBytes) return TPictureResult::TooLarge;
            data.resize(std::min<qsizetype>(used * 2 + 4096, qsizetype(limits.MaxFileBytes) + 1));
        }
        const ssize_t n = ::read(fd.Get(), data.data() + used, size_t(data.size() - used));
        if (n < 0) {
            if (errno == EINTR) continue;
            return TPictureResult::Unreadable;
        }
        if (n == 0) break;
        used += n;
    }
    if (used > limits.MaxFileBytes) return TPictureResult::TooLarge;
    data.resize(used);

    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid() &&
        int64_t(size.width()) * size.height() * 4 > int64_t(limits.AllocationLimitMb) * 1024 * 1024)
        return TPictureResult::TooLarge;
    // The reader's own limit covers formats that do not tell their size before decoding.
    const int previousLimit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(limits.AllocationLimitMb);
    QImage decoded;
    const bool ok = reader.read(&decoded);
    QImageReader::setAllocationLimit(previousLimit);
    if (!ok || decoded.isNull()) return TPictureResult::Unreadable;
    image = decoded;
    return TPictureResult::Ok;
}

} // namespace vorn
