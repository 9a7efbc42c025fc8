#pragma once
// A table's write unit: what one operation writes to the table's files either reaches them whole
// or is taken back. Before a handler overwrites bytes that the file held when the unit began, the
// unit keeps them (a before-image); bytes past the old end need none, the file is cut back to its
// old size instead. Taking back writes only in place, so it needs no new space on a full disk.
//
// The unit sets the data header's write-in-progress byte before its first write and clears it
// after its last, so that a process killed in between leaves a table that says it was torn.

#include "dbengine/files/FileLayer.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace vorn {

class TDataFile;

class TWriteUnit : public TFileWriteObserver {
public:
    TWriteUnit() = default;
    ~TWriteUnit() override;
    TWriteUnit(const TWriteUnit&) = delete;
    TWriteUnit& operator=(const TWriteUnit&) = delete;

    // Watches the writes of the given files (closed ones are skipped); the data file carries the
    // marker. Nothing is read or written until the first write.
    void Begin(TDataFile& data, const std::vector<TFileHandler*>& files);
    bool Active() const { return m_data != nullptr; }
    // A write happened since Begin (the marker is set).
    bool Started() const { return m_started; }
    // Clears the marker when it was set and stops watching. Raises the file layer's error when
    // the marker cannot be cleared (the unit then stays, for Rollback).
    void Commit();
    // Cuts every file back to its old size, writes the before-images back (newest first, the
    // marker's last) and stops watching. Raises the first error; the marker then stays set.
    void Rollback();
    // Stops watching without writing anything (the files are left as they are).
    void Abandon() noexcept;

    // Bytes of before-images kept (for tests and benchmarks).
    int64_t ImageBytes() const { return m_imageBytes; }

    void BeforeWrite(TFileHandler& file, int64_t offset, int64_t count) override;

private:
    struct TImage {
        TFileHandler* File;
        int64_t Offset;
        std::vector<uint8_t> Bytes;
    };
    struct TFileState {
        TFileHandler* File;
        int64_t OldSize;
    };
    TFileState& StateOf(TFileHandler& file);
    bool Covered(const TFileHandler& file, int64_t begin, int64_t end) const;
    void Detach() noexcept;

    TDataFile* m_data = nullptr;
    std::vector<TFileHandler*> m_files;
    std::vector<TFileState> m_states;
    std::vector<TImage> m_images;
    // Where each file's images begin, with the furthest end of those beginning there: a flush of
    // many pages asks Covered once a write, so the question must not scan every image.
    std::map<std::pair<const TFileHandler*, int64_t>, int64_t> m_imageEnds;
    int64_t m_imageBytes = 0;
    bool m_started = false;
    bool m_quiet = false; // the unit's own writes (marker clear, restore) are not watched
};

} // namespace vorn
