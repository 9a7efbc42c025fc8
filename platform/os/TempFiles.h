#pragma once
// The private folder for temporary files and the safe creation of temporary files in it.
// Temporary files never go straight into a shared folder such as /tmp: they live in a folder
// that only the calling user can enter, and every file is created exclusively (O_EXCL), never
// through a link (O_NOFOLLOW), readable and writable by its owner alone (0600).
// Failures are reported the way the OS layer reports them: an empty result or -1, with the
// errno of the failing call recorded by CaptureOSError() (platform/os/OsError.h).

#include <string>
#include <string_view>

namespace vorn {

// The calling process's private folder for temporary files, without a trailing "/": an entry
// "<pid>-XXXXXX" (0700) in one folder per user, "$XDG_RUNTIME_DIR/vorn" when XDG_RUNTIME_DIR
// names an absolute folder that is ours with mode 0700, else "<$TMPDIR or /tmp>/vorn-<uid>"
// (see MakePrivateFolder: refused when it is a link, someone else's or writable by others).
// The process holds a flock on its entry while it lives; the first call of each process removes
// the entries, with everything in them, of processes that are gone (killed ones included), and an
// entry left empty is removed at exit. Made on first use; the result is kept for the process.
// Thread-safe. Empty on failure, with the OS error captured.
std::string PrivateTempFolder();

// Makes "<parent>/<name>" as a folder with mode 0700, or takes the existing one when it is a real
// folder (not a link) owned by the calling user that no one else may write to; any other mode
// bits of our own folder are narrowed to 0700. Returns its path, or empty (OS error captured:
// ENOTDIR, ELOOP, EPERM for someone else's or a group- or world-writable folder, and the like)
// when it cannot be made or is not ours alone.
std::string MakePrivateFolder(const std::string& parent, std::string_view name);

// A file created by CreateTempFile: an open descriptor (read and write, close-on-exec) and its
// path. The caller owns the descriptor and closes it; removing the file is the caller's business.
struct TTempFile {
    int Handle = -1;
    std::string Path;
};

// Creates a new, empty file "<folder>/<prefix><12 random characters><ext>" with
// O_RDWR|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC and mode 0600, choosing another random name when the
// name is taken (up to 100 tries). An empty folder means PrivateTempFolder(). The random part
// holds only "a"-"z" and "0"-"9". On failure Handle is -1 and Path empty, OS error captured.
TTempFile CreateTempFile(const std::string& folder, std::string_view prefix, std::string_view ext);

// Creates exactly the file at path, which must not exist yet, with the same flags and mode as
// CreateTempFile: for names that the caller chose itself inside a private folder. Returns the
// descriptor, or -1 with the OS error captured (EEXIST when the name is taken, ELOOP for a link).
int CreateExclusiveFile(const std::string& path);

} // namespace vorn
