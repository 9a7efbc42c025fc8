// Picture files read safely: regular files only, size cap, allocation limit.

#include "platform/ui/PictureFile.h"

#include "platform/os/ScopeGuards.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace vorn {

namespace {

uint32_t Le(const QByteArray& data, int at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | uint8_t(data[at + i]);
    return v;
}

// The decoders fill a cut-off BMP or GIF with blank pixels and report success; a picture whose
// data ends early is refused instead. A BMP without compression must hold all its rows; a GIF must
// end with its trailer.
bool LooksComplete(const QByteArray& data, const QByteArray& format) {
    if (format == "bmp" && data.size() >= 34 && Le(data, 14, 4) >= 40) {
        const int64_t width = int32_t(Le(data, 18, 4)), height = int32_t(Le(data, 22, 4));
        const uint32_t bits = Le(data, 28, 2), compression = Le(data, 30, 4);
        if (compression == 0 || compression == 3) {
            const int64_t row = (width * bits + 31) / 32 * 4;
            return int64_t(Le(data, 10, 4)) + row * (height < 0 ? -height : height) <= data.size();
        }
    }
    if (format == "gif") return !data.isEmpty() && data.back() == ';';
    return true;
}

} // namespace

TPictureResult ReadPictureFile(const std::string& path, QImage& image, const TPictureLimits& limits) {
    image = QImage();
    // O_NONBLOCK: opening a FIFO without a writer or a device must not wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? TPictureResult::Missing : TPictureResult::Unreadable;
    const TScopeExit closer([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0) return TPictureResult::Unreadable;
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
        const ssize_t n = ::read(fd, data.data() + used, size_t(data.size() - used));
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
    if (!LooksComplete(data, reader.format())) return TPictureResult::Unreadable;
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
