// Every point at which a kill can cut off a write of a shared table, not a sample: a writer process
// ends (_exit, as a kill: no destructors, no flush) right after its k-th write, size change or
// flush of any of the table's files (data, index, BLOB, journal), for every k up to the write's
// last, on a table of about a thousand records with BLOBs. Another writer that held the table open
// goes on without an error, and a fresh process then finds the table sound as it stands, every
// record and BLOB whole and the cut-off write whole or absent.
//
// After each cut the other writer goes on in four orders (TOrder): VORN_CRASH_SWEEP=all
// (scripts/sweep-crash) tries all four at every cut point; the test command tries two, the one
// where the survivor met the cut-off write while others wrote first, and one of the other three in
// turn.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/CursorHooks.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/FileLayer.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/repair/TableRepair.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"

#include "tests/dbengine/CrashTableSupport.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace vorn::test {
namespace {

constexpr const char* TableName = "crash";
const char* const Extensions[] = {".DAT", ".IDX", ".BLB", ".JNL"};
constexpr int RecordCount = 1000;
constexpr int CounterCount = 5;
// A writer's exit code once its k-th step ended it.
constexpr int CutCode = 77;

TTableCreateParams SweepParams() {
    return CrashTableParams(24);
}

size_t NotesSize(int seq) {
    return 150 + static_cast<size_t>(seq * 7919 % 3000);
}
std::string NotesOf(int seq, int ver, size_t size) {
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i)
        text[i] = i % 9 == 8 ? ' ' : static_cast<char>('a' + (static_cast<size_t>(seq + ver) + i) % 26);
    return text;
}
// Records of the base tables: seq 1 to 1000 (ids 6 to 1005) after five counters (ids 1 to 5).
// The holes: every seventh deleted, every eleventh's notes shortened.
bool Deleted(int seq) {
    return seq % 7 == 0;
}
bool Shortened(int seq) {
    return seq % 11 == 0 && !Deleted(seq);
}
int32_t IdOf(int seq) {
    return CounterCount + seq;
}
int FirstSeq(const std::function<bool(int)>& fits) {
    for (int seq = 1; seq <= RecordCount; ++seq)
        if (!Deleted(seq) && !Shortened(seq) && fits(seq)) return seq;
    return 0;
}

// ---- In a child process ----------------------------------------------------------------------

struct TChild {
    std::unique_ptr<TDataSession> Session;
    TDataDirectory* Directory = nullptr;
    explicit TChild(const std::string& folder, bool durable = false) {
        Session = std::make_unique<TDataSession>();
        Session->SetForceBufferFlush(durable);
        Directory = Session->OpenDirectory("Sweep", folder);
    }
    std::unique_ptr<TDataCursor> Cursor(bool exclusive = false) {
        auto c = std::make_unique<TDataCursor>(Directory);
        c->SetTableName(TableName);
        c->SetExclusive(exclusive);
        return c;
    }
};

void Append(TDataCursor& c, std::vector<uint8_t>& rec, int writer, int seq, const std::string& name,
            const std::string& notes) {
    c.InitRecordBuffer(rec.data());
    SetInt(c, rec, fWriter, writer);
    SetInt(c, rec, fSeq, seq);
    SetFieldString(rec.data(), c.GetFieldDesc(fName), name, 0, 0);
    SetInt(c, rec, fVer, 0);
    if (!notes.empty()) PutNotes(c, rec, notes);
    c.AppendRecord(rec.data(), false);
    c.FreeAllBlobs(true);
}
// Stands on the record with that id and reads it, locked for an edit.
void Edit(TDataCursor& c, std::vector<uint8_t>& rec, int32_t id) {
    c.SetCurrentIndex(0);
    std::vector<uint8_t> search = c.NewRecordBuffer();
    c.InitRecordBuffer(search.data());
    SetRecordId(search.data(), id);
    if (!c.FindKey(false, search.data(), 1, false, 0, rec.data()) ||
        c.GetCurrentRecord(rec.data(), true) != 0)
        throw std::runtime_error("record " + std::to_string(id) + " not found");
}
// Raises the version (a key of ByVer) and, unless null, puts new notes.
void Bump(TDataCursor& c, int32_t id, const std::optional<std::string>& notes) {
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    Edit(c, rec, id);
    SetInt(c, rec, fVer, GetInt(c, rec, fVer) + 1);
    if (notes) PutNotes(c, rec, *notes);
    c.ModifyRecord(rec.data(), true, false);
    c.FreeAllBlobs(true);
}

// The table as a line per record, by id: the fields, the notes' size and check.
std::string Dump(TDataCursor& c) {
    std::string out;
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    c.SetCurrentIndex(0);
    c.SetToBegin();
    while (c.GetNextRecord(rec.data()) == 0) {
        const std::string notes = ReadNotes(c, rec);
        char line[160];
        std::snprintf(
            line, sizeof line, "%d %d %d %s %d %zu %08lx\n", GetRecordId(rec.data()), GetInt(c, rec, fWriter),
            GetInt(c, rec, fSeq), GetFieldString(rec.data(), c.GetFieldDesc(fName)).c_str(),
            GetInt(c, rec, fVer), notes.size(),
            crc32(0, reinterpret_cast<const Bytef*>(notes.data()), static_cast<uInt>(notes.size())));
        out += line;
    }
    return out;
}
std::map<int32_t, std::string> Lines(const std::string& dump) {
    std::map<int32_t, std::string> lines;
    size_t at = 0;
    while (at < dump.size()) {
        const size_t end = dump.find('\n', at);
        const std::string line = dump.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // What is no record's line (an error a reader met) is kept apart, to fail the comparison.
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            lines[std::stoi(line)] = line;
        else
            lines[-1 - static_cast<int32_t>(lines.size())] = line;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// ---- Kinds of write ----------------------------------------------------------------------------

enum class TBase { Full, Growing, Holes };

// One kind of write: the cut-off writer's (who 0), and the same write of another record by the
// process that takes the cut-off write back and writes on before the survivor does (who 1).
struct TKind {
    const char* Name;
    TBase Base;
    std::function<void(TDataCursor&, int who)> Write;
};

// The first two records of the holes base that fit.
std::array<int, 2> TwoSeqs(const std::function<bool(int)>& fits) {
    const int first = FirstSeq(fits);
    return {first, FirstSeq([&](int s) { return s > first && fits(s); })};
}

const std::vector<TKind>& Kinds() {
    static const std::vector<TKind> kinds = [] {
        const auto longer = TwoSeqs([](int s) { return NotesSize(s) < 400; });
        const auto shorter = TwoSeqs([](int s) { return NotesSize(s) > 2800; });
        const auto emptied = TwoSeqs([](int s) { return s > 500; });
        const auto deleted = TwoSeqs([](int s) { return s > 700 && NotesSize(s) > 1500; });
        const auto appendOne = [](TDataCursor& c, int who) {
            std::vector<uint8_t> rec = c.NewRecordBuffer();
            Append(c, rec, 7 + who, 1, who == 0 ? "cut" : "other", NotesOf(1, 7 + who, 1700));
        };
        return std::vector<TKind>{
            {"append with a BLOB", TBase::Full, appendOne},
            {"BLOB made longer", TBase::Holes,
             [=](TDataCursor& c, int who) { Bump(c, IdOf(longer[who]), NotesOf(longer[who], 1, 2900)); }},
            {"BLOB made shorter", TBase::Holes,
             [=](TDataCursor& c, int who) { Bump(c, IdOf(shorter[who]), NotesOf(shorter[who], 1, 90)); }},
            {"BLOB emptied", TBase::Holes,
             [=](TDataCursor& c, int who) { Bump(c, IdOf(emptied[who]), std::string()); }},
            {"record deleted with its BLOB", TBase::Holes,
             [=](TDataCursor& c, int who) {
                 std::vector<uint8_t> rec = c.NewRecordBuffer();
                 Edit(c, rec, IdOf(deleted[who]));
                 c.DeleteRecord(rec.data(), false);
             }},
            {"append reusing a deleted record and freed blocks", TBase::Holes, appendOne},
            {"append growing every file", TBase::Growing, appendOne},
            {"counter modified", TBase::Holes,
             [](TDataCursor& c, int who) { Bump(c, who == 0 ? 1 : 3, std::nullopt); }},
        };
    }();
    return kinds;
}

// ---- The writer, cut off ------------------------------------------------------------------------

std::string g_cutPrefix;
int g_stepsLeft = 0;
int g_steps = 0;

void CountStep(const std::string& name, TFileStep) {
    if (name.compare(0, g_cutPrefix.size(), g_cutPrefix) != 0) return;
    ++g_steps;
    if (--g_stepsLeft == 0) _exit(CutCode);
}

using TFiles = std::map<std::string, std::vector<uint8_t>>;

// One kind of write (its index in Kinds()) on the usual or the durable path.
struct TSweepCase {
    size_t Kind;
    bool Durable;
};
void PrintTo(const TSweepCase& c, std::ostream* os) {
    *os << Kinds()[c.Kind].Name << (c.Durable ? ", durable" : "");
}

class CrashSweepTest : public ::testing::TestWithParam<TSweepCase> {
protected:
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        m_folder = m_scratch.File("table");
        std::filesystem::create_directory(m_folder);
    }

    // Runs body in a child process; its exit code, and what it wrote to the pipe it is given.
    static std::pair<int, std::string> InChild(const std::function<int(int)>& body) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return {-1, "pipe"};
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipeFds[0]);
            int code = 1;
            try {
                code = body(pipeFds[1]);
            } catch (const ECellarEngineError& e) {
                const std::string text = "engine error " + std::to_string(e.ErrorCode) + ": " + e.what();
                (void)!write(pipeFds[1], text.data(), text.size());
                code = 2;
            } catch (const std::exception& e) {
                (void)!write(pipeFds[1], e.what(), std::strlen(e.what()));
                code = 3;
            }
            _exit(code);
        }
        close(pipeFds[1]);
        std::string out;
        char buffer[65536];
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<size_t>(n));
        close(pipeFds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
    }
    static void Put(int fd, const std::string& text) { (void)!write(fd, text.data(), text.size()); }

    // A table's files in a folder (those there), and the way back (those not given removed).
    static TFiles ReadFiles(const std::string& folder) {
        TFiles files;
        for (const char* ext : Extensions)
            if (const std::string name = folder + "/" + TableName + ext; std::filesystem::exists(name))
                files[ext] = ReadFileData(name);
        return files;
    }
    static void WriteFiles(const std::string& folder, const TFiles& files) {
        std::filesystem::create_directories(folder);
        for (const char* ext : Extensions) {
            const std::string name = folder + "/" + TableName + ext;
            std::filesystem::remove(name);
            if (auto it = files.find(ext); it != files.end()) WriteFileData(name, it->second);
        }
    }
    TFiles Files() const { return ReadFiles(m_folder); }
    void PutFiles(const TFiles& files) const { WriteFiles(m_folder, files); }

    // The three base tables: a thousand records with notes (Full), the same before the last
    // append that made the index file grow (Growing), and Full with every seventh record deleted
    // and every eleventh's notes shortened (Holes).
    void MakeBases() {
        const std::string folder = m_folder;
        auto [code, out] = InChild([&](int fd) {
            TChild child(folder);
            child.Cursor(true)->CreateTable(SweepParams(), true, {}, false);
            auto c = child.Cursor();
            c->OpenCursor();
            std::vector<uint8_t> rec = c->NewRecordBuffer();
            for (int i = 1; i <= CounterCount; ++i)
                Append(*c, rec, 0, i, "counter" + std::to_string(i), {});
            const auto indexSize = [&] { return std::filesystem::file_size(folder + "/crash.IDX"); };
            std::optional<TFiles> growing;
            for (int seq = 1; seq <= RecordCount || !growing; ++seq) {
                std::optional<TFiles> before;
                if (seq > RecordCount - 150) before = Files();
                const auto size = indexSize();
                Append(*c, rec, 1 + seq % 6, seq, "n" + std::to_string(seq), NotesOf(seq, 0, NotesSize(seq)));
                if (before && indexSize() > size) growing = std::move(before);
                if (seq == RecordCount) {
                    c->CloseCursor(false);
                    SaveBase(TBase::Full, Files());
                    c->OpenCursor();
                }
            }
            c->CloseCursor(false);
            SaveBase(TBase::Growing, *growing);
            PutFiles(m_bases[TBase::Full]);
            c = child.Cursor();
            c->OpenCursor();
            for (int seq = 1; seq <= RecordCount; ++seq) {
                if (Deleted(seq)) {
                    Edit(*c, rec, IdOf(seq));
                    c->DeleteRecord(rec.data(), false);
                } else if (Shortened(seq)) {
                    Bump(*c, IdOf(seq), NotesOf(seq, 1, 60));
                }
            }
            c->CloseCursor(false);
            SaveBase(TBase::Holes, Files());
            Put(fd, "ok");
            return 0;
        });
        ASSERT_EQ(code, 0) << out;
        for (TBase base : {TBase::Full, TBase::Growing, TBase::Holes})
            m_bases[base] = LoadBase(base);
    }
    std::string BaseFolder(TBase base) const {
        return m_scratch.File("base" + std::to_string(static_cast<int>(base)));
    }
    void SaveBase(TBase base, const TFiles& files) {
        m_bases[base] = files;
        WriteFiles(BaseFolder(base), files);
    }
    TFiles LoadBase(TBase base) const { return ReadFiles(BaseFolder(base)); }

    // The table as a process that opens it now reads it.
    std::string ReadTable() {
        const std::string folder = m_folder;
        auto [code, out] = InChild([&](int fd) {
            TChild child(folder);
            auto c = child.Cursor();
            c->OpenCursor();
            Put(fd, Dump(*c));
            return 0;
        });
        EXPECT_EQ(code, 0) << out;
        return out;
    }

    // The kind's write in a process of its own, ended right after its cutAt-th step (0: never).
    // The steps the write made, or -1 when the cut came.
    int Write(const TKind& kind, bool durable, int cutAt, std::string* failure, int who = 0) {
        const std::string folder = m_folder;
        auto [code, out] = InChild([&](int fd) {
            TChild child(folder, durable);
            auto c = child.Cursor();
            c->OpenCursor();
            g_cutPrefix = folder + "/" + TableName + ".";
            g_steps = 0;
            g_stepsLeft = cutAt;
            SetFileStepHookForTesting(CountStep);
            kind.Write(*c, who);
            SetFileStepHookForTesting(nullptr);
            Put(fd, std::to_string(g_steps));
            c->CloseCursor(false);
            return 0;
        });
        if (code == CutCode) return -1;
        if (code != 0) {
            *failure = "the write failed: " + out;
            return 0;
        }
        if (out.empty() || !std::isdigit(static_cast<unsigned char>(out[0]))) {
            *failure = "the write said: " + out;
            return 0;
        }
        return std::stoi(out);
    }

    // A child process told what to do a line at a time: body(from, to) reads its commands from
    // `from` and writes its replies, a line each, to `to`; its return is the exit code.
    class TTalkingChild {
    public:
        explicit TTalkingChild(const std::function<int(int from, int to)>& body) {
            int in[2], out[2];
            if (pipe(in) != 0 || pipe(out) != 0) return;
            std::fflush(nullptr);
            m_pid = fork();
            if (m_pid == 0) {
                close(in[1]);
                close(out[0]);
                _exit(body(in[0], out[1]));
            }
            close(in[0]);
            close(out[1]);
            m_to = in[1];
            m_from = out[0];
        }
        ~TTalkingChild() { End(); }
        // Sends a command and returns the reply line.
        std::string Ask(const std::string& command) {
            Put(m_to, command + "\n");
            return ReadLine(m_from);
        }
        // Closes its commands (it reads the end) and waits until it is gone.
        void End() {
            if (m_to >= 0) close(m_to);
            if (m_from >= 0) close(m_from);
            if (m_pid > 0) waitpid(m_pid, nullptr, 0);
            m_to = m_from = m_pid = -1;
        }
        static std::string ReadLine(int fd) {
            std::string line;
            char c;
            while (read(fd, &c, 1) == 1 && c != '\n')
                line += c;
            return line;
        }

    private:
        pid_t m_pid = -1;
        int m_to = -1;
        int m_from = -1;
    };

    // A writer that held the table open, its caches filled, while another was cut off.
    static int Survivor(const std::string& folder, int from, int to) {
        try {
            TChild child(folder);
            auto c = child.Cursor();
            c->OpenCursor();
            // Every record by name, every tenth with its notes: the caches hold records, pages
            // and blocks.
            std::vector<uint8_t> rec = c->NewRecordBuffer();
            c->SetCurrentIndex(1);
            c->SetToBegin();
            for (int i = 0; c->GetNextRecord(rec.data()) == 0; ++i)
                if (i % 10 == 0) ReadNotes(*c, rec);
            for (;;) {
                const std::string command = TTalkingChild::ReadLine(from);
                if (command == "ready") {
                    Put(to, "ready\n");
                } else if (command == "look") {
                    // Its read lock meets the cut-off write; the write lock that would take
                    // it back comes too late (another process holds it), and others take
                    // the write back and write on before this writer does.
                    const int tries = c->Table()->SystemLockTries;
                    c->Table()->SystemLockTries = 3;
                    std::string reply = "looked\n";
                    try {
                        c->Refresh();
                    } catch (const ECellarEngineError& e) {
                        if (e.ErrorCode != CELLAR_LOCKTIMEOUT)
                            reply = "engine error " + std::to_string(e.ErrorCode) + "\n";
                    }
                    c->Table()->SystemLockTries = tries;
                    Put(to, reply);
                } else if (command == "locked read") {
                    // Under the table lock, which holds other writers off, reads take no read
                    // lock: the table read whole, as its check.
                    std::string reply;
                    try {
                        c->LockTable();
                        const std::string dump = Dump(*c);
                        c->UnlockTable();
                        reply = std::to_string(crc32(0, reinterpret_cast<const Bytef*>(dump.data()),
                                                     static_cast<uInt>(dump.size())));
                    } catch (const ECellarEngineError& e) {
                        reply = "engine error " + std::to_string(e.ErrorCode);
                    }
                    Put(to, reply + "\n");
                } else if (command == "go") {
                    std::string reply = "ok\n";
                    try {
                        Append(*c, rec, 9, 1, "survivor", NotesOf(9, 9, 1800));
                        Bump(*c, 2, std::nullopt);
                    } catch (const ECellarEngineError& e) {
                        reply = "engine error " + std::to_string(e.ErrorCode) + " " + e.what() + "\n";
                    } catch (const std::exception& e) {
                        reply = std::string(e.what()) + "\n";
                    }
                    for (char& ch : reply)
                        if (ch == '\n' && &ch != &reply.back()) ch = ' ';
                    Put(to, reply);
                } else {
                    c->CloseCursor(false);
                    return 0;
                }
            }
        } catch (const std::exception& e) {
            Put(to, std::string("survivor failed: ") + e.what() + "\n");
            return 1;
        }
    }

    // Holds the data header's lock byte, as a writer at work does, until its commands end.
    static int HeaderHolder(const std::string& dataFile, int from, int to) {
        TFileHandler file;
        file.FileName = dataFile;
        file.OpenFile();
        TTalkingChild::ReadLine(from);
        Put(to, file.LockRegion(true, 0xFFFFFFFFull, 1) ? "held\n" : "refused\n");
        TTalkingChild::ReadLine(from);
        return 0;
    }

    // Opens the table, reads it, then verifies it exclusively as it stands: the dump, or the
    // verification's complaint.
    std::pair<std::string, std::string> Check() {
        const std::string folder = m_folder;
        std::string dump;
        auto [code, out] = InChild([&](int fd) {
            TChild child(folder);
            {
                auto c = child.Cursor();
                c->OpenCursor();
                Put(fd, Dump(*c));
                c->CloseCursor(false);
            }
            TCursorCallbacks callbacks;
            std::string lines;
            callbacks.SetLogCallback(nullptr, [&](void*, TDataCursor*, const std::string& l) {
                if (l.find("started at") == std::string::npos && l.find("completed at") == std::string::npos)
                    lines += " | " + l;
            });
            auto c = child.Cursor(true);
            if (!RepairTable(*c, callbacks, {.VerifyOnly = true})) {
                Put(fd, "\nUNSOUND" + lines);
                return 4;
            }
            return 0;
        });
        if (code == 0) return {out, {}};
        const size_t at = out.find("\nUNSOUND");
        return {at == std::string::npos ? std::string() : out.substr(0, at + 1),
                at == std::string::npos ? "open failed: " + out : out.substr(at + 1)};
    }

    TScratchFolder m_scratch;
    std::string m_folder;
    std::map<TBase, TFiles> m_bases;
};

// What the survivor's write added: its record (whole) and counter 2 raised. Empty when it is as
// it must be; the table without them is left in `rest`.
std::string TakeOutSurvivor(const std::map<int32_t, std::string>& before,
                            std::map<int32_t, std::string>& rest) {
    char survivor[64];
    const std::string notes = NotesOf(9, 9, 1800);
    std::snprintf(survivor, sizeof survivor, " 9 1 survivor 0 %zu %08lx", notes.size(),
                  crc32(0, reinterpret_cast<const Bytef*>(notes.data()), static_cast<uInt>(notes.size())));
    int found = 0;
    for (auto it = rest.begin(); it != rest.end();) {
        if (it->second.find(" survivor ") != std::string::npos) {
            if (it->second.substr(it->second.find(' ')) != survivor)
                return "survivor's record: " + it->second;
            ++found;
            it = rest.erase(it);
        } else {
            ++it;
        }
    }
    if (found != 1) return "survivor's records: " + std::to_string(found);
    // Counter 2: "2 0 2 counter2 <ver> 0 00000000", its version one higher than before.
    const std::string& was = before.at(2);
    const std::string& now = rest.at(2);
    const int verWas = std::stoi(was.substr(was.find("counter2 ") + 9));
    const int verNow = std::stoi(now.substr(now.find("counter2 ") + 9));
    if (verNow != verWas + 1) return "counter 2: " + now + " (was " + was + ")";
    rest[2] = was;
    return {};
}

// Who goes on after the cut: the surviving writer (it meets the cut-off write itself), a fresh
// process first, the survivor after it met the cut-off write under its read lock while its write
// lock came too late and another process took the write back and wrote another record the same
// way, or the survivor reading the table under its table lock first.
enum class TOrder { SurvivorFirst, FreshFirst, SurvivorLate, SurvivorLocksTable };
const char* const OrderNames[] = {"the survivor first", "a fresh process first",
                                  "the survivor met it, others wrote first",
                                  "the survivor locks the table and reads it first"};

std::string CheckOf(const std::string& dump) {
    return std::to_string(
        crc32(0, reinterpret_cast<const Bytef*>(dump.data()), static_cast<uInt>(dump.size())));
}

TEST_P(CrashSweepTest, AWriteCutOffAtEveryStepLeavesTheTableSound) {
    const char* mode = std::getenv("VORN_CRASH_SWEEP");
    const bool all = mode && std::string(mode) == "all";
    MakeBases();
    if (HasFatalFailure()) return;
    const TKind& kind = Kinds()[GetParam().Kind];
    const bool durable = GetParam().Durable;
    PutFiles(m_bases[kind.Base]);
    const std::string baseDump = ReadTable();
    const std::string what = std::string(kind.Name) + (durable ? ", durable" : "");
    SCOPED_TRACE(what);
    const auto started = std::chrono::steady_clock::now();
    // The write whole: its steps, and the table it leaves.
    PutFiles(m_bases[kind.Base]);
    std::string failure;
    const int steps = Write(kind, durable, 0, &failure);
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_GT(steps, 0);
    const auto before = Lines(baseDump);
    const std::string afterDump = ReadTable();
    const auto after = Lines(afterDump);
    ASSERT_NE(before, after);
    // The other process's write of another record, after the cut-off write or alone.
    ASSERT_GT(Write(kind, false, 0, &failure, 1), 0) << failure;
    const auto afterBoth = Lines(ReadTable());
    PutFiles(m_bases[kind.Base]);
    ASSERT_GT(Write(kind, false, 0, &failure, 1), 0) << failure;
    const auto otherOnly = Lines(ReadTable());
    int whole = 0, absent = 0, points = 0;
    for (int k = 1; k <= steps; ++k) {
        for (const TOrder order :
             {TOrder::SurvivorFirst, TOrder::FreshFirst, TOrder::SurvivorLate, TOrder::SurvivorLocksTable}) {
            // The short form: the survivor that met the cut-off write while others wrote
            // first at every cut point, the other three in turn.
            const TOrder others[] = {TOrder::SurvivorFirst, TOrder::FreshFirst, TOrder::SurvivorLocksTable};
            if (!all && order != TOrder::SurvivorLate && order != others[k % 3]) continue;
            ++points;
            PutFiles(m_bases[kind.Base]);
            std::string problem;
            std::string survivorSaid;
            {
                TTalkingChild survivor(
                    [folder = m_folder](int from, int to) { return Survivor(folder, from, to); });
                if (survivor.Ask("ready") != "ready") problem = "the survivor did not start";
                if (problem.empty() && Write(kind, durable, k, &problem) != -1 && problem.empty())
                    problem = "the write was not cut off";
                if (problem.empty() && order == TOrder::FreshFirst) ReadTable();
                if (problem.empty() && order == TOrder::SurvivorLocksTable) {
                    survivorSaid = survivor.Ask("locked read");
                    if (survivorSaid != CheckOf(baseDump) && survivorSaid != CheckOf(afterDump))
                        problem = "the survivor read under its table lock neither the table before the "
                                  "write nor after it: " +
                                  survivorSaid;
                }
                if (problem.empty() && order == TOrder::SurvivorLate) {
                    TTalkingChild holder([data = m_folder + "/" + TableName + ".DAT"](int from, int to) {
                        return HeaderHolder(data, from, to);
                    });
                    if (holder.Ask("hold") != "held") problem = "the header lock was not had";
                    if (problem.empty() && (survivorSaid = survivor.Ask("look")) != "looked")
                        problem = "the survivor's look failed: " + survivorSaid;
                    holder.End();
                    // Another process takes the cut-off write back and writes another
                    // record the same way.
                    if (problem.empty() && Write(kind, false, 0, &problem, 1) <= 0 && problem.empty())
                        problem = "the write made again wrote nothing";
                }
                if (problem.empty()) survivorSaid = survivor.Ask("go");
                survivor.Ask("quit");
            }
            if (problem.empty() && survivorSaid != "ok") problem = "the survivor failed: " + survivorSaid;
            if (problem.empty()) {
                const auto [dump, unsound] = Check();
                auto rest = Lines(dump);
                if (!unsound.empty())
                    problem = unsound;
                else if (std::string left = TakeOutSurvivor(before, rest); !left.empty())
                    problem = left;
                else if (rest == (order == TOrder::SurvivorLate ? afterBoth : after))
                    ++whole;
                else if (rest == (order == TOrder::SurvivorLate ? otherOnly : before))
                    ++absent;
                else
                    problem = "neither the table before the write nor after it";
            }
            if (!problem.empty()) {
                ADD_FAILURE() << what << ": cut after step " << k << " of " << steps << " ("
                              << OrderNames[static_cast<int>(order)] << "): " << problem;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%-58s %3d steps, %3d cut points (%d whole, %d absent), %.1f s\n", what.c_str(), steps,
                points, whole, absent, seconds);
    std::fflush(stdout);
}

std::vector<TSweepCase> SweepCases() {
    std::vector<TSweepCase> cases;
    for (const bool durable : {false, true})
        for (size_t kind = 0; kind < Kinds().size(); ++kind)
            cases.push_back({kind, durable});
    return cases;
}

// "append with a BLOB, durable" as AppendWithABLOBDurable.
std::string SweepCaseName(const ::testing::TestParamInfo<TSweepCase>& info) {
    std::string name;
    bool upper = true;
    for (const char c : std::string(Kinds()[info.param.Kind].Name) + (info.param.Durable ? " durable" : "")) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Writes, CrashSweepTest, ::testing::ValuesIn(SweepCases()), SweepCaseName);

} // namespace
} // namespace vorn::test
