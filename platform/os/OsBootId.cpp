// The running boot's id from /proc (a random UUID the kernel draws at boot).
#include "platform/os/OsBootId.h"

#include "platform/os/FileContents.h"
#include "platform/os/OsSync.h"

#include <cctype>
#include <string>

namespace vorn {

namespace {

// Keeps two optional ids under one mutex: the kernel's, read on first use, and a test id that
// takes precedence while it is set. CurrentBootId holds the mutex during the first read as well,
// so concurrent callers wait for it and get the same answer.
TMutex g_bootIdMutex;
std::optional<TBootId> g_kernelBootId GUARDED_BY(g_bootIdMutex);
std::optional<TBootId> g_testBootId GUARDED_BY(g_bootIdMutex);

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const int lower = std::tolower(static_cast<unsigned char>(c));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

TBootId ReadKernelBootId() {
    TBootId id{};
    std::string text;
    if (ReadFileContents("/proc/sys/kernel/random/boot_id", text) != 0) return id;
    size_t n = 0;
    int high = -1;
    // Hex digits are paired into bytes and other characters, such as the hyphens, are skipped:
    // "3f" gives 3 * 16 + 15 = 63.
    for (char c : text) {
        const int v = HexValue(c);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
            continue;
        }
        // A 17th byte means the text is no boot id, so the result is all zero, as it is for too
        // few bytes.
        if (n == id.size()) return TBootId{};
        id[n++] = static_cast<uint8_t>(high * 16 + v);
        high = -1;
    }
    return n == id.size() ? id : TBootId{};
}

} // namespace

TBootId CurrentBootId() {
    TMutexGuard guard(g_bootIdMutex);
    if (g_testBootId) return *g_testBootId;
    // A failed read is stored too, as all zero, and is not tried again.
    if (!g_kernelBootId) g_kernelBootId = ReadKernelBootId();
    return *g_kernelBootId;
}

void SetBootIdForTesting(std::optional<TBootId> id) {
    TMutexGuard guard(g_bootIdMutex);
    g_testBootId = id;
}

} // namespace vorn
