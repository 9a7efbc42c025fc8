#pragma once
// A table's write unit: what one operation writes to the table's files either reaches them whole
// or is taken back. Before a handler overwrites bytes that the file held when the unit began, the
// unit keeps them (a before-image), in memory and in the table's journal (TableJournal.h); bytes
// past the old end need none, the file is cut back to its old size instead. Taking back writes
// only in place, so it needs no new space on a full disk.
//
// Images come from the caller where it holds the old bytes (a cached page as read), else from
// the file. A handler that knows a batch of writes announces them first (ExpectWrite): their
// images then reach the journal in one write, and a durable unit flushes the journal once for
// the batch instead of once per write.
//
// The unit sets the data header's write-in-progress byte, with its journal's tag, before its first
// write and clears it after its last. A process killed in between leaves a table that says it was
// torn; the next process that may write it takes the unit back from the journal (RollBackJournal).
//
// A durable unit keeps its journal as a log (TableJournal.h): its before-images are flushed before
// its first write, what it wrote and its commit after its last, and the files are not flushed;
// a power cut is met by writing the log's committed units again (RecoverLog).

#include "dbengine/files/FileLayer.h"
#include "dbengine/files/TableJournal.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vorn {

class TDataFile;

// The data, index and BLOB file of a table, in the journal's order (null or closed: none).
using TUnitFiles = std::array<TFileHandler*, JournalFileCount>;

class TWriteUnit : public TFileWriteObserver {
public:
    TWriteUnit() = default;
    ~TWriteUnit() override;
    TWriteUnit(const TWriteUnit&) = delete;
    TWriteUnit& operator=(const TWriteUnit&) = delete;

    // Watches the writes of the given files; the data file (files[0]) carries the marker. With a
    // journal every before-image reaches it before the bytes it keeps are overwritten, and with
    // `durable` is flushed to the disk first. The files' old sizes are taken here, under the
    // table's write lock and outside every file's critical section (the first write comes inside
    // one, where taking the others' would order the sections both ways); nothing is written until
    // the first write.
    // `knownSizes`, when given, are the files' sizes as the caller knows them for certain (what
    // its last unit left, nobody having written since); else each file's size is asked.
    void Begin(const TUnitFiles& files, TTableJournal* journal, bool durable,
               const std::array<int64_t, JournalFileCount>* knownSizes = nullptr);
    // Once the journal is open, outside every file's critical section: a durable unit appends to
    // the journal's log or begins one (the files flushed first); a unit that keeps no log over one
    // flushes the files first too, and its journal before its first write, since it overwrites the
    // log that could write their bytes again.
    void PrepareJournal(bool mayLog = true);
    bool Active() const { return m_data != nullptr; }
    // The unit keeps a journal (one was given and the data file holds its header).
    bool Journalled() const { return m_journal != nullptr; }
    // Its journal is a log: the files need no flush of their own to make the unit durable.
    bool Logged() const { return m_logged; }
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

    // Takes back the unit of a process that was cut off, from the journal the marker's tag names,
    // whole, and flushes the files to the disk. False, with nothing written, when the journal is
    // missing, damaged, of another unit or does not fit the files as they stand. Raises the file
    // layer's error when a write fails (the marker then stays, and the next try starts again).
    static bool RollBackJournal(TTableJournal& journal, uint16_t tag, const TUnitFiles& files);
    // Whether RollBackJournal would take the unit back (it reads the journal and writes nothing):
    // a process that may not write the table tells a write that waits for a writer from damage.
    static bool CanRollBackJournal(TTableJournal& journal, uint16_t tag, const TUnitFiles& files);
    // The journal the marker's tag names is there but damaged (RollBackJournal then put nothing
    // back).
    static bool JournalDamaged(TTableJournal& journal, uint16_t tag);
    // True when the journal holds a log begun under another boot: what its units wrote may not
    // have reached the disk.
    static bool LogNeedsRecovery(TTableJournal& journal);
    // Writes the log's committed units again, in order, takes its last unit back when it did not
    // commit, clears the marker, flushes the files and begins a new log. Raises the file layer's
    // error when a write fails (the log stays for the next try).
    static void RecoverLog(TTableJournal& journal, const TUnitFiles& files);

    // The files' sizes after the unit's writes so far (-1: not in the unit).
    const std::array<int64_t, JournalFileCount>& SizesNow() const { return m_sizesNow; }
    // Bytes of before-images kept (for tests and benchmarks).
    int64_t ImageBytes() const { return m_imageBytes; }

    bool BeforeWrite(TFileHandler& file, int64_t offset, int64_t count, const uint8_t* bytes) override;

    // Between these, the writes of a logged unit (a flush, whose writes all follow from memory
    // and read nothing back) are held: at the end the log takes them with a commit, in one flush,
    // and then the files do. Without a log, nothing is held.
    void BeginStaging();
    void ApplyStaged();
    // Writes were held since Begin (the caches no longer match the files until they are applied).
    bool Staged() const { return m_stagedAny; }
    void ExpectWrite(TFileHandler& file, int64_t offset, int64_t count, const uint8_t* oldBytes,
                     const uint8_t* newBytes) override;

private:
    using TSizes = std::array<int64_t, JournalFileCount>;
    // What taking back the unit a marker's tag names does: nothing (the journal cannot), clear
    // the marker only (a take-back of a logged unit that was cut off at its very end), or put
    // the unit's before-images back (of a log: and begin a new one).
    enum class TTakeBack { None, ClearMarker, Restore, RestoreLogged };
    static TTakeBack PlanTakeBack(TTableJournal& journal, uint16_t tag, const TUnitFiles& files,
                                  std::optional<TJournalUnit>& unit);
    int SlotOf(const TFileHandler& file) const;
    void KeepFirstImages();
    // Keeps the before-image of what a write at offset overwrites, unless an image has it.
    void Keep(int slot, int64_t offset, int64_t count, const uint8_t* oldBytes);
    // For a write whose old and new bytes are both known, made as the runs that change
    // (ForEachChangedRun): images of those runs only.
    void KeepChanged(int slot, int64_t offset, int64_t count, const uint8_t* oldBytes,
                     const uint8_t* newBytes);
    void Settle();
    bool Covered(int slot, int64_t begin, int64_t end) const;
    // The image that holds [begin, end) whole, or null.
    const TJournalImage* ImageHolding(int slot, int64_t begin, int64_t end) const;
    // Keeps what a logged unit wrote: of a write over bytes the unit had not written yet and an
    // image holds, only the part that changed.
    void KeepRedo(int slot, int64_t offset, int64_t count, const uint8_t* bytes);
    void Detach() noexcept;
    // `keepMarker`: the data header goes back with the marker still set, carrying that tag.
    static void Restore(const TUnitFiles& files, const TSizes& oldSizes,
                        const std::vector<TJournalImage>& images, uint16_t keepMarker = 0);
    static void EndLogAfterTakeBack(TTableJournal& journal, const TUnitFiles& files);
    // Sets the marker with the unit's tag before its first write to the files.
    void SetMarker();
    // The marker's three bytes for a tag (0: cleared).
    static void PutMarker(uint8_t* at, uint16_t tag);
    static void ClearMarker(TFileHandler& data);
    static void WriteRedo(TFileHandler& file, const TJournalImage& redo);
    static void FlushFiles(const TUnitFiles& files);
    void LogCommit();

    TDataFile* m_data = nullptr;
    TUnitFiles m_files{};
    TSizes m_oldSizes{-1, -1, -1};
    TSizes m_sizesNow{-1, -1, -1};
    TTableJournal* m_journal = nullptr;
    bool m_durable = false;
    bool m_logged = false;       // the journal is a log; m_redo holds what the unit wrote
    bool m_syncFirst = false;    // the first journal write goes to the disk before any other
    bool m_logCommitted = false; // the unit's commit is in the log
    std::vector<TJournalImage> m_redo;
    size_t m_redoLogged = 0; // of m_redo, those in the journal
    bool m_staging = false;
    bool m_stagedAny = false;
    size_t m_stagedFrom = 0; // the held writes: m_redo from here
    // The files' writes outside a unit when this table's handles last began a log (kept across
    // units).
    uint64_t m_unwatchedAtLog = ~uint64_t{0};
    std::vector<TJournalImage> m_images;
    // Where each file's images begin, with the furthest end of those beginning there: a flush of
    // many pages asks Covered once a write, so the question must not scan every image.
    std::map<std::pair<int, int64_t>, int64_t> m_imageEnds;
    // The first image kept where each begins.
    std::map<std::pair<int, int64_t>, size_t> m_imageAt;
    // The byte ranges a logged unit wrote, merged, by file: begin -> end.
    std::array<std::map<int64_t, int64_t>, JournalFileCount> m_writtenRanges;
    int64_t m_imageBytes = 0;
    bool m_begun = false; // the journal's header and the data header's image are kept
    uint16_t m_tag = 0;
    bool m_started = false; // the marker is set
    bool m_quiet = false;   // the unit's own writes (marker clear, restore) are not watched
};

} // namespace vorn
