// Keeps docs/table-format.md true: reads its tables and checks every documented offset, size, limit,
// key form, key derivation and lock range against the engine's constants and real table files.

#include "dbengine/files/BlobFile.h"
#include "dbengine/files/DataFile.h"
#include "dbengine/files/TableCipher.h"
#include "dbengine/files/TableLocks.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexKeys.h"
#include "platform/text/Collation.h"
#include "platform/values/Bcd.h"
#include "platform/values/DateTime.h"

#include "tests/dbengine/RestructureTestSupport.h"
#include "tests/dbengine/TableTestSupport.h"
#include "tests/support/HexBytes.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace vorn {
namespace {

using TBytes = std::vector<uint8_t>;

// ---- Reading the document -------------------------------------------------------------------

std::string Trim(std::string_view s) {
    // Blanks and tabs go from both ends, but a carriage return only from the back, where
    // std::getline leaves it in a file with two-character line ends. The result is a copy, so it
    // may outlive the line it was cut from.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

// A cell's name without its backquotes; "" for a reserved row ("—").
std::string NameOf(const std::string& cell) {
    // The length test matters for a cell holding a single backquote, where the first and the last
    // character are the same one.
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') return cell.substr(1, cell.size() - 2);
    return {};
}

// A number cell: decimal or 0x hex; records a failure for anything else.
uint64_t NumberOf(const std::string& cell) {
    uint64_t value = 0;
    // std::from_chars does not accept a 0x prefix, not even in base 16, so it is recognised and
    // stepped over here.
    const bool hex = cell.rfind("0x", 0) == 0;
    const char* first = cell.data() + (hex ? 2 : 0);
    const auto [end, ec] = std::from_chars(first, cell.data() + cell.size(), value, hex ? 16 : 10);
    // Both tests are needed: the error code catches an empty cell, a word or an overflow, and the
    // end pointer catches trailing text such as "12 bytes", where parsing succeeds but stops
    // early.
    if (ec != std::errc() || end != cell.data() + cell.size())
        ADD_FAILURE() << "not a number: \"" << cell << "\"";
    return value;
}

// "size + 1", "K - prefix - trail + 6", "4294967294 - n": numbers and names joined by + and -.
int64_t Evaluate(const std::string& text, const std::map<std::string, int64_t>& names) {
    // Words are split at white space, so operators need blanks around them. With K = 9, prefix = 2
    // and trail = 3, "K - prefix - trail + 6" adds 9, -2, -3 and 6 and gives 10.
    std::istringstream in(text);
    std::string word;
    int64_t sum = 0;
    int sign = 1;
    while (in >> word) {
        if (word == "+" || word == "-") {
            sign = word == "+" ? 1 : -1;
            continue;
        }
        const auto it = names.find(word);
        // A name in the map wins. Everything else is taken for a number, so a name the caller did
        // not supply is reported by NumberOf instead of being dropped silently.
        const int64_t term = it != names.end() ? it->second : static_cast<int64_t>(NumberOf(word));
        sum += sign * term;
    }
    return sum;
}

// Holds the document as plain lines and parses a table anew on each request. Callers find tables
// by heading text, so renaming a heading in the document breaks the test that asks for it.
class TFormatDoc {
public:
    // A file that cannot be opened leaves the list empty without a message here. It shows up
    // later, when Table finds no heading and records a failure.
    TFormatDoc() {
        std::ifstream in(std::string(VORN_SOURCE_DIR) + "/docs/table-format.md");
        std::string line;
        while (std::getline(in, line))
            m_lines.push_back(line);
    }

    // The body rows of the first table after the heading (its text without the #s).
    std::vector<std::vector<std::string>> Table(const std::string& heading) const {
        std::vector<std::vector<std::string>> rows;
        size_t i = 0;
        while (i < m_lines.size() && !IsHeading(m_lines[i], heading))
            ++i;
        if (i == m_lines.size()) {
            ADD_FAILURE() << "no heading \"" << heading << "\" in docs/table-format.md";
            return rows;
        }
        // Prose between the heading and its table is passed over. A table line is recognised by a
        // bar in its very first column, so an indented table would not be found.
        while (i < m_lines.size() && m_lines[i].rfind('|', 0) != 0)
            ++i;
        // The step of two skips the column titles and the line of dashes below them. The first
        // line that does not start with a bar ends the table.
        for (i += 2; i < m_lines.size() && m_lines[i].rfind('|', 0) == 0; ++i) {
            std::vector<std::string> cells;
            std::string_view rest(m_lines[i]);
            // With the leading bar gone, each bar that is left closes one cell: "| 0 | 4 |" gives
            // "0" and "4". Text after the last bar is dropped, and a bar inside a cell would split
            // it in two.
            rest.remove_prefix(1);
            size_t bar;
            while ((bar = rest.find('|')) != std::string_view::npos) {
                cells.push_back(Trim(rest.substr(0, bar)));
                rest.remove_prefix(bar + 1);
            }
            rows.push_back(std::move(cells));
        }
        // Not fatal, so callers still get an empty list and their loops simply do not run.
        EXPECT_FALSE(rows.empty()) << "no table under \"" << heading << "\"";
        return rows;
    }

    // The value column of a "name | value | meaning" table, by name.
    std::map<std::string, std::string> Values(const std::string& heading) const {
        std::map<std::string, std::string> values;
        // Value cells are kept as trimmed text, since some are numbers and others are labels used
        // byte for byte. When a name occurs twice, the later row wins.
        for (const auto& row : Table(heading))
            if (row.size() >= 2) values[NameOf(row[0])] = row[1];
        return values;
    }

private:
    static bool IsHeading(const std::string& line, const std::string& heading) {
        const size_t text = line.find_first_not_of('#');
        // At least one # must come first, at whatever heading level. The npos test is needed as
        // well because npos is greater than zero: it rejects empty lines and lines made of #
        // alone.
        return text > 0 && text != std::string::npos && Trim(line.substr(text)) == heading;
    }
    std::vector<std::string> m_lines;
};

const TFormatDoc& Doc() {
    // Read once, on first use, and then shared by the tests of this program.
    static const TFormatDoc doc;
    return doc;
}

// ---- Layout tables ----------------------------------------------------------------------------

TBytes LE(uint64_t value, size_t width) {
    // Puts the lowest byte first: LE(0x0407, 2) gives 07 04. The width must not exceed 8, because
    // shifting a 64-bit value by 64 or more is undefined.
    TBytes out(width);
    for (size_t i = 0; i < width; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

// A string field as stored: length byte, the bytes, zeros to the capacity (width - 1).
TBytes Str(const std::string& text, size_t width) {
    TBytes out(width, 0);
    // The text must fit in width - 1 bytes, since the copy below checks nothing. Str("Name", 5)
    // fills its room exactly: 4, then N, a, m, e.
    out[0] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), out.begin() + 1);
    return out;
}

// Where the engine puts a field, and (unless empty) the bytes a real file holds there.
struct TSpot {
    size_t Offset = 0;
    size_t Size = 0;
    TBytes Bytes;
};
using TSpots = std::map<std::string, TSpot>;

// Checks an "offset | size | field | meaning" table: the rows follow one another up to `total`,
// name exactly the fields the engine knows at the engine's offsets and sizes, and (with `real`)
// the real bytes hold the expected values, reserved rows zero.
void CheckLayout(const std::string& heading, size_t total, const TSpots& engine,
                 const uint8_t* real = nullptr) {
    // Names the table in the failures recorded below. Several tests check the same heading with
    // different bytes, so the expected values in the message tell those calls apart.
    SCOPED_TRACE(heading);
    std::set<std::string> seen;
    size_t running = 0;
    for (const auto& row : Doc().Table(heading)) {
        // A fatal check leaves this function only. The calling test goes on with its next table.
        ASSERT_GE(row.size(), 3u);
        const size_t offset = NumberOf(row[0]);
        const size_t size = NumberOf(row[1]);
        const std::string name = NameOf(row[2]);
        EXPECT_EQ(offset, running) << "row " << row[2] << " does not follow the row before it";
        // Continues from the documented end of this row, not from the expected one, so a single
        // gap is reported once and not again for every row after it.
        running = offset + size;
        if (name.empty()) {
            // Without real bytes the loop does not run, and the row still counts towards the
            // total.
            for (size_t i = offset; real && i < offset + size; ++i) {
                EXPECT_EQ(real[i], 0) << "reserved byte " << i;
            }
            continue;
        }
        const auto it = engine.find(name);
        if (it == engine.end()) {
            ADD_FAILURE() << "documented field " << name << " is unknown to the engine";
            continue;
        }
        seen.insert(name);
        EXPECT_EQ(offset, it->second.Offset) << name;
        EXPECT_EQ(size, it->second.Size) << name;
        const TBytes& bytes = it->second.Bytes;
        if (real && !bytes.empty()) {
            // Compares no more bytes than the shorter of the documented size and the expected
            // value. A wrong size in the document is already reported above, and here it leads to
            // a plain mismatch instead of a read past the expected bytes.
            EXPECT_EQ(TBytes(real + offset, real + offset + std::min(size, bytes.size())), bytes) << name;
        }
    }
    EXPECT_EQ(running, total) << "the rows do not add up to the whole";
    // The other direction: the loop above finds documented fields the engine does not have, this
    // one finds engine fields the document leaves out.
    for (const auto& [name, spot] : engine)
        EXPECT_TRUE(seen.count(name)) << name << " is not documented";
}

// Checks a "limit | value | meaning" table against the engine's constants.
void CheckLimits(const std::string& heading, const std::map<std::string, uint64_t>& engine) {
    // Works in two passes like CheckLayout, so a limit added on one side alone fails whichever
    // side it is. The caller's map has to list everything in the document's table.
    SCOPED_TRACE(heading);
    const auto values = Doc().Values(heading);
    for (const auto& [name, value] : values) {
        const auto it = engine.find(name);
        if (it == engine.end()) {
            ADD_FAILURE() << "documented limit " << name << " is unknown to the engine";
            continue;
        }
        EXPECT_EQ(NumberOf(value), it->second) << name;
    }
    for (const auto& [name, value] : engine)
        EXPECT_TRUE(values.count(name)) << name << " is not documented";
}

// ---- Real tables --------------------------------------------------------------------------------

constexpr double FixedNow = 46000.25;
// The fraction of this time is exactly a quarter, so subtracting whole days from it loses nothing
// in a double. The data file test relies on that when it compares the stored write time bit for
// bit.
TDateTime PinnedNow() {
    return FixedNow;
}

constexpr uint16_t German = 0x0407; // sort 1: phone book
// Small enough that a memo of 1500 bytes or more needs a second block, and large enough that the
// longest one, 1518 bytes, needs no third.
constexpr uint32_t MembersBlockSize = 1024;
constexpr int MemberCount = 20;
constexpr int NotesField = 4;

// Length and letter both depend on the record: record 3 gets 1503 times the letter d. A memo read
// from the wrong record or cut short therefore differs.
std::string NotesOf(int i) {
    return std::string(1500 + i, static_cast<char>('a' + i % 26));
}

// Members: autoinc id, name, count, notes (a two-block memo on every third), amount; a primary
// index and a case-insensitive non-unique name index; every fifth record deleted.
TTableCreateParams MembersParams() {
    using test::RsField;
    TTableCreateParams p;
    p.Fields = {RsField(1, "ID", ftInteger, 0, fstAutoInc), RsField(2, "Name", ftString, 30),
                RsField(3, "Count", ftInteger), RsField(4, "Notes", ftBlob, 0, fstMemo),
                RsField(5, "Amount", ftBcd)};
    // The name field gets a value for nearly every optional property, so that the descriptor check
    // compares real contents and not just zeros.
    p.Fields[1].Description = "Member name";
    p.Fields[1].Required = 1;
    p.Fields[1].CharCase = ccUpper;
    p.Fields[1].MinValue = "A";
    p.Fields[1].MaxValue = "ZZ";
    p.Fields[1].DefaultValue = "X";
    p.Fields[4].Scale = 2;
    p.PrimaryIndex = test::RsIndex("", {1}, true);
    TIndexDescriptor byName = test::RsIndex("ByName", {2}, false);
    byName.CaseInsensitive = 1;
    // This compression makes the used size of the index page hard to predict, and the index test
    // leaves that one value out for this reason.
    byName.Compression = kcDupByte;
    p.SecondaryIndexes = {byName};
    p.LanguageId = German;
    p.SortId = 1;
    p.Description = "Members";
    // The two version numbers differ, so a document or header that swaps them is found out.
    p.UserMajorVersion = 3;
    p.UserMinorVersion = 4;
    p.BlobBlockSize = MembersBlockSize;
    return p;
}

class TableFormatDocTest : public test::RestructureFixture {
protected:
    // The clock is pinned before a test creates its table, because the write time goes into the
    // data header. TearDown undoes the steps in reverse.
    void SetUp() override {
        test::RestructureFixture::SetUp();
        SetNowFunction(PinnedNow);
    }
    void TearDown() override {
        SetNowFunction(nullptr);
        test::RestructureFixture::TearDown();
    }

    void CreateMembers() {
        // One cursor creates the table and a second one fills it. Both are named by the table,
        // which must not exist yet.
        Cursor("members")->CreateTable(MembersParams(), true, {}, false);
        auto c = Cursor("members");
        c->OpenCursor();
        TBytes rec = c->NewRecordBuffer();
        for (int i = 1; i <= MemberCount; ++i) {
            // The buffer is reused for the whole loop. Without this reset, the memo reference of
            // record 3 would still be in the buffer for record 4.
            c->InitRecordBuffer(rec.data());
            SetFieldString(rec.data(), c->GetFieldDesc(2), "P" + std::to_string(i), 0, 0);
            uint8_t v[ValueBufferSize] = {};
            // The count is ten times the record number, which lets the delete loop below recognise
            // records without knowing their ids.
            WriteInt32LE(v, i * 10);
            c->SetFieldValue(3, rec.data(), false, false, v);
            // Gives memos to records 3, 6, 9, 12, 15 and 18. The order is open, put, append, free:
            // the memo is attached to the buffer first, the append stores the record with it, and
            // open BLOBs are dropped last.
            if (i % 3 == 0) {
                const std::string notes = NotesOf(i);
                uint32_t size = 0;
                EXPECT_EQ(c->OpenBlob(NotesField, rec.data(), 2, false, true, size), 0);
                EXPECT_EQ(c->PutBlob(NotesField, rec.data(), 0, notes.data(),
                                     static_cast<uint32_t>(notes.size()), false),
                          0);
            }
            c->AppendRecord(rec.data(), false);
            c->FreeAllBlobs(true);
        }
        // Record order decides the order of the deletions, and so the free chain that the data
        // file test expects: 20 at its head, and 10 linked to 5.
        c->SetCurrentIndex(RecordOrderIndex);
        c->SetToBegin();
        // By count, not by visits: a delete moves the cursor on, so the next read skips a record.
        while (c->GetNextRecord(rec.data()) == 0) {
            bool blank = false;
            uint8_t v[ValueBufferSize] = {};
            c->GetFieldValue(3, rec.data(), blank, v);
            // Hits the counts 50, 100, 150 and 200, which are records 5, 10, 15 and 20. The record
            // skipped after a deletion is 6, 11 or 16, none of which is due for deletion, so the
            // loop misses nothing.
            if (ReadInt32LE(v) % 50 == 0) c->DeleteRecord(rec.data(), false);
        }
        c->CloseCursor(false);
    }

    // The headers as the engine reads them back, for the values only the engine knows (change
    // counters, page numbers, revisions).
    struct TEngineView {
        TDataHeader Data;
        TIndexHeader Index;
        TBlobHeader Blob;
    };
    TEngineView EngineView(const std::string& table) {
        auto c = Cursor(table, false);
        c->OpenCursor();
        // The view holds the three headers by value, so it remains usable after the cursor is
        // closed.
        TEngineView view{c->Table()->DataFile().Header(), c->Table()->IndexFile().Header(),
                         c->Table()->BlobFile().Header()};
        c->CloseCursor(false);
        return view;
    }
};

// ---- Data file ------------------------------------------------------------------------------------

TSpots DescriptorSpots(const TFieldDescriptor& d) {
    namespace O = FieldDescOffset;
    // Strings take their capacity plus one byte for the length in front. The same rule gives the
    // sizes of the other texts below.
    const size_t qualified = QualifiedNameCapacity + 1;
    return {{"FieldNumber", {O::FieldNumber, 2, LE(d.FieldNumber, 2)}},
            {"Name", {O::Name, FieldNameCapacity + 1, Str(d.Name, FieldNameCapacity + 1)}},
            {"Description",
             {O::Description, DescriptionCapacity + 1, Str(d.Description, DescriptionCapacity + 1)}},
            {"FieldType", {O::FieldType, 1, {d.FieldType}}},
            {"SubType", {O::SubType, 1, {d.SubType}}},
            {"Size", {O::Size, 1, {d.Size}}},
            {"Scale", {O::Scale, 1, {d.Scale}}},
            {"PhysicalSize", {O::PhysicalSize, 1, {d.PhysicalSize}}},
            {"PhysicalScale", {O::PhysicalScale, 1, {d.PhysicalScale}}},
            {"Offset", {O::Offset, 2, LE(d.Offset, 2)}},
            {"Required", {O::Required, 1, {d.Required}}},
            {"CharCase", {O::CharCase, 1, {d.CharCase}}},
            {"MinValue", {O::MinValue, ValueTextCapacity + 1, Str(d.MinValue, ValueTextCapacity + 1)}},
            {"MaxValue", {O::MaxValue, ValueTextCapacity + 1, Str(d.MaxValue, ValueTextCapacity + 1)}},
            {"DefaultValue",
             {O::DefaultValue, ValueTextCapacity + 1, Str(d.DefaultValue, ValueTextCapacity + 1)}},
            // The cursor's part is zero in a table file.
            {"Appended", {O::Appended, 1, {0}}},
            {"QualifiedName", {O::QualifiedName, qualified, TBytes(qualified, 0)}},
            {"SourceFieldNumber", {O::SourceFieldNumber, 2, {0, 0}}},
            {"FieldPosition", {O::FieldPosition, 2, {0, 0}}},
            {"SourceDatabase", {O::SourceDatabase, qualified, TBytes(qualified, 0)}}};
}

// The link means two things. In a record in use it is the record's own number, 3 for record 3. In
// a deleted record it names the next one in the free chain, 5 for record 10.
TSpots RecordSpots(uint8_t status, int32_t link, int32_t id) {
    return {{"Status", {RecordOffset::Status, 1, {status}}},
            {"Link", {RecordOffset::Link, 4, LE(static_cast<uint32_t>(link), 4)}},
            {"RecordId", {RecordOffset::RecordId, 4, LE(static_cast<uint32_t>(id), 4)}}};
}

TEST_F(TableFormatDocTest, DataFileIsAsDocumented) {
    CreateMembers();
    const TEngineView engine = EngineView("members");
    // Nothing may write to the table between EngineView and this read, because the change counter
    // of the one is compared with the bytes of the other.
    const TBytes file = ReadFile("members.DAT");
    constexpr uint32_t fields = 5;
    // 9 + (31 + 1) name + (4 + 1) count + (8 + 1) notes + (34 + 1) amount.
    constexpr uint32_t recordSize = 90;
    // Fatal, since the offsets used below are only inside the file if this holds. Deleted records
    // keep their place, so the count is 20 and not the 16 that are left.
    ASSERT_EQ(file.size(), DataHeaderSize + fields * FieldDescriptorSize + MemberCount * recordSize);

    namespace O = DataHeaderOffset;
    // HeaderChanged has no expected bytes, so just its place and size are checked. LastRecordId
    // stays 20 although that record is deleted, and NextRecordNumber is 21 because the file has
    // not shrunk.
    const TSpots header = {
        {"ChangeCounter", {O::ChangeCounter, 4, LE(static_cast<uint32_t>(engine.Data.ChangeCounter), 4)}},
        {"BlobBlockSize", {O::BlobBlockSize, 4, LE(MembersBlockSize, 4)}},
        {"Version", {O::Version, 1, {5}}},
        // Records 5, 10, 15 and 20 were deleted in that order: the last one heads the chain.
        {"FreeHead", {O::FreeHead, 4, LE(20, 4)}},
        {"NextRecordNumber", {O::NextRecordNumber, 4, LE(MemberCount + 1, 4)}},
        {"LastRecordId", {O::LastRecordId, 4, LE(MemberCount, 4)}},
        {"RecordSize", {O::RecordSize, 2, LE(recordSize, 2)}},
        {"FieldCount", {O::FieldCount, 2, LE(fields, 2)}},
        {"BlobFieldCount", {O::BlobFieldCount, 2, LE(1, 2)}},
        {"LastWriteTime", {O::LastWriteTime, 8, LE(std::bit_cast<uint64_t>(FixedNow - 693594.0), 8)}},
        {"Description", {O::Description, DescriptionCapacity + 1, Str("Members", DescriptionCapacity + 1)}},
        {"Encrypted", {O::Encrypted, 1, {0}}},
        {"Password", {O::Password, PasswordAreaSize, TBytes(PasswordAreaSize, 0)}},
        {"LanguageId", {O::LanguageId, 2, LE(German, 2)}},
        {"SortId", {O::SortId, 2, LE(1, 2)}},
        {"UserMajorVersion", {O::UserMajorVersion, 2, LE(3, 2)}},
        {"UserMinorVersion", {O::UserMinorVersion, 2, LE(4, 2)}},
        {"HeaderChanged", {O::HeaderChanged, 1, {}}},
        {"LastBlobRevision",
         {O::LastBlobRevision, 4, LE(static_cast<uint32_t>(engine.Data.LastBlobRevision), 4)}},
        {"EngineVersion", {O::EngineVersion, 8, LE(33000, 8)}},
        {"WriteInProgress", {O::WriteInProgress, 1, {0}}},
        {"JournalTag", {O::JournalTag, 2, {0, 0}}}};
    CheckLayout("Data file header", DataHeaderSize, header, file.data());
    // The expected revision came from the engine itself, so the comparison above would also hold
    // for zero on both sides. This rules that out.
    EXPECT_GT(engine.Data.LastBlobRevision, 0);

    // The name field in full, and the amount for scale and a later offset.
    TFieldDescriptor name = MembersParams().Fields[1];
    // The creation parameters do not carry the values the engine works out, so they are filled in
    // by hand: 30 characters and a terminator make 31.
    name.PhysicalSize = 31;
    name.Offset = 9; // the autoinc id before it takes no room
    CheckLayout("Field descriptor", FieldDescriptorSize, DescriptorSpots(name),
                file.data() + DataHeaderSize + 1 * FieldDescriptorSize);
    TFieldDescriptor amount = MembersParams().Fields[4];
    amount.PhysicalSize = 34;
    amount.PhysicalScale = 2;
    // Start of the amount: the record header, then name, count and notes, each with its null flag
    // in front. The sum is 55.
    amount.Offset = 9 + 32 + 5 + 9;
    CheckLayout("Field descriptor", FieldDescriptorSize, DescriptorSpots(amount),
                file.data() + DataHeaderSize + 4 * FieldDescriptorSize);

    // Record 3 in use, record 10 deleted and linked to 5, the record deleted before it.
    const auto record = [&](int n) { return file.data() + RecordFileOffset(fields, recordSize, n); };
    CheckLayout("Record", RecordHeaderSize, RecordSpots(rsInUse, 3, 3), record(3));
    CheckLayout("Record", RecordHeaderSize, RecordSpots(rsDeleted, 5, 10), record(10));
    // The flag is 1 when a value follows and 0 when the field is blank, as the amount at offset 55
    // shows.
    EXPECT_EQ(record(3)[9], 1); // the name's null flag
    // The string constructor stops at the first zero, so this also checks that the stored name is
    // terminated.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record(3) + 10)), "P3");
    // The count starts at 9 + 32 = 41. Its flag is followed by 30, the count of record 3, lowest
    // byte first.
    EXPECT_EQ(TBytes(record(3) + 41, record(3) + 46), (TBytes{1, 30, 0, 0, 0})); // count
    EXPECT_EQ(record(3)[55], 0);                                                 // amount: null, all zero

    // Physical sizes by type, with a size byte of 20; every type the engine stores is listed.
    std::set<uint8_t> types;
    for (const auto& row : Doc().Table("Field types")) {
        ASSERT_GE(row.size(), 4u);
        const uint8_t type = static_cast<uint8_t>(NumberOf(row[0]));
        types.insert(type);
        // The size column may be a formula: "size + 1" gives 21 for the size byte of 20.
        EXPECT_EQ(Evaluate(row[3], {{"size", 20}}), static_cast<int64_t>(PhysicalFieldSize(type, 20)))
            << "type " << int(type);
    }
    // Comparing whole sets finds a type missing from the document as well as one that the engine
    // does not store.
    EXPECT_EQ(types,
              (std::set<uint8_t>{ftString, ftDate, ftBlob, ftBoolean, ftSmallInt, ftInteger, ftFloat, ftBcd,
                                 ftBytes, ftTime, ftTimeStamp, ftWord, 13, 14, ftVarBytes, ftLargeInt}));

    CheckLimits("Data file limits", {{"DataHeaderSize", DataHeaderSize},
                                     {"FieldDescriptorSize", FieldDescriptorSize},
                                     {"DataFileVersion", DataFileVersion},
                                     {"EngineVersionNumber", EngineVersionNumber},
                                     {"RecordHeaderSize", RecordHeaderSize},
                                     {"AutoIncFieldOffset", AutoIncFieldOffset},
                                     {"MaxFieldCount", MaxFieldCount},
                                     {"MaxBlobFieldCount", MaxBlobFieldCount},
                                     {"MaxRecordSize", MaxRecordSize},
                                     {"MaxSizedFieldSize", MaxSizedFieldSize},
                                     {"FieldNameCapacity", FieldNameCapacity},
                                     {"DescriptionCapacity", DescriptionCapacity},
                                     {"ValueTextCapacity", ValueTextCapacity},
                                     {"PasswordCapacity", PasswordCapacity},
                                     {"DefaultBlobBlockSize", DefaultBlobBlockSize},
                                     {"MaxRecordNumber", TDataFile::MaxRecordNumber},
                                     {"MaxDataFileSize", TDataFile::MaxFileSize}});
}

// ---- Index file -----------------------------------------------------------------------------------

// A key example's value as a record stores it, for a field of that type and size.
TBytes StoredValue(uint8_t type, uint8_t size, const std::string& text) {
    // Reads a signed decimal, so examples may be negative. The callers cut the result to the width
    // of the field, which keeps the two's complement form: -1 in four bytes is FF FF FF FF.
    const auto integer = [&] {
        int64_t v = 0;
        EXPECT_EQ(std::from_chars(text.data(), text.data() + text.size(), v).ec, std::errc()) << text;
        return v;
    };
    switch (type) {
    case ftString: {
        TBytes out(static_cast<size_t>(size) + 1, 0);
        // Strings stand in quotes in the document, and the first and last character are removed
        // without a look at them. The zeros set above leave the terminator and the filling in
        // place.
        const std::string quoted = text.substr(1, text.size() - 2);
        std::copy(quoted.begin(), quoted.end(), out.begin());
        return out;
    }
    case ftDate:
    case ftInteger:
    case ftTime:
        return LE(static_cast<uint64_t>(integer()), 4);
    case ftBoolean:
    case ftSmallInt:
    case ftWord:
        return LE(static_cast<uint64_t>(integer()), 2);
    case ftLargeInt:
        return LE(static_cast<uint64_t>(integer()), 8);
    case ftFloat:
    case ftTimeStamp: {
        double v = 0;
        EXPECT_EQ(std::from_chars(text.data(), text.data() + text.size(), v).ec, std::errc()) << text;
        // Takes over the bit pattern of the double, not its value converted to an integer.
        return LE(std::bit_cast<uint64_t>(v), 8);
    }
    case ftBcd: {
        // A BCD field is stored as the memory image of TBcd, so the bytes of the struct are the
        // stored value.
        const TBcd bcd = StrToBcd(text);
        const auto* p = reinterpret_cast<const uint8_t*>(&bcd);
        return TBytes(p, p + sizeof bcd);
    }
    default:
        // The remaining types have no text form here, and the document gives their stored bytes in
        // hex.
        return test::Hex(text);
    }
}

// Hex bytes; a closing "..." repeats the last byte up to the length.
TBytes ExampleKey(std::string text, size_t length) {
    // For the bytes 41 00 closed by dots and a length of 4, the result is 41 00 00 00. Without the
    // dots the bytes are taken as they are, and an example of the wrong length fails in the
    // caller.
    const bool repeat = text.size() >= 3 && text.compare(text.size() - 3, 3, "...") == 0;
    if (repeat) text.resize(text.size() - 3);
    TBytes out = test::Hex(text);
    while (repeat && !out.empty() && out.size() < length)
        out.push_back(out.back());
    return out;
}

TSpots IndexDescriptorSpots(const TIndexDescriptor& d) {
    namespace O = IndexDescOffset;
    // Directions take one byte per key field and numbers take two. The numbers are joined lowest
    // byte first, so the result can be compared with the file in one piece.
    TBytes descending(d.FieldDescending.begin(), d.FieldDescending.end());
    TBytes numbers;
    for (uint16_t n : d.FieldNumbers) {
        const TBytes b = LE(n, 2);
        numbers.insert(numbers.end(), b.begin(), b.end());
    }
    return {{"Name", {O::Name, MaxIndexNameLength + 1, Str(d.Name, MaxIndexNameLength + 1)}},
            {"KeySize", {O::KeySize, 2, LE(static_cast<uint16_t>(d.KeySize), 2)}},
            {"Descending", {O::Descending, 1, {d.Descending}}},
            {"CaseInsensitive", {O::CaseInsensitive, 1, {d.CaseInsensitive}}},
            {"Unique", {O::Unique, 1, {d.Unique}}},
            {"Compression", {O::Compression, 1, {d.Compression}}},
            {"FieldCount", {O::FieldCount, 1, {d.FieldCount}}},
            {"FieldDescending", {O::FieldDescending, MaxKeyFields, descending}},
            {"FieldNumbers", {O::FieldNumbers, 2 * MaxKeyFields, numbers}},
            {"RootPage", {O::RootPage, 4, LE(static_cast<uint32_t>(d.RootPage), 4)}},
            {"FreeListHead", {O::FreeListHead, 4, LE(static_cast<uint32_t>(d.FreeListHead), 4)}},
            {"Reserved94", {O::Reserved94, 1, {0}}},
            {"RepairWork", {O::RepairWork, 1, {0}}},
            {"DataRootPage", {O::DataRootPage, 4, LE(static_cast<uint32_t>(d.DataRootPage), 4)}},
            {"NoCounts", {O::NoCounts, 1, {d.NoCounts}}},
            {"Temporary", {O::Temporary, 1, {0}}}};
}

TSpots PageHeaderSpots(const TIndexPageHeader& h) {
    // The offsets follow from sizes packed without gaps: 1 + 2 + 4 + 4 + 2 make 13 bytes.
    // CheckLayout holds that sum against IndexPageHeaderSize.
    return {{"Type", {0, 1, {h.Type}}},
            {"EntryCount", {1, 2, LE(h.EntryCount, 2)}},
            {"PriorPage", {3, 4, LE(static_cast<uint32_t>(h.PriorPage), 4)}},
            {"NextPage", {7, 4, LE(static_cast<uint32_t>(h.NextPage), 4)}},
            {"UsedBytes", {11, 2, LE(static_cast<uint16_t>(h.UsedBytes), 2)}}};
}

TBytes IntKey(int32_t value) {
    // Record ids inside keys go through the engine's key encoder, while LE serves for values
    // stored in headers and records.
    TBytes out(4);
    EncodeInt32Key(value, out.data());
    return out;
}

TEST_F(TableFormatDocTest, IndexFileIsAsDocumented) {
    CreateMembers();
    const TEngineView engine = EngineView("members");
    const TBytes file = ReadFile("members.IDX");
    // One block for the header and at least one page are needed before the offsets below make
    // sense.
    ASSERT_GE(file.size(), 2 * IndexBlockSize);
    EXPECT_EQ(file.size() % IndexBlockSize, 0u);

    namespace O = IndexHeaderOffset;
    const TCollationVersion collation = GetCollationVersion(German, 1);
    // The header fills block 0, so the next page to hand out equals the number of blocks in the
    // file. The record count is 20 less the 4 deleted, which is 16, unlike the data file, whose
    // length still covers 20.
    const TSpots header = {
        {"ChangeCounter", {O::ChangeCounter, 4, LE(static_cast<uint32_t>(engine.Index.ChangeCounter), 4)}},
        {"Version", {O::Version, 1, {IndexFileVersion}}},
        {"NextPage", {O::NextPage, 4, LE(file.size() / IndexBlockSize, 4)}},
        {"SecondaryCount", {O::SecondaryCount, 1, {1}}},
        {"Descriptors", {O::Descriptors, IndexDescriptorCount * IndexDescriptorSize, {}}},
        {"RecordCount", {O::RecordCount, 4, LE(MemberCount - MemberCount / 5, 4)}},
        {"NoPrimaryIndex", {O::NoPrimaryIndex, 1, {0}}},
        {"HeaderChanged", {O::HeaderChanged, 1, {}}},
        {"CollationVersion", {O::CollationVersion, 4, TBytes(collation.begin(), collation.end())}}};
    CheckLayout("Index file header", IndexBlockSize, header, file.data());
    // Makes sure that the stored version is a real one, since an all-zero value would match a
    // field nobody wrote.
    EXPECT_NE(collation, TCollationVersion{});

    // "ByName": string 30 -> segment 1 + 31, plus the record id suffix of a non-unique index.
    TIndexDescriptor byName = MembersParams().SecondaryIndexes[0];
    byName.KeySize = 1 + 31 + 4;
    byName.FieldCount = 1;
    // Page numbers depend on how the index was built, so they are taken from the engine. Slot 1 is
    // the first secondary index, which is entry 0 in the parameters, because slot 0 belongs to the
    // primary index.
    byName.RootPage = engine.Index.Descriptors[1].RootPage;
    byName.FreeListHead = engine.Index.Descriptors[1].FreeListHead;
    // The root page is turned into a file offset further down, so going on without a valid one
    // would read the wrong place.
    ASSERT_GT(byName.RootPage, 0);
    CheckLayout("Index descriptor", IndexDescriptorSize, IndexDescriptorSpots(byName),
                file.data() + O::Descriptors + 1 * IndexDescriptorSize);
    TIndexDescriptor sysText = MakeSysTextDescriptor();
    sysText.DataRootPage = engine.Index.Descriptors[SysTextIndexNumber].DataRootPage;
    CheckLayout("Index descriptor", IndexDescriptorSize, IndexDescriptorSpots(sysText),
                file.data() + O::Descriptors + SysTextIndexNumber * IndexDescriptorSize);

    // The name index's one page: a root leaf of the 16 records left; and a header of distinct values.
    const uint8_t* root = file.data() + IndexPageOffset(byName.RootPage);
    // With a single page there are no neighbours, so both page links are zero. That hides a swap
    // of the two, which is why a second header with distinct values follows.
    TSpots page = PageHeaderSpots({ptRootLeaf, MemberCount - MemberCount / 5, 0, 0, 0});
    page["UsedBytes"].Bytes.clear(); // the compressed size: only the engine knows it
    CheckLayout("Page header", IndexPageHeaderSize, page, root);
    // Chosen so that the stored bytes after the type count up from 02 to 0D. A field in the wrong
    // place or with its bytes reversed breaks the sequence.
    const TIndexPageHeader distinct{ptBranch, 0x0302, 0x07060504, 0x0B0A0908, 0x0D0C};
    TBytes encoded(IndexPageHeaderSize);
    EncodeIndexPageHeader(distinct, encoded.data());
    CheckLayout("Page header", IndexPageHeaderSize, PageHeaderSpots(distinct), encoded.data());

    const std::map<std::string, uint8_t> codes = {
        {"NONE", kcNone}, {"DUPBYTE", kcDupByte}, {"TRAILBYTE", kcTrailByte}, {"FULL", kcFull}};
    for (const auto& row : Doc().Table("Leaf entries")) {
        ASSERT_GE(row.size(), 4u);
        const auto it = codes.find(NameOf(row[0]));
        ASSERT_NE(it, codes.end()) << row[0];
        EXPECT_EQ(NumberOf(row[1]), it->second) << row[0];
        // A key of 9 bytes that shares 2 at the front and drops 3 at the end is used for each
        // compression, and the documented formula must give the same entry size as the engine.
        const TLeafCoding coding{9, false, it->second};
        EXPECT_EQ(Evaluate(row[3], {{"K", 9}, {"prefix", 2}, {"trail", 3}}),
                  static_cast<int64_t>(LeafEntrySize(coding, 2, 3)))
            << row[0];
    }

    // Every example key is what the engine builds.
    for (const auto& row : Doc().Table("Key segments")) {
        ASSERT_GE(row.size(), 5u);
        const uint8_t type = static_cast<uint8_t>(NumberOf(row[0]));
        // A small size keeps the examples in the document short. The length in the second column
        // may depend on it, so both are worked out from the same number.
        constexpr uint8_t size = 3;
        const size_t length = KeyLength(type, size);
        EXPECT_EQ(Evaluate(row[1], {{"size", size}}), static_cast<int64_t>(length)) << "type " << int(type);
        TBytes value = StoredValue(type, size, row[3]);
        // Pads with zeros to at least 34 bytes, the stored width of a BCD value, so that reading
        // the full width of a field stays inside the vector.
        value.resize(std::max<size_t>(value.size(), 34), 0);
        TBytes segment(1 + length, 0);
        segment[0] = 1;
        MakeKeyValue(type, size, value.data(), segment.data(), false, false, 0, 0);
        // The first byte of the segment is the flag set above and is not part of the documented
        // example, so the comparison starts one byte later.
        EXPECT_EQ(TBytes(segment.begin() + 1, segment.end()), ExampleKey(row[4], length))
            << "type " << int(type) << " " << row[3];
    }

    TBytes deleted(SysDeletedKeySize);
    // The status comes before the record id in this key, so records with the same status lie
    // together in the index.
    BuildDeletedKey(rsDeleted, 7, deleted.data());
    CheckLayout("Sys Deleted key", SysDeletedKeySize,
                {{"Status", {0, 1, {rsDeleted}}}, {"RecordId", {1, RecordIdSuffixSize, IntKey(7)}}},
                deleted.data());
    TBytes text(SysTextKeySize);
    // The field number 0x0102 appears in the key as 01 02, high byte first, the reverse of its
    // form in a descriptor. The word is stored in upper case and filled with zeros to its fixed
    // length.
    BuildTextKey(0x0102, "abc", 0, 0, 7, text.data());
    TBytes word(SysTextWordLength, 0);
    std::copy_n("ABC", 3, word.begin());
    CheckLayout("Sys Text key", SysTextKeySize,
                {{"Marker", {0, 1, {1}}},
                 {"FieldNumber", {1, SysTextWordOffset - 1, {0x01, 0x02}}},
                 {"Word", {SysTextWordOffset, SysTextWordLength, word}},
                 {"RecordId", {SysTextRecordIdOffset, RecordIdSuffixSize, IntKey(7)}}},
                text.data());

    CheckLimits("Index file limits", {{"IndexBlockSize", IndexBlockSize},
                                      {"IndexPageHeaderSize", IndexPageHeaderSize},
                                      {"IndexEntryAreaSize", IndexEntryAreaSize},
                                      {"IndexFileVersion", IndexFileVersion},
                                      {"IndexDescriptorSize", IndexDescriptorSize},
                                      {"IndexDescriptorCount", IndexDescriptorCount},
                                      {"MaxSecondaryIndexes", MaxSecondaryIndexes},
                                      {"MaxKeyFields", MaxKeyFields},
                                      {"MaxIndexNameLength", MaxIndexNameLength},
                                      {"MaxKeyFieldsPart", MaxKeyFieldsPart},
                                      {"MaxIndexKeySize", MaxIndexKeySize},
                                      {"RecordIdSuffixSize", RecordIdSuffixSize},
                                      {"MaxCompressionCount", MaxCompressionCount},
                                      {"BcdKeyLength", BcdKeyLength},
                                      {"SysDeletedKeySize", SysDeletedKeySize},
                                      {"SysTextKeySize", SysTextKeySize},
                                      {"MaxPageNumber", TIndexFile::MaxPageNumber},
                                      {"MaxIndexFileSize", TIndexFile::MaxFileSize}});
}

// ---- BLOB file ------------------------------------------------------------------------------------

TSpots BlockSpots(int32_t prev, int32_t next, uint16_t used, int32_t revision, int32_t total) {
    // The total size is kept in the first block of a value and is zero in the blocks after it.
    // Free blocks carry FreeBlockMark as both revision and total.
    return {{"Prev", {0, 4, LE(static_cast<uint32_t>(prev), 4)}},
            {"Next", {4, 4, LE(static_cast<uint32_t>(next), 4)}},
            {"Used", {8, 2, LE(used, 2)}},
            {"Revision", {10, 4, LE(static_cast<uint32_t>(revision), 4)}},
            {"TotalSize", {14, 4, LE(static_cast<uint32_t>(total), 4)}}};
}

TEST_F(TableFormatDocTest, BlobFileIsAsDocumented) {
    CreateMembers();
    const TEngineView engine = EngineView("members");
    const TBytes file = ReadFile("members.BLB");
    const TBytes data = ReadFile("members.DAT");
    // Six two-block values; record 15's went back to the free chain.
    constexpr int32_t blocks = 12;
    // Freed blocks stay in the file, so it still has room for twelve although only ten are in use.
    ASSERT_EQ(file.size(), BlobHeaderSize + blocks * MembersBlockSize);
    ASSERT_GT(engine.Blob.FreeHead, 0);

    // Bytes 4 to 7 belong to no engine field. The document must cover them with a reserved row, or
    // its rows would not follow one another, and CheckLayout then expects zeros there.
    const TSpots header = {{"ChangeCounter", {0, 4, LE(static_cast<uint32_t>(engine.Blob.ChangeCounter), 4)}},
                           {"Version", {8, 1, {BlobFileVersion}}},
                           {"FreeHead", {9, 4, LE(static_cast<uint32_t>(engine.Blob.FreeHead), 4)}},
                           {"NextBlockNumber", {13, 4, LE(blocks + 1, 4)}},
                           {"HeaderChanged", {17, 1, {}}}};
    CheckLayout("BLOB file header", BlobHeaderSize, header, file.data());

    // Record 3's notes: its reference names the chain and its revision.
    constexpr uint32_t fields = 5, recordSize = 90, notesOffset = 9 + 32 + 5;
    // The reference lies behind the null flag of the notes field, hence the extra 1 after the
    // field's offset.
    const TBlobReference ref =
        ReadBlobReference(data.data() + RecordFileOffset(fields, recordSize, 3) + notesOffset + 1);
    ASSERT_GT(ref.FirstBlock, 0);
    // Block numbers start at 1 and 0 means no block, so block 1 directly follows the file header.
    const auto block = [&](int32_t n) { return file.data() + BlobHeaderSize + (n - 1) * MembersBlockSize; };
    const int32_t second = ReadInt32LE(block(ref.FirstBlock) + 4);
    const std::string notes = NotesOf(3);
    const uint16_t perBlock = MembersBlockSize - BlockHeaderSize;
    // The first block has no predecessor, is filled to the end and carries the length of the whole
    // memo, 1503 bytes. Its revision must equal the one in the record's reference.
    CheckLayout("Block header", BlockHeaderSize,
                BlockSpots(0, second, perBlock, ref.Revision, static_cast<int32_t>(notes.size())),
                block(ref.FirstBlock));
    // The second block points back to the first, ends the chain and counts only the bytes that did
    // not fit before.
    CheckLayout(
        "Block header", BlockHeaderSize,
        BlockSpots(ref.FirstBlock, 0, static_cast<uint16_t>(notes.size() - perBlock), ref.Revision, 0),
        block(second));
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(block(second) + BlockHeaderSize), notes.size() - perBlock),
        notes.substr(perBlock));
    // The free chain: the two blocks of record 15's value.
    const int32_t freeNext = ReadInt32LE(block(engine.Blob.FreeHead) + 4);
    EXPECT_GT(freeNext, 0);
    CheckLayout("Free block", BlockHeaderSize, BlockSpots(0, freeNext, 0, FreeBlockMark, FreeBlockMark),
                block(engine.Blob.FreeHead));
    CheckLayout("Free block", BlockHeaderSize, BlockSpots(0, 0, 0, FreeBlockMark, FreeBlockMark),
                block(freeNext));

    // The mark passes through uint32_t so that a negative constant would be compared as its four
    // stored bytes and not be widened to eight.
    CheckLimits("BLOB file limits", {{"BlobHeaderSize", BlobHeaderSize},
                                     {"BlockHeaderSize", BlockHeaderSize},
                                     {"BlobFileVersion", BlobFileVersion},
                                     {"MinBlobBlockSize", MinBlobBlockSize},
                                     {"FreeBlockMark", static_cast<uint32_t>(FreeBlockMark)},
                                     {"MaxBlockNumber", TBlobFile::MaxBlockNumber},
                                     {"MaxBlobFileSize", TBlobFile::MaxFileSize}});
}

// ---- Encryption -----------------------------------------------------------------------------------

TBytes Hmac(const TBytes& key, const std::string& message) {
    // SHA-256 gives 32 bytes, which fits both uses: a key for AES-256 and, cut to size, the
    // password verifier.
    TBytes out(32);
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const uint8_t*>(message.data()), message.size(), out.data(), &n);
    return out;
}

// The scrambler as the document describes it, written apart from the engine's.
TBytes DocUnscramble(const TBytes& fileKey, uint32_t setting, TBytes data) {
    // Undoes a four-round Feistel network. Even rounds change the right half with a stream made
    // from the left, odd rounds do the reverse. The half that feeds a round is left as it is, so
    // running the rounds from 3 down to 0 restores the data.
    TBytes hmacKey(32);
    unsigned int n = 0;
    EVP_Digest(fileKey.data(), fileKey.size(), hmacKey.data(), &n, EVP_sha256(), nullptr);
    // With an odd length the right half is one byte longer: five bytes split into two and three.
    const size_t leftLength = data.size() / 2;
    for (int round = 3; round >= 0; --round) {
        const bool even = round % 2 == 0;
        uint8_t* left = data.data();
        uint8_t* right = data.data() + leftLength;
        const size_t rightLength = data.size() - leftLength;
        uint8_t* target = even ? right : left;
        const size_t targetLength = even ? rightLength : leftLength;
        // A single byte leaves the left half empty, so the odd rounds have nothing to change.
        if (targetLength == 0) continue;
        // The message is the label, the setting in four bytes lowest first, the round number in
        // one byte and then the unchanged half. The same data under another setting therefore gets
        // a different stream.
        std::string message = "vorn-scrambl";
        for (int b = 0; b < 4; ++b)
            message += static_cast<char>(setting >> (8 * b));
        message += static_cast<char>(round);
        message.append(reinterpret_cast<const char*>(even ? left : right), even ? leftLength : rightLength);
        const TBytes seed = Hmac(hmacKey, message);
        // The counter starts at zero each time because the key itself already depends on the
        // setting, the round and the other half.
        const uint8_t iv[16] = {};
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int out = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, seed.data(), iv);
        // Counter mode XORs a key stream onto the data, so encrypting a second time removes it and
        // no decrypt call is needed. Working in place is allowed for this call.
        EVP_EncryptUpdate(ctx, target, &out, target, static_cast<int>(targetLength));
        EVP_CIPHER_CTX_free(ctx);
    }
    return data;
}

TEST_F(TableFormatDocTest, EncryptionIsAsDocumented) {
    const std::string password = "s3cret";
    TTableCreateParams params = MembersParams();
    params.Encrypted = true;
    params.Password = password;
    params.Description = "Vault";
    // The session gets the password before the encrypted table is created and opened again.
    session->AddPassword(password);
    Cursor("vault")->CreateTable(params, true, {}, false);
    const std::string notes = NotesOf(3);
    {
        auto c = Cursor("vault");
        c->OpenCursor();
        TBytes rec = c->NewRecordBuffer();
        c->InitRecordBuffer(rec.data());
        SetFieldString(rec.data(), c->GetFieldDesc(2), "P1", 0, 0);
        uint32_t size = 0;
        ASSERT_EQ(c->OpenBlob(NotesField, rec.data(), 2, false, true, size), 0);
        ASSERT_EQ(
            c->PutBlob(NotesField, rec.data(), 0, notes.data(), static_cast<uint32_t>(notes.size()), false),
            0);
        c->AppendRecord(rec.data(), false);
        c->FreeAllBlobs(true);
        c->CloseCursor(false);
    }
    const TBytes data = ReadFile("vault.DAT");
    const TBytes index = ReadFile("vault.IDX");
    const TBytes blob = ReadFile("vault.BLB");
    // The lambda that cuts out parts below does not check bounds, so the sizes are made certain
    // first.
    ASSERT_GE(data.size(), DataHeaderSize);
    ASSERT_GE(index.size(), IndexBlockSize);
    ASSERT_GE(blob.size(), BlobHeaderSize + MembersBlockSize);

    // The derivation, with the document's parameters only.
    const auto kdf = Doc().Values("Key derivation");
    // A name missing from the document reads as 0, so the comparisons below report it where a
    // plain lookup with at would throw.
    const auto number = [&](const char* name) { return kdf.count(name) ? NumberOf(kdf.at(name)) : 0; };
    const auto label = [&](const char* name) { return kdf.count(name) ? kdf.at(name) : std::string(); };
    EXPECT_EQ(number("KdfIterations"), static_cast<uint64_t>(TTableCipher::KdfIterations));
    EXPECT_EQ(number("MaxPasswordBytes"), PasswordCapacity);
    EXPECT_EQ(number("SaltOffset"), DataHeaderOffset::Password);
    // Salt and verifier share the password area of the header and must fill it together.
    EXPECT_EQ(number("SaltSize") + number("VerifierSize"), PasswordAreaSize);
    const size_t saltOffset = number("SaltOffset"), saltSize = number("SaltSize");
    const size_t verifierOffset = number("VerifierOffset"), verifierSize = number("VerifierSize");
    ASSERT_LE(verifierOffset + verifierSize, DataHeaderSize);
    EXPECT_EQ(data[DataHeaderOffset::Encrypted], 1);
    TBytes master(number("MasterKeySize"));
    // The length comes from the document and also sets how many bytes the derivation produces, so
    // a wrong entry is stopped before it is used.
    ASSERT_EQ(master.size(), 32u);
    // The salt is taken from the file just written, not from the engine, so the keys below follow
    // from the password, the file and the document alone.
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), data.data() + saltOffset,
                                static_cast<int>(saltSize), static_cast<int>(number("KdfIterations")),
                                EVP_sha256(), static_cast<int>(master.size()), master.data()),
              1);
    // The file keeps only the leading bytes of this HMAC, as many as the document gives for the
    // verifier. The master key itself serves to derive the file keys below.
    const TBytes verifier = Hmac(master, label("VerifierLabel"));
    EXPECT_EQ(TBytes(data.begin() + verifierOffset, data.begin() + verifierOffset + verifierSize),
              TBytes(verifier.begin(), verifier.begin() + verifierSize));
    // The three files get different keys from one master key, told apart by their labels.
    const TBytes dataKey = Hmac(master, label("DataKeyLabel"));
    const TBytes indexKey = Hmac(master, label("IndexKeyLabel"));
    const TBytes blobKey = Hmac(master, label("BlobKeyLabel"));

    // What is scrambled, and with which setting.
    std::map<std::string, std::string> buffers, settings; // by file and part
    for (const auto& row : Doc().Table("What is scrambled")) {
        if (row.size() < 4) continue;
        // Rows are found by file and part joined with a blank, such as "data description", so the
        // wording of the first two columns matters.
        buffers[row[0] + " " + row[1]] = row[2];
        settings[row[0] + " " + row[1]] = row[3];
    }
    const auto part = [&](const TBytes& bytes, size_t offset, size_t length) {
        return TBytes(bytes.begin() + offset, bytes.begin() + offset + length);
    };
    // The data header stays plain but for the description.
    EXPECT_EQ(data[DataHeaderOffset::Version], DataFileVersion);
    // The field count is readable without a key, which the length of the descriptor area depends
    // on.
    EXPECT_EQ(ReadUInt16LE(data.data() + DataHeaderOffset::FieldCount), 5);
    const uint8_t descriptionLength = data[DataHeaderOffset::Description];
    const size_t descriptionSetting = NumberOf(settings["data description"]);
    EXPECT_EQ(descriptionSetting, DataHeaderOffset::Description + 1);
    // The length byte is plain and only the text behind it is scrambled. Exactly that many bytes
    // must be passed, as the halves and so the whole result depend on the length.
    EXPECT_EQ(DocUnscramble(dataKey, descriptionSetting, part(data, descriptionSetting, descriptionLength)),
              TBytes({'V', 'a', 'u', 'l', 't'}));
    const size_t descriptorSetting = NumberOf(settings["data field descriptors"]);
    // The five descriptors are scrambled as one buffer, so they have to be undone together, even
    // though only the second one's name is looked at.
    const TBytes descriptors =
        DocUnscramble(dataKey, descriptorSetting, part(data, descriptorSetting, 5 * FieldDescriptorSize));
    EXPECT_EQ(part(descriptors, FieldDescriptorSize + FieldDescOffset::Name, 5), Str("Name", 5));
    // Record 1 at its file offset.
    const size_t record = RecordFileOffset(5, 90, 1);
    // The file offset of the record is its setting, so equal records at different places look
    // different in the file.
    const TBytes plainRecord = DocUnscramble(dataKey, static_cast<uint32_t>(record), part(data, record, 90));
    // Status 0, then link and record id, both 1: a record in use links to itself.
    EXPECT_EQ(part(plainRecord, 0, RecordHeaderSize), (TBytes{0, 1, 0, 0, 0, 1, 0, 0, 0}));
    // The null flag, the two characters of the name and the terminator.
    EXPECT_EQ(part(plainRecord, 9, 4), (TBytes{1, 'P', '1', 0}));

    const size_t indexSetting = NumberOf(settings["index header block"]);
    const TBytes indexHeader = DocUnscramble(indexKey, indexSetting, part(index, 0, IndexBlockSize));
    EXPECT_EQ(indexHeader[IndexHeaderOffset::Version], IndexFileVersion);
    EXPECT_EQ(ReadInt32LE(indexHeader.data() + IndexHeaderOffset::RecordCount), 1);
    // Shows that the block was really scrambled. Without it, the two checks above could not rule
    // out a block stored in plain form.
    EXPECT_NE(part(index, 0, IndexBlockSize), indexHeader);

    // The BLOB header is plain; block 1 is its header and its data, each at its own offset.
    EXPECT_EQ(buffers["BLOB header"], "not scrambled");
    EXPECT_EQ(blob[8], BlobFileVersion);
    // The memo took blocks 1 and 2, so the next one to hand out is 3.
    EXPECT_EQ(ReadInt32LE(blob.data() + 13), 3);
    const TBytes block = DocUnscramble(blobKey, BlobHeaderSize, part(blob, BlobHeaderSize, BlockHeaderSize));
    EXPECT_EQ(ReadInt32LE(block.data()), 0);
    // This is the length of the whole memo, although the block itself holds only the first part of
    // it.
    EXPECT_EQ(ReadInt32LE(block.data() + 14), static_cast<int32_t>(notes.size()));
    // Header and data of a block are separate buffers with different settings, so they cannot be
    // undone in one call.
    const TBytes blockData =
        DocUnscramble(blobKey, BlobHeaderSize + BlockHeaderSize,
                      part(blob, BlobHeaderSize + BlockHeaderSize, MembersBlockSize - BlockHeaderSize));
    EXPECT_EQ(std::string(blockData.begin(), blockData.end()),
              notes.substr(0, MembersBlockSize - BlockHeaderSize));
}

// ---- Lock map -------------------------------------------------------------------------------------

// True when some other open file description holds a lock on any byte of the range.
bool RangeHeld(const std::string& path, uint64_t offset, uint64_t length) {
    // Opens the file anew because locks of this kind belong to the open file description: a probe
    // through the holder's own descriptor would meet no conflict. Reading rights are enough, since
    // a query places no lock.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return false;
    }
    struct flock probe {};
    // A write lock conflicts with shared and exclusive locks alike, so probing for one finds both.
    // The empty initialiser matters too, as the process id must be zero for this command.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(offset);
    probe.l_len = static_cast<off_t>(length);
    EXPECT_EQ(fcntl(fd, F_OFD_GETLK, &probe), 0);
    close(fd);
    // The kernel sets the type to F_UNLCK when nothing stands in the way, and otherwise overwrites
    // the probe with the lock it found.
    return probe.l_type != F_UNLCK;
}

TEST_F(TableFormatDocTest, LockMapIsAsDocumented) {
    // The offset stays a text because for some locks it is a formula in n or s, which is worked
    // out for each number asked for.
    struct TLock {
        std::string File;
        std::string Offset;
        uint64_t Length = 0;
    };
    std::map<std::string, TLock> locks;
    for (const auto& row : Doc().Table("Lock map"))
        if (row.size() >= 4) locks[NameOf(row[0])] = {row[1], row[2], NumberOf(row[3])};
    const auto at = [&](const std::string& name, int64_t n) {
        // Both letters get the same number: record locks count with n and slots with s, and the
        // fixed ranges ignore it.
        return static_cast<uint64_t>(Evaluate(locks[name].Offset, {{"n", n}, {"s", n}}));
    };
    // Fatal, because the lookups below use the map's index operator, which would quietly add an
    // empty entry for a missing name.
    ASSERT_EQ(locks.size(), 7u);
    // The lowest and the highest record number are enough, since the offset falls evenly by one
    // per record and everything else lies between them.
    for (int64_t n : {int64_t{1}, int64_t{TDataFile::MaxRecordNumber}}) {
        EXPECT_EQ(at("RecordLock", n), RecordLockBase - n);
        // The table range covers every record's byte.
        EXPECT_LE(at("TableLock", 0), at("RecordLock", n));
        // The last byte of a range is its offset plus its length less one, and the byte for record
        // 1 is the highest to cover.
        EXPECT_GE(at("TableLock", 0) + locks["TableLock"].Length - 1, at("RecordLock", n));
    }
    // Slots 1 and 65535 are the ends tried here. Each must lie in the write range, so that a
    // writer holding that range conflicts with a reader in either slot.
    for (int64_t s : {1, 65535}) {
        EXPECT_EQ(at("IndexReadSlot", s), ReadSlotBase - s);
        EXPECT_EQ(at("BlobReadSlot", s), ReadSlotBase - s);
        EXPECT_GE(at("IndexReadSlot", s), at("IndexWriteRange", 0));
        EXPECT_LT(at("IndexReadSlot", s), at("IndexWriteRange", 0) + locks["IndexWriteRange"].Length);
    }
    const std::map<std::string, std::pair<uint64_t, uint64_t>> ranges = {
        {"RecordLock", {RecordLockBase - 1, 1}},
        {"TableLock", {TableLockRange.Offset, TableLockRange.Length}},
        {"HeaderLock", {HeaderLockRange.Offset, HeaderLockRange.Length}},
        {"IndexReadSlot", {ReadSlotBase - 1, 1}},
        {"IndexWriteRange", {WriteLockRange.Offset, WriteLockRange.Length}},
        {"BlobReadSlot", {ReadSlotBase - 1, 1}},
        {"BlobWriteRange", {WriteLockRange.Offset, WriteLockRange.Length}}};
    for (const auto& [name, range] : ranges) {
        // The number 1 matters for the record lock and the slots only, whose expected offsets are
        // therefore one below their base.
        EXPECT_EQ(at(name, 1), range.first) << name;
        EXPECT_EQ(locks[name].Length, range.second) << name;
    }

    // The locks a real table takes sit where the map says, on the file it names.
    test::CreateCounterTable(*directory, "orders", 3, true);
    TDataTable* table = nullptr;
    ASSERT_EQ(directory->OpenTable("orders", table, false, false, false, false), 0);
    EXPECT_EQ(table->SystemLockTries, 32767);
    const std::map<std::string, std::string> paths = {
        {"data", PathOf("orders.DAT")}, {"index", PathOf("orders.IDX")}, {"BLOB", PathOf("orders.BLB")}};
    // Joins the map with the real files: the document names the file, the offset and the length. A
    // length of 0 stands for the documented one.
    const auto held = [&](const std::string& name, int64_t n, uint64_t length = 0) {
        return RangeHeld(paths.at(locks[name].File), at(name, n), length ? length : locks[name].Length);
    };

    table->ReadLock(); // a read lock the caller holds stays through the record lock
    table->LockRecord(2);
    EXPECT_TRUE(held("RecordLock", 2));
    // The lock of record 1 is the neighbouring byte, so this shows that locking record 2 covers a
    // single byte.
    EXPECT_FALSE(held("RecordLock", 1));
    // The slot numbers are chosen by the table when it takes the read lock, so they are asked for
    // and not assumed.
    EXPECT_TRUE(held("IndexReadSlot", table->IndexReadSlot()));
    EXPECT_TRUE(held("BlobReadSlot", table->BlobReadSlot()));
    table->ReadUnlock();
    table->UnlockRecord(2);
    EXPECT_FALSE(held("RecordLock", 2));

    table->LockTable();
    const uint64_t first = at("TableLock", 0), last = first + locks["TableLock"].Length - 1;
    // A probe over the whole range would succeed with a single locked byte. The two ends are
    // probed alone, and the bytes just outside must be free, which fixes where the range starts
    // and stops.
    EXPECT_TRUE(RangeHeld(paths.at("data"), first, 1));
    EXPECT_TRUE(RangeHeld(paths.at("data"), last, 1));
    EXPECT_FALSE(RangeHeld(paths.at("data"), first - 1, 1));
    EXPECT_FALSE(RangeHeld(paths.at("data"), last + 1, 1));
    // Locking the table's records leaves the header lock free, and the write lock below is what
    // takes it.
    EXPECT_FALSE(held("HeaderLock", 0));
    table->UnlockTable();

    table->WriteLock();
    EXPECT_TRUE(held("HeaderLock", 0));
    for (const char* range : {"IndexWriteRange", "BlobWriteRange"}) {
        const std::string& path = paths.at(locks[range].File);
        // The first and last byte of each write range are probed one at a time, as for the table
        // range, together with the byte before the range.
        EXPECT_TRUE(RangeHeld(path, at(range, 0), 1)) << range;
        EXPECT_TRUE(RangeHeld(path, at(range, 0) + locks[range].Length - 1, 1)) << range;
        EXPECT_FALSE(RangeHeld(path, at(range, 0) - 1, 1)) << range;
    }
    table->WriteUnlock();
    EXPECT_FALSE(held("HeaderLock", 0));
    EXPECT_FALSE(held("IndexWriteRange", 0));
    // The table goes back to the directory only after its locks have been released, and this must
    // succeed for the test to pass.
    ASSERT_EQ(directory->ReleaseTable(table, false), 0);
}

} // namespace
} // namespace vorn
