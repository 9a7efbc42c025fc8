// The statement grammar of SELECT, INSERT, UPDATE and DELETE, the dispatch on the first keyword
// and the token helpers that the data-definition grammar shares.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/base/Languages.h"
#include "dbengine/table/EngineSession.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"
#include "sqlengine/DataQueryParser.h"
#include "sqlengine/QueryStatement.h"

#include <charconv>
#include <memory>

namespace vorn {

namespace {

// Maps a function code to its aggregate kind. Other functions give agNone, which makes
// ParseSelectColumn treat them as ordinary expressions.
uint8_t AggregateKind(uint8_t functionCode) {
    switch (functionCode) {
    case fcSum:
        return agSum;
    case fcRunSum:
        return agRunSum;
    case fcMin:
        return agMin;
    case fcMax:
        return agMax;
    case fcAvg:
        return agAvg;
    case fcCount:
        return agCount;
    default:
        return agNone;
    }
}

} // namespace

// The token parser belongs to the statement and not to this object. Parsers made for UNION parts
// or for the SELECT of an INSERT therefore carry on at the token where the previous one stopped.
TDataQueryParser::TDataQueryParser(TDataQuery& query) : Q(query), P(query.Statement->Parser()) {}

// ---- Tokens and messages ----------------------------------------------------------------------

void TDataQueryParser::Fail(const std::string& message) const {
    // The checks in the grammar have no return after a failure, so they count on this call not
    // coming back.
    RaiseEngineError(CELLAR_SQLPARSE, {}, {}, {}, {}, {}, {}, message);
}

void TDataQueryParser::FailFound(const std::string& prefix) const {
    // The prefixes passed in end with an open quote, which is closed here after the current
    // token's text. A caller must therefore fail before it moves past the offending token.
    Fail(prefix + P.GetTokenText() + "'");
}

bool TDataQueryParser::IsAnyOf(std::initializer_list<std::string_view> keywords) const {
    for (std::string_view k : keywords)
        if (P.TokenIs(k)) return true;
    return false;
}

// Checks the current token and moves past it. The prefix is a message for FailFound, so it has to
// end with an open quote.
void TDataQueryParser::Expect(std::string_view keyword, const std::string& prefix) {
    if (!Is(keyword)) FailFound(prefix);
    Next();
}

std::string TDataQueryParser::ReadName(const std::string& prefix) {
    if (!P.TokenIsName()) FailFound(prefix);
    // The text is copied before Next, which replaces the current token.
    std::string name = P.GetTokenText();
    Next();
    return name;
}

// Reads a table name with at most one directory in front and joins them with a forward slash:
// data\Orders gives "data/Orders".
std::string TDataQueryParser::ReadTableName(const std::string& prefix) {
    std::string name = ReadName(prefix);
    if (IsChar('\\')) {
        Next();
        name += "/" + ReadName(prefix);
    }
    return name;
}

// Both bounds are inclusive. A sign is a separate token, so "-1" fails on the token kind. The
// callers narrow the result with a cast and rely on the bounds they passed in.
int64_t TDataQueryParser::ReadInteger(int64_t low, int64_t high, const std::string& prefix) {
    if (P.TokenKind() != tkInteger) FailFound(prefix);
    const std::string text = P.GetTokenText();
    int64_t value = 0;
    // from_chars reports digits that overflow 64 bits, and the comparison with the end pointer
    // makes sure that the whole token was a number.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        FailFound(prefix);
    Next();
    return value;
}

// A number is accepted next to a name and is kept as its text, so ENCRYPTED WITH 1234 gives the
// password "1234".
std::string TDataQueryParser::ReadOptionText(const std::string& prefix) {
    const uint8_t kind = P.TokenKind();
    if (!P.TokenIsName() && kind != tkInteger && kind != tkFloat) FailFound(prefix);
    std::string text = P.GetTokenText();
    Next();
    return text;
}

// ---- Expressions ------------------------------------------------------------------------------

TExpTree TDataQueryParser::ParseExpr(TRule rule, uint8_t options, const std::string& context,
                                     const std::string& emptyMessage) {
    // The context names this expression in messages; the statement's comes back afterwards.
    P.ContextName = context;
    const TScopeExit restore([this] { P.ContextName = StatementContext; });
    const uint8_t kind = P.TokenKind();
    // These tokens cannot start an expression. Catching them here gives the caller's own message
    // for a missing one, as in "WHERE ;" or a comma directly after a comma.
    if (kind == tkEnd || kind == ';' || kind == ',' || kind == ')') Fail(emptyMessage);
    // The mark has to be set before the parser reads the first token, since the text fetched below
    // starts at it.
    P.MarkStart();
    TExpTree tree;
    switch (rule) {
    case TRule::Expression:
        tree.reset(P.ParseExpression(options));
        break;
    case TRule::Primary:
        tree.reset(P.ParsePrimary(options));
        break;
    case TRule::Sum:
        tree.reset(P.ParseSum(options));
        break;
    case TRule::Signed:
        tree.reset(P.ParseSigned(options));
        break;
    }
    // A sub-select's expressions are no outermost parser rule, so the parser leaves their depth
    // unchecked; the walks that bind and evaluate them need the same bound.
    if (ExpressionTreeDepth(tree.get(), MaxExpressionDepth) > MaxExpressionDepth)
        Fail("Expression nesting exceeds " + std::to_string(MaxExpressionDepth) + " levels in " + context);
    // Holds the source text of the latest expression. The next call overwrites it, so callers copy
    // it or build their message from it right away.
    MarkedText = P.GetMarkedText();
    return tree;
}

// Lets a quoted text stand for a column name, as in 'Unit Price'. Parameters, other constants and
// empty texts are left as they are, and the callers deal with a node that is still no column.
void TDataQueryParser::TextConstantAsColumn(TExpToken* node) {
    if (node->Kind != ekConstant || node->DataType != ftString || node->IsParam) return;
    const std::string name = node->TextValue();
    if (name.empty()) return;
    node->Kind = ekColumn;
    node->ColumnName = Utf8Cut(name, MaxEngineText);
    // The string type has to go, because ParseColumnDefinition takes any type other than 0 as a
    // data type written after the name.
    node->DataType = 0;
    node->DataSize = 0;
    node->IsNull = false;
}

// ---- Dispatch ---------------------------------------------------------------------------------

void TDataQueryParser::Parse(bool subSelect, bool unionPart, TDataQuery* previous, bool parenthesised) {
    // Reset comes first; the role flags from the arguments are set after it, so that they belong
    // to this parse.
    Q.Reset();
    Q.SubSelect = subSelect;
    Q.UnionPart = unionPart;
    Q.PreviousPart = previous;
    // The left parenthesis may already be consumed, as ParseInsert does, or it is consumed here.
    // In both cases the flag tells ParseSelectPart to demand the matching right one.
    if (parenthesised) Q.Parenthesised = true;
    if (!parenthesised && IsChar('(')) {
        Next();
        Q.Parenthesised = true;
    }
    // A UNION part is a SELECT, whatever follows the UNION keyword.
    if (Q.Parenthesised || unionPart) {
        if (!Is("SELECT")) FailFound("SELECT keyword expected, instead found '");
    }
    // Q.Kind is set before each statement method runs, because they read it: ParseEndOfStatement
    // names the statement by it, ParseTransaction chooses its options, and the SELECT inside an
    // INSERT looks at the kind of the main query.
    if (Is("SELECT")) {
        Q.Kind = skSelect;
        ParseSelect();
    } else if (Is("INSERT")) {
        Q.Kind = skInsert;
        ParseInsert();
    } else if (Is("UPDATE")) {
        Q.Kind = skUpdate;
        ParseUpdate();
    } else if (Is("DELETE")) {
        Q.Kind = skDelete;
        ParseDelete();
    } else if (Is("CREATE")) {
        Next();
        if (Is("TABLE")) {
            Q.Kind = skCreateTable;
            // Called with TABLE still current. ParseCreateIndex likewise finds the index options
            // unread, since words such as UNIQUE carry meaning and cannot be skipped here.
            ParseCreateTable();
        } else if (IsAnyOf({"INDEX", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE"})) {
            Q.Kind = skCreateIndex;
            ParseCreateIndex();
        } else {
            FailFound("TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, "
                      "instead found '");
        }
    } else if (Is("ALTER")) {
        Next();
        if (!Is("TABLE")) FailFound("TABLE keyword expected, instead found '");
        Q.Kind = skAlterTable;
        ParseAlterTable();
    } else if (Is("DROP")) {
        Next();
        if (Is("TABLE")) {
            Q.Kind = skDropTable;
            ParseDropTable();
        } else if (Is("INDEX")) {
            Q.Kind = skDropIndex;
            ParseDropIndex();
        } else {
            FailFound("TABLE or INDEX keyword expected, instead found '");
        }
    } else if (Is("START")) {
        Next();
        if (!Is("TRANSACTION")) FailFound("TRANSACTION keyword expected, instead found '");
        Q.Kind = skStartTransaction;
        ParseTransaction();
    } else if (Is("ROLLBACK")) {
        Q.Kind = skRollback;
        ParseTransaction();
    } else if (Is("COMMIT")) {
        Q.Kind = skCommit;
        ParseTransaction();
    } else {
        FailFound("SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found '");
    }
}

void TDataQueryParser::ParseEndOfStatement() {
    // Text after ";" is never looked at: not even scanned, so it cannot fail the statement.
    if (IsChar(';')) return;
    if (P.TokenKind() != tkEnd)
        Fail("End of " + StatementKindName(Q.Kind) + " statement expected, " + "instead found " + "'" +
             P.GetTokenText() + "'");
}

// ---- Table references and joins ---------------------------------------------------------------

TSourceTable* TDataQueryParser::ParseTableReference(bool fromList, const std::string& nameMessage,
                                                    std::initializer_list<std::string_view> stopWords,
                                                    bool allowAs, bool checkDuplicate) {
    if (fromList) {
        // Left parentheses are counted and not matched here. ParseJoins takes the right ones off
        // the same counter after each join condition.
        while (IsChar('(')) {
            ++Q.m_openParens;
            Next();
        }
    }
    bool inMemory = false;
    TakeFlag("MEMORY", inMemory);
    const std::string name = ReadTableName(nameMessage);
    auto table = std::make_unique<TSourceTable>(&Q);
    table->InMemory = inMemory;
    table->Number = ++Q.m_tableCounter;
    table->SetTableName(name);
    // The pointer is taken before the move, which leaves the unique_ptr empty. The object does not
    // move, so the pointer stays good for the rest of the method and for the caller.
    TSourceTable* t = table.get();
    Q.SourceTables.push_back(std::move(table));
    if (allowAs && Is("AS")) {
        Next();
        t->SetCorrelationName(ReadName("Symbol or string expected after AS keyword, instead found '"));
    } else if (P.TokenIsName() && !IsAnyOf(stopWords)) {
        t->SetCorrelationName(P.GetTokenText());
        Next();
    }
    // This has to wait until the correlation name is final. The table is already in the list by
    // then, which is why the check skips the table itself.
    if (checkDuplicate) CheckDuplicateCorrelation(t);
    return t;
}

void TDataQueryParser::CheckDuplicateCorrelation(const TSourceTable* table) {
    for (const auto& other : Q.SourceTables)
        if (other.get() != table && SameTextUtf8(other->CorrelationName, table->CorrelationName))
            Fail("Duplicate table correlation name '" + table->CorrelationName + "'" +
                 " found in source tables");
}

// Reads any number of joins after a table reference. For "((a JOIN b ON x) JOIN c ON y)" the
// counter starts at 2, drops to 1 after x and to 0 after y.
void TDataQueryParser::ParseJoins() {
    if (IsAnyOf({"JOIN", "INNER", "LEFT", "RIGHT"})) {
        while (IsAnyOf({"JOIN", "INNER", "LEFT", "RIGHT"})) {
            uint8_t type = jtInner;
            if (Is("JOIN")) {
                Next();
            } else if (Is("INNER")) {
                Next();
                Expect("JOIN", "JOIN keyword expected after INNER keyword, instead found '");
            } else if (Is("LEFT")) {
                type = jtLeftOuter;
                Next();
                if (Is("OUTER")) Next();
                Expect("JOIN", "JOIN keyword expected after LEFT or OUTER keyword, instead found '");
            } else {
                type = jtRightOuter;
                Next();
                if (Is("OUTER")) Next();
                Expect("JOIN", "JOIN keyword expected after RIGHT or OUTER keyword, instead found '");
            }
            Q.SeveralTables = true;
            // The stop word ON keeps the keyword from being read as the alias of the joined table.
            // With fromList false, no left parenthesis is accepted in front of it.
            TSourceTable* joined = ParseTableReference(
                false, "Table name expected after JOIN keyword, instead found '", {"ON"}, true, true);
            Expect("ON", "ON keyword expected in JOIN clause, instead found '");
            TExpTree condition = ParseExpr(TRule::Expression, poAllowPredicates | poAllowParams,
                                           "JOIN clause", "JOIN clause is empty");
            Q.JoinExpressions.push_back(
                std::make_unique<TJoinExpression>(&Q, joined, condition.release(), type));
            // Right parentheses are taken while some are open. Any further one is left alone,
            // since it may close the SELECT around these joins.
            while (IsChar(')') && Q.m_openParens > 0) {
                --Q.m_openParens;
                Next();
            }
        }
        // Tested before the parenthesis count, so that a FULL join within parentheses gets the
        // message about FULL and not the one about parentheses.
        if (Is("FULL")) Fail("Full outer joins are currently not supported in SQL SELECT statements");
        if (Q.m_openParens > 0) Fail("Mismatched join parentheses");
    }
    // "a FULL JOIN b": FULL is no alias, and no join this engine could run.
    if (Is("FULL")) Fail("Full outer joins are currently not supported in SQL SELECT statements");
}

// The stop words must name the keywords that can follow a table in the calling statement; one that
// is missing would be read as an alias. DELETE therefore passes COMMIT, which a plain SELECT does
// not.
void TDataQueryParser::ParseFromItems(std::initializer_list<std::string_view> stopWords) {
    for (;;) {
        ParseTableReference(true, "Table name expected after FROM keyword, instead found '", stopWords, true,
                            true);
        ParseJoins();
        if (!IsChar(',')) break;
        Q.SeveralTables = true;
        Next();
    }
}

// ---- SELECT -----------------------------------------------------------------------------------

void TDataQueryParser::ParseSelect() {
    ParseSelectPart();
    // A UNION part stops here. The loop below, running for the first part, reads the rest of the
    // chain, so a part must not look for the next UNION itself.
    if (Q.UnionPart) return;
    // UNION parts one after the other: a long chain costs no stack.
    TDataQuery* part = &Q;
    // Each round links the current part to a new one and parses it. For "A UNION B UNION ALL C"
    // the first round makes B from A, the second makes C from B, and the third finds no UNION and
    // ends the loop.
    while (TDataQuery* next = TDataQueryParser(*part).ParseUnion()) {
        TDataQueryParser(*next).Parse(false, true, part, false);
        part = next;
    }
    if (Q.FollowedByUnion) {
        // ORDER BY and TOP after the last part belong to the master part.
        if (Is("ORDER")) ParseOrderBy();
        if (Is("TOP")) {
            Next();
            Q.Top = static_cast<int32_t>(
                ReadInteger(0, INT32_MAX, "Integer value expected after TOP keyword, instead found '"));
        }
        // A sub-select leaves the following tokens to the statement around it, which makes its own
        // check for the end.
        if (!Q.SubSelect) ParseEndOfStatement();
    } else if (!Q.SubSelect) {
        ParseEndOfStatement();
    }
}

void TDataQueryParser::ParseSelectPart() {
    Next(); // SELECT
    if (Is("ALL")) Next();
    TakeFlag("DISTINCT", Q.Distinct);
    for (;;) {
        ParseSelectColumn();
        if (!IsChar(',')) break;
        Next();
    }
    if (Q.ResultColumns.size() == 1 && Q.ResultColumns[0]->ColumnName == "*") Q.SelectAll = true;
    if (Is("INTO")) ParseInto();
    if (!Is("FROM")) FailFound("FROM keyword expected, instead found '");
    Next();
    const TDataQuery* main = Q.Statement->MainQuery();
    // In INSERT ... SELECT, the words NOAUTOINC and COMMIT after the SELECT belong to the INSERT.
    // They are added to the stop words here so that the last table does not take one as its alias.
    if (Q.SubSelect && main && main->Kind == skInsert)
        ParseFromItems({"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING", "TOP", "RANGE",
                        "WITH", "ENCRYPTED", "LANGUAGE", "NOJOINOPTIMIZE", "UNION", "FULL", "NOAUTOINC",
                        "COMMIT"});
    else
        ParseFromItems({"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING", "TOP", "RANGE",
                        "WITH", "ENCRYPTED", "LANGUAGE", "NOJOINOPTIMIZE", "UNION", "FULL"});
    if (Is("WHERE")) ParseWhere();
    if (Is("GROUP")) ParseGroupBy();
    if (Is("HAVING")) ParseHaving();
    // In a later UNION part ORDER stays unread, so that ParseSelect can take it for the whole
    // chain.
    if (!Q.UnionPart && Is("ORDER")) ParseOrderBy();
    ParseSelectOptions();
    // The options just read stand inside the parentheses; the right one closes the SELECT after
    // them.
    if (Q.Parenthesised) {
        if (!IsChar(')')) FailFound("Right parentheses expected after SELECT statement, instead found '");
        Next();
    }
}

// Sorts the column into one of three cases: a plain column, an aggregate at the top of the tree,
// or any other expression. An optional result name is read afterwards and applies to all three.
void TDataQueryParser::ParseSelectColumn() {
    auto owned = std::make_unique<TResultField>(&Q);
    TResultField* f = owned.get();
    Q.ResultColumns.push_back(std::move(owned));
    f->Tree = ParseExpr(TRule::Expression, poAllowAggregates | poAllowAllColumns | poAllowPredicates,
                        "source column expression", "Source column expression is empty");
    TExpToken* tree = f->Tree.get();
    // Copied at once, since MarkedText lasts until the next expression is parsed.
    f->ExpressionText = Utf8Cut(MarkedText, MaxEngineText);
    const uint8_t aggregate = tree->Kind == ekFunction ? AggregateKind(tree->Code) : uint8_t(agNone);
    if (tree->Kind == ekColumn) {
        f->CorrelationName = tree->TableName;
        f->SetColumnName(tree->ColumnName);
    } else if (aggregate != agNone) {
        f->Aggregate = aggregate;
        if (aggregate == agAvg) Q.HasAverage = true;
        // An aggregate over a column, such as SUM(Price), records that column. One over a computed
        // value, such as SUM(Price * 2), is both an aggregate and an expression. COUNT(*) is a
        // column argument named "*" and gets its own flag.
        if (const TExpToken* argument = tree->GetArgument(0)) {
            if (ContainsAggregate(argument)) Fail("Aggregate functions cannot be nested");
            if (argument->Kind == ekColumn) {
                f->CorrelationName = argument->TableName;
                f->SetColumnName(argument->ColumnName);
                // The argument's name must not serve as the name of the aggregate's result. It
                // stays empty unless a name is read below.
                f->ResultName.clear();
                f->CountStar = aggregate == agCount && argument->ColumnName == "*";
            } else {
                f->Expression = true;
                Q.HasExpressionColumns = true;
            }
        }
    } else {
        // An aggregate is allowed at the top of the tree alone, so SUM(Price) + 1 is refused.
        if (ContainsAggregate(tree)) Fail("Aggregate functions cannot be used within expressions");
        f->Expression = true;
        Q.HasExpressionColumns = true;
    }
    std::string name;
    bool named = false;
    if (Is("AS")) {
        Next();
        name = ReadName("Symbol or string expected after AS keyword, instead found '");
        // A name without AS is accepted, except for the two keywords that may follow the column
        // list. After AS they would be taken as names.
        named = true;
    } else if (P.TokenIsName() && !IsAnyOf({"INTO", "FROM"})) {
        name = P.GetTokenText();
        Next();
        named = true;
    }
    if (named) {
        // A result name may be written with a qualifier, which is dropped: "AS t.Total" gives
        // "Total".
        if (IsChar('.')) {
            Next();
            name = ReadName("Symbol or string expected after table correlation name, instead found '");
        }
        f->ResultName = Utf8Cut(name, MaxEngineText);
        f->AutomaticName = false;
    }
}

void TDataQueryParser::ParseInto() {
    // A UNION part or a sub-select is a query of its own and not the statement's main query, so
    // INTO is refused there.
    if (&Q != Q.Statement->MainQuery()) Fail("The INTO clause can only be used with the master query");
    Next();
    Q.LiveRequested = false;
    if (Is("MEMORY")) {
        Q.MemoryTarget = true;
        Next();
        // The name after MEMORY is optional. FROM has to be ruled out because it passes the name
        // test as well; without that, "INTO MEMORY FROM t" would store FROM as the target.
        if (P.TokenIsName() && !Is("FROM")) {
            Q.TargetName = Utf8Cut(P.GetTokenText(), MaxEngineText);
            Next();
        }
        return;
    }
    Q.TargetName =
        Utf8Cut(ReadTableName("Result table name expected in INTO clause, instead found '"), MaxEngineText);
}

void TDataQueryParser::ParseWhere() {
    Next();
    Q.WhereGiven = true;
    // This is the one clause that passes poAllowSubSelects, so sub-selects are accepted here and
    // not in join conditions or in HAVING.
    Q.WhereTree = ParseExpr(TRule::Expression, poAllowPredicates | poAllowParams | poAllowSubSelects,
                            "WHERE clause", "WHERE clause is empty");
}

void TDataQueryParser::ParseHaving() {
    Next();
    Q.HavingGiven = Q.HasHaving = true;
    Q.HavingTree = ParseExpr(TRule::Expression, poAllowAggregates, "HAVING clause", "HAVING clause is empty");
}

// Reads one GROUP BY or ORDER BY item. A number sets just the number and leaves both names alone;
// a name leaves the number as it was. "3" gives column number 3, and "o.Total" gives correlation
// "o" and column "Total".
void TDataQueryParser::ReadByItem(const std::string& clause, std::string& column, std::string& correlation,
                                  int16_t& number) {
    if (P.TokenKind() == tkInteger) {
        // Range-checked before it is narrowed: 0 would mean "by name", 65537 column 1.
        const std::string text = P.GetTokenText();
        int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > INT16_MAX)
            Fail("Invalid column number '" + text + "'" + " specified in " + clause + " clause");
        number = static_cast<int16_t>(value);
        Next();
        return;
    }
    const std::string expected =
        "Column name or column number expected in " + clause + " clause, instead found '";
    std::string name = ReadName(expected);
    if (IsChar('.')) {
        Next();
        correlation = Utf8Cut(name, MaxEngineText);
        // What was read first was the qualifier, so it has been stored as the correlation name and
        // the name after the dot takes its place.
        name = ReadName(expected);
    }
    column = Utf8Cut(name, MaxEngineText);
}

void TDataQueryParser::ParseGroupBy() {
    Next();
    Expect("BY", "BY keyword expected after GROUP keyword, instead found '");
    Q.Grouped = true;
    for (;;) {
        auto item = std::make_unique<TGroupByField>(&Q);
        ReadByItem("GROUP BY", item->ColumnName, item->CorrelationName, item->ColumnNo);
        Q.GroupList.push_back(std::move(item));
        if (!IsChar(',')) break;
        Next();
    }
}

void TDataQueryParser::ParseOrderBy() {
    Next();
    Expect("BY", "BY keyword expected after ORDER keyword, instead found '");
    Q.OrderGiven = true;
    for (;;) {
        auto item = std::make_unique<TOrderByField>(&Q);
        ReadByItem("ORDER BY", item->ColumnName, item->CorrelationName, item->ColumnNo);
        if (IsAnyOf({"ASC", "ASCENDING"})) {
            Next();
        } else if (IsAnyOf({"DESC", "DESCENDING"})) {
            item->Descending = true;
            Next();
        }
        Q.OrderList.push_back(std::move(item));
        if (!IsChar(',')) break;
        Next();
    }
    // NOCASE stands once after the last item and holds for the whole list, not for a single
    // column.
    TakeFlag("NOCASE", Q.OrderNoCase);
}

void TDataQueryParser::ParseLanguage() {
    Next();
    const std::string language = P.GetTokenText();
    // The end of the text is tested apart from the name, so a missing constant fails here without
    // being looked up.
    if (P.TokenKind() == tkEnd || !IsLanguageName(language))
        Fail("Invalid language constant '" + language + "'" + " specified after LANGUAGE keyword");
    Q.LanguageId = GetLanguageId(language);
    Q.LanguageGiven = true;
    Next();
    if (Is("SORT")) {
        Next();
        const std::string sort = P.GetTokenText();
        // Sort orders are checked within the language just read, so LanguageId has to be set
        // before SORT is handled.
        if (P.TokenKind() == tkEnd || !IsSortOrderName(Q.LanguageId, sort))
            Fail("Invalid sort constant '" + sort + "'" + " specified after SORT keyword");
        Q.SortId = GetSortOrderId(Q.LanguageId, sort);
        Q.SortGiven = true;
        Next();
    }
}

void TDataQueryParser::ParseEncryption() {
    Next();
    Expect("WITH", "WITH keyword expected after ENCRYPTED keyword, instead found '");
    std::string password = ReadOptionText("Password expected after WITH keyword, instead found '");
    // The old password is overwritten before the new one is assigned, because the assignment may
    // release its buffer with the text still in it. The local copy is wiped after it has been
    // stored.
    WipeText(Q.Password);
    Q.Password = Utf8Cut(password, MaxEngineText);
    WipeText(password);
    // An empty password counts as a stated clause without encryption: EncryptionGiven is true and
    // Encrypted false. This differs from a statement that has no ENCRYPTED clause, where neither
    // is set here.
    Q.Encrypted = !Q.Password.empty();
    Q.EncryptionGiven = true;
}

// The options are read in this order: TOP, WITH LOCKS, LANGUAGE, ENCRYPTED, NOJOINOPTIMIZE. One
// that comes too late stays unread and is met by whatever the caller expects next.
void TDataQueryParser::ParseSelectOptions() {
    if (Is("TOP")) {
        Next();
        Q.Top = static_cast<int32_t>(
            ReadInteger(0, INT32_MAX, "Integer value expected after TOP keyword, instead found '"));
    }
    if (Is("WITH")) {
        Next();
        Expect("LOCKS", "LOCKS keyword expected after WITH keyword, instead found '");
        Q.WithLocks = true;
    }
    if (Is("LANGUAGE")) ParseLanguage();
    if (Is("ENCRYPTED")) ParseEncryption();
    TakeFlag("NOJOINOPTIMIZE", Q.NoJoinOptimize);
}

// Returns null and consumes nothing when no UNION follows, which ends the loop in ParseSelect.
// Otherwise the new query is handed to the statement and linked as the next part.
TDataQuery* TDataQueryParser::ParseUnion() {
    if (!Is("UNION")) return nullptr;
    if (Q.OrderGiven) Fail("You cannot use an ORDER BY clause within a UNIONed query");
    Q.FollowedByUnion = true;
    Q.LiveRequested = true;
    TDataQuery* next = Q.Statement->AddQuery(std::make_unique<TDataQuery>(Q.Statement));
    next->LiveRequested = true;
    Q.NextUnionPart = next;
    Next();
    // The flag is kept on the part before the keyword. In "A UNION B UNION ALL C" it is false on A
    // and true on B.
    Q.UnionAll = Is("ALL");
    if (Q.UnionAll) Next();
    return next;
}

// ---- INSERT, UPDATE, DELETE -------------------------------------------------------------------

TUpdateField* TDataQueryParser::AddUpdateField(TExpTree tree) {
    auto field = std::make_unique<TUpdateField>(&Q);
    TUpdateField* f = field.get();
    Q.UpdateFields.push_back(std::move(field));
    if (!tree) {
        f->ColumnName = "*";
        return f;
    }
    TextConstantAsColumn(tree.get());
    f->DisplayName = Utf8Cut(MarkedText, MaxEngineText);
    if (tree->Kind == ekColumn) {
        f->ColumnName = tree->ColumnName;
        f->CorrelationName = tree->TableName;
    }
    f->Tree = std::move(tree);
    return f;
}

void TDataQueryParser::ParseInsert() {
    Q.LiveRequested = true;
    Next();
    Expect("INTO", "INTO keyword expected, instead found '");
    if (!P.TokenIsName()) FailFound("Table name expected after INTO clause, instead found '");
    ParseTableReference(false, "Table name expected after INTO keyword, instead found '",
                        {"VALUES", "SELECT"}, false, false);
    bool selectInParentheses = false;
    if (IsChar('(')) {
        Next();
        // A left parenthesis after the table may open a column list or a SELECT, and the next
        // token decides. For a SELECT there is no column list, so the "*" entry is added.
        if (Is("SELECT")) {
            selectInParentheses = true;
            AddUpdateField(nullptr);
        } else {
            for (;;) {
                AddUpdateField(ParseExpr(TRule::Expression, 0, "table column", "Table column name is empty"));
                if (!IsChar(',')) break;
                Next();
            }
            if (!IsChar(')'))
                FailFound("Right parentheses expected after list of table columns, instead found '");
            Next();
        }
    } else {
        AddUpdateField(nullptr);
    }
    if (!selectInParentheses && Is("VALUES")) {
        Next();
        if (!IsChar('(')) FailFound("Left parentheses expected after VALUES keyword, instead found '");
        Next();
        for (;;) {
            auto value = std::make_unique<TUpdateValue>(&Q);
            value->Tree =
                ParseExpr(TRule::Expression, poAllowParams, "value expression", "Value expression is empty");
            value->ValueText = Utf8Cut(MarkedText, MaxEngineText);
            Q.UpdateValues.push_back(std::move(value));
            if (!IsChar(',')) break;
            Next();
        }
        if (!IsChar(')')) FailFound("Right parentheses expected after list of values, instead found '");
        Next();
    } else {
        if (!Is("SELECT")) FailFound("VALUES or SELECT  keyword expected, instead found '");
        Q.InsertFromSelect = true;
        TDataQuery* select = Q.Statement->AddQuery(std::make_unique<TDataQuery>(Q.Statement));
        Q.InsertQuery = select;
        select->LiveRequested = true;
        // The left parenthesis, if there was one, is already consumed, so the flag is passed on
        // and the SELECT reads its own right one. Being a sub-select, it leaves NOAUTOINC, COMMIT
        // and the end of the statement to the lines below.
        select->Parse(true, false, nullptr, selectInParentheses);
    }
    TakeFlag("NOAUTOINC", Q.NoAutoInc);
    ParseCommitOptions();
    ParseEndOfStatement();
}

// The first table after FROM repeats the table being updated. It is compared with the existing
// entry and no second one is added, so the target remains the first source table and is not caught
// as a duplicate of itself.
void TDataQueryParser::ParseUpdateFromTarget() {
    const std::string mismatch = "The first source table specified in FROM clause must match the table being "
                                 "updated in the UPDATE statement";
    TSourceTable* target = Q.SourceTables.front().get();
    while (IsChar('(')) {
        ++Q.m_openParens;
        Next();
    }
    if (Is("MEMORY")) {
        // MEMORY after FROM needs a target that was also given with MEMORY. The reverse is not
        // demanded: the word may be left out here.
        if (!target->InMemory) Fail(mismatch);
        Next();
    }
    const std::string name = ReadTableName("Table name expected after FROM keyword, instead found '");
    // Just the base name is compared, so a directory written in one place and not in the other
    // makes no difference.
    if (!SameTextUtf8(ExtractBaseName(ConvertSlashes(Utf8Cut(name, MaxEngineText)), ".DAT"),
                      target->TableName))
        Fail(mismatch);
    if (Is("AS")) {
        Next();
        if (!SameTextUtf8(ReadName("Symbol or string expected after AS keyword, instead found '"),
                          target->CorrelationName))
            Fail(mismatch);
    } else if (P.TokenIsName() && !IsAnyOf({"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "NOAUTOINC", "COMMIT",
                                            "NOJOINOPTIMIZE", "FULL"})) {
        // The alias may be left out, but one that is written has to match the correlation name
        // from the UPDATE clause.
        if (!SameTextUtf8(P.GetTokenText(), target->CorrelationName)) Fail(mismatch);
        Next();
    }
}

void TDataQueryParser::ParseUpdate() {
    Q.LiveRequested = true;
    Next();
    const std::string nameMessage = "Table name expected, instead found '";
    if (!P.TokenIsName()) FailFound(nameMessage);
    ParseTableReference(false, nameMessage, {"SET"}, true, false);
    Expect("SET", "SET keyword expected, instead found '");
    for (;;) {
        // The Primary rule stops before the equals sign. The full expression rule would read
        // "Price = 5" as one comparison and leave no assignment to find.
        AddUpdateField(ParseExpr(TRule::Primary, 0, "table column", "Table column name is empty"));
        if (!IsChar('=')) FailFound("Assignment (=) operator expected after column name, instead found '");
        Next();
        auto value = std::make_unique<TUpdateValue>(&Q);
        value->Tree =
            ParseExpr(TRule::Expression, poAllowParams, "value expression", "Value expression is empty");
        value->ValueText = Utf8Cut(MarkedText, MaxEngineText);
        // Each round adds one field and one value, so both lists have the same length and equal
        // positions belong together.
        Q.UpdateValues.push_back(std::move(value));
        if (!IsChar(',')) break;
        Next();
    }
    if (Is("FROM")) {
        Next();
        ParseUpdateFromTarget();
        ParseJoins();
        // The target was handled apart, so further tables are read here and not through
        // ParseFromItems, which would start with a new table reference.
        while (IsChar(',')) {
            Q.SeveralTables = true;
            Next();
            ParseTableReference(
                true, "Table name expected after FROM keyword, instead found '",
                {"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "NOAUTOINC", "COMMIT", "NOJOINOPTIMIZE", "FULL"},
                true, true);
            ParseJoins();
        }
    }
    if (Is("WHERE")) ParseWhere();
    TakeFlag("NOAUTOINC", Q.NoAutoInc);
    ParseCommitOptions();
    TakeFlag("NOJOINOPTIMIZE", Q.NoJoinOptimize);
    ParseEndOfStatement();
}

void TDataQueryParser::ParseDelete() {
    Q.LiveRequested = true;
    Next();
    Expect("FROM", "FROM keyword expected, instead found '");
    ParseFromItems({"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE", "FULL"});
    if (Is("WHERE")) ParseWhere();
    ParseCommitOptions();
    TakeFlag("NOJOINOPTIMIZE", Q.NoJoinOptimize);
    ParseEndOfStatement();
}

// Accepts COMMIT INTERVAL n, the same with FLUSH after it, or COMMIT FLUSH alone. A bare COMMIT is
// refused, since the word has to say something about how to commit. INSERT, UPDATE and DELETE
// share this clause.
void TDataQueryParser::ParseCommitOptions() {
    if (!Is("COMMIT")) return;
    Next();
    if (Is("INTERVAL")) {
        Next();
        Q.CommitInterval = static_cast<int32_t>(
            ReadInteger(0, INT32_MAX, "Integer value expected after INTERVAL keyword, instead found '"));
        Q.IntervalGiven = true;
        TakeFlag("FLUSH", Q.Flush);
    } else if (Is("FLUSH")) {
        Q.Flush = true;
        Next();
    } else {
        FailFound("INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found '");
    }
}

} // namespace vorn
