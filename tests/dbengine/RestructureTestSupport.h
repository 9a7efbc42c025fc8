/*
 * Builds a small table with known contents, reads it back into plain values, and gives access to
 * its raw files in between. CreatePeople writes and deletes through an exclusive cursor, closes it
 * and returns what ReadPeople finds, so a test can compare that map with a second reading after
 * its restructure or repair. The fixture's cursors use the directory pointer that Connect sets,
 * and Connect drops the old session first, so cursors have to be gone before it is called again.
 */
#pragma once
// Test support for restructure and repair: a "people" table (autoinc id, name, count, memo),
// filled, read back whole by id, and the raw file bytes the corruption fixtures patch.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/CursorHooks.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/cursor/RestructureParams.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"
#include "tests/dbengine/TableDefSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorn::test {

inline TTableCreateParams PeopleParams(bool uniqueCount = false) {
    TTableCreateParams p;
    // The helpers write Name, Count and Notes by position 2, 3 and 4, so the order of the fields
    // matters to them; ReadPeople goes by name.
    p.Fields = {RsField(1, "ID", ftInteger, 0, fstAutoInc), RsField(2, "Name", ftString, 30),
                RsField(3, "Count", ftInteger), RsField(4, "Notes", ftBlob, 0, fstMemo)};
    p.PrimaryIndex = RsIndex("", {1}, true);
    p.SecondaryIndexes = {RsIndex("ByName", {2}, false)};
    // CreatePeople's counts of 10, 20, 30 and so on satisfy this unique index.
    if (uniqueCount) p.SecondaryIndexes.push_back(RsIndex("ByCount", {3}, true));
    return p;
}

// A restructure to the definitions a create takes.
inline TRestructureParams FromCreate(const TTableCreateParams& c) {
    // What is not copied here keeps its default, so a setting added to the create parameters needs
    // a line of its own to reach a restructure.
    TRestructureParams p;
    p.LanguageId = c.LanguageId;
    p.SortId = c.SortId;
    p.Fields = c.Fields;
    p.PrimaryIndex = c.PrimaryIndex;
    p.SecondaryIndexes = c.SecondaryIndexes;
    p.TextIndex = c.TextIndex;
    p.BlobBlockSize = static_cast<uint16_t>(c.BlobBlockSize);
    p.AllowEmptyPrimary = true;
    return p;
}

struct TPerson {
    std::string Name;
    // Stays 0 when the table has no Count field, while ReadPeople stores -1 for a blank one.
    int32_t Count = 0;
    std::string Notes;
    bool operator==(const TPerson&) const = default;
};
using TPeople = std::map<int32_t, TPerson>; // by id

// Appends a person "Noted" whose note (field 4) holds noteBytes bytes; the BLOB step's code, or
// 0 after the append (engine errors of the append pass on).
inline int AppendNoted(TDataCursor& c, size_t noteBytes) {
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    c.InitRecordBuffer(rec.data());
    SetFieldString(rec.data(), c.GetFieldDesc(2), "Noted", 0, 0);
    uint32_t size = 0;
    // A failed BLOB step returns before AppendRecord, so the person is not appended.
    if (const int rc = c.OpenBlob(4, rec.data(), 2, false, true, size)) return rc;
    const std::string notes(noteBytes, 'n');
    if (const int rc = c.PutBlob(4, rec.data(), 0, notes.data(), static_cast<uint32_t>(notes.size()), false))
        return rc;
    c.AppendRecord(rec.data(), false);
    c.FreeAllBlobs(true);
    return 0;
}

class RestructureFixture : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/vorn-restructure-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        privateFolder = folder + "/private";
        std::filesystem::create_directory(privateFolder);
        Connect();
    }
    void TearDown() override {
        // The session goes first, so that it is closed before its folder is removed.
        session.reset();
        std::filesystem::remove_all(folder);
        if (!extraFolder.empty()) std::filesystem::remove_all(extraFolder);
    }
    void Connect() {
        // Without this the new session would be built while the old one is still alive.
        session.reset();
        session = std::make_unique<TDataSession>();
        session->SetPrivateDir(privateFolder);
        directory = session->OpenDirectory("Test", folder);
    }
    std::unique_ptr<TDataCursor> Cursor(const std::string& table = "people", bool exclusive = true) {
        auto c = std::make_unique<TDataCursor>(directory);
        c->SetTableName(table);
        c->SetExclusive(exclusive);
        return c;
    }
    // Creates the table with `count` people ("P<i>", count i * 10, notes on every third), then
    // deletes every fifth record visited, so that ids and physical numbers part ways. A delete
    // leaves the cursor on the next record, which the next step passes: of 20 people, 5, 11 and
    // 17 go. `params` replaces PeopleParams (the same fields, other indexes).
    TPeople CreatePeople(int count = 20, bool uniqueCount = false, const std::string& table = "people",
                         const TTableCreateParams* params = nullptr) {
        // The creating cursor is a temporary that dies at the end of this statement, before the
        // next cursor asks for the same table exclusively.
        Cursor(table)->CreateTable(params ? *params : PeopleParams(uniqueCount), true, {}, false);
        auto c = Cursor(table);
        c->OpenCursor();
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        for (int i = 1; i <= count; ++i) {
            c->InitRecordBuffer(rec.data());
            SetFieldString(rec.data(), c->GetFieldDesc(2), "P" + std::to_string(i), 0, 0);
            uint8_t v[ValueBufferSize] = {};
            WriteInt32LE(v, i * 10);
            c->SetFieldValue(3, rec.data(), false, false, v);
            if (i % 3 == 0) {
                uint32_t size = 0;
                EXPECT_EQ(c->OpenBlob(4, rec.data(), 2, false, true, size), 0);
                // Length and letter both depend on i, so mixed-up notes show: person 3 gets 703
                // times 'd', person 27 gets 727 times 'b'.
                const std::string notes(700 + i, static_cast<char>('a' + i % 26));
                EXPECT_EQ(
                    c->PutBlob(4, rec.data(), 0, notes.data(), static_cast<uint32_t>(notes.size()), false),
                    0);
            }
            c->AppendRecord(rec.data(), false);
            c->FreeAllBlobs(true);
        }
        c->SetCurrentIndex(RecordOrderIndex);
        c->SetToBegin();
        int i = 0;
        while (c->GetNextRecord(rec.data()) == 0)
            if (++i % 5 == 0) c->DeleteRecord(rec.data(), false);
        // Closed first, because ReadPeople opens the table again through a cursor of its own.
        c->CloseCursor(false);
        return ReadPeople(table);
    }
    TPeople ReadPeople(const std::string& table = "people") {
        TPeople people;
        auto c = Cursor(table, false);
        c->OpenCursor();
        c->SetCurrentIndex(RecordOrderIndex);
        c->SetToBegin();
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        // Fields are looked up by name and a 0 skips the field, so this also reads tables whose
        // restructure moved or dropped one.
        const int namePos = c->GetTableFieldNumber("Name");
        const int countPos = c->GetTableFieldNumber("Count");
        const int notesPos = c->GetTableFieldNumber("Notes");
        while (c->GetNextRecord(rec.data()) == 0) {
            TPerson p;
            if (namePos) p.Name = GetFieldString(rec.data(), c->GetFieldDesc(namePos));
            if (countPos) {
                bool blank = false;
                uint8_t v[ValueBufferSize] = {};
                c->GetFieldValue(countPos, rec.data(), blank, v);
                p.Count = blank ? -1 : ReadInt32LE(v);
            }
            if (notesPos) {
                uint32_t size = 0;
                // A note that cannot be opened reads as empty, the same as no note.
                if (c->OpenBlob(notesPos, rec.data(), 1, false, false, size) == 0) {
                    std::string text(size, '\0');
                    uint32_t read = 0;
                    if (size) c->GetBlob(notesPos, rec.data(), 0, text.data(), size, read, false);
                    c->FreeBlob(notesPos, rec.data(), false);
                    p.Notes = text;
                }
            }
            // Two records with the same id leave one entry, the later in record order.
            people[GetRecordId(rec.data())] = p;
        }
        c->CloseCursor(false);
        return people;
    }
    int32_t AppendOne(const std::string& name, const std::string& table = "people") {
        auto c = Cursor(table);
        c->OpenCursor();
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        c->InitRecordBuffer(rec.data());
        SetFieldString(rec.data(), c->GetFieldDesc(2), name, 0, 0);
        c->AppendRecord(rec.data(), true);
        // The record is read back after the append, so that the buffer holds the id the engine
        // gave it.
        c->GetCurrentRecord(rec.data(), false);
        c->CloseCursor(false);
        return GetRecordId(rec.data());
    }
    std::string PathOf(const std::string& name) const { return folder + "/" + name; }
    bool Exists(const std::string& name) const { return std::filesystem::exists(PathOf(name)); }
    std::vector<uint8_t> ReadFile(const std::string& name) const {
        // A missing file gives an empty vector, just like an empty one.
        std::ifstream in(PathOf(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
        // trunc replaces the whole content, so fewer bytes than before make the file shorter.
        std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    size_t FilesIn(const std::string& dir) const {
        // Counts only this level and only regular files, so the private subfolder does not add to
        // the count of the table folder.
        size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator(dir))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    }

    std::string folder;
    std::string privateFolder;
    std::string extraFolder;
    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;
};

} // namespace vorn::test
