#pragma once
// Reads the picture files that documents name (an img "src", a body background): BMP, GIF, JPEG,
// PNG and whatever else QImageReader knows. A document decides which path is opened, on the GUI
// thread, so the reader refuses at once anything that could hang or exhaust the editor: only a
// regular file is read (checked on the opened descriptor, opened without blocking, so a FIFO or a
// device never waits), up to a size cap, and an image whose pixels would pass the allocation
// limit is not decoded.

#include <QImage>
#include <cstdint>
#include <string>

namespace vorn {

struct TPictureLimits {
    int64_t MaxFileBytes = 64 * 1024 * 1024;
    // Decoded size in megabytes (width x height x 4 bytes).
    int AllocationLimitMb = 256;
};

enum class TPictureResult { Ok, Missing, NotRegularFile, TooLarge, Unreadable };

// Fills image (natural size, the file's own format) on Ok; leaves it null otherwise.
TPictureResult ReadPictureFile(const std::string& path, QImage& image, const TPictureLimits& limits = {});

} // namespace vorn
