// The process behind scripts/stress-crash: writers that append, modify and delete records with
// BLOBs and raise shared counter records in one shared table until they are killed, logging each
// write once its call returned, and the check after a round. A writer killed mid-write leaves its
// unit for the next process that locks or opens the table to take back from the journal: the
// writers go on without a repair and without an error, and the check finds the table sound as it
// stands with nothing committed lost.
//   create <folder>
//   write <folder> <writer> <log file> <stat file> <seed>   (runs until killed)
//   check <folder> <log file>...        (prints one line; exit 0 when the round is whole)
// A writer's stat file gets "T" for each cut-off write it met, "R" for each it took back, and
// "E <code>" for each error an operation raised. SIGUSR1 aims a kill inside a write: the writer
// ends itself with SIGKILL right after one of the next few writes, size changes or flushes of the
// table's files.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/files/TableJournal.h"
#include "dbengine/repair/TableRepair.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"
#include "tests/dbengine/CrashTableSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace vorn;
using namespace vorn::test;

namespace {

constexpr const char* TableName = "stress";
// The counters are the records of writer 0.
constexpr int CounterCount = 5;
// Records a writer keeps about: six writers keep the table near a thousand records.
constexpr size_t OwnRecords = 170;

// The value of a record: its name and its notes follow from writer, sequence and version, so that
// a record whose notes belong to another version is seen.
std::string NameOf(int writer, int seq, int version) {
    return "w" + std::to_string(writer) + "s" + std::to_string(seq) + "v" + std::to_string(version);
}
std::string NotesOf(int writer, int seq, int version) {
    // Unsigned: sequence numbers grow without end.
    const uint64_t w = static_cast<uint64_t>(writer), s = static_cast<uint64_t>(seq),
                   v = static_cast<uint64_t>(version);
    const size_t size = 200 + static_cast<size_t>((w * 7919 + s * 104729 + v * 1299709) % 3000);
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i)
        text[i] = i % 9 == 8 ? ' ' : static_cast<char>('a' + (w + s + v + i) % 26);
    return text + " " + NameOf(writer, seq, version);
}

struct TEngine {
    TEngine(const std::string& folder) {
        EngineStartup();
        InitializeEngine();
        Session = std::make_unique<TDataSession>();
        Directory = Session->OpenDirectory("Stress", folder);
    }
    std::unique_ptr<TDataCursor> Cursor(bool exclusive) {
        auto c = std::make_unique<TDataCursor>(Directory);
        c->SetTableName(TableName);
        c->SetExclusive(exclusive);
        return c;
    }
    std::unique_ptr<TDataSession> Session;
    TDataDirectory* Directory = nullptr;
};

// Stands on the record with that id: false when there is none.
bool FindId(TDataCursor& c, std::vector<uint8_t>& rec, int32_t id) {
    c.SetCurrentIndex(0);
    std::vector<uint8_t> search = c.NewRecordBuffer();
    c.InitRecordBuffer(search.data());
    SetRecordId(search.data(), id);
    return c.FindKey(false, search.data(), 1, false, 0, rec.data());
}

int Create(const std::string& folder) {
    TEngine engine(folder);
    const TTableCreateParams p = test::CrashTableParams(30);
    engine.Cursor(true)->CreateTable(p, true, {}, false);
    // The shared counters: ids 1 to 5, raised by every writer under a record lock.
    auto c = engine.Cursor(false);
    c->OpenCursor();
    std::vector<uint8_t> rec = c->NewRecordBuffer();
    for (int i = 1; i <= CounterCount; ++i) {
        c->InitRecordBuffer(rec.data());
        SetInt(*c, rec, fWriter, 0);
        SetInt(*c, rec, fSeq, i);
        SetFieldString(rec.data(), c->GetFieldDesc(fName), "counter" + std::to_string(i), 0, 0);
        SetInt(*c, rec, fVer, 0);
        c->AppendRecord(rec.data(), false);
    }
    c->CloseCursor(false);
    return 0;
}

// The aimed kill: SIGUSR1 arms it, and the writer ends itself right after one of the next steps
// of the table's files (each ends it with a chance of one in eight).
volatile sig_atomic_t g_aimed = 0;
std::string g_tablePrefix;
uint32_t g_aimState = 1;

void OnAim(int) {
    g_aimed = 1;
}

void EndInsideWrite(const std::string& name, TFileStep) {
    if (!g_aimed || name.compare(0, g_tablePrefix.size(), g_tablePrefix) != 0) return;
    g_aimState = g_aimState * 1103515245u + 12345u;
    if ((g_aimState >> 16) % 8 == 0) raise(SIGKILL);
}

bool Put(int fd, const std::string& line) {
    return write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

int Write(const std::string& folder, int writer, const std::string& logName, const std::string& statName,
          unsigned seed) {
    TEngine engine(folder);
    g_tablePrefix = engine.Directory->Path() + TableName + ".";
    g_aimState = seed | 1;
    struct sigaction aim {};
    aim.sa_handler = OnAim;
    sigemptyset(&aim.sa_mask);
    aim.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &aim, nullptr);
    SetFileStepHookForTesting(EndInsideWrite);
    // Durable writers keep a log instead of one unit's journal; mixed, the two kinds take turns.
    const std::string durable = getenv("VORN_STRESS_DURABLE") ? getenv("VORN_STRESS_DURABLE") : "";
    if (durable == "all" || (durable == "mixed" && writer % 2 == 1))
        engine.Session->SetForceBufferFlush(true);
    const int log = open(logName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int stat = open(statName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0 || stat < 0) return 2;
    TJournalCounts counted = JournalCounts();
    // Cut-off writes met and taken back since the last note.
    auto noteCounts = [&] {
        const TJournalCounts now = JournalCounts();
        std::string lines;
        for (uint64_t i = counted.CutOffWritesMet; i < now.CutOffWritesMet; ++i)
            lines += "T\n";
        for (uint64_t i = counted.RollBacks; i < now.RollBacks; ++i)
            lines += "R\n";
        counted = now;
        return lines.empty() || Put(stat, lines);
    };
    std::mt19937 random(seed);
    // The records of this writer that the log knows: id -> (seq, version).
    std::map<int32_t, std::pair<int, int>> mine;
    std::map<int32_t, bool> deleting; // the last line says a delete was under way
    int nextSeq = 0;
    {
        std::ifstream in(logName);
        char kind;
        int32_t id;
        int seq, version;
        while (in >> kind >> id >> seq >> version) {
            // A sequence number once given out (an append that was under way included) is never
            // given again: the index on writer and sequence is unique.
            if (kind != 'K' && kind != 'k') nextSeq = std::max(nextSeq, seq + 1);
            if (kind == 'K' || kind == 'k' || kind == 'N') continue; // a counter raised, an append begun
            deleting[id] = kind == 'X';
            if (kind == 'D')
                mine.erase(id);
            else if (kind != 'X')
                mine[id] = {seq, version};
        }
    }
    auto c = engine.Cursor(false);
    std::vector<uint8_t> rec;
    for (;;) {
        try {
            if (!c->Opened()) {
                c->OpenCursor();
                rec = c->NewRecordBuffer();
            }
            std::string line;
            if (random() % 6 == 0) {
                // A shared counter raised under its record lock: the intent first, since a kill
                // may leave the raise done or not.
                const int counter = 1 + static_cast<int>(random() % CounterCount);
                const std::string tail = std::to_string(counter) + " 0 0\n";
                if (!Put(log, "K " + tail)) return 2;
                if (!FindId(*c, rec, counter)) throw std::runtime_error("counter " + tail + " gone");
                // Locked, the counter as it stands now (another writer may have raised it since).
                if (c->GetCurrentRecord(nullptr, true) != 0 || c->GetCurrentRecord(rec.data(), false) != 0)
                    throw std::runtime_error("counter unread");
                SetInt(*c, rec, fVer, GetInt(*c, rec, fVer) + 1);
                c->ModifyRecord(rec.data(), true, false);
                line = "k " + tail;
            } else if (mine.empty() || random() % (mine.size() < OwnRecords ? 3 : 6) == 0) {
                const int seq = nextSeq++;
                if (!Put(log, "N 0 " + std::to_string(seq) + " 0\n")) return 2;
                c->InitRecordBuffer(rec.data());
                SetFieldString(rec.data(), c->GetFieldDesc(fName), NameOf(writer, seq, 0), 0, 0);
                SetInt(*c, rec, fWriter, writer);
                SetInt(*c, rec, fSeq, seq);
                SetInt(*c, rec, fVer, 0);
                PutNotes(*c, rec, NotesOf(writer, seq, 0));
                c->AppendRecord(rec.data(), true);
                c->FreeAllBlobs(true);
                if (c->GetCurrentRecord(rec.data(), false) != 0)
                    throw std::runtime_error("appended record gone");
                const int32_t id = GetRecordId(rec.data());
                mine[id] = {seq, 0};
                line = "A " + std::to_string(id) + " " + std::to_string(seq) + " 0\n";
            } else {
                auto it = mine.begin();
                std::advance(it, static_cast<long>(random() % mine.size()));
                const auto [id, sv] = *it;
                if (!FindId(*c, rec, id)) {
                    if (!deleting[id]) throw std::runtime_error("own record " + std::to_string(id) + " gone");
                    // Deleted by this writer's last run, which died before it could say so.
                    mine.erase(id);
                    if (!Put(log, "D " + std::to_string(id) + " " + std::to_string(sv.first) + " " +
                                      std::to_string(sv.second) + "\n"))
                        return 2;
                    continue;
                }
                if (random() % (mine.size() < OwnRecords ? 5 : 2) == 0) {
                    // The intent first: a writer killed during the delete may leave it done or not.
                    const std::string tail = std::to_string(id) + " " + std::to_string(sv.first) + " " +
                                             std::to_string(sv.second) + "\n";
                    if (!Put(log, "X " + tail)) return 2;
                    deleting[id] = true;
                    if (c->GetCurrentRecord(rec.data(), false) != 0)
                        throw std::runtime_error("own record unread");
                    c->DeleteRecord(rec.data(), false);
                    mine.erase(id);
                    if (!Put(log, "D " + tail) || !noteCounts()) return 2;
                    continue;
                }
                if (c->GetCurrentRecord(rec.data(), true) != 0) throw std::runtime_error("own record unread");
                const int version = sv.second + 1;
                SetFieldString(rec.data(), c->GetFieldDesc(fName), NameOf(writer, sv.first, version), 0, 0);
                SetInt(*c, rec, fVer, version);
                PutNotes(*c, rec, NotesOf(writer, sv.first, version));
                c->ModifyRecord(rec.data(), true, false);
                c->FreeAllBlobs(true);
                mine[id] = {sv.first, version};
                line = "M " + std::to_string(id) + " " + std::to_string(sv.first) + " " +
                       std::to_string(version) + "\n";
            }
            // Logged only once the call returned: the record is committed.
            if (!Put(log, line) || !noteCounts()) return 2;
        } catch (const ECellarEngineError& e) {
            if (getenv("VORN_STRESS_VERBOSE")) std::fprintf(stderr, "writer %d: %s\n", writer, e.what());
            // Nothing should fail here: the error is counted, and the writer goes on.
            if (!noteCounts() || !Put(stat, "E " + std::to_string(e.ErrorCode) + "\n")) return 2;
            try {
                c->FreeAllBlobs(true);
                c->CancelRecord();
                if (e.ErrorCode == CELLAR_INDEXCORRUPT) c->CloseCursor(false);
            } catch (...) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } catch (const std::runtime_error& e) {
            // Not an engine error: something this writer committed is gone.
            Put(stat, std::string("F ") + e.what() + "\n");
            return 1;
        }
    }
}

int Check(const std::string& folder, const std::vector<std::string>& logs) {
    TEngine engine(folder);
    // The first open takes back a write the last kill cut off; nothing is repaired.
    try {
        auto c = engine.Cursor(false);
        c->OpenCursor();
        c->CloseCursor(false);
    } catch (const ECellarEngineError& e) {
        std::printf("REFUSED: the open failed with %d\n", e.ErrorCode);
        return 1;
    }
    const TJournalCounts counts = JournalCounts();
    TCursorCallbacks callbacks;
    std::string lines;
    callbacks.SetLogCallback(nullptr,
                             [&](void*, TDataCursor*, const std::string& l) { lines += "  " + l + "\n"; });
    bool sound = false;
    {
        auto c = engine.Cursor(true);
        sound = RepairTable(*c, callbacks, {.VerifyOnly = true});
    }
    if (!sound) {
        std::printf("UNSOUND as it stands\n%s", lines.c_str());
        return 1;
    }
    // The table as it stands: id -> name, notes, version; the counters apart.
    struct TRow {
        std::string Name, Notes;
        int32_t Ver = 0;
    };
    std::map<int32_t, TRow> table;
    std::map<int32_t, int32_t> counters;
    {
        auto c = engine.Cursor(false);
        c->OpenCursor();
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        c->SetCurrentIndex(255);
        c->SetToBegin();
        while (c->GetNextRecord(rec.data()) == 0) {
            if (GetInt(*c, rec, fWriter) == 0)
                counters[GetInt(*c, rec, fSeq)] = GetInt(*c, rec, fVer);
            else
                table[GetRecordId(rec.data())] = {GetFieldString(rec.data(), c->GetFieldDesc(fName)),
                                                  ReadNotes(*c, rec), GetInt(*c, rec, fVer)};
        }
        c->CloseCursor(false);
    }
    int logged = 0, lost = 0, mixed = 0;
    // Raises of each counter logged as done, and as begun.
    std::map<int32_t, int32_t> raised, begun;
    for (size_t w = 0; w < logs.size(); ++w) {
        std::map<int32_t, std::pair<int, int>> last;
        std::ifstream in(logs[w]);
        char kind;
        int32_t id;
        int seq, version;
        std::map<int32_t, char> lastKind;
        while (in >> kind >> id >> seq >> version) {
            if (kind == 'K' || kind == 'k') {
                ++(kind == 'K' ? begun : raised)[id];
                continue;
            }
            if (kind == 'N') continue; // an append begun: logged as committed once it returned
            last[id] = {seq, version};
            lastKind[id] = kind;
        }
        const int writer = std::stoi(logs[w].substr(logs[w].find_last_of('w') + 1));
        for (auto& [rid, sv] : last) {
            ++logged;
            auto it = table.find(rid);
            const char kind = lastKind[rid];
            if (kind == 'D') {
                if (it != table.end()) {
                    ++lost;
                    std::printf("UNDELETED id %d (writer %d seq %d)\n", rid, writer, sv.first);
                }
                continue;
            }
            // A delete under way when its writer died: done or not.
            if (kind == 'X' && it == table.end()) continue;
            if (it == table.end()) {
                ++lost;
                std::printf("LOST id %d (writer %d seq %d version %d)\n", rid, writer, sv.first, sv.second);
                continue;
            }
            // The logged version, or the one a killed writer was posting when it died.
            bool whole = false;
            for (int v : {sv.second, sv.second + 1})
                whole = whole || (it->second.Name == NameOf(writer, sv.first, v) &&
                                  it->second.Notes == NotesOf(writer, sv.first, v) && it->second.Ver == v);
            if (!whole) {
                ++mixed;
                std::printf("MIXED id %d: name %s, version %d, notes of %zu bytes (logged version %d)\n", rid,
                            it->second.Name.c_str(), it->second.Ver, it->second.Notes.size(), sv.second);
            }
        }
    }
    // A counter holds every raise logged as done, and none that was not begun.
    int countersOff = 0;
    for (int i = 1; i <= CounterCount; ++i) {
        if (counters.count(i) && raised[i] <= counters[i] && counters[i] <= begun[i]) continue;
        ++countersOff;
        std::printf("COUNTER %d: %d, raised %d of %d begun\n", i, counters.count(i) ? counters[i] : -1,
                    raised[i], begun[i]);
    }
    std::printf("records %zu, committed %d, cut-off met %llu, rolled back %llu, lost %d, mixed %d, counters "
                "off %d, sound %d\n",
                table.size(), logged, static_cast<unsigned long long>(counts.CutOffWritesMet),
                static_cast<unsigned long long>(counts.RollBacks), lost, mixed, countersOff, sound ? 1 : 0);
    return lost == 0 && mixed == 0 && countersOff == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 2 ? argv[1] : "";
        if (mode == "create" && argc == 3) return Create(argv[2]);
        if (mode == "write" && argc == 7)
            return Write(argv[2], std::stoi(argv[3]), argv[4], argv[5],
                         static_cast<unsigned>(std::stoul(argv[6])));
        if (mode == "check" && argc >= 3)
            return Check(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    } catch (const std::exception& e) {
        std::printf("error: %s\n", e.what());
        // A writer that dies of it counts as a failed writer, not as one more kill.
        if (std::string(argv[1]) == "write" && argc == 7) {
            const int stat = open(argv[5], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (stat >= 0) {
                Put(stat, std::string("F ") + e.what() + "\n");
                close(stat);
            }
        }
        return 1;
    }
    std::fprintf(
        stderr,
        "usage: %s create <folder> | write <folder> <writer> <log> <stat> <seed> | check <folder> <logs>\n",
        argv[0]);
    return 2;
}
