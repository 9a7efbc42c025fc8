// The text index: word searches, the words of records through edits, and its parameters.
#include "dbengine/index/TextIndex.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace vorn {
namespace {

// Checks the text index first through its search functions with default settings, then through
// tables in a temporary directory that are edited with a cursor. After the edits the keys are read
// back from the index file and compared, as sets, with the words the records should have. In the
// random test those come from a model of the records and a separate word splitter. The fixture
// starts the engine before it opens a session, and drops the session before it deletes the folder.
// The last test closes and reopens a table to see that its parameters were stored.
TEST(TextIndexTest, SearchAndOccursCases) {
    const TTextIndexSettingsOfTable s = TTextIndexSettingsOfTable::Defaults(0, 0);
    EXPECT_TRUE(s.IsStopWord("the"));
    EXPECT_FALSE(s.IsStopWord("mailing"));
    struct Case {
        const char* terms;
        const char* text;
        bool found;
        // Counted apart from found: "spam eggs" in "spam and ham" is not found, since every term
        // that is no stop word must occur, yet the one "spam" still counts. A prefix term counts
        // each word it matches, so "list* mail" in "listing mail lists" gives 2 + 1 = 3.
        int64_t occurs;
    } cases[] = {
        {"spam", "Spam, spam and SPAM!", true, 3},
        {"spam eggs", "spam and ham", false, 1},
        {"the spam", "spam only", true, 1}, // a stop word among the terms is ignored
        {"mail*", "Mailing lists mail mailbox", true, 3},
        {"mail*", "nothing here", false, 0},
        {"list* mail", "listing mail lists", true, 3},
        // Terms that ask for nothing find nothing.
        {"", "anything", false, 0},
        {"the and OF", "the and of", false, 0},
        {"ab!cd", "abcd", true, 1}, // a character that is neither space nor word is skipped
        {"x", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.terms) + " / " + c.text);
        EXPECT_EQ(TextSearch(s, c.terms, c.text), c.found);
        EXPECT_EQ(TextOccurs(s, c.terms, c.text), c.occurs);
    }
    // A 70-letter word keeps its first 61 letters.
    const std::vector<std::string> words = s.IndexWords(std::string(70, 'q'));
    // Must stop the test on failure, as the next line reads the first element.
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0], std::string(61, 'q'));
}

// The words a record should have in the index, computed without the engine's splitter: ASCII
// letters, digits and "_" make words, the default space characters end them, others are skipped.
std::set<std::string> OracleWords(const std::string& text) {
    // Built once, on the first call, from the engine's default list. The oracle therefore fits
    // only tables created without stop words of their own.
    static const std::set<std::string> stop = [] {
        TLanguageStringList list;
        TCharSet a{}, b{};
        SetDefaultTextIndexParams(list, a, b);
        std::set<std::string> out;
        for (size_t i = 0; i < list.Count(); ++i) {
            // Words are upper-cased before they are looked up, so the list has to be as well.
            std::string w = list.Strings(i);
            std::transform(w.begin(), w.end(), w.begin(), ::toupper);
            out.insert(w);
        }
        return out;
    }();
    const std::string space = "*+,-./:;<=>\\`";
    std::set<std::string> words;
    std::string word;
    auto finish = [&] {
        // The stop list is asked about the whole word, before the cut to 61 letters. The set keeps
        // one entry for a repeated word: "word:word" leaves a single WORD. The clear below runs
        // for a stop word too, or its letters would run into the next word.
        if (!word.empty() && !stop.count(word)) words.insert(word.substr(0, 61));
        word.clear();
    };
    for (char ch : text) {
        // The character functions need a value from 0 to 255; a plain char may be negative for the
        // bytes of "Ü".
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 1 && c <= 32) || space.find(ch) != std::string::npos)
            finish();
        else if (std::isalnum(c) || c == '_')
            word += static_cast<char>(std::toupper(c));
        else if (c >= 128 && c <= 254)
            word += ch;
    }
    // The last word has no space character after it, so it is added here.
    finish();
    return words;
}

class TextIndexTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        // A writable array, because mkdtemp puts the real name in place of the X characters; the
        // folder name is copied only after that.
        char tmpl[] = "/tmp/vorn-text-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        session = std::make_unique<TDataSession>();
        directory = session->OpenDirectory("Test", folder);
    }
    void TearDown() override {
        session.reset();
        std::filesystem::remove_all(folder);
    }
    // Creates "notes" with a text index over Title and Body. The exclusive cursor is local to this
    // method, so a test opens the table with a cursor of its own afterwards.
    void Create(const TTextIndexSettings& text) {
        TTableCreateParams p;
        TFieldDescriptor id, title, body;
        id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger, id.SubType = fstAutoInc;
        // The sizes 80 and 200 are also the limits the random test passes to its text generator;
        // change them together.
        title.FieldNumber = 2, title.Name = "Title", title.FieldType = ftString, title.Size = 80;
        body.FieldNumber = 3, body.Name = "Body", body.FieldType = ftString, body.Size = 200;
        p.Fields = {id, title, body};
        TIndexDescriptor primary;
        primary.FieldNumbers[0] = 1;
        p.PrimaryIndex = primary;
        TIndexDescriptor words;
        // Fields 2 and 3 come back as the field number of each key, and the expected tuples below
        // use the same two numbers.
        words.FieldNumbers[0] = 2;
        words.FieldNumbers[1] = 3;
        p.TextIndex = words;
        TDataCursor c(directory);
        c.SetTableName("notes");
        c.SetExclusive(true);
        c.CreateTable(p, true, text, false);
    }

    std::string folder;
    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;
};

TEST_F(TextIndexTableTest, WordsFollowRandomEdits) {
    Create({});
    TDataCursor c(directory);
    c.SetTableName("notes");
    c.OpenCursor();
    // "Mail" and "mail" share one key, "the", "THE" and "AND" are stop words in different case,
    // "zz-top" splits into two words, and "spam!" loses its last character.
    const char* vocabulary[] = {"Mail", "mail",  "the", "List",       "spam!",  "a",         "x_1",
                                "Ünï",  "list,", "AND", "newsletter", "zz-top", "word:word", "THE"};
    uint32_t seed = 99;
    auto next = [&](uint32_t bound) {
        // A fixed seed and unsigned arithmetic that wraps at 32 bits repeat the same edits on
        // every run, so a failure can be reproduced. The low 8 bits are dropped because they
        // repeat after short periods in such a generator. The bound must not be 0.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    auto text = [&](size_t maxBytes) {
        std::string t;
        // Gives 0 to 6 words, so empty fields are indexed too.
        const uint32_t n = next(7);
        for (uint32_t i = 0; i < n; ++i) {
            std::string w = vocabulary[next(std::size(vocabulary))];
            if (t.size() + w.size() + 1 > maxBytes) break;
            t += (t.empty() ? "" : " ") + w;
        }
        return t;
    };
    // What the table should hold: record id to title and body.
    std::map<int32_t, std::pair<std::string, std::string>> model;
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    for (int op = 0; op < 150; ++op) {
        // With no record left only an append is possible; otherwise 0 appends, 1 modifies and 2
        // deletes.
        const uint32_t kind = model.empty() ? 0 : next(3);
        if (kind == 0) {
            c.InitRecordBuffer(rec.data());
            const std::string t = text(80), b = text(200);
            SetFieldString(rec.data(), c.GetFieldDesc(2), t, 0, 0);
            SetFieldString(rec.data(), c.GetFieldDesc(3), b, 0, 0);
            c.AppendRecord(rec.data(), true);
            model[GetRecordId(rec.data())] = {t, b};
            continue;
        }
        c.SetToBegin();
        // From 1 to the number of records in the model: with 4 records next(4) + 1 gives 1 to 4,
        // so the walk ends on a record. A table with fewer records than the model fails in the
        // loop.
        const uint32_t steps = next(static_cast<uint32_t>(model.size())) + 1;
        for (uint32_t s = 0; s < steps; ++s)
            ASSERT_EQ(c.GetNextRecord(rec.data()), 0);
        // The id comes from the record that was reached, so the test does not depend on the order
        // of the walk.
        const int32_t id = GetRecordId(rec.data());
        if (kind == 1) {
            ASSERT_EQ(c.GetCurrentRecord(rec.data(), true), 0);
            // About half of the changes keep the title, whose keys must then survive while those
            // of the body change.
            const std::string t = next(2) ? text(80) : model[id].first;
            const std::string b = text(200);
            SetFieldString(rec.data(), c.GetFieldDesc(2), t, 0, 0);
            SetFieldString(rec.data(), c.GetFieldDesc(3), b, 0, 0);
            c.ModifyRecord(rec.data(), true, true);
            model[id] = {t, b};
        } else {
            c.DeleteRecord(rec.data(), true);
            model.erase(id);
        }
    }
    std::set<std::tuple<uint16_t, std::string, int32_t>> expected, actual;
    for (auto& [id, texts] : model) {
        for (const std::string& w : OracleWords(texts.first))
            expected.insert({2, w, id});
        for (const std::string& w : OracleWords(texts.second))
            expected.insert({3, w, id});
    }
    for (const TTextKeyEntry& e : ReadTextKeys(c.Table()->IndexFile(), nullptr))
        actual.insert({e.FieldNumber, e.Word, e.RecordId});
    // "Ünï" has letters the oracle cannot upper-case: both sides are compared without them, and
    // the engine's form is checked on its own.
    auto nonAscii = [](auto& t) { return std::get<1>(t).find('\xC3') != std::string::npos; };
    const size_t engineWide = std::count_if(actual.begin(), actual.end(), nonAscii);
    const size_t oracleWide = std::count_if(expected.begin(), expected.end(), nonAscii);
    // These words are erased from both sets below, so a missing or surplus one has to show up
    // here.
    EXPECT_EQ(engineWide, oracleWide);
    for (auto& t : actual) {
        if (nonAscii(t)) {
            // The oracle copies bytes above 127 as they are and so keeps the small "ï" (C3 AF);
            // the engine is expected to store "Ï" (C3 8F).
            EXPECT_EQ(std::get<1>(t), "\xC3\x9CN\xC3\x8F");
        }
    }
    std::erase_if(actual, nonAscii);
    std::erase_if(expected, nonAscii);
    EXPECT_EQ(actual, expected);
}

TEST_F(TextIndexTableTest, MemoWordsFollowAppendModifyDelete) {
    {
        TTableCreateParams p;
        TFieldDescriptor id, body;
        id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger, id.SubType = fstAutoInc;
        body.FieldNumber = 2, body.Name = "Body", body.FieldType = ftBlob, body.SubType = fstMemo;
        p.Fields = {id, body};
        TIndexDescriptor primary, text;
        primary.FieldNumbers[0] = 1;
        text.FieldNumbers[0] = 2;
        p.PrimaryIndex = primary;
        p.TextIndex = text;
        // The long text below is 200 words of 6 bytes, 1200 bytes in all, which two blocks of 512
        // cannot hold.
        p.BlobBlockSize = 512;
        TDataCursor c(directory);
        c.SetTableName("memos");
        c.SetExclusive(true);
        c.CreateTable(p, true, {}, false);
    }
    TDataCursor c(directory);
    c.SetTableName("memos");
    c.OpenCursor();
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    // Replaces the memo of the record in rec, and is called before the append or modify that
    // stores the record. Truncating to 0 first keeps the end of a longer old text from staying
    // behind. A failed ASSERT leaves only this lambda, not the test.
    auto put = [&](const std::string& text) {
        uint32_t size = 0;
        ASSERT_EQ(c.OpenBlob(2, rec.data(), 2, false, true, size), 0);
        ASSERT_EQ(c.TruncateBlob(2, rec.data(), 0, false), 0);
        ASSERT_EQ(c.PutBlob(2, rec.data(), 0, text.data(), static_cast<uint32_t>(text.size()), false), 0);
    };
    auto words = [&] {
        std::set<std::pair<std::string, int32_t>> out;
        for (const TTextKeyEntry& e : ReadTextKeys(c.Table()->IndexFile(), nullptr))
            out.insert({e.Word, e.RecordId});
        return out;
    };
    // Long enough to need several blocks.
    std::string longText;
    for (int i = 0; i < 200; ++i)
        longText += "word" + std::to_string(i % 7) + " ";
    c.InitRecordBuffer(rec.data());
    put("Mail list");
    c.AppendRecord(rec.data(), true);
    const int32_t first = GetRecordId(rec.data());
    c.InitRecordBuffer(rec.data());
    put(longText);
    c.AppendRecord(rec.data(), true);
    const int32_t second = GetRecordId(rec.data());
    std::set<std::pair<std::string, int32_t>> expected{{"MAIL", first}, {"LIST", first}};
    // The 200 words are only seven different ones, WORD0 to WORD6, and a word counts once for a
    // record.
    for (int i = 0; i < 7; ++i)
        expected.insert({"WORD" + std::to_string(i), second});
    EXPECT_EQ(words(), expected);

    // Modify the first: its words change; the second keeps its chain and its words.
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(rec.data()), 0);
    ASSERT_EQ(c.GetCurrentRecord(rec.data(), true), 0);
    put("newsletter list");
    c.ModifyRecord(rec.data(), true, true);
    // LIST is in the old and the new text, so its key has to remain; only MAIL goes.
    expected.erase({"MAIL", first});
    expected.insert({"NEWSLETTER", first});
    EXPECT_EQ(words(), expected);

    ASSERT_EQ(c.GetNextRecord(rec.data()), 0);
    // The cursor is still on the first record after the modify, so one step leads to the second.
    ASSERT_EQ(GetRecordId(rec.data()), second);
    c.DeleteRecord(rec.data(), true);
    std::erase_if(expected, [&](auto& e) { return e.second == second; });
    EXPECT_EQ(words(), expected);
    c.CloseCursor(false);
}

TEST_F(TextIndexTableTest, ParametersPersist) {
    TTextIndexSettings given;
    // Replaces the default list instead of adding to it, which is why "the" is an ordinary word
    // below. The space and include characters are not given and keep their defaults.
    given.StopWords = std::vector<std::string>{"foo", "bar"};
    Create(given);
    TDataCursor c(directory);
    c.SetTableName("notes");
    c.OpenCursor();
    const TTextIndexSettingsOfTable& s = c.GetTextIndexSettings();
    EXPECT_EQ(s.StopWords.Count(), 2u);
    EXPECT_TRUE(s.IsStopWord("FOO"));
    EXPECT_FALSE(s.IsStopWord("the"));
    const TTextIndexSettingsOfTable defaults = TTextIndexSettingsOfTable::Defaults(0, 0);
    EXPECT_EQ(s.SpaceChars, defaults.SpaceChars);
    EXPECT_EQ(s.IncludeChars, defaults.IncludeChars);
    EXPECT_TRUE(c.TextSearch("the foo", "the"));

    // New parameters, long enough to need a second page, are written at close.
    std::vector<std::string> many;
    // The words take 10 * 9 + 90 * 10 + 700 * 11 = 8690 bytes.
    for (int i = 0; i < 800; ++i)
        many.push_back("stopword" + std::to_string(i));
    c.SetTextIndexParams(&many, defaults.SpaceChars, defaults.IncludeChars);
    c.CloseCursor(false);
    c.OpenCursor();
    EXPECT_EQ(c.GetTextIndexSettings().StopWords.Count(), 800u);
    // The last word of the list shows that the end of it was read back as well.
    EXPECT_TRUE(c.GetTextIndexSettings().IsStopWord("STOPWORD799"));
}

} // namespace
} // namespace vorn
