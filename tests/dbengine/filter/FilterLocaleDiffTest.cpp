// Filters over real tables under a language, on descending indexes and with TEXTSEARCH: every
// forced path (index, index with counts, normal, record by record) gives the rows that evaluating
// the prepared tree on the row values gives, with accents, case, expansions and contractions.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/CursorFilterSource.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/filter/FilterPrep.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"

#include "tests/dbengine/FilledTable.h"
#include "tests/dbengine/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <unistd.h>

namespace vorn {
namespace {

// One language setup that the whole suite runs under. LanguageId and SortId go to the table, to
// PrepareFilterTree and to EvaluateExpression alike, so index keys and evaluation are asked to
// compare by the same rules. The two ids count as a pair: German and GermanPhoneBook share 0x0407
// and differ in SortId.
struct TLocaleCase {
    const char* Name;
    uint16_t LanguageId;
    uint16_t SortId;
    bool Descending; // the indexes that serve the filters are descending ones
};

// The two Ansi cases share a Name, as do the two German ones, and gtest refuses duplicate
// parameter names, so the direction is appended: "AnsiAscending" and "AnsiDescending". gtest takes
// letters, digits and underscores here, so a new case must keep spaces and dashes out of Name.
std::string CaseName(const ::testing::TestParamInfo<TLocaleCase>& info) {
    return std::string(info.param.Name) + (info.param.Descending ? "Descending" : "Ascending");
}

// Texts where the locales differ from byte order and from each other.
const std::vector<const char*> NameValues = {"NULL",
                                             "",
                                             "Sm",
                                             "Smith",
                                             "smith",
                                             "SMITH",
                                             "S",
                                             "Zed",
                                             "a",
                                             "b c",
                                             "M",
                                             "Ma",
                                             "M\xC3\xBCller",
                                             "Muller",
                                             "M\xC3\x9CLLER",
                                             "Mueller",
                                             "m\xC3\xBCller the",
                                             "Stra\xC3\x9F"
                                             "e",
                                             "STRASSE",
                                             "strasse",
                                             "\xC3\x84rger",
                                             "Aerger",
                                             "\xC3\x96l",
                                             "\xC3\xB6l",
                                             "the Smith",
                                             "chico",
                                             "cz",
                                             "llama",
                                             "lz",
                                             "Istanbul",
                                             "\xC4\xB1stanbul",
                                             "~",
                                             "r\xC3\xA9sum\xC3\xA9",
                                             "resume"};
// Nine values over at least 110 rows, so equal keys pile up in the index on A. x and X differ in
// case alone, and the non-ASCII entries stand beside SS and ae, spellings that a language may
// expand them to.
const std::vector<const char*> AValues = {"NULL", "x", "y", "X", "xy", "\xC3\x9F", "SS", "\xC3\xA4", "ae"};

// Starts from the shared constants and replaces the lists of Name and A, so the other columns keep
// theirs. The entries are filter source text: string literals carry their own quotes, NULL has
// none. The map is built on the first call and lives until the program ends, so a generator may go
// on using the reference.
const filtertest::TGen::TConstants& LocaleConstants() {
    static const filtertest::TGen::TConstants c = [] {
        filtertest::TGen::TConstants out = filtertest::Constants();
        for (auto& [column, values] : out) {
            if (std::string(column) == "Name")
                values = {"''",
                          "'Sm'",
                          "'smith'",
                          "'M'",
                          "'Sm*'",
                          "'M\xC3\xBC*'",
                          "'Muller'",
                          "'MUELLER'",
                          "'Zed'",
                          "'Stra\xC3\x9F"
                          "e'",
                          "'strasse'",
                          "'\xC3\x84rger'",
                          "'\xC3\xB6l'",
                          "'ch'",
                          "'cz'",
                          "'d'",
                          "'Istanbul'",
                          "'r\xC3\xA9sum\xC3\xA9'",
                          "'~'",
                          "NULL"};
            if (std::string(column) == "A")
                values = {"'x'", "'X'", "'x*'", "''", "'\xC3\x9F'", "'ss'", "'\xC3\x84'", "'AE'"};
        }
        return out;
    }();
    return c;
}

// The terms are pasted between quotes into the filter text without escaping, so none may contain
// an apostrophe. Whole words, prefixes with a star, several words, stop words and the empty search
// are mixed, to reach both searches that find rows and searches that ask for nothing.
const char* SearchTerms[] = {"smith",
                             "SMITH",
                             "sm*",
                             "SM*",
                             "the",
                             "the smith",
                             "*",
                             "m*",
                             "m\xC3\xBCller",
                             "MUELLER",
                             "m\xC3\xBC*",
                             "stra*",
                             "stra\xC3\x9F"
                             "e",
                             "x y",
                             "a",
                             "th*",
                             "ist*",
                             "chi*",
                             "c*",
                             "\xC3\xB6l",
                             "zed smith",
                             "xy*",
                             "\xC3\x9F",
                             "",
                             "the a"};

// Gives each test its own folder, session and directory. A cursor made by Build is a local of the
// test body, so it is gone before TearDown ends the session it was opened under.
class FilterLocaleDiffTest : public ::testing::TestWithParam<TLocaleCase> {
protected:
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array,
        // and folder is taken from it after the call.
        char tmpl[] = "/tmp/vorn-localediff-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        session = std::make_unique<TDataSession>();
        directory = session->OpenDirectory("Test", folder);
    }
    void TearDown() override {
        // The session goes before its folder, so that the tables are no longer in use when their
        // files are deleted.
        session.reset();
        std::filesystem::remove_all(folder);
    }

    // The Domains() columns with Name and A of many locales; indexes on the filtered columns (the
    // descending ones first when asked, as whole descending indexes and descending leading fields),
    // the text index on Name and A.
    std::unique_ptr<TDataCursor> Build(const std::string& name, const std::vector<exprtest::TRow>& rows,
                                       const std::vector<bool>& deleted, bool textIndex = true) {
        const TLocaleCase& lc = GetParam();
        TTableCreateParams p;
        p.LanguageId = lc.LanguageId;
        p.SortId = lc.SortId;
        uint16_t number = 0;
        // Looks a column up by name because the fields are renumbered below. It holds p by
        // reference and so sees the fields added after this point; calling it before the loop has
        // run would give 0, which stands for not found.
        auto fieldOf = [&](const char* column) -> uint16_t {
            for (const auto& f : p.Fields)
                if (f.Name == column) return f.FieldNumber;
            return 0;
        };
        for (const auto& [column, values] : filtertest::Domains()) {
            // ColumnNumber counts from 1 and the schema vector from 0, hence the subtraction.
            const auto& c = exprtest::Columns()[filtertest::ColumnNumber(column) - 1];
            TFieldDescriptor d;
            // Numbers follow the order of Domains(), starting at 1, and need not match the
            // column's number in the test schema. Everything after this has to go through fieldOf.
            d.FieldNumber = ++number;
            d.Name = c.Name;
            d.FieldType = c.Type;
            d.SubType = c.SubType;
            d.Size = static_cast<uint8_t>(c.Type == ftString ? c.Size - 1 : 0);
            d.Scale = c.Scale;
            p.Fields.push_back(d);
        }
        int made = 0;
        // The descending argument has three values: 0 for ascending, 1 for an index that is
        // descending as a whole, 2 for a descending leading field with an ascending Qty after it.
        // The running number keeps names apart where a column is indexed twice, as Name is. For
        // Qty itself both index fields are Qty.
        auto index = [&](const char* column, bool ci, int descending) {
            TIndexDescriptor i;
            i.Name = "I" + std::to_string(++made);
            i.CaseInsensitive = ci ? 1 : 0;
            i.FieldNumbers[0] = fieldOf(column);
            i.FieldNumbers[1] = fieldOf("Qty"); // a second field: padding after the first matters
            if (descending == 1) i.Descending = 1;
            if (descending == 2) i.FieldDescending[0] = 1;
            p.SecondaryIndexes.push_back(i);
        };
        // Both branches make twelve indexes over the same columns: ten case-sensitive ones, then a
        // case-insensitive one on Name and on A. A has no case-sensitive index. In the descending
        // branch Name gets both kinds of descending order, the whole index for exact case and the
        // leading field for the case-insensitive one.
        if (lc.Descending) {
            const char* whole[] = {"Name", "Small", "Price", "OrderDate", "Active"};
            const char* field[] = {"Qty", "W", "Big", "Amount", "TS"};
            for (const char* c : whole)
                index(c, false, 1);
            for (const char* c : field)
                index(c, false, 2);
            index("Name", true, 2);
            index("A", true, 1);
        } else {
            for (const char* c :
                 {"Name", "Qty", "Small", "W", "Big", "Price", "Amount", "OrderDate", "TS", "Active"})
                index(c, false, 0);
            index("Name", true, 0);
            index("A", true, 0);
        }
        TIndexDescriptor words;
        words.FieldNumbers[0] = fieldOf("Name");
        words.FieldNumbers[1] = fieldOf("A");
        // With textIndex false the create parameters keep their default TextIndex, while the
        // ordinary indexes stay. That is how a test makes TEXTSEARCH fall back to evaluation.
        if (textIndex) p.TextIndex = words;
        return filtertest::MakeFilledTable(directory, name, p, rows, deleted);
    }

    std::string folder;
    std::unique_ptr<TDataSession> session;
    // Handed out by the session and not deleted here; use it only while session is set.
    TDataDirectory* directory = nullptr;
};

// TEXTSEARCH of the oracle: the table's word rules on the row's text.
class TOracleText : public TExprSource {
public:
    // Keeps a reference to the settings and no copy, so they must outlive this object.
    explicit TOracleText(const TTextIndexSettingsOfTable& settings) : m_settings(settings) {}
    // Ignores the column number: the text arrives in value, taken from the row by the oracle's
    // column callback, so the text index has no part in the answer.
    bool TextSearch(uint16_t, std::string_view terms, std::string_view value) override {
        return vorn::TextSearch(m_settings, terms, value);
    }

private:
    const TTextIndexSettingsOfTable& m_settings;
};

// Runs one filter over the source by a forced path and returns the record numbers it selects.
// TFilter gets a copy of the tree, so the caller can run the same tree again by another path and
// compare the results.
std::vector<uint32_t> RunOn(TFilterListCursor& source, const TExpToken* tree, TFilter::TPath path,
                            bool count) {
    TFilter f(&source, CopyExpressionTree(tree), true, false, true, count, nullptr, {});
    f.SetPath(path);
    // One flag passes through both calls below, and a run that ends with it set fails. The check
    // is an EXPECT because gtest's ASSERT macros need a function that returns void.
    bool retry = false;
    TRecordsBitmap active;
    // The bitmap is sized by physical records, deleted ones included, so that a record number can
    // serve as its position.
    active.Resize(static_cast<uint32_t>(source.FilterPhysicalRecordCount()));
    source.FilterActiveRecords(active, retry);
    // The result set has to start as the active records before it is built. This keeps deleted
    // rows out of the answer, as the oracle does by skipping them.
    f.ResultSet()->Assign(active);
    f.BuildResultSet(retry);
    EXPECT_FALSE(retry);
    return filtertest::Members(*f.ResultSet());
}

// Whether the optimised tree takes a TEXTSEARCH node from the index.
bool TextSearchIndexed(const TExpToken* n) {
    // The mark and the function sit on different nodes: OptLevel is read on the parent, whose Left
    // operand is the TEXTSEARCH call. The walk follows Left and Right, and one hit anywhere in the
    // tree is enough.
    if (!n) return false;
    if (n->OptLevel > 0 && IsTextSearchFunction(n->Left)) return true;
    return TextSearchIndexed(n->Left) || TextSearchIndexed(n->Right);
}

// Compares random filter trees with an oracle that works on the row texts and not on the stored
// records. The three counters run over all three seeds and are checked at the end, so that the
// test cannot pass by generating filters that hardly touch an index.
TEST_P(FilterLocaleDiffTest, EveryPathGivesTheEvaluatedRows) {
    const TLocaleCase& lc = GetParam();
    int indexed = 0, trees = 0, searches = 0;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        // Fixed seeds make a failure repeatable. The ascending and descending cases of one
        // language draw the same rows and the same filters, so a failure in one of them alone
        // points at the index direction.
        std::mt19937 r(seed + lc.LanguageId);
        // Gives 110, 130 and 150 rows for the three seeds.
        std::vector<exprtest::TRow> rows(90 + seed * 20);
        for (auto& row : rows) {
            for (const auto& [col, values] : filtertest::Domains())
                row[col] = values[r() % values.size()];
            // Replaces the value just drawn from Domains() for this column, and A likewise, by
            // texts that the languages order differently.
            row["Name"] = NameValues[r() % NameValues.size()];
            row["A"] = AValues[r() % AValues.size()];
        }
        // About one row in nine is deleted. Its record still takes up a number, so record n stays
        // rows[n - 1] throughout.
        std::vector<bool> deleted(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            deleted[i] = r() % 9 == 0;
        auto cursor = Build("locale" + std::to_string(seed), rows, deleted);
        ASSERT_EQ(cursor->GetTableLanguageId(), lc.LanguageId);
        // A second view of the same table: every tree is run on the cursor itself and on this
        // source, and both must give the oracle's rows.
        TCursorFilterSource source(*cursor);
        // Used here to parse and bind alone; no filter is added to it, so the cursor stays
        // unfiltered while the paths are compared.
        TCursorFilters list(cursor.get());
        TOracleText oracleText(cursor->GetTextIndexSettings());
        filtertest::TGen g(seed * 7919 + lc.SortId, LocaleConstants());
        // A std::function, because the lambda has to call itself. A leaf comes at depth 0 or in
        // one of three draws, and one leaf in three is a TEXTSEARCH. Of the inner nodes, one in
        // five is NOT, one in five OR and three in five AND. Each operand is put in parentheses,
        // so the text parses back to the shape drawn here.
        std::function<std::string(int)> tree = [&](int depth) -> std::string {
            if (depth <= 0 || g.Pick(3) == 0) {
                if (g.Pick(3) != 0) return g.Leaf();
                return std::string("TEXTSEARCH('") + SearchTerms[g.Pick(std::size(SearchTerms))] + "' IN " +
                       (g.Pick(3) ? "Name" : "A") + ")";
            }
            switch (g.Pick(5)) {
            case 0:
                return "NOT (" + tree(depth - 1) + ")";
            case 1:
                return "(" + tree(depth - 1) + ") OR (" + tree(depth - 1) + ")";
            default:
                return "(" + tree(depth - 1) + ") AND (" + tree(depth - 1) + ")";
            }
        };
        for (int i = 0; i < 110; ++i) {
            const std::string text = tree(3);
            // Each option is on for about a quarter of the filters, independently of the other, so
            // some filters run with both.
            const bool noPartial = g.Pick(4) == 0, ci = g.Pick(4) == 0;
            SCOPED_TRACE(text + (noPartial ? " [no partial]" : "") + (ci ? " [case-insensitive]" : ""));
            TExpTreeHolder parsed;
            try {
                // The holder owns the tree before binding starts, so a tree that the binder
                // refuses is freed when the exception leaves the block.
                parsed.reset(list.ParseFilterText(text));
                list.BindFilterTree(parsed.get());
            } catch (const ECellarEngineError&) {
                continue; // the binder refuses some generated pairs (NULL against a column)
            }
            // Counted after binding, so the shares checked at the end refer to filters that were
            // really run.
            ++trees;
            // Has to come before PrepareFilterTree, which works from the normalised tree.
            NormalizeTopComparison(parsed.get());
            // Preparation reads columns through the cursor. The oracle's callback further down
            // fills them from the row texts instead, which keeps the expected rows independent of
            // how records are stored.
            TColumnCallback column = [&](TExprSource*, const uint8_t* rec, TExpToken* n) {
                cursor->FilterColumnValue(rec, n);
            };
            TExpTreeHolder prepared(
                PrepareFilterTree(parsed.get(), nullptr, column, noPartial, ci, lc.SortId, lc.LanguageId));
            // Oracle: the prepared tree on the row values of every record that is not deleted.
            std::vector<uint32_t> oracle;
            for (uint32_t n = 1; n <= rows.size(); ++n) {
                if (deleted[n - 1]) continue;
                TColumnCallback cb = [&](TExprSource*, const uint8_t*, TExpToken* t) {
                    exprtest::FillColumn(rows[n - 1], t);
                    // Sends a TEXTSEARCH on this column to the oracle's own word matching.
                    t->Source = &oracleText;
                };
                TExpToken* result =
                    EvaluateExpression(prepared.get(), nullptr, nullptr, lc.SortId, lc.LanguageId, cb);
                // A null result does not select the row, and Data is looked at only once null is
                // ruled out.
                if (!result->IsNull && result->Data[0]) oracle.push_back(n);
                ReleaseExpToken(result);
            }
            // OptimizeNode marks the nodes it can serve from an index, so it works on a copy. This
            // copy feeds the two counters; the runs below start from the prepared tree.
            TExpTreeHolder optimised(CopyExpressionTree(prepared.get()));
            if (OptimizeNode(*cursor, optimised.get(), false, false) > 0) ++indexed;
            if (TextSearchIndexed(optimised.get())) ++searches;
            for (TFilterListCursor* s :
                 {static_cast<TFilterListCursor*>(cursor.get()), static_cast<TFilterListCursor*>(&source)}) {
                SCOPED_TRACE(s == &source ? "filter source" : "cursor");
                // An ASSERT, because there is no point in judging the index paths when plain
                // evaluation already differs from the oracle. The others are EXPECTs, so one
                // failing filter shows which of the paths disagree.
                ASSERT_EQ(RunOn(*s, prepared.get(), TFilter::TPath::Evaluate, false), oracle);
                EXPECT_EQ(RunOn(*s, prepared.get(), TFilter::TPath::Index, false), oracle);
                EXPECT_EQ(RunOn(*s, prepared.get(), TFilter::TPath::Index, true), oracle);
                EXPECT_EQ(RunOn(*s, prepared.get(), TFilter::TPath::Normal, true), oracle);
            }
        }
    }
    // At most 3 * 110 = 330 trees can be counted, so this fails once 80 or more were refused by
    // the binder.
    EXPECT_GT(trees, 250);
    EXPECT_GT(indexed, trees / 2); // most trees reach an index somewhere
    EXPECT_GT(searches, 30);       // and TEXTSEARCH its text index
}

// Without words of the column in the text index, TEXTSEARCH is evaluated record by record.
TEST_P(FilterLocaleDiffTest, TextSearchWithoutTheTextIndexIsEvaluated) {
    std::vector<exprtest::TRow> rows;
    for (const char* name : NameValues)
        rows.push_back({{"Name", name}, {"A", "x"}});
    // The last argument leaves out the text index.
    auto cursor = Build("plain", rows, std::vector<bool>(rows.size(), false), false);
    TCursorFilters list(cursor.get());
    // Only stop words, or no word, select nothing here as on the index.
    const std::pair<const char*, bool> cases[] = {{"TEXTSEARCH('smith' IN Name)", true},
                                                  {"TEXTSEARCH('the' IN Name)", false},
                                                  {"TEXTSEARCH('' IN Name)", false},
                                                  {"TEXTSEARCH('m*' IN Name)", true}};
    for (const auto& [text, selects] : cases) {
        SCOPED_TRACE(text);
        std::string filter = text;
        TFilter* f = list.AddFilter(nullptr, &filter, nullptr, {});
        // Level 0 says that no index serves the filter, although Name has ordinary indexes.
        EXPECT_EQ(f->OptLevel(), 0);
        // The filter comes from the list, so its expression is copied for the runs below and
        // nothing is read from f after DropFilter.
        TExpTreeHolder tree(CopyExpressionTree(f->Expression()));
        const auto expected = RunOn(*cursor, tree.get(), TFilter::TPath::Evaluate, false);
        EXPECT_EQ(expected.empty(), !selects);
        // Forcing the index path with nothing to serve the search must still give the evaluated
        // rows.
        EXPECT_EQ(RunOn(*cursor, tree.get(), TFilter::TPath::Index, true), expected);
        list.DropFilter(nullptr);
    }
}

// A search of only stop words or of no word at all asks for nothing: on the text index, as record
// by record, it selects no row, and its negation every row.
TEST_P(FilterLocaleDiffTest, TextSearchOfNothingSelectsNoRow) {
    // Every row holds the stop word "the" in A, so a search that failed to skip stop words would
    // match all of them and show up at once.
    std::vector<exprtest::TRow> rows;
    for (const char* name : NameValues)
        rows.push_back({{"Name", name}, {"A", "the x"}});
    auto cursor = Build("nothing", rows, std::vector<bool>(rows.size(), false));
    TCursorFilters list(cursor.get());
    // Covers both ways of asking for nothing: stop words alone, and no word at all, be it an empty
    // text or mere punctuation.
    for (const char* terms : {"the", "the a of", "", " ,; "}) {
        for (const bool negated : {false, true}) {
            std::string filter = std::string(negated ? "NOT " : "") + "TEXTSEARCH('" + terms + "' IN A)";
            SCOPED_TRACE(filter);
            TFilter* f = list.AddFilter(nullptr, &filter, nullptr, {});
            TExpTreeHolder tree(CopyExpressionTree(f->Expression()));
            // No row is deleted, so the negated search must return the full row count on both
            // paths.
            for (const TFilter::TPath path : {TFilter::TPath::Evaluate, TFilter::TPath::Index})
                EXPECT_EQ(RunOn(*cursor, tree.get(), path, false).size(), negated ? rows.size() : 0u);
            list.DropFilter(nullptr);
        }
    }
}

// A prefix (LIKE 'p%') under every language against its index: where the index walks the run of
// the prefix's texts, it finds what evaluation finds, also where the language's contractions join
// the prefix's last letters with the next ones ("ch" sorts after "h" in Czech and traditional
// Spanish, "aa" as its own letter in Danish, Thai vowels written before their consonant).
TEST(FilterCollatedPrefixTest, EveryLanguageFindsWhatEvaluationFinds) {
    EngineStartup();
    InitializeEngine();
    char tmpl[] = "/tmp/vorn-prefixdiff-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string folder = tmpl;
    auto session = std::make_unique<TDataSession>();
    TDataDirectory* directory = session->OpenDirectory("Test", folder);
    // These texts serve twice, as the rows of each table and as the source of the prefixes below.
    // Neighbours such as "c", "ch", "cha" and "cz" put rows on both sides of a possible
    // contraction.
    const std::vector<std::string> values = {"c",
                                             "ch",
                                             "chico",
                                             "cha",
                                             "cz",
                                             "h",
                                             "hz",
                                             "l",
                                             "ll",
                                             "llama",
                                             "lz",
                                             "l\xC2\xB7l",
                                             "a",
                                             "aa",
                                             "aase",
                                             "ab",
                                             "\xC3\xA5",
                                             "a\xCC\x8Ale",
                                             "Ma",
                                             "Mu",
                                             "M\xC3\xBCller",
                                             "Mueller",
                                             "MU",
                                             "m\xC3\xBC",
                                             "dz",
                                             "dzs",
                                             "cs",
                                             "csak",
                                             "gy",
                                             "ny",
                                             "nya",
                                             "ij",
                                             "\xC3\x9F",
                                             "ss",
                                             "Zeh",
                                             "b",
                                             "bz",
                                             "\xE0\xB9\x80\xE0\xB8\x81",
                                             "\xE0\xB8\x81",
                                             "\xD0\x98\xCC\x86",
                                             "\xD0\x99",
                                             "\xCE\xB1\xCE\xB2"};
    // Cuts each text after every whole character. A cut is refused when the next byte has the form
    // 10xxxxxx, a UTF-8 continuation byte: "m\xC3\xBC" gives "m" and the full text, but not the
    // piece ending in \xC3, which would not be valid UTF-8.
    std::vector<std::string> prefixes;
    for (const std::string& v : values)
        for (size_t at = 1; at <= v.size(); ++at)
            if (at == v.size() || (static_cast<unsigned char>(v[at]) & 0xC0) != 0x80)
                prefixes.push_back(v.substr(0, at));
    // unique removes adjacent duplicates only, so the sort has to come first. "c", for one, is cut
    // from seven of the texts.
    std::sort(prefixes.begin(), prefixes.end());
    prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
    int served = 0;
    // Numbers the tables, since all languages share one directory and each needs a name of its
    // own.
    int table = 0;
    for (const TLanguageEntry& language : GetLanguageList()) {
        SCOPED_TRACE(std::string(language.Name));
        TTableCreateParams p;
        p.LanguageId = language.LanguageId;
        TFieldDescriptor name;
        name.FieldNumber = 1, name.Name = "Name", name.FieldType = ftString, name.Size = 30;
        p.Fields = {name};
        TIndexDescriptor byName;
        byName.Name = "ByName";
        byName.FieldNumbers[0] = 1;
        p.SecondaryIndexes = {byName};
        std::vector<exprtest::TRow> rows;
        for (const std::string& v : values)
            rows.push_back({{"Name", v}});
        auto cursor = filtertest::MakeFilledTable(directory, "prefix" + std::to_string(++table), p, rows,
                                                  std::vector<bool>(rows.size(), false));
        TCursorFilters list(cursor.get());
        for (const std::string& prefix : prefixes) {
            // snprintf turns %% into a single percent sign, so prefix "ch" gives Name LIKE 'ch%'.
            // No prefix contains a quote, a percent sign or an underscore, which leaves the last
            // character as the one wildcard. The negated form checks that the index path does not
            // lose rows outside the run.
            for (const char* form : {"Name LIKE '%s%%'", "NOT (Name LIKE '%s%%')"}) {
                char text[200];
                std::snprintf(text, sizeof text, form, prefix.c_str());
                SCOPED_TRACE(text);
                TExpTreeHolder parsed(list.ParseFilterText(text));
                list.BindFilterTree(parsed.get());
                NormalizeTopComparison(parsed.get());
                TExpTreeHolder prepared(
                    PrepareFilterTree(parsed.get(), nullptr, {}, false, false, 0, language.LanguageId));
                TExpTreeHolder optimised(CopyExpressionTree(prepared.get()));
                // Language 0 is left out of the count, though its filters are compared like the
                // rest.
                if (language.LanguageId != 0 && OptimizeNode(*cursor, optimised.get(), false, false) > 0)
                    ++served;
                // Evaluation is the reference here; there is no separate oracle as in the tests
                // above.
                const std::vector<uint32_t> evaluated =
                    RunOn(*cursor, prepared.get(), TFilter::TPath::Evaluate, false);
                ASSERT_EQ(RunOn(*cursor, prepared.get(), TFilter::TPath::Index, false), evaluated);
                ASSERT_EQ(RunOn(*cursor, prepared.get(), TFilter::TPath::Normal, true), evaluated);
            }
        }
    }
    EXPECT_GT(served, 100); // prefixes the index served under a language
    // The cursors ended with the loop, so the session can close now, and then the folder can go.
    session.reset();
    std::filesystem::remove_all(folder);
}

// Runs every TEST_P above once per entry. Ansi and German come in both index directions; the
// others take one direction each, which limits the running time but leaves, for example, Turkish
// on descending indexes untried.
INSTANTIATE_TEST_SUITE_P(Locales, FilterLocaleDiffTest,
                         ::testing::Values(TLocaleCase{"Ansi", 0, 0, false}, TLocaleCase{"Ansi", 0, 0, true},
                                           TLocaleCase{"German", 0x0407, 0, false},
                                           TLocaleCase{"German", 0x0407, 0, true},
                                           TLocaleCase{"GermanPhoneBook", 0x0407, 1, false},
                                           TLocaleCase{"SpanishTraditional", 0x040A, 0, true},
                                           TLocaleCase{"Turkish", 0x041F, 0, false}),
                         CaseName);

} // namespace
} // namespace vorn
