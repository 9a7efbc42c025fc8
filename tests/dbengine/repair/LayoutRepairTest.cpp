// A repair never loses what the files still hold: one damaged byte of a field descriptor or word
// of the data header is mended from what the files agree on, or the repair refuses and leaves
// every file as it was. One damage of the BLOB file, an index header or the records is mended in
// one run that adds nothing and changes no value that read whole. Also the damage every open
// refuses that verification must find (the internal record index's free-page head) and a BLOB
// block no record and no free chain holds.

#include "dbengine/repair/TableRepair.h"

#include "dbengine/files/BlobFile.h"
#include "dbengine/files/DataFileFormat.h"
#include "dbengine/index/IndexFileFormat.h"

#include "tests/dbengine/RestructureTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>

namespace vorn::test {
namespace {

using TBytes = std::vector<uint8_t>;

// The order matters: helpers and tests pick the data, index and BLOB file by position as Files[0],
// Files[1] and Files[2].
constexpr const char* Files[] = {"kinds.DAT", "kinds.IDX", "kinds.BLB"};

// One field of every kind the layout tells apart: autoinc, string, integer, memo, float, date,
// boolean, binary BLOB; keyed by the primary index, a name and a count index and a text index.
TTableCreateParams KindsParams() {
    // Field numbers equal positions here, 1 to 8. The tests rely on that when they address the
    // BLOB fields as 4 and 8 and the plain ones as 2, 3, 5, 6 and 7.
    TTableCreateParams p;
    p.Fields = {RsField(1, "ID", ftInteger, 0, fstAutoInc),
                RsField(2, "Name", ftString, 30),
                RsField(3, "Count", ftInteger),
                RsField(4, "Notes", ftBlob, 0, fstMemo),
                RsField(5, "Score", ftFloat),
                RsField(6, "Born", ftDate),
                RsField(7, "Flag", ftBoolean),
                RsField(8, "Data", ftBlob, 0, fstNone)};
    p.PrimaryIndex = RsIndex("", {1}, true);
    p.SecondaryIndexes = {RsIndex("ByName", {2}, false), RsIndex("ByCount", {3}, false)};
    // The text index covers Name and Notes, so its two field numbers refer to a string and to a
    // memo whose text lies in the BLOB file.
    TIndexDescriptor text = MakeSysTextDescriptor();
    text.FieldNumbers[0] = 2;
    text.FieldNumbers[1] = 4;
    text.FieldCount = 2;
    p.TextIndex = text;
    return p;
}

// What a table holds: every record's bytes (in record order) and every BLOB value by record id.
struct TContents {
    // The raw bytes of the data file behind the field descriptors, deleted slots included, so a
    // repair that shifts or rewrites a single record byte makes two snapshots differ.
    TBytes Records;
    std::map<std::pair<int32_t, int>, std::string> Blobs;
    bool operator==(const TContents&) const = default;
};

// A record as a user reads it: its id, the bytes of its other fields and its BLOB values (none
// where a value cannot be read whole).
struct TReadRecord {
    int32_t Id = 0;
    TBytes Fields;
    // An empty string is a value that reads as empty, while nullopt is one that could not be
    // opened or read. The repair test accepts the first for a damaged value but not the second.
    std::map<int, std::optional<std::string>> Blobs;
};
using TReadTable = std::map<std::string, TReadRecord>; // by name
using TValueName = std::pair<std::string, int>;        // record name, field

// The tests build a table with CreateKinds, snapshot it with Contents or ReadTable, and keep its
// files with Save. For each damage, Restore puts files back, Repair runs over them, and the same
// readers compare the result with the snapshot. Damage is done to the files while no cursor of the
// fixture has them open.
class LayoutRepairTest : public RestructureFixture {
protected:
    // Fills the table so that each column's value follows from the record number i, then deletes
    // some records. It returns void because ASSERT macros need that; a failed one leaves this
    // helper, not the calling test.
    void CreateKinds(int count) {
        Cursor("kinds")->CreateTable(KindsParams(), true, {}, false);
        auto c = Cursor("kinds");
        c->OpenCursor();
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        for (int i = 1; i <= count; ++i) {
            c->InitRecordBuffer(rec.data());
            // The number i makes each name unique, which ReadTable needs as its key. The second
            // word repeats every seven records, so words of the text index are shared between
            // records.
            SetFieldString(rec.data(), c->GetFieldDesc(2),
                           "K" + std::to_string(i) + " word" + std::to_string(i % 7), 0, 0);
            uint8_t v[ValueBufferSize] = {};
            WriteInt32LE(v, i * 10);
            c->SetFieldValue(3, rec.data(), false, false, v);
            WriteFloat64LE(v, i * 1.25);
            c->SetFieldValue(5, rec.data(), false, false, v);
            WriteInt32LE(v, 730000 + i);
            c->SetFieldValue(6, rec.data(), false, false, v);
            WriteUInt16LE(v, static_cast<uint16_t>(i % 2));
            c->SetFieldValue(7, rec.data(), false, false, v);
            for (int field : {4, 8}) {
                // Memos go to multiples of 3 and binary values to multiples of 4. Record 12 gets
                // both, record 6 just a memo and record 5 neither, so tables with and without
                // values in either field are covered.
                if (i % (field == 4 ? 3 : 4) != 0) continue;
                uint32_t size = 0;
                ASSERT_EQ(c->OpenBlob(field, rec.data(), 2, false, true, size), 0);
                // Length grows with i and the field: record 12 has a memo of 648 bytes and a
                // binary value of 696. Even the shortest, 612 bytes, exceeds a 512-byte block, so
                // each value is a chain of at least two blocks.
                const std::string value(600 + i * field, static_cast<char>('a' + (i + field) % 26));
                ASSERT_EQ(c->PutBlob(field, rec.data(), 0, value.data(), static_cast<uint32_t>(value.size()),
                                     false),
                          0);
            }
            c->AppendRecord(rec.data(), false);
            // The BLOBs were opened on the record buffer, which the next round fills anew, so they
            // are released after the append and before InitRecordBuffer runs again.
            c->FreeAllBlobs(true);
        }
        // Deleted records and freed BLOB blocks belong to a table in use.
        c->SetCurrentIndex(RecordOrderIndex);
        c->SetToBegin();
        int i = 0;
        while (c->GetNextRecord(rec.data()) == 0)
            if (++i % 9 == 0) c->DeleteRecord(rec.data(), false);
        c->CloseCursor(false);
    }

    // Takes the record bytes straight from the file and the BLOB values through a shared cursor,
    // so it checks both what is stored and what the engine makes of it.
    TContents Contents() {
        TContents contents;
        const TBytes data = ReadFile(Files[0]);
        // The record area starts behind as many descriptors as the header declares. A wrong field
        // count therefore moves the start and shows up as different record bytes; a start past the
        // end leaves Records empty.
        const int fields = ReadUInt16LE(data.data() + DataHeaderOffset::FieldCount);
        const size_t start = DataHeaderSize + static_cast<size_t>(fields) * FieldDescriptorSize;
        if (start <= data.size())
            contents.Records.assign(data.begin() + static_cast<std::ptrdiff_t>(start), data.end());
        auto c = Cursor("kinds", false);
        c->OpenCursor();
        c->SetCurrentIndex(RecordOrderIndex);
        c->SetToBegin();
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        while (c->GetNextRecord(rec.data()) == 0) {
            for (int field : {4, 8}) {
                uint32_t size = 0;
                // EXPECT and not ASSERT, because ASSERT returns void and this method returns a
                // value.
                EXPECT_EQ(c->OpenBlob(field, rec.data(), 1, false, false, size), 0);
                std::string value(size, '\0');
                uint32_t read = 0;
                if (size) c->GetBlob(field, rec.data(), 0, value.data(), size, read, false);
                c->FreeBlob(field, rec.data(), false);
                // A record without a value is entered with an empty string. With 60 records
                // created, the 54 left give 108 entries, so a value that vanishes changes the
                // content of an entry and not their number.
                contents.Blobs[{GetRecordId(rec.data()), field}] = value;
            }
        }
        c->CloseCursor(false);
        return contents;
    }

    // The field numbers of the primary, the two secondary and the text index, as the index file
    // holds them.
    TBytes IndexFields() const {
        // Read from the raw file and not through a cursor, so that opening the table has no part
        // in the result. Each index contributes its full array of MaxKeyFields two-byte numbers,
        // unused places included.
        const TBytes index = ReadFile(Files[1]);
        TBytes fields;
        for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{SysTextIndexNumber}}) {
            const size_t at =
                IndexHeaderOffset::Descriptors + n * IndexDescriptorSize + IndexDescOffset::FieldNumbers;
            fields.insert(fields.end(), index.begin() + static_cast<std::ptrdiff_t>(at),
                          index.begin() + static_cast<std::ptrdiff_t>(at + 2 * MaxKeyFields));
        }
        return fields;
    }

    void Save() {
        for (const char* f : Files)
            m_saved[f] = ReadFile(f);
    }
    // Empties the directory first, so files a repair left beside the table cannot influence the
    // next case. A file erased from m_saved stays absent, which is how the missing BLOB file is
    // produced.
    void Restore() {
        for (const auto& entry : std::filesystem::directory_iterator(PathOf("")))
            if (entry.is_regular_file()) std::filesystem::remove(entry.path());
        for (const auto& [name, bytes] : m_saved)
            WriteFile(name, bytes);
    }

    // Verification or repair of `table`; the lines between its start and end lines.
    bool Repair(bool verifyOnly, std::vector<std::string>& lines, const std::string& table = "kinds") {
        TCursorCallbacks callbacks;
        callbacks.SetLogCallback(
            nullptr, [&lines](void*, TDataCursor*, const std::string& line) { lines.push_back(line); });
        const bool sound = RepairTable(*Cursor(table), callbacks, {.VerifyOnly = verifyOnly});
        // The first and last lines are dropped only when the run ends normally. If RepairTable
        // throws, the lines logged so far stay in the vector untrimmed.
        if (lines.size() >= 2) lines = std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
        return sound;
    }

    // The first engine error of opening the table and reading every record; 0 when all works.
    int OpenAndRead(const std::string& table) {
        try {
            auto c = Cursor(table, false);
            c->OpenCursor();
            std::vector<uint8_t> rec = c->NewRecordBuffer();
            c->SetCurrentIndex(RecordOrderIndex);
            c->SetToBegin();
            // The end of the records is itself a return code, so it ends the loop, and any other
            // nonzero code is handed to the caller as the error.
            for (uint16_t rc = 0; (rc = c->GetNextRecord(rec.data())) != CELLAR_EOF;)
                if (rc != 0) return rc;
            c->CloseCursor(false);
        } catch (const ECellarEngineError& e) {
            return e.ErrorCode;
        }
        return 0;
    }

    // Every record by name; empty when the table cannot be read.
    TReadTable ReadTable() {
        // Keyed by name because a repair may give a record another id, and the name still tells
        // which record it was. Any engine error gives an empty table instead of the part read so
        // far.
        TReadTable table;
        try {
            auto c = Cursor("kinds", false);
            c->OpenCursor();
            c->SetCurrentIndex(RecordOrderIndex);
            c->SetToBegin();
            std::vector<uint8_t> rec = c->NewRecordBuffer();
            for (uint16_t rc = 0; (rc = c->GetNextRecord(rec.data())) != CELLAR_EOF;) {
                if (rc != 0) return {};
                TReadRecord r;
                r.Id = GetRecordId(rec.data());
                // The id is kept apart in Id, and fields 4 and 8 are left out because their record
                // bytes hold a block number, not the value. Their contents are compared through
                // Blobs.
                for (int field : {2, 3, 5, 6, 7}) {
                    const TFieldDescriptor& d = c->GetFieldDesc(field);
                    // Copies the flag byte in front of the value as well as its PhysicalSize
                    // bytes, so a value that turned blank differs even when the bytes behind the
                    // flag are unchanged.
                    r.Fields.insert(r.Fields.end(), rec.begin() + d.Offset,
                                    rec.begin() + d.Offset + 1 + d.PhysicalSize);
                }
                for (int field : {4, 8}) {
                    uint32_t size = 0;
                    if (c->OpenBlob(field, rec.data(), 1, false, false, size) != 0) {
                        r.Blobs[field] = std::nullopt;
                        continue;
                    }
                    std::string value(size, '\0');
                    uint32_t read = 0;
                    const uint16_t got =
                        size ? c->GetBlob(field, rec.data(), 0, value.data(), size, read, false) : 0;
                    c->FreeBlob(field, rec.data(), false);
                    // The buffer was sized before reading, so after a failed read it may hold
                    // zeros or part of the value. It is dropped then, so that a broken chain
                    // cannot pass for a short value.
                    r.Blobs[field] = got == 0 ? std::optional<std::string>(value) : std::nullopt;
                }
                std::string name = GetFieldString(rec.data(), c->GetFieldDesc(2));
                // A second record named "K5 word5" is stored as "K5 word5+", a third with two plus
                // signs, so the number of entries stays the number of records read.
                while (table.count(name))
                    name += "+"; // records whose names were lost
                table[name] = r;
            }
            c->CloseCursor(false);
        } catch (const ECellarEngineError&) {
            return {};
        }
        return table;
    }

    // The value (record name, field) each block of the BLOB file holds, by its chain.
    std::map<int32_t, TValueName> BlockOwners() {
        // Follows the chains in the raw file without checking block numbers against its size, so
        // it must run on the undamaged table, as the test does before it damages anything.
        const TBytes blob = ReadFile(Files[2]);
        std::map<int32_t, TValueName> owner;
        auto c = Cursor("kinds", false);
        c->OpenCursor();
        c->SetCurrentIndex(RecordOrderIndex);
        c->SetToBegin();
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        while (c->GetNextRecord(rec.data()) == 0)
            for (int field : {4, 8}) {
                const TFieldDescriptor& d = c->GetFieldDesc(field);
                // The flag byte decides whether the record has a value at all; the four bytes
                // behind it name the first block. Blocks count from 1, the next number lies 4
                // bytes into a block, and 0 ends the chain. A block already owned also stops the
                // walk, so a loop cannot run on.
                for (int32_t n = rec[d.Offset] ? ReadInt32LE(rec.data() + d.Offset + 1) : 0;
                     n > 0 && !owner.count(n);
                     n = ReadInt32LE(blob.data() + BlobHeaderSize + static_cast<size_t>(n - 1) * 512 + 4))
                    owner[n] = {GetFieldString(rec.data(), c->GetFieldDesc(2)), field};
            }
        c->CloseCursor(false);
        return owner;
    }

    // Records read in the order of each index (primary, the two secondary ones); -1 when one
    // cannot be read.
    std::vector<int> CountsByIndex() {
        std::vector<int> counts;
        try {
            auto c = Cursor("kinds", false);
            c->OpenCursor();
            std::vector<uint8_t> rec = c->NewRecordBuffer();
            // Index 0 is the primary, 1 is ByName and 2 is ByCount. An index that lost entries
            // gives a smaller count than the others, so the caller compares all three with the
            // expected number of records.
            for (uint8_t index : {0, 1, 2}) {
                c->SetCurrentIndex(index);
                c->SetToBegin();
                int n = 0;
                for (uint16_t rc = 0; (rc = c->GetNextRecord(rec.data())) != CELLAR_EOF; ++n)
                    if (rc != 0) return {-1};
                counts.push_back(n);
            }
            c->CloseCursor(false);
        } catch (const ECellarEngineError&) {
            return {-1};
        }
        return counts;
    }

    // Each file's bytes past its header: what a second repair must leave as it is.
    std::vector<TBytes> Bodies() const {
        std::vector<TBytes> bodies;
        const TBytes data = ReadFile(Files[0]);
        // Eight is the number of fields in KindsParams. Headers are left out, so a second repair
        // that writes only to a header does not count as a change.
        const size_t records = DataHeaderSize + 8 * FieldDescriptorSize;
        for (const auto& [bytes, from] :
             {std::pair{data, records}, std::pair{ReadFile(Files[1]), size_t{IndexBlockSize}},
              std::pair{ReadFile(Files[2]), size_t{BlobHeaderSize}}})
            bodies.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, bytes.size())),
                                bytes.end());
        return bodies;
    }

    // File contents by name, filled by Save and written out by Restore. The BLOB damage test also
    // edits this map in place to describe the damaged files.
    std::map<std::string, TBytes> m_saved;
};

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Flips one bit at a time in the data file and accepts two endings: the repair refuses and no file
// changes, or the table verifies sound afterwards with its former contents. The eight fields give
// 7 bytes each and the header four words, so a full run makes 448 + 80 = 528 flips.
TEST_F(LayoutRepairTest, OneDamagedLayoutByteIsMendedOrRefusedNeverLost) {
    CreateKinds(60);
    const TContents before = Contents();
    ASSERT_GT(before.Blobs.size(), 40u);
    const TBytes indexFields = IndexFields();
    Save();

    struct TDamage {
        std::string What; // field and byte, or header word
        size_t At;        // in the data file
        int Bits;         // width of the damaged value
    };
    std::vector<TDamage> damages;
    const char* names[] = {"ID", "Name", "Count", "Notes", "Score", "Born", "Flag", "Data"};
    const std::pair<const char*, size_t> bytes[] = {
        {"type", FieldDescOffset::FieldType},   {"subtype", FieldDescOffset::SubType},
        {"size", FieldDescOffset::Size},        {"physical size", FieldDescOffset::PhysicalSize},
        {"offset", FieldDescOffset::Offset},    {"offset high byte", FieldDescOffset::Offset + 1},
        {"appended", FieldDescOffset::Appended}};
    // Pairs each field with each descriptor byte. The address is the descriptor's start plus the
    // byte's offset in it, so for Count, the third field, it is DataHeaderSize + 2 *
    // FieldDescriptorSize + at.
    for (size_t f = 0; f < std::size(names); ++f)
        for (const auto& [what, at] : bytes)
            damages.push_back(
                {std::string(names[f]) + " " + what, DataHeaderSize + f * FieldDescriptorSize + at, 8});
    damages.push_back({"record size", DataHeaderOffset::RecordSize, 16});
    damages.push_back({"field count", DataHeaderOffset::FieldCount, 16});
    damages.push_back({"BLOB field count", DataHeaderOffset::BlobFieldCount, 16});
    damages.push_back({"BLOB block size", DataHeaderOffset::BlobBlockSize, 32});
    // VORN_LAYOUT_CASES=offset,appended runs only the damages whose names hold one of the words
    // (the sanitizer run).
    std::vector<std::string> only;
    // Unset, the list stays empty and all damages run. Words match anywhere in a name, so "field
    // count" also selects "BLOB field count". An empty word, as from a doubled comma, matches
    // every name.
    if (const char* words = std::getenv("VORN_LAYOUT_CASES"))
        for (std::string rest = words; !rest.empty();) {
            const size_t comma = rest.find(',');
            only.push_back(rest.substr(0, comma));
            rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        }

    int mended = 0, refused = 0, unseen = 0;
    for (const TDamage& d : damages) {
        if (!only.empty() && std::none_of(only.begin(), only.end(), [&](const std::string& word) {
                return d.What.find(word) != std::string::npos;
            }))
            continue;
        std::string outcome;
        for (int bit = 0; bit < d.Bits; ++bit) {
            SCOPED_TRACE(d.What + " bit " + std::to_string(bit));
            Restore();
            TBytes damaged = m_saved[Files[0]];
            // Bits count upwards through the bytes: bit 11 of a 16-bit word is byte 1 with mask 8.
            damaged[d.At + static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
            WriteFile(Files[0], damaged);
            const TBytes files[] = {ReadFile(Files[0]), ReadFile(Files[1]), ReadFile(Files[2])};

            std::vector<std::string> verify;
            bool verifiedSound = false;
            // Verification has to report the damage, not throw, even where the repair that follows
            // refuses. A throw here ends the whole test.
            ASSERT_NO_THROW(verifiedSound = Repair(true, verify));
            for (int f = 0; f < 3; ++f)
                ASSERT_EQ(ReadFile(Files[f]), files[f]) << Files[f] << ": verification changes nothing";

            std::vector<std::string> repair;
            bool refusedNow = false;
            try {
                Repair(false, repair);
            } catch (const ECellarEngineError& e) {
                // Refusal is acceptable only with this code. Another engine error is still marked
                // as a refusal but fails the test.
                EXPECT_EQ(e.ErrorCode, CELLAR_HEADERCORRUPT);
                refusedNow = true;
            }
            if (refusedNow) {
                // Verification said so too, naming what cannot be told.
                EXPECT_FALSE(verifiedSound);
                EXPECT_NE(Join(verify).find("Field layout cannot be told"), std::string::npos)
                    << Join(verify);
                for (int f = 0; f < 3; ++f)
                    EXPECT_EQ(ReadFile(Files[f]), files[f])
                        << Files[f] << ": a refused repair changes nothing";
                ++refused;
                outcome += 'R';
                continue;
            }
            std::vector<std::string> after;
            // One run has to be enough: a fresh verification finds nothing left, and record bytes,
            // BLOB values and index field numbers equal those taken before the damage.
            EXPECT_TRUE(Repair(true, after)) << Join(repair) << "--\n" << Join(after);
            EXPECT_EQ(Contents(), before) << Join(verify) << "--\n" << Join(repair);
            EXPECT_EQ(IndexFields(), indexFields) << Join(repair);
            // Verification found nothing wrong with this flip, yet the checks above still applied:
            // the repair ran and the contents had to stay the same. It is counted apart so that
            // the mended figure covers just damage that was reported.
            if (verifiedSound) {
                ++unseen;
                outcome += '-';
            } else {
                ++mended;
                outcome += 'M';
            }
        }
        // One letter per bit, lowest first: R refused, M mended, - not reported. A descriptor byte
        // prints eight letters, the BLOB block size 32.
        std::cout << "  " << d.What << ": " << outcome << "\n";
    }
    std::cout << "mended " << mended << ", refused " << refused << ", no damage to the layout " << unseen
              << "\n";
}

// Applies many different damages to the files, mostly to the BLOB file, and repairs each in one
// run. Unlike the layout test, a refusal counts as a failure here. Faults are collected as letters
// and compared once per case, so one case shows everything that went wrong with it.
TEST_F(LayoutRepairTest, OneDamageOfATableWithBlobsIsMendedInOneRun) {
    CreateKinds(60);
    const TReadTable before = ReadTable();
    // 60 records created less the 6 that CreateKinds deletes. Later counts of kept records start
    // from this number.
    ASSERT_EQ(before.size(), 54u);
    const TBytes indexFields = IndexFields();
    Save();
    // Copies and not references, because the cases alter m_saved while their lambdas still read
    // sound bytes from here.
    const TBytes data = m_saved[Files[0]];
    const TBytes blob = m_saved[Files[2]];
    const size_t recordSize = ReadUInt16LE(data.data() + DataHeaderOffset::RecordSize);
    const size_t records = DataHeaderSize + 8 * FieldDescriptorSize;
    // The header's counter is one above the number of blocks, so 74 there means 73 blocks.
    const int32_t blocks = ReadInt32LE(blob.data() + 13) - 1;
    // Blocks are numbered from 1 and take 512 bytes each, so block 3 starts 1024 bytes behind the
    // header.
    auto blockAt = [](int32_t n) { return BlobHeaderSize + static_cast<size_t>(n - 1) * 512; };

    // Which value each block holds; a chain of three blocks among the first 64.
    const std::map<int32_t, TValueName> owner = BlockOwners();
    std::vector<int32_t> chain;
    for (const auto& [block, value] : owner) {
        // Gathers the blocks of one value in ascending number, because the map is ordered by
        // block. This local list hides the outer block count inside the loop.
        std::vector<int32_t> blocks;
        for (const auto& [other, v] : owner)
            if (v == value) blocks.push_back(other);
        if (blocks.size() >= 3 && blocks.back() <= 64 && chain.empty()) chain = blocks;
    }
    ASSERT_FALSE(chain.empty());
    // Slots 6 and 14 hold records in use.
    auto idAt = [&](int32_t n) { return records + static_cast<size_t>(n - 1) * recordSize + 5; };
    ASSERT_EQ(data[idAt(6) - 5], 0);
    ASSERT_EQ(data[idAt(14) - 5], 0);

    struct TCase {
        std::string What;
        std::function<void(std::map<std::string, TBytes>&)> Damage;
        // Values stored in these blocks may come back changed, unless they still read whole after
        // the damage. An empty list excuses no value at all.
        std::vector<int32_t> Blocks; // the blocks damaged; {-1}: every value
        std::string Lost = {};       // the record whose bytes are gone
    };
    std::vector<TCase> cases;
    // Wraps a damage to the BLOB bytes as one to the file map. The cases run after the loops that
    // build them have ended, so lambdas made in a loop capture by value.
    auto inBlob = [&](std::function<void(TBytes&)> damage) {
        return [damage](std::map<std::string, TBytes>& files) { damage(files["kinds.BLB"]); };
    };
    for (int32_t block : {chain[1], chain.back()})
        for (int bit = 0; bit < 18 * 8; ++bit)
            cases.push_back(
                {"bit " + std::to_string(bit) + " of the header of block " + std::to_string(block),
                 inBlob([=](TBytes& b) {
                     b[blockAt(block) + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
                 }),
                 {block}});
    const std::pair<const char*, size_t> words[] = {
        {"previous", 0}, {"next", 4}, {"used", 8}, {"revision", 10}, {"size", 14}};
    for (int32_t block : {chain[0], chain[1]})
        for (const auto& [word, at] : words)
            for (uint8_t value : {0x5A, 0x00})
                cases.push_back({std::string("the ") + word + " word of block " + std::to_string(block) +
                                     (value ? " damaged" : " zeroed"),
                                 inBlob([=, at = at](TBytes& b) {
                                     // The word at 8 is two bytes wide, the others four. Writing
                                     // four there would also spoil half of the revision behind it.
                                     for (size_t i = 0; i < (at == 8 ? 2u : 4u); ++i)
                                         b[blockAt(block) + at + i] = value;
                                 }),
                                 {block}});
    for (size_t count : {100u, 700u})
        cases.push_back({std::to_string(count) + " random bytes after the last block",
                         inBlob([=](TBytes& b) {
                             // Seeded with the length, so the same bytes appear in each run. 100
                             // bytes are less than a block; 700 are one block of 512 and a part of
                             // another.
                             std::mt19937 random(static_cast<unsigned>(count));
                             for (size_t i = 0; i < count; ++i)
                                 b.push_back(static_cast<uint8_t>(random()));
                         }),
                         {}});
    cases.push_back({"the last block cut by one byte", inBlob([](TBytes& b) { b.pop_back(); }), {blocks}});
    cases.push_back({"blocks zeroed",
                     inBlob([&](TBytes& b) {
                         // Clears four neighbouring blocks, 2048 bytes, whichever value they
                         // belong to. Blocks behind the chain may hold other values, so all four
                         // are listed as damaged.
                         std::fill(b.begin() + static_cast<std::ptrdiff_t>(blockAt(chain[1])),
                                   b.begin() + static_cast<std::ptrdiff_t>(blockAt(chain[1] + 4)), 0);
                     }),
                     {chain[1], chain[1] + 1, chain[1] + 2, chain[1] + 3}});
    cases.push_back({"bytes zeroed across a block header",
                     inBlob([&](TBytes& b) {
                         // Starts 100 bytes before the block, so the end of the preceding block
                         // goes together with the first 200 bytes of this one, its header
                         // included.
                         std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(blockAt(chain[1]) - 100), 300,
                                     0);
                     }),
                     {chain[0], chain[1]}});
    cases.push_back({"the BLOB file missing", [](auto& files) { files.erase("kinds.BLB"); }, {-1}});
    cases.push_back({"the BLOB file cut below its header", inBlob([](TBytes& b) { b.resize(300); }), {-1}});
    // A zero first byte marks a slot in use, so these bytes could pass for blank records. The
    // later count check fails if the repair adds any.
    cases.push_back({"4 KB of zero bytes after the records",
                     [](auto& files) { files["kinds.DAT"].resize(files["kinds.DAT"].size() + 4096, 0); },
                     {}});
    cases.push_back({"the temporary flag of a secondary index",
                     [](auto& files) {
                         // One descriptor past the start is index 1, ByName. Counting records by
                         // index afterwards shows whether it survived.
                         files["kinds.IDX"][IndexHeaderOffset::Descriptors + IndexDescriptorSize +
                                            IndexDescOffset::Temporary] = 1;
                     },
                     {}});
    cases.push_back({"the id of record 14 in record 6",
                     [&](auto& files) {
                         // Two records now claim the same id. The repair has to keep it for record
                         // 14 and give record 6 another one.
                         WriteInt32LE(files["kinds.DAT"].data() + idAt(6),
                                      ReadInt32LE(data.data() + idAt(14)));
                     },
                     {}});
    // A record's slot zeroed: the record is gone, and no blank one takes its place.
    ASSERT_EQ(data[idAt(20) - 5], 0);
    // The whole slot is cleared, from 5 bytes before the id. The name to be missed is read from
    // the sound bytes, 5 bytes behind the id, up to its terminating zero.
    cases.push_back({"the bytes of record 20 zeroed",
                     [&](auto& files) {
                         std::fill_n(files["kinds.DAT"].begin() + static_cast<std::ptrdiff_t>(idAt(20) - 5),
                                     recordSize, 0);
                     },
                     {},
                     reinterpret_cast<const char*>(data.data() + idAt(20) + 5)});

    const int32_t id6 = ReadInt32LE(data.data() + idAt(6)), id14 = ReadInt32LE(data.data() + idAt(14));

    const std::map<std::string, TBytes> sound = m_saved;
    std::map<std::string, std::string> outcomes; // by case, without the bit: one mark per case
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.What);
        m_saved = sound;
        k.Damage(m_saved);
        Restore();
        // Read after the damage and before any repair. A value that is still whole at this point
        // must survive even if one of its blocks was damaged. The map is empty when the damaged
        // table cannot be read.
        const TReadTable read = ReadTable();
        // What went wrong, one letter each: verification changed a file, the repair refused, a
        // record lost or changed (or one added), a value lost or changed, an index lost, not
        // sound after one run, changed by a second run.
        std::string faults;
        std::vector<std::string> repair;
        const std::vector<TBytes> damaged = {ReadFile(Files[0]), ReadFile(Files[1]), ReadFile(Files[2])};
        try {
            // Verification may throw here; this step is only about whether it wrote to the files.
            // The comparison below also notices a missing BLOB file being created.
            Repair(true, repair);
        } catch (const ECellarEngineError&) {
        }
        if (std::vector<TBytes>{ReadFile(Files[0]), ReadFile(Files[1]), ReadFile(Files[2])} != damaged ||
            Exists(Files[2]) != (m_saved.count(Files[2]) != 0))
            faults = "V";
        repair.clear();
        try {
            Repair(false, repair);
        } catch (const ECellarEngineError& e) {
            faults += "R";
            repair = {"refused with " + std::to_string(e.ErrorCode) + ": " + e.ContextDetail};
        }
        std::vector<std::string> verify;
        // After a refusal there is no repaired table to examine, so R stands for the whole case.
        if (faults.find('R') == std::string::npos) {
            if (!Repair(true, verify)) faults += 'U';
            // Every record is there with its fields; every value the damage did not touch, or
            // that read whole before the repair, reads back as it was.
            const TReadTable after = ReadTable();
            const size_t kept = before.size() - (k.Lost.empty() ? 0 : 1);
            // The count catches added records and the loop below catches missing or altered ones.
            // Only the record named in Lost may be absent.
            bool records = after.size() == kept, values = true;
            const bool renumbered = k.What.find("the id of") == 0;
            for (const auto& [name, r] : before) {
                if (!after.count(name)) {
                    records = records && name == k.Lost;
                    continue;
                }
                const TReadRecord& a = after.at(name);
                // Ids have to stay as they were, except for the record whose id was overwritten:
                // any id will do there as long as it is not that of record 14.
                records = records && a.Fields == r.Fields &&
                          (renumbered && r.Id == id6 ? a.Id != id14 : a.Id == r.Id);
                for (const auto& [field, value] : r.Blobs) {
                    const TValueName named{name, field};
                    const bool touched = k.Blocks == std::vector<int32_t>{-1} ||
                                         std::any_of(k.Blocks.begin(), k.Blocks.end(), [&](int32_t b) {
                                             return owner.count(b) && owner.at(b) == named;
                                         });
                    const bool readWhole = read.count(name) && read.at(name).Blobs.at(field) == value;
                    // Each value must at least be readable after the repair. It must also equal
                    // the original unless the damage touched it and it no longer read whole
                    // beforehand.
                    values = values && a.Blobs.at(field).has_value() &&
                             ((touched && !readWhole) || a.Blobs.at(field) == value);
                }
            }
            // Renumbering a record changes what a user sees, so the repair's lines must name the
            // record that rightly holds the id.
            if (renumbered && Join(repair).find("is that of physical record # 14") == std::string::npos)
                records = false;
            if (!records) faults += 'L';
            if (!values) faults += 'B';
            if (IndexFields() != indexFields ||
                CountsByIndex() != std::vector<int>(3, static_cast<int>(kept)))
                faults += 'I';
            // A second repair finds nothing to change.
            const std::vector<TBytes> bodies = Bodies();
            std::vector<std::string> again;
            try {
                // The second run must report the table sound, and the bytes behind the three
                // headers must be the same before and after it.
                if (!Repair(false, again) || Bodies() != bodies) faults += '2';
            } catch (const ECellarEngineError&) {
                faults += '2';
            }
        }
        EXPECT_EQ(faults, "") << Join(repair) << "--\n" << Join(verify);
        // Cuts the bit number off, so "bit 17 of the header of block 60" is entered under "a bit
        // of the header of block 60" and the 144 cases of a block share one printed line.
        const size_t bit = k.What.find(" of the header");
        outcomes[bit == std::string::npos ? k.What : "a bit" + k.What.substr(bit)] +=
            faults.empty() ? "." : faults;
    }
    for (const auto& [what, marks] : outcomes)
        std::cout << "  " << what << ": " << marks << "\n";
}

TEST_F(LayoutRepairTest, InternalRecordIndexFreePageHeadIsFoundAndMended) {
    CreatePeople(30);
    const TPeople before = ReadPeople();
    TBytes index = ReadFile("people.IDX");
    const size_t at = IndexHeaderOffset::Descriptors +
                      static_cast<size_t>(SysDeletedIndexNumber) * IndexDescriptorSize +
                      IndexDescOffset::FreeListHead;
    // Flipping bit 20 moves the page number by 1,048,576, far outside an index of 30 records.
    WriteInt32LE(index.data() + at, ReadInt32LE(index.data() + at) ^ (1 << 20));
    WriteFile("people.IDX", index);
    // Confirms that an ordinary open fails on this damage, so the verification below has to get at
    // the table in spite of it.
    ASSERT_EQ(OpenAndRead("people"), CELLAR_HEADERCORRUPT);

    std::vector<std::string> verify;
    EXPECT_FALSE(Repair(true, verify, "people"));
    EXPECT_NE(std::find(verify.begin(), verify.end(), "Invalid free page pointer for index Sys Deleted"),
              verify.end())
        << Join(verify);
    std::vector<std::string> repair;
    // False although the damage is mended: the result tells what the run found. The open that
    // follows and the last verification show that the mend worked.
    EXPECT_FALSE(Repair(false, repair, "people"));
    EXPECT_NE(std::find(repair.begin(), repair.end(),
                        "Invalid free page pointer for index Sys Deleted, error fixed"),
              repair.end())
        << Join(repair);
    EXPECT_EQ(OpenAndRead("people"), 0);
    std::vector<std::string> after;
    EXPECT_TRUE(Repair(true, after, "people")) << Join(after);
    EXPECT_EQ(ReadPeople(), before);
}

TEST_F(LayoutRepairTest, BlobBlockAtTheEndOwnedByNothingIsTakenBack) {
    CreatePeople(30);
    const TPeople before = ReadPeople();
    const TBytes sound = ReadFile("people.BLB");
    const int32_t blocks = ReadInt32LE(sound.data() + 13) - 1;
    ASSERT_GT(blocks, 0);
    // A block written past the last one: counted by the header or not (a write cut off between).
    for (const bool counted : {true, false}) {
        SCOPED_TRACE(counted ? "counted by the header" : "beyond the header's count");
        TBytes blob = sound;
        // A plausible single block: no previous or next block, 20 bytes used, a revision and a
        // total size of 20. Nothing refers to it, which is the one thing wrong with it.
        TBytes block(512, 0);
        WriteUInt16LE(block.data() + 8, 20);
        WriteInt32LE(block.data() + 10, 77777);
        WriteInt32LE(block.data() + 14, 20);
        blob.insert(blob.end(), block.begin(), block.end());
        // One block more makes blocks + 1, and the header stores one above that. Without this line
        // the file is a block longer than the header says.
        if (counted) WriteInt32LE(blob.data() + 13, blocks + 2);
        WriteFile("people.BLB", blob);

        std::vector<std::string> verify;
        EXPECT_FALSE(Repair(true, verify, "people"));
        // The two states are reported differently: a counted block shows up as owned by no record,
        // an uncounted one as a wrong physical block count.
        const std::string line = counted ? "BLOB blocks owned by no record in BLOB file: 1, first block # " +
                                               std::to_string(blocks + 1)
                                         : std::string("Physical BLOB block count not correct");
        EXPECT_NE(std::find(verify.begin(), verify.end(), line), verify.end()) << Join(verify);
        std::vector<std::string> repair;
        EXPECT_FALSE(Repair(false, repair, "people"));
        EXPECT_NE(std::find(repair.begin(), repair.end(), line + ", error fixed"), repair.end())
            << Join(repair);
        std::vector<std::string> after;
        EXPECT_TRUE(Repair(true, after, "people")) << Join(after);
        // Taken back: on the free chain, for a BLOB written later.
        const TBytes mended = ReadFile("people.BLB");
        bool free = false;
        // The free chain starts at the number 9 bytes into the header and runs through the same
        // next word as a value's chain. The step limit ends the walk if the chain loops.
        for (int32_t n = ReadInt32LE(mended.data() + 9), steps = 0; n > 0 && steps <= blocks + 1; ++steps) {
            free = free || n == blocks + 1;
            n = ReadInt32LE(mended.data() + BlobHeaderSize + static_cast<size_t>(n - 1) * 512 + 4);
        }
        EXPECT_TRUE(free);
        EXPECT_EQ(ReadPeople(), before);
        WriteFile("people.BLB", sound);
    }
}

} // namespace
} // namespace vorn::test
