// The write unit of a table's files: before-images of overwritten bytes and old sizes, kept in
// memory and in the journal, taken back when an operation fails part way or was cut off, and the
// write-in-progress marker around it.
#include "dbengine/files/WriteUnit.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/files/ChangedRuns.h"
#include "dbengine/files/DataFile.h"
#include "dbengine/files/TableLocks.h"
#include "platform/os/OsBootId.h"
#include "platform/os/ScopeGuards.h"
#include "platform/os/SharedFileHead.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

namespace vorn {

TWriteUnit::~TWriteUnit() {
    Detach();
}

void TWriteUnit::Begin(const TUnitFiles& files, TTableJournal* journal, bool durable,
                       const std::array<int64_t, JournalFileCount>* knownSizes) {
    Detach();
    m_data = static_cast<TDataFile*>(files[0]);
    m_journal = journal;
    m_durable = durable;
    for (size_t i = 0; i < files.size(); ++i) {
        TFileHandler* file = files[i];
        if (file == nullptr || !file->IsOpen()) continue;
        file->SetWriteObserver(this);
        m_files[i] = file;
        const int64_t known = knownSizes != nullptr ? (*knownSizes)[i] : -1;
        m_oldSizes[i] = known >= 0 ? known : file->GetFileSize();
        // Under the write lock no one else cuts the file, and this unit cuts it to no less.
        file->SetUnitHeld(m_oldSizes[i]);
    }
    m_sizesNow = m_oldSizes;
    // A table being made has nothing to take back.
    if (m_oldSizes[0] < static_cast<int64_t>(DataHeaderSize)) m_journal = nullptr;
}

int TWriteUnit::SlotOf(const TFileHandler& file) const {
    for (size_t i = 0; i < m_files.size(); ++i)
        if (m_files[i] == &file) return static_cast<int>(i);
    return -1;
}

bool TWriteUnit::Covered(int slot, int64_t begin, int64_t end) const {
    // The image that begins nearest at or before `begin`; one that begins earlier and reaches
    // further is missed, which only keeps the same bytes twice (the older copy is restored last).
    auto it = m_imageEnds.upper_bound({slot, begin});
    if (it == m_imageEnds.begin()) return false;
    --it;
    return it->first.first == slot && it->second >= end;
}

void TWriteUnit::FlushFiles(const TUnitFiles& files) {
    for (TFileHandler* file : files)
        if (file != nullptr && file->IsOpen()) file->FlushFile();
}

void TWriteUnit::PrepareJournal(bool mayLog) {
    if (m_journal == nullptr) return;
    if (m_durable && mayLog) {
        m_logged = true;
        // Bytes written outside a unit (pages an exclusive table's cache gave up) are in no log.
        uint64_t unwatched = 0;
        for (TFileHandler* file : m_files)
            if (file != nullptr) unwatched += file->UnwatchedWrites();
        if (unwatched == m_unwatchedAtLog && m_journal->CanAppendToLog()) return;
        // Every byte written before the log begins is on the disk: the log only needs to write
        // again what its own units write. The old log goes for good before anything else is
        // written: after a power cut it would write its units again over bytes written since
        // outside them.
        FlushFiles(m_files);
        m_journal->StartLog();
        m_journal->Sync();
        m_unwatchedAtLog = unwatched;
        return;
    }
    const TJournalHead head = m_journal->ReadHead();
    if (!head.Log || head.End <= TTableJournal::HeaderSize) return;
    FlushFiles(m_files);
    m_syncFirst = true;
}

const TJournalImage* TWriteUnit::ImageHolding(int slot, int64_t begin, int64_t end) const {
    auto it = m_imageAt.upper_bound({slot, begin});
    if (it == m_imageAt.begin()) return nullptr;
    --it;
    if (it->first.first != slot) return nullptr;
    const TJournalImage& image = m_images[it->second];
    return image.Offset + static_cast<int64_t>(image.Bytes.size()) >= end ? &image : nullptr;
}

void TWriteUnit::KeepRedo(int slot, int64_t offset, int64_t count, const uint8_t* bytes) {
    const int64_t end = offset + count;
    std::map<int64_t, int64_t>& written = m_writtenRanges[static_cast<size_t>(slot)];
    // Merged, the ranges do not overlap: only the last beginning before `end` can reach in.
    auto after = written.lower_bound(end);
    const bool touched = after != written.begin() && std::prev(after)->second > offset;
    const TJournalImage* image =
        count > 0 && bytes != nullptr && !touched ? ImageHolding(slot, offset, end) : nullptr;
    if (image == nullptr) {
        m_redo.push_back({slot, offset,
                          count > 0 && bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + count)
                                                        : std::vector<uint8_t>()});
    } else {
        // The file holds the image's bytes there until now: what equals them needs no record.
        const uint8_t* was = image->Bytes.data() + (offset - image->Offset);
        const auto [first, last] = ChangedSpan(was, bytes, static_cast<size_t>(count));
        if (first < last)
            m_redo.push_back({slot, offset + static_cast<int64_t>(first),
                              std::vector<uint8_t>(bytes + first, bytes + last)});
    }
    // Merge [offset, end) into the ranges; a cut reaches every byte past it.
    int64_t begin = offset;
    int64_t stop = count == 0 ? std::numeric_limits<int64_t>::max() : end;
    auto it = written.upper_bound(offset);
    if (it != written.begin() && std::prev(it)->second >= offset) --it;
    while (it != written.end() && it->first <= stop) {
        begin = std::min(begin, it->first);
        stop = std::max(stop, it->second);
        it = written.erase(it);
    }
    written[begin] = stop;
}

void TWriteUnit::KeepFirstImages() {
    // The journal's header (the old sizes) and the data header's before-image come first; the
    // marker that names the journal is written only with the unit's first write (Settle).
    m_begun = true;
    if (m_journal != nullptr)
        m_tag = m_logged ? m_journal->BeginLogUnit(m_oldSizes) : m_journal->BeginUnit(m_oldSizes);
    // Taken whole, so that a header write of the unit needs no second image.
    Keep(0, 0, DataHeaderSize, nullptr);
}

void TWriteUnit::Keep(int slot, int64_t offset, int64_t count, const uint8_t* oldBytes) {
    TFileHandler& file = *m_files[static_cast<size_t>(slot)];
    const int64_t oldSize = m_oldSizes[static_cast<size_t>(slot)];
    const int64_t begin = offset;
    const int64_t end = std::min(count == 0 ? oldSize : offset + count, oldSize);
    if (begin >= end || Covered(slot, begin, end)) return;
    TJournalImage image{slot, begin, std::vector<uint8_t>(static_cast<size_t>(end - begin))};
    if (oldBytes != nullptr && count > 0) {
        std::memcpy(image.Bytes.data(), oldBytes, image.Bytes.size());
    } else {
        // A header lies in the file's first page, which the file may show without a read.
        const bool head = end <= static_cast<int64_t>(TSharedFileHead::Bytes);
        const int64_t got = head ? file.ReadHeadAt(begin, image.Bytes.data(), end - begin, true)
                                 : file.ReadBufferAt(begin, image.Bytes.data(), end - begin, true);
        image.Bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    }
    if (m_journal != nullptr)
        m_journal->Append(slot, begin, image.Bytes.data(), static_cast<int64_t>(image.Bytes.size()));
    m_imageBytes += static_cast<int64_t>(image.Bytes.size());
    m_imageAt.emplace(std::make_pair(slot, begin), m_images.size());
    int64_t& imageEnd = m_imageEnds[{slot, begin}];
    imageEnd = std::max(imageEnd, begin + static_cast<int64_t>(image.Bytes.size()));
    m_images.push_back(std::move(image));
}

void TWriteUnit::KeepChanged(int slot, int64_t offset, int64_t count, const uint8_t* oldBytes,
                             const uint8_t* newBytes) {
    const int64_t end = std::min(offset + count, m_oldSizes[static_cast<size_t>(slot)]);
    if (offset >= end || Covered(slot, offset, end)) return;
    // The writer writes these runs alone. The bytes between them are not covered: a later write
    // of the unit over them needs their images, which the file still holds.
    ForEachChangedRun(oldBytes, newBytes, static_cast<size_t>(end - offset), [&](size_t first, size_t last) {
        Keep(slot, offset + static_cast<int64_t>(first), static_cast<int64_t>(last - first),
             oldBytes + first);
    });
}

void TWriteUnit::Settle() {
    // What the journal waits for reaches it (durable: the disk) before the bytes it keeps can be
    // overwritten; the first time, the marker follows.
    if (m_journal != nullptr && m_journal->Pending()) {
        if (m_durable || m_syncFirst)
            m_journal->Sync();
        else
            m_journal->Write();
        m_syncFirst = false;
    }
    SetMarker();
}

void TWriteUnit::SetMarker() {
    if (m_started) return;
    m_started = true;
    m_quiet = true;
    TScopeExit watchAgain([this] { m_quiet = false; });
    m_data->SetWriteMarker(true, m_tag, !m_logged);
}

void TWriteUnit::PutMarker(uint8_t* at, uint16_t tag) {
    at[0] = tag != 0 ? 1 : 0;
    WriteUInt16LE(at + 1, tag);
}

void TWriteUnit::ClearMarker(TFileHandler& data) {
    if (!data.IsOpen() || data.GetFileSize() < static_cast<int64_t>(DataHeaderSize)) return;
    uint8_t clear[3];
    PutMarker(clear, 0);
    data.WriteBufferAt(DataHeaderOffset::WriteInProgress, clear, sizeof clear);
}

void TWriteUnit::WriteRedo(TFileHandler& file, const TJournalImage& redo) {
    file.WriteBufferAt(redo.Offset, redo.Bytes.empty() ? nullptr : redo.Bytes.data(),
                       static_cast<int64_t>(redo.Bytes.size()));
}

void TWriteUnit::ExpectWrite(TFileHandler& file, int64_t offset, int64_t count, const uint8_t* oldBytes,
                             const uint8_t* newBytes) {
    if (m_quiet || m_data == nullptr) return;
    const int slot = SlotOf(file);
    if (slot < 0) return;
    if (!m_begun) KeepFirstImages();
    if (oldBytes != nullptr && newBytes != nullptr && count > 0)
        KeepChanged(slot, offset, count, oldBytes, newBytes);
    else
        Keep(slot, offset, count, oldBytes);
}

bool TWriteUnit::BeforeWrite(TFileHandler& file, int64_t offset, int64_t count, const uint8_t* bytes) {
    if (m_data == nullptr) return false;
    const int slot = SlotOf(file);
    if (slot >= 0) {
        int64_t& size = m_sizesNow[static_cast<size_t>(slot)];
        size = count == 0 ? offset : std::max(size, offset + count);
    }
    if (m_quiet) return false;
    if (!m_begun) KeepFirstImages();
    if (slot >= 0) {
        Keep(slot, offset, count, nullptr);
        // Kept in memory: the log takes them with the commit.
        if (m_logged) KeepRedo(slot, offset, count, bytes);
        if (m_staging) {
            m_stagedAny = true;
            return true;
        }
    }
    Settle();
    return false;
}

void TWriteUnit::BeginStaging() {
    m_staging = m_logged;
    m_stagedFrom = m_redo.size();
}

void TWriteUnit::LogCommit() {
    for (size_t i = m_redoLogged; i < m_redo.size(); ++i)
        m_journal->AppendRedo(m_redo[i].File, m_redo[i].Offset, m_redo[i].Bytes.data(),
                              static_cast<int64_t>(m_redo[i].Bytes.size()));
    m_redoLogged = m_redo.size();
    // From the commit's first byte on, a unit taken back must leave the log.
    m_logCommitted = true;
    m_journal->CommitLogUnit(m_sizesNow);
    m_journal->Sync();
}

void TWriteUnit::ApplyStaged() {
    if (!m_staging) return;
    m_staging = false;
    if (m_stagedFrom == m_redo.size() && !(m_journal != nullptr && m_journal->Pending())) return;
    // The before-images reach the journal before the marker names it (a kill from here on is
    // taken back), the writes and their commit go to the disk in one flush, and only then do the
    // files get them: a power cut before that flush leaves the files as they were but for the
    // marker, which the log's recovery clears.
    m_journal->Write();
    SetMarker();
    LogCommit();
    m_quiet = true;
    TScopeExit watchAgain([this] { m_quiet = false; });
    for (size_t i = m_stagedFrom; i < m_redo.size(); ++i) {
        TJournalImage& redo = m_redo[i];
        // A data header rendered before the marker was set must not clear it on the file.
        const int64_t marker = DataHeaderOffset::WriteInProgress;
        if (redo.File == 0 && redo.Offset <= marker &&
            redo.Offset + static_cast<int64_t>(redo.Bytes.size()) >= marker + 3) {
            PutMarker(redo.Bytes.data() + (marker - redo.Offset), m_tag);
        }
        WriteRedo(*m_files[static_cast<size_t>(redo.File)], redo);
    }
}

void TWriteUnit::Commit() {
    if (m_data == nullptr) return;
    if (m_started) {
        // What the unit wrote since its last commit (pages given up outside a flush) commits too.
        if (m_logged && (!m_logCommitted || m_redoLogged < m_redo.size() || m_journal->Pending()))
            LogCommit();
        m_quiet = true;
        TScopeExit watchAgain([this] { m_quiet = false; });
        m_data->SetWriteMarker(false, 0, !m_logged);
    } else if (m_journal != nullptr) {
        m_journal->DropPending();
    }
    Detach();
}

void TWriteUnit::Restore(const TUnitFiles& files, const TSizes& oldSizes,
                         const std::vector<TJournalImage>& images, uint16_t keepMarker) {
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i] != nullptr && oldSizes[i] >= 0 && files[i]->GetFileSize() > oldSizes[i])
            files[i]->WriteBufferAt(oldSizes[i], nullptr, 0);
    for (auto it = images.rbegin(); it != images.rend(); ++it) {
        if (it->Bytes.empty()) continue;
        const bool header = it->File == 0 && it->Offset == 0;
        // The data header, restored last, clears the marker: a reader without the lock that saw
        // a byte of the unit must still find the marker set (TableLocks.h).
        if (header) std::this_thread::sleep_for(TakeBackGrace);
        std::vector<uint8_t> bytes = it->Bytes;
        if (header && keepMarker != 0 && bytes.size() >= DataHeaderSize)
            PutMarker(bytes.data() + DataHeaderOffset::WriteInProgress, keepMarker);
        files[static_cast<size_t>(it->File)]->WriteBufferAt(it->Offset, bytes.data(),
                                                            static_cast<int64_t>(bytes.size()));
    }
}

void TWriteUnit::EndLogAfterTakeBack(TTableJournal& journal, const TUnitFiles& files) {
    // The files as restored reach the disk, then a new log that no longer holds the unit, and
    // only then does the marker go: a process killed before that finds the marker and takes the
    // unit back again, or finds it gone from a new, empty log and only clears the marker.
    FlushFiles(files);
    journal.StartLog();
    journal.Sync();
    if (files[0] != nullptr) ClearMarker(*files[0]);
}

void TWriteUnit::Rollback() {
    if (m_data == nullptr) return;
    m_quiet = true;
    TScopeExit end([this] { Detach(); });
    if (!m_started) {
        if (m_journal != nullptr) m_journal->DropPending();
        return;
    }
    // The log must not write the unit again after a power cut, nor miss that it was taken back:
    // what was restored goes to the disk, and a unit that committed leaves the log with it.
    if (!m_logged) {
        Restore(m_files, m_oldSizes, m_images);
    } else if (!m_logCommitted) {
        Restore(m_files, m_oldSizes, m_images);
        FlushFiles(m_files);
    } else {
        Restore(m_files, m_oldSizes, m_images, m_tag);
        EndLogAfterTakeBack(*m_journal, m_files);
    }
}

TWriteUnit::TTakeBack TWriteUnit::PlanTakeBack(TTableJournal& journal, uint16_t tag, const TUnitFiles& files,
                                               std::optional<TJournalUnit>& unit) {
    TJournalState state = TJournalState::Missing;
    try {
        unit = journal.ReadUnit(tag, &state);
    } catch (const ECellarEngineError&) {
        return TTakeBack::None; // an unreadable journal is no journal
    }
    // A damaged journal puts nothing back: a part of the unit would leave indexes, records and
    // BLOBs that disagree where the whole cut-off write leaves them for a repair to judge.
    if (state == TJournalState::Damaged) return TTakeBack::None;
    const TJournalHead head = journal.ReadHead();
    if (!unit && head.Log) {
        // A take-back that ended the log and was cut off before it cleared the marker: a unit
        // writes its records to the log before it sets the marker, so none is missing.
        if (head.End != TTableJournal::HeaderSize || !journal.ReadLog().empty() || files[0] == nullptr)
            return TTakeBack::None;
        return TTakeBack::ClearMarker;
    }
    if (!unit || unit->Images.empty()) return TTakeBack::None;
    // The first image is the data header the marker was set in; every file the unit touched is
    // open and at least as large as when the unit began (a unit only ever adds to a file).
    const TJournalImage& first = unit->Images.front();
    if (first.File != 0 || first.Offset != 0 || first.Bytes.size() != DataHeaderSize) return TTakeBack::None;
    for (size_t i = 0; i < files.size(); ++i) {
        const int64_t oldSize = unit->OldSizes[i];
        if (oldSize < 0) continue;
        if (files[i] == nullptr || !files[i]->IsOpen() || files[i]->GetFileSize() < oldSize)
            return TTakeBack::None;
    }
    for (const TJournalImage& image : unit->Images)
        if (unit->OldSizes[static_cast<size_t>(image.File)] < 0) return TTakeBack::None;
    return head.Log ? TTakeBack::RestoreLogged : TTakeBack::Restore;
}

bool TWriteUnit::CanRollBackJournal(TTableJournal& journal, uint16_t tag, const TUnitFiles& files) {
    std::optional<TJournalUnit> unit;
    return PlanTakeBack(journal, tag, files, unit) != TTakeBack::None;
}

bool TWriteUnit::JournalDamaged(TTableJournal& journal, uint16_t tag) {
    TJournalState state = TJournalState::Missing;
    try {
        journal.ReadUnit(tag, &state);
    } catch (const ECellarEngineError&) {
        return false;
    }
    return state == TJournalState::Damaged;
}

bool TWriteUnit::RollBackJournal(TTableJournal& journal, uint16_t tag, const TUnitFiles& files) {
    std::optional<TJournalUnit> unit;
    switch (PlanTakeBack(journal, tag, files, unit)) {
    case TTakeBack::None:
        return false;
    case TTakeBack::ClearMarker:
        ClearMarker(*files[0]);
        return true;
    case TTakeBack::RestoreLogged:
        // A log would write the unit again after a power cut: a new one begins.
        Restore(files, unit->OldSizes, unit->Images, tag);
        EndLogAfterTakeBack(journal, files);
        return true;
    case TTakeBack::Restore:
        // Rare, and the journal is overwritten by the next unit: what was restored goes to the
        // disk.
        Restore(files, unit->OldSizes, unit->Images);
        FlushFiles(files);
        return true;
    }
    return false;
}

bool TWriteUnit::LogNeedsRecovery(TTableJournal& journal) {
    const TJournalHead head = journal.ReadHead();
    return head.Valid && head.Log && head.Boot != CurrentBootId();
}

void TWriteUnit::RecoverLog(TTableJournal& journal, const TUnitFiles& files) {
    // Before-images of a unit cover every byte it may have put on the disk before a commit there
    // says what it wrote.
    const auto undo = [&files](const TSizes& sizes, const std::vector<TJournalImage>& images) {
        for (size_t i = 0; i < files.size(); ++i)
            if (sizes[i] >= 0 && (files[i] == nullptr || !files[i]->IsOpen())) return;
        Restore(files, sizes, images);
    };
    for (const TJournalUnit& unit : journal.ReadLog()) {
        // Back to the unit's start from its before-images; a committed unit then writes what it
        // wrote up to its last commit (its redo leaves out only bytes equal to those images), and
        // whatever it began after that commit is cut off.
        undo(unit.OldSizes, unit.Images);
        if (!unit.Committed) continue;
        for (const TJournalImage& redo : unit.Redo) {
            TFileHandler* file = files[static_cast<size_t>(redo.File)];
            if (file != nullptr && file->IsOpen()) WriteRedo(*file, redo);
        }
        undo(unit.CommittedSizes, {});
    }
    // A committed unit's header was written with the marker set, which was cleared without a
    // record: the marker goes once the files and a new log are on the disk.
    EndLogAfterTakeBack(journal, files);
}

void TWriteUnit::Abandon() noexcept {
    Detach();
}

void TWriteUnit::Detach() noexcept {
    // Whatever the file says now is what the next header read finds.
    if (m_data != nullptr) m_data->ForgetWriteMarker();
    for (TFileHandler* file : m_files) {
        if (file == nullptr) continue;
        file->SetUnitHeld(0);
        if (file->WriteObserver() == this) file->SetWriteObserver(nullptr);
    }
    m_files = {};
    m_oldSizes = {-1, -1, -1};
    m_sizesNow = {-1, -1, -1};
    m_journal = nullptr;
    m_durable = false;
    m_logged = false;
    m_syncFirst = false;
    m_logCommitted = false;
    m_staging = false;
    m_stagedAny = false;
    m_stagedFrom = 0;
    m_redoLogged = 0;
    m_redo.clear();
    m_images.clear();
    m_imageEnds.clear();
    m_imageAt.clear();
    for (auto& ranges : m_writtenRanges)
        ranges.clear();
    m_imageBytes = 0;
    m_begun = false;
    m_tag = 0;
    m_started = false;
    m_quiet = false;
    m_data = nullptr;
}

} // namespace vorn
