#pragma once
// The composer's "a draft changed" signal for watchers: the stamp file "VornWantsYou" in the data
// root, replaced by a rename at each broadcast, so a watcher (inotify on the folder) sees one
// complete file appear. Its content is one line: the process id and the broadcast counter.
// No program of the suite reads it.

#include <cstdint>
#include <string>

namespace vorn {

inline constexpr const char* WantsYouStampName = "VornWantsYou";

class TWantsYouStamp {
public:
    // folder: where the stamp goes (the data root; made when missing).
    explicit TWantsYouStamp(std::string folder) : FFolder(std::move(folder)) {}

    // Counts one broadcast and replaces the stamp with "<pid> <counter>\n". False with error
    // holding the reason when the file could not be written (the old stamp stays whole).
    bool Broadcast(std::string& error);

    int64_t Counter() const { return FCounter; }
    std::string Path() const;

private:
    std::string FFolder;
    int64_t FCounter = 0;
};

} // namespace vorn
