// The composer's draft-changed stamp file.

#include "mailer/WantsYouStamp.h"

#include "common/SorvoFolder.h"
#include "platform/os/FileContents.h"
#include "platform/os/OsSync.h"

#include <cstring>

namespace vorn {

// Signals a changed draft by replacing a small file in a folder. Path joins folder and name with
// exactly one slash when the folder ends in at most one; Broadcast uses it for the write and for
// its error text.
std::string TWantsYouStamp::Path() const {
    if (!FFolder.empty() && FFolder.back() == '/') return FFolder + WantsYouStampName;
    return FFolder + "/" + WantsYouStampName;
}

bool TWantsYouStamp::Broadcast(std::string& error) {
    // Counted before the write, so a failed broadcast uses up a number too.
    ++FCounter;
    if (!ForceDirectories(FFolder)) {
        error = "Could not make the folder " + FFolder;
        return false;
    }
    const std::string text = std::to_string(CurrentProcessId()) + " " + std::to_string(FCounter) + "\n";
    if (const int code = ReplaceFileContents(Path(), text); code != 0) {
        error = "Could not write " + Path() + ": " + std::strerror(code);
        return false;
    }
    return true;
}

} // namespace vorn
