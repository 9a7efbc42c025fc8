/*
 * Builds one statement at a time by walking the grammar with random choices and appending tokens
 * to a shared list. The public entry point resets that list and the table numbering, runs the
 * writer for the requested kind, and returns a copy of the result. The clause writers call each
 * other recursively, and depth arguments keep expressions, conditions and sub-selects finite.
 * Flags passed down switch off clauses that the parser rejects in a given place, such as INTO
 * inside a sub-select. The output is meant to be grammatically valid; column names and value types
 * are not matched to any schema.
 */
#pragma once
// Writes random valid SQL statements of every kind as token lists, from a seed (the same seed
// gives the same statements). The parser's tests use it, and the planner's tests can feed the
// same statements to the planner.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vorn::sqltest {

// The random engine lives as long as the object and is not reseeded between statements, so a
// statement depends on the seed and on every draw made before it. Adding, removing or reordering a
// draw anywhere changes all later output for the same seed.
class TSqlGenerator {
public:
    // The engine's raw sequence is fixed by the C++ standard, but the mapping done by
    // uniform_int_distribution is not. A seed therefore reproduces its statements with the same
    // standard library, not necessarily across different ones.
    explicit TSqlGenerator(uint32_t seed) : m_random(seed) {}

    using TTokens = std::vector<std::string>;

    // A statement of the given kind (1 SELECT ... 12 COMMIT).
    TTokens Statement(int kind) {
        m_tokens.clear();
        // Restarting the numbering makes the first table of a statement t1 again, the name that
        // ResultColumn writes literally in "t1.c2".
        m_tableCounter = 0;
        // Kinds 1 to 11 have their own case; 12 and any other value fall through to COMMIT, so an
        // out-of-range kind still yields a statement.
        switch (kind) {
        case 1:
            // As the master query it may have INTO and outer parentheses, and starting at depth 0
            // leaves room for two nested levels of sub-select.
            Select(true, 0);
            break;
        case 2:
            Insert();
            break;
        case 3:
            Update();
            break;
        case 4:
            Delete();
            break;
        case 5:
            CreateTable();
            break;
        case 6:
            AlterTable();
            break;
        case 7:
            Put({"DROP", "TABLE"});
            if (Chance(3)) Put({"IF", "EXISTS"});
            TableName();
            break;
        case 8:
            CreateIndex();
            break;
        case 9:
            Put({"DROP", "INDEX"});
            if (Chance(3)) Put({"IF", "EXISTS"});
            if (Chance(4)) Put({"dir", "\\"});
            // The table part is always written, because DROP INDEX with a bare index name is
            // rejected by the parser.
            Put({NewTable(), ".", "ix" + std::to_string(Number(1, 9))});
            break;
        case 10:
            Put({"START", "TRANSACTION"});
            break;
        case 11:
            Put("ROLLBACK");
            if (Chance(2)) Put("WORK");
            break;
        default:
            Put("COMMIT");
            if (Chance(2)) Put("WORK");
            if (Chance(2)) Put("FLUSH");
            break;
        }
        // The parser stops at the first ";", so tokens that a caller appends after this one are
        // not examined.
        if (Chance(4)) Put(";");
        // Returning a member copies it, so the caller may change its list freely and the next call
        // does not disturb it.
        return m_tokens;
    }

    // Tokens joined by blanks.
    static std::string Text(const TTokens& tokens) {
        std::string text;
        // The separator depends on the text so far being non-empty, which avoids a leading blank:
        // {"DROP", "TABLE", "t1"} gives "DROP TABLE t1". Splitting the text at blanks does not
        // restore the list, since a token such as "[c 4]" contains one.
        for (const std::string& t : tokens)
            text += (text.empty() ? "" : " ") + t;
        return text;
    }

    // A token of any kind, for changing a statement.
    std::string AnyToken() {
        // Mixes keywords, punctuation, literals and a comment, so that an inserted or replaced
        // token can break a statement in many ways. It includes 70000, which is above the 65535
        // limit that the parser sets for values such as the BLOB block size.
        static const char* const pool[] = {
            "SELECT",  "FROM",     "WHERE",  "UNION",       "JOIN",  "ON",      "(",       ")",
            ",",       ";",        ".",      "\\",          "=",     "+",       "-",       "*",
            "?",       "'x'",      "[y]",    "\"z\"",       "1",     "2.5",     "70000",   "0",
            "INTO",    "MEMORY",   "AS",     "ORDER",       "BY",    "GROUP",   "TOP",     "NOT",
            "NULL",    "IN",       "TABLE",  "INDEX",       "ADD",   "DROP",    "PRIMARY", "KEY",
            "COMMIT",  "FULL",     "LEFT",   "VALUES",      "SET",   "DEFAULT", "TEXT",    "USER",
            "LAST",    "AUTOINC",  "EXISTS", "IF",          "COUNT", "SUM",     "UPPER",   "LIKE",
            "#65",     "/* c */",  "name",   "DESCRIPTION", "WITH",  "LOCKS",   "BLOB",    "CHAR",
            "INTEGER", "COMPRESS", "STOP",   "WORDS",       "CHARS", "REDEFINE"};
        // Number includes both ends, so the last index is the element count minus one: 70 entries
        // give 0 to 69. The count comes from the array itself, so entries can be added without
        // touching this line.
        return pool[Number(0, static_cast<int>(sizeof pool / sizeof pool[0]) - 1)];
    }

    // Both bounds are included and low must not exceed high. Callers that use it draw from the
    // same sequence as the statements, so their draws also shift what comes next.
    int Number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

private:
    std::mt19937 m_random;
    // The statement under construction. ResultColumn and Update also read tokens back from it to
    // decide what to write.
    TTokens m_tokens;
    // Number of the table named last, 0 before the first. Sub-selects and UNION parts save and
    // restore it.
    int m_tableCounter = 0;

    // True with probability 1/oneIn, which must be at least 1: Chance(4) is true in a quarter of
    // the calls.
    bool Chance(int oneIn) { return Number(1, oneIn) == 1; }
    void Put(const std::string& token) { m_tokens.push_back(token); }
    // A braced list prefers this overload to the std::string one, so two literals such as {"DROP",
    // "TABLE"} become two tokens and are not taken for an iterator pair that builds one string.
    void Put(std::initializer_list<std::string> tokens) {
        for (const std::string& t : tokens)
            m_tokens.push_back(t);
    }
    // Increments first, so names run t1, t2, t3. Distinct names matter because the parser rejects
    // two source tables with the same correlation name.
    std::string NewTable() { return "t" + std::to_string(++m_tableCounter); }
    // "[c 4]" keeps its brackets because the name contains a blank. Columns are picked without
    // regard to the tables in the statement.
    std::string Column() {
        static const char* const columns[] = {"c1", "c2", "c3", "[c 4]", "c5"};
        return columns[Number(0, 4)];
    }
    void TableName() {
        if (Chance(4)) Put("MEMORY");
        if (Chance(5)) Put({"dir", "\\"});
        Put(NewTable());
    }
    // Constants without columns or functions, which lets ColumnAttributes use it after DEFAULT,
    // where a plain name is an error. The negative number is two tokens, sign and digits.
    void Value() {
        switch (Number(0, 4)) {
        case 0:
            Put(std::to_string(Number(0, 1000)));
            break;
        case 1:
            Put("'v" + std::to_string(Number(0, 9)) + "'");
            break;
        case 2:
            Put("2.5");
            break;
        case 3:
            Put({"-", "7"});
            break;
        default:
            Put({"TRUE"});
            break;
        }
    }
    void Expression(int depth) {
        // Beyond depth 2 only a column or a constant can be drawn, which ends the recursion.
        // Starting at depth 1, operators may appear at depths 1 and 2, so there are at most four
        // operands.
        switch (depth > 2 ? Number(0, 1) : Number(0, 4)) {
        case 0:
            Put(Column());
            break;
        case 1:
            Value();
            break;
        case 2:
            Expression(depth + 1);
            Put(Chance(2) ? "+" : "*");
            Expression(depth + 1);
            break;
        case 3:
            // A scalar function is used here because the parser refuses aggregates inside
            // expressions; those appear in ResultColumn and HAVING instead.
            Put({"UPPER", "("});
            Expression(depth + 1);
            Put(")");
            break;
        default:
            Put("(");
            Expression(depth + 1);
            Put(")");
            break;
        }
    }
    // predicates: LIKE, BETWEEN, IN, IS NULL; subSelects: IN (SELECT ...) up to a small depth.
    void Condition(int depth, bool predicates, bool parameters, int subSelectDepth) {
        // Beyond depth 2 only the plain comparison remains. From depth 0, AND and OR can split at
        // depths 0, 1 and 2, giving at most eight comparisons. Without predicates the draw stops
        // at 2, which leaves out LIKE, BETWEEN, IN and the NULL tests.
        const int choice = depth > 2 ? 0 : Number(0, predicates ? 7 : 2);
        switch (choice) {
        case 0:
            Expression(depth + 1);
            Put(Chance(2) ? "=" : "<");
            if (parameters && Chance(4))
                Put("?");
            else
                Expression(depth + 1);
            break;
        case 1:
            // The flags and the sub-select depth go down unchanged, so a restriction set by the
            // caller holds for the whole condition.
            Condition(depth + 1, predicates, parameters, subSelectDepth);
            Put(Chance(2) ? "AND" : "OR");
            Condition(depth + 1, predicates, parameters, subSelectDepth);
            break;
        case 2:
            Put("NOT");
            Expression(depth + 1);
            Put({"=", "1"});
            break;
        case 3:
            Put(Column());
            Put({"LIKE", "'a%'"});
            break;
        case 4:
            Put(Column());
            Put({"BETWEEN", "1", "AND", "9"});
            break;
        case 5:
            Put(Column());
            Put({"IS", "NOT", "NULL"});
            break;
        case 6:
            Put(Column());
            Put({"IN", "(", "1", ",", "2", ")"});
            break;
        default:
            Put(Column());
            // A WHERE at depth 0 may hold a sub-select at depth 1, whose own WHERE may hold one at
            // depth 2; there this test fails and IS NULL is written instead.
            if (subSelectDepth < 2) {
                Put({"NOT", "IN", "("});
                // Tables in the sub-select continue the outer numbering, so they differ from the
                // outer tables already named. Restoring the counter afterwards lets a sibling
                // sub-select use the same numbers again.
                const int saved = m_tableCounter;
                // Not being a master query rules out INTO, which the parser allows only in the
                // outermost SELECT.
                Select(false, subSelectDepth + 1);
                m_tableCounter = saved;
                Put(")");
            } else {
                Put({"IS", "NULL"});
            }
            break;
        }
    }
    void TableReference(bool withAlias) {
        TableName();
        if (withAlias && Chance(3)) {
            if (Chance(2)) Put("AS");
            // The alias takes the number that TableName has just used, so t2 becomes a2 and
            // aliases stay as distinct as the tables.
            Put("a" + std::to_string(m_tableCounter));
        }
    }
    void Joins() {
        const int count = Number(0, 2);
        for (int i = 0; i < count; ++i) {
            // FULL is absent because the parser reports full outer joins as unsupported.
            switch (Number(0, 3)) {
            case 0:
                Put("JOIN");
                break;
            case 1:
                Put({"INNER", "JOIN"});
                break;
            case 2:
                Put({"LEFT", "OUTER", "JOIN"});
                break;
            default:
                Put({"RIGHT", "JOIN"});
                break;
            }
            TableReference(true);
            Put("ON");
            // A sub-select depth of 9 is past the limit in Condition, so no sub-select is written;
            // the parser forbids them in a JOIN clause. Starting at depth 1 also keeps join
            // conditions smaller than WHERE.
            Condition(1, true, false, 9);
        }
    }
    // One or two tables, each followed by up to two joins, so a FROM list names at most six.
    void FromList() {
        const int count = Number(1, 2);
        for (int i = 0; i < count; ++i) {
            if (i > 0) Put(",");
            TableReference(true);
            Joins();
        }
    }
    void ResultColumn() {
        switch (Number(0, 3)) {
        case 0:
            Put(Column());
            break;
        case 1:
            Put({Chance(2) ? "COUNT" : "SUM", "("});
            Put(Chance(2) ? std::string("*") : Column());
            // At this point the list ends with the function, "(" and the operand, so the function
            // is third from the end. SUM(*) is turned into SUM(c1), leaving "*" as an argument to
            // COUNT alone.
            if (m_tokens.back() == "*" && m_tokens[m_tokens.size() - 3] == "SUM") m_tokens.back() = "c1";
            Put(")");
            break;
        case 2:
            Expression(1);
            break;
        default:
            Put({"t1", ".", "c2"});
            break;
        }
        if (Chance(3)) {
            if (Chance(2)) Put("AS");
            Put("r" + std::to_string(Number(1, 9)));
        }
    }
    // The clause order is fixed by the grammar: an option written after NOJOINOPTIMIZE, for
    // instance, would be reported as text after the end of the statement. mayOrder is false for
    // parts of a UNION, where ORDER BY is not allowed before the last part has ended.
    void SelectPart(bool master, int subSelectDepth, bool mayOrder) {
        Put("SELECT");
        if (Chance(4)) Put("DISTINCT");
        if (Chance(4)) {
            Put("*");
        } else {
            const int count = Number(1, 3);
            for (int i = 0; i < count; ++i) {
                if (i > 0) Put(",");
                ResultColumn();
            }
        }
        if (master && Chance(6)) {
            Put("INTO");
            if (Chance(3))
                Put({"MEMORY", "r"});
            else if (Chance(2))
                Put({"dir", "\\", "r"});
            else
                Put("r");
        }
        Put("FROM");
        FromList();
        if (Chance(2)) {
            Put("WHERE");
            Condition(0, true, true, subSelectDepth);
        }
        if (Chance(4)) {
            Put({"GROUP", "BY", Column(), ",", "2"});
            // A fixed, simple comparison, because HAVING accepts neither parameters, nor COUNT(*),
            // nor LIKE, BETWEEN, IN and IS NULL.
            if (Chance(2)) Put({"HAVING", "SUM", "(", "c1", ")", ">", "1"});
        }
        if (mayOrder && Chance(3)) OrderBy();
        if (Chance(5)) Put({"TOP", std::to_string(Number(0, 100))});
        if (Chance(6)) Put({"WITH", "LOCKS"});
        if (Chance(6)) Put({"LANGUAGE", "'English (UK)'"});
        if (Chance(8)) Put({"ENCRYPTED", "WITH", "'secret'"});
        if (Chance(8)) Put("NOJOINOPTIMIZE");
    }
    void OrderBy() {
        Put({"ORDER", "BY"});
        const int count = Number(1, 2);
        for (int i = 0; i < count; ++i) {
            if (i > 0) Put(",");
            // Column numbers are not tied to the length of the SELECT list; parsing alone checks
            // just their range.
            if (Chance(2))
                Put(std::to_string(Number(1, 3)));
            else
                Put(Column());
            if (Chance(3)) Put(Chance(2) ? "DESC" : "ASCENDING");
        }
        if (Chance(4)) Put("NOCASE");
    }
    void Select(bool master, int subSelectDepth) {
        const int unions = Chance(3) ? Number(1, 3) : 0;
        // The tests short-circuit, so the draw happens only for a master query without unions.
        const bool parenthesised = unions == 0 && master && Chance(5);
        if (parenthesised) Put("(");
        SelectPart(master, subSelectDepth, unions == 0);
        if (parenthesised) Put(")");
        for (int i = 0; i < unions; ++i) {
            Put("UNION");
            if (Chance(2)) Put("ALL");
            // Later parts all start from the number the first part reached: if it used t1 and t2,
            // the second and third parts both begin with t3.
            const int saved = m_tableCounter;
            SelectPart(false, subSelectDepth, false);
            m_tableCounter = saved;
        }
        // An ORDER BY for the whole union can stand only here, after the last part.
        if (unions > 0 && Chance(2)) OrderBy();
    }
    void CommitOptions() {
        // Two times in three nothing is written. Otherwise INTERVAL or FLUSH always follows, since
        // COMMIT alone is an error in this position.
        if (!Chance(3)) return;
        Put("COMMIT");
        if (Chance(2)) {
            Put({"INTERVAL", std::to_string(Number(1, 500))});
            if (Chance(2)) Put("FLUSH");
        } else {
            Put("FLUSH");
        }
    }
    void Insert() {
        Put({"INSERT", "INTO"});
        TableName();
        if (Chance(2)) {
            // One count serves both lists, so there are as many values as columns.
            const int count = Number(1, 3);
            Put("(");
            for (int i = 0; i < count; ++i) {
                if (i > 0) Put(",");
                Put(Chance(4) ? std::string("'c9'") : Column());
            }
            Put(")");
            Put({"VALUES", "("});
            for (int i = 0; i < count; ++i) {
                if (i > 0) Put(",");
                if (Chance(3))
                    Put("?");
                else
                    Expression(1);
            }
            Put(")");
        } else if (Chance(2)) {
            Put({"VALUES", "("});
            Value();
            Put(")");
        } else {
            const bool parenthesised = Chance(2);
            if (parenthesised) Put("(");
            // Called directly rather than through Select, so no UNION is written. Depth 1 still
            // allows one further level of sub-select.
            SelectPart(false, 1, true);
            if (parenthesised) Put(")");
        }
        if (Chance(3)) Put("NOAUTOINC");
        CommitOptions();
    }
    void Update() {
        Put("UPDATE");
        if (Chance(4)) Put("MEMORY");
        // Kept because a FROM clause must name the updated table first, and NewTable would give a
        // different name.
        const std::string target = NewTable();
        Put(target);
        std::string alias;
        if (Chance(3)) {
            alias = "x";
            Put({"AS", "x"});
        }
        Put("SET");
        const int count = Number(1, 3);
        for (int i = 0; i < count; ++i) {
            if (i > 0) Put(",");
            Put({Column(), "="});
            if (Chance(3))
                Put("?");
            else
                Expression(1);
        }
        if (Chance(3)) {
            Put("FROM");
            // Token 1 is the word after UPDATE, so it is MEMORY exactly when that option was
            // drawn. The FROM clause has to repeat it, and the alias too, or the parser says that
            // the tables do not match.
            if (m_tokens[1] == "MEMORY") Put("MEMORY");
            Put(target);
            if (!alias.empty()) Put({"AS", "x"});
            Joins();
            if (Chance(2)) {
                Put(",");
                TableReference(true);
            }
        }
        if (Chance(2)) {
            Put("WHERE");
            Condition(0, true, true, 0);
        }
        if (Chance(4)) Put("NOAUTOINC");
        CommitOptions();
        if (Chance(5)) Put("NOJOINOPTIMIZE");
    }
    void Delete() {
        Put({"DELETE", "FROM"});
        FromList();
        if (Chance(2)) {
            Put("WHERE");
            Condition(0, true, true, 0);
        }
        // The commit options must precede NOJOINOPTIMIZE, as they do in Update.
        CommitOptions();
        if (Chance(5)) Put("NOJOINOPTIMIZE");
    }
    void DataType() {
        static const char* const simple[] = {"INTEGER", "SMALLINT", "WORD",    "LARGEINT",   "AUTOINC",
                                             "FLOAT",   "MONEY",    "DATE",    "TIME",       "TIMESTAMP",
                                             "BOOLEAN", "MEMO",     "GRAPHIC", "LONGVARCHAR"};
        switch (Number(0, 4)) {
        case 0:
            // 250 is the longest character column that the parser accepts.
            Put({"VARCHAR", "(", std::to_string(Number(1, 250)), ")"});
            break;
        case 1:
            Put({"DECIMAL", "(", "10", ",", std::to_string(Number(0, 4)), ")"});
            break;
        case 2:
            Put({"BLOB", "(", "1", ",", "2", ")"});
            break;
        case 3:
            Put({"BYTES", "(", "8", ")"});
            break;
        default:
            // The upper bound is written by hand and must follow the array: 14 names, so 0 to 13.
            Put(simple[Number(0, 13)]);
            break;
        }
    }
    void ColumnAttributes(bool alter) {
        // AT gives a column position and is valid in ALTER TABLE only; in CREATE TABLE the parser
        // rejects it.
        if (alter && Chance(4)) Put({"AT", std::to_string(Number(1, 9))});
        if (Chance(5)) Put({"DESCRIPTION", "'about'"});
        if (Chance(4)) Put({"NOT", "NULL"});
        if (Chance(4)) {
            Put("DEFAULT");
            Value();
        }
        if (Chance(6)) Put({"MIN", "0"});
        if (Chance(6)) Put({"MAXIMUM", "+", "9"});
        if (Chance(6)) Put({"CHARCASE", Chance(2) ? "UPPER" : "NOCHANGE"});
    }
    void IndexColumns() {
        Put("(");
        const int count = Number(1, 2);
        for (int i = 0; i < count; ++i) {
            if (i > 0) Put(",");
            Put(Column());
        }
        Put(")");
        if (Chance(3)) {
            static const char* const compress[] = {"FULL", "DUPBYTE", "TRAILBYTE", "NONE"};
            Put({"COMPRESS", compress[Number(0, 3)]});
        }
    }
    void IndexOptions() {
        if (Chance(3)) Put("UNIQUE");
        if (Chance(3)) Put(Chance(2) ? "DESC" : "ASC");
        if (Chance(3)) Put("NOCASE");
    }
    // afterTypelessColumn: BLOB would be read as the type of a column just dropped.
    // leadWithText: right after a column list's ",", where LAST would start a column "LAST".
    void TableOptions(bool alter, bool afterTypelessColumn = false, bool leadWithText = false) {
        // The STOP, SPACE and INCLUDE settings are nested here so that they appear only after a
        // TEXT INDEX clause.
        if (leadWithText || Chance(4)) {
            Put({"TEXT", "INDEX", "(", "c1", ")"});
            if (Chance(2)) Put({"STOP", "WORDS", "'a an'", "+", "' the'"});
            if (Chance(2)) Put({"SPACE", "CHARS", "' -'"});
            if (Chance(2)) Put({"INCLUDE", "CHARS", "'abc'"});
        }
        if (Chance(4)) Put({"DESCRIPTION", "'table'"});
        if (!afterTypelessColumn && Chance(5)) Put({"BLOB", "BLOCK", "SIZE", "1024"});
        if (Chance(5)) Put({"LANGUAGE", "'ANSI Standard'"});
        if (Chance(6)) Put({"ENCRYPTED", "WITH", "pw"});
        if (Chance(4)) Put({"USER", "MAJOR", "VERSION", "2"});
        if (Chance(4)) Put({"USER", "MINOR", "VERSION", "1"});
        if (Chance(5)) Put({"LAST", "AUTOINC", Chance(2) ? "-" : "+", "5"});
        // CREATE TABLE does not accept NOBACKUP.
        if (alter && Chance(4)) Put("NOBACKUP");
    }
    void CreateTable() {
        Put({"CREATE", "TABLE"});
        if (Chance(3)) Put({"IF", "NOT", "EXISTS"});
        TableName();
        Put("(");
        const int count = Number(1, 4);
        for (int i = 0; i < count; ++i) {
            if (i > 0) Put(",");
            // Numbered by position, so no column name repeats within the table.
            Put("k" + std::to_string(i));
            DataType();
            ColumnAttributes(false);
        }
        if (Chance(2)) {
            Put(",");
            if (Chance(3)) Put({"CONSTRAINT", "pk"});
            IndexOptions();
            Put({"PRIMARY", "KEY"});
            IndexColumns();
            TableOptions(false);
        } else if (Chance(2)) {
            Put(",");
            // Options that follow the column list directly must begin with TEXT INDEX here; after
            // a primary key, as above, they may start with any option.
            TableOptions(false, false, true);
        }
        Put(")");
    }
    void AlterTable() {
        Put({"ALTER", "TABLE"});
        TableName();
        const int count = Number(0, 3);
        bool droppedColumn = false;
        for (int i = 0; i < count; ++i) {
            if (i > 0) Put(",");
            const int item = Number(0, 4);
            // Overwritten on each round, so after the loop it tells whether the last item dropped
            // a column. Only that item stands directly before the table options: "DROP c1, ADD
            // ..." ends with false.
            droppedColumn = item == 2;
            switch (item) {
            case 0:
                Put("ADD");
                if (Chance(2)) Put("COLUMN");
                Put("n" + std::to_string(i));
                DataType();
                ColumnAttributes(true);
                break;
            case 1:
                Put({"REDEFINE", Column(), ("n" + std::to_string(i))});
                DataType();
                ColumnAttributes(true);
                break;
            case 2:
                Put({"DROP", Column()});
                break;
            case 3:
                Put({"DROP", "PRIMARY", "KEY"});
                break;
            default:
                Put(Chance(2) ? "ADD" : "REDEFINE");
                IndexOptions();
                Put({"PRIMARY", "KEY"});
                IndexColumns();
                break;
            }
        }
        // With no items the statement consists of the table name and whichever options are drawn.
        TableOptions(true, droppedColumn);
    }
    void CreateIndex() {
        Put("CREATE");
        // UNIQUE, the direction and NOCASE stand between CREATE and INDEX, just as they precede
        // PRIMARY KEY in a table definition.
        IndexOptions();
        Put("INDEX");
        if (Chance(3)) Put({"IF", "NOT", "EXISTS"});
        Put({"ix", "ON"});
        TableName();
        IndexColumns();
    }
};

} // namespace vorn::sqltest
