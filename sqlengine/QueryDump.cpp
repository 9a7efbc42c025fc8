// A readable dump of a statement's model for tests and diagnostics: one line per query part and
// one per clause object, fields shown only where they differ from their defaults.

#include "dbengine/cursor/DataCursor.h"
#include "dbengine/expr/ExprParser.h"
#include "platform/text/Charset.h"
#include "sqlengine/DataQuery.h"
#include "sqlengine/QueryStatement.h"

#include <string>
#include <vector>

namespace vorn {

namespace {

// Writes a statement as text in two layers: the model as it stands, and the plan, which adds how
// each query is carried out. DumpQueryModel runs a TModelDump over the statement's queries in list
// order, and DumpQueryPlan appends one DumpPlan block per query to that text. Inside TModelDump
// the small helpers append to Line and EndLine moves it to Out, so an object's line must be ended
// before the next one assigns Line afresh. The indexes shown for joins and conditions are worked
// out here, from the condition trees and the index descriptors of opened cursors.
class TModelDump {
public:
    explicit TModelDump(const TQueryStatement& statement) : Statement(statement) {}

    // Out is not cleared first, so a second run would append the same text again; each dump takes
    // an object of its own.
    std::string Run() {
        for (const auto& query : Statement.Queries())
            DumpQuery(*query);
        return Out;
    }

private:
    // Not owned: the statement has to outlive the dump object.
    const TQueryStatement& Statement;
    std::string Out;
    std::string Line;

    // Finds the query by address, so links between queries read as list positions: the second one
    // is #1. A null pointer or a query outside the list gives "#?", which keeps the odd link
    // visible in the dump.
    std::string Ref(const TDataQuery* query) const {
        const auto& queries = Statement.Queries();
        for (size_t i = 0; i < queries.size(); ++i)
            if (queries[i].get() == query) return "#" + std::to_string(i);
        return "#?";
    }
    void Flag(bool value, const char* name) {
        if (value) Line += std::string(" ") + name;
    }
    // Both values share the type T, so callers state it where the field and its default differ in
    // type, as with Compression and cmNone.
    template <typename T> void Number(T value, T standard, const char* name) {
        if (value != standard) Line += std::string(" ") + name + "=" + std::to_string(value);
    }
    // An empty text leaves no trace. Where "given but empty" must differ from "not given", callers
    // test a Given flag and append the text themselves.
    void Text(const std::string& value, const char* name) {
        if (!value.empty()) Line += std::string(" ") + name + "=" + value;
    }
    void Tree(const TExpToken* tree, const char* name) {
        if (tree) Line += std::string(" ") + name + "=" + DumpExpressionTree(tree);
    }
    void EndLine() {
        Out += Line + "\n";
        Line.clear();
    }
    // The set is a bit map: character c is bit c % 8 of byte c / 8, so "A" (65) is bit 1 of byte
    // 8. The loop starts at 1, which keeps a zero character out of the text.
    static std::string CharSetText(const TCharSet256& set) {
        std::string text;
        for (int c = 1; c < 256; ++c)
            if ((set[c >> 3] >> (c & 7)) & 1) text += static_cast<char>(c);
        return text;
    }
    // The type part is left out while DataType is 0. Otherwise type, subtype, size and scale
    // follow the name: a column Qty with the values 5, 0, 4 and 0 reads Qty:5/0/4/0.
    static std::string ColumnDefinition(const TExpToken* node) {
        if (!node) return "nil";
        std::string text = node->ColumnName;
        if (node->DataType != 0)
            text += ":" + std::to_string(node->DataType) + "/" + std::to_string(node->SubType) + "/" +
                    std::to_string(node->DataSize) + "/" + std::to_string(node->Scale);
        return text;
    }
    // The columns are chained through Left, each column node leading to the next, and read like
    // Orders.City,Name. A node of another kind is dumped as a whole tree and ends the chain,
    // because its Left is an operand and not a further column.
    static std::string ColumnChain(const TExpToken* node) {
        std::string text;
        for (; node; node = node->Kind == ekColumn ? node->Left : nullptr) {
            if (!text.empty()) text += ",";
            text += node->Kind == ekColumn
                        ? (node->TableName.empty() ? "" : node->TableName + ".") + node->ColumnName
                        : DumpExpressionTree(node);
        }
        return text;
    }

public:
    // Public because DumpPlan names its joins with it as well.
    static const char* JoinName(uint8_t type) {
        switch (type) {
        case jtInner:
            return "INNER";
        case jtLeftOuter:
            return "LEFT";
        case jtRightOuter:
            return "RIGHT";
        default:
            return "PLAIN";
        }
    }

private:
    // The names are indexed by the aggregate code, so they must stay in the order of the ag
    // constants; a code above agCount gives "?" instead of reading past the table.
    static const char* AggregateName(uint8_t kind) {
        static const char* const names[] = {"", "SUM", "RUNSUM", "MIN", "MAX", "AVG", "COUNT"};
        return kind <= agCount ? names[kind] : "?";
    }

    // Serves ordinary and text indexes alike, told apart by the label. The column list is printed
    // even when it is empty, the other settings only when they are set.
    void DumpIndex(const TCreateIndex& index, const char* label) {
        Line = std::string("  ") + label;
        Text(index.IndexName, "name");
        Line += " cols=" + ColumnChain(index.Columns.get());
        Flag(index.Unique, "unique");
        Flag(index.Descending, "desc");
        Flag(index.NoCase, "nocase");
        Number<int>(index.Compression, cmNone, "compress");
        Flag(index.Add, "add");
        Flag(index.Redefine, "redefine");
        Flag(index.Drop, "drop");
        EndLine();
    }

    // The query's own line comes first, then the lines of its parts in a fixed sequence, so that
    // equal models give equal text and two dumps can be compared line by line.
    void DumpQuery(const TDataQuery& q) {
        Line = Ref(&q) + " " + StatementKindName(q.Kind);
        Flag(q.SubSelect, "sub");
        Flag(q.Parenthesised, "paren");
        Flag(q.LiveRequested, "live");
        // The default here is -1, as it is for Top and LastAutoInc, so a limit of 0 does appear,
        // as rowlimit=0.
        Number<int32_t>(q.RowLimit, -1, "rowlimit");
        Flag(q.Distinct, "distinct");
        Flag(q.SelectAll, "selectall");
        Flag(q.HasAverage, "avg");
        Flag(q.HasExpressionColumns, "exprcols");
        Flag(q.SeveralTables, "several");
        Flag(q.NoJoinOptimize, "nojoinopt");
        Flag(q.WhereGiven, "where");
        Flag(q.Grouped, "grouped");
        Flag(q.HavingGiven, "having");
        Flag(q.OrderGiven, "order");
        Flag(q.OrderNoCase, "ordernocase");
        Flag(q.MemoryTarget, "memory");
        Text(q.TargetName, "target");
        Text(q.IndexName, "index");
        if (q.InsertFromSelect) Line += " insert=" + Ref(q.InsertQuery);
        Flag(q.UnionPart, "unionpart");
        if (q.PreviousPart) Line += " prev=" + Ref(q.PreviousPart);
        // Reads union=#1 or unionall=#1, the number being the place of the next part in the
        // statement.
        if (q.FollowedByUnion)
            Line += std::string(" union") + (q.UnionAll ? "all" : "") + "=" + Ref(q.NextUnionPart);
        Number<int32_t>(q.Top, -1, "top");
        Flag(q.WithLocks, "locks");
        // Settings with a Given flag are shown by that flag and not by their value, so one that
        // was written out with its default value still appears.
        if (q.LanguageGiven) Line += " lang=" + std::to_string(q.LanguageId);
        if (q.SortGiven) Line += " sort=" + std::to_string(q.SortId);
        // The password itself stays out of any dump.
        if (q.EncryptionGiven)
            Line += std::string(" encrypted=") + (q.Encrypted ? "1" : "0") +
                    " pwlen=" + std::to_string(q.Password.size());
        Flag(q.NoAutoInc, "noautoinc");
        if (q.IntervalGiven) Line += " interval=" + std::to_string(q.CommitInterval);
        Flag(q.Flush, "flush");
        if (q.BlockSizeGiven) Line += " blocksize=" + std::to_string(q.BlobBlockSize);
        if (q.DescriptionGiven) Line += " desc=" + q.Description;
        if (q.UserMajorGiven) Line += " major=" + std::to_string(q.UserMajorVersion);
        if (q.UserMinorGiven) Line += " minor=" + std::to_string(q.UserMinorVersion);
        Number<int32_t>(q.LastAutoInc, -1, "lastautoinc");
        Flag(q.NoBackup, "nobackup");
        Flag(q.IfExists, "ifexists");
        Flag(q.IfNotExists, "ifnotexists");
        // The brackets are printed for an empty list too, which tells an empty list that was given
        // from none at all.
        if (q.StopWordsGiven) {
            Line += " stopwords=[";
            for (size_t i = 0; i < q.StopWords.size(); ++i)
                Line += (i ? "," : "") + q.StopWords[i];
            Line += "]";
        }
        Text(CharSetText(q.SpaceChars), "spacechars");
        Text(CharSetText(q.IncludeChars), "includechars");
        EndLine();

        for (const auto& t : q.SourceTables) {
            // Reads like "1 Sales|Orders as O". The database is left out when empty, and the
            // correlation name when it equals the table name.
            Line = "  table " + std::to_string(t->Number) + " " +
                   (t->Database.empty() ? "" : t->Database + "|") + t->TableName;
            if (t->CorrelationName != t->TableName) Line += " as " + t->CorrelationName;
            Flag(t->InMemory, "memory");
            EndLine();
        }
        for (const auto& j : q.JoinExpressions) {
            Line = std::string("  join ") + JoinName(j->JoinType) + " " +
                   (j->Joined ? j->Joined->CorrelationName : "?");
            Tree(j->Condition.get(), "on");
            EndLine();
        }
        for (const auto& c : q.ResultColumns) {
            Line = "  column " + c->ExpressionText;
            Text(c->CorrelationName, "corr");
            Text(c->ColumnName, "col");
            Text(c->ResultName, "name");
            // The flag is turned round: "named" appears when the name was not made automatically.
            Flag(!c->AutomaticName, "named");
            if (c->Aggregate != agNone) Line += std::string(" agg=") + AggregateName(c->Aggregate);
            Flag(c->CountStar, "countstar");
            Flag(c->Expression, "expr");
            Tree(c->Tree.get(), "tree");
            EndLine();
        }
        for (const auto& f : q.UpdateFields) {
            Line = "  field " + f->ColumnName;
            Text(f->CorrelationName, "corr");
            Text(f->DisplayName, "display");
            EndLine();
        }
        for (const auto& v : q.UpdateValues) {
            Line = "  value " + v->ValueText;
            Tree(v->Tree.get(), "tree");
            EndLine();
        }
        for (const auto& f : q.CreateFields) {
            Line = "  create";
            Flag(f->Add, "add");
            Flag(f->Redefine, "redefine");
            Flag(f->Drop, "drop");
            const TExpToken* node = f->Tree.get();
            // A node with a Left shows that definition first, as in Old->New. A field without a
            // tree reads "nil".
            Line += " " + (node && node->Left ? ColumnDefinition(node->Left) + "->" : "") +
                    ColumnDefinition(node);
            Line += " def=" + f->DefinitionText;
            Number<int16_t>(f->Position, 0, "at");
            // Shown when there is a text or when one was given, so an empty text that was given
            // reads "desc=" with nothing after it. The default, minimum and maximum below follow
            // the same rule.
            if (f->Description.size() || f->DescriptionGiven) Line += " desc=" + f->Description;
            Flag(f->Required, "notnull");
            if (f->Default.size() || f->DefaultGiven) Line += " default=" + f->Default;
            if (f->Minimum.size() || f->MinimumGiven) Line += " min=" + f->Minimum;
            if (f->Maximum.size() || f->MaximumGiven) Line += " max=" + f->Maximum;
            if (f->CharCase != chNoChange || f->CharCaseGiven)
                Line += " charcase=" + std::to_string(f->CharCase);
            // One word stands for all six flags. It reveals a clause that set a value equal to the
            // default, such as a Required given as false, which the line would otherwise not show.
            if (f->DescriptionGiven || f->RequiredGiven || f->DefaultGiven || f->MinimumGiven ||
                f->MaximumGiven || f->CharCaseGiven)
                Line += " given";
            EndLine();
        }
        for (const auto& i : q.CreateIndexes)
            DumpIndex(*i, "index");
        if (q.TextIndex) DumpIndex(*q.TextIndex, "textindex");
        if (q.WhereTree) {
            Line = "  where " + DumpExpressionTree(q.WhereTree.get());
            EndLine();
        }
        for (const auto& g : q.GroupList) {
            // A column number takes precedence over the name, giving "2" rather than "O.City".
            // ResolveGroupBy fills the number in, so the same clause can dump differently before
            // and after it has run; ORDER BY entries below behave alike.
            Line = "  group " + (g->ColumnNo ? std::to_string(g->ColumnNo)
                                             : (g->CorrelationName.empty() ? "" : g->CorrelationName + ".") +
                                                   g->ColumnName);
            EndLine();
        }
        if (q.HavingTree) {
            Line = "  having " + DumpExpressionTree(q.HavingTree.get());
            EndLine();
        }
        for (const auto& o : q.OrderList) {
            Line = "  order " + (o->ColumnNo ? std::to_string(o->ColumnNo)
                                             : (o->CorrelationName.empty() ? "" : o->CorrelationName + ".") +
                                                   o->ColumnName);
            Flag(o->Descending, "desc");
            EndLine();
        }
    }
};

// ---- The plan ---------------------------------------------------------------------------------

// The conjuncts of an AND chain.
void Conjuncts(const TExpToken* tree, std::vector<const TExpToken*>& out) {
    // For a AND (b AND c) the list becomes a, b, c, from left to right, while an OR stays whole as
    // one entry. A null tree adds nothing, so callers need not test for a missing WHERE. The
    // pointers still belong to the tree.
    if (!tree) return;
    if (IsAndNode(tree)) {
        Conjuncts(tree->Left, out);
        Conjuncts(tree->Right, out);
        return;
    }
    out.push_back(tree);
}

// The index of the table whose leading field is the column, "" when none.
std::string IndexOnColumn(const TSourceTable& table, const std::string& column) {
    // Without an opened cursor the descriptors cannot be consulted; the empty answer then shows as
    // "scan" in the plan.
    if (!table.Cursor || !table.Cursor->Opened()) return {};
    const int position = table.Cursor->GetTableFieldNumber(column);
    if (position == 0) return {};
    // Index descriptors list fields by FieldNumber, so the position found by name is translated
    // first.
    const uint16_t number = table.TableField(position).FieldNumber;
    // The count itself is included, because number 0 is the primary index and the others follow
    // from 1. If several indexes lead with the column, the lowest number wins. An index on City
    // and Name is found for City, but not for Name.
    for (int i = 0; i <= table.Cursor->GetIndexCount(); ++i) {
        const TIndexDescriptor index = table.Cursor->GetIndexDesc(static_cast<uint8_t>(i));
        if (index.FieldCount > 0 && index.FieldNumbers[0] == number)
            return i == 0 ? (index.Name.empty() ? std::string("primary") : index.Name) : index.Name;
    }
    return {};
}

// The column a condition restricts to a key range of its own (an equality, a range, BETWEEN,
// an IN list, a LIKE with a fixed prefix), or nullptr: then no index answers it.
const TExpToken* RangeColumn(const TExpToken* c) {
    // The comparison codes are tested as one run from ocEqual to ocLessEqual. Not equal is taken
    // out of it, because it does not confine the column to one key range.
    if (c->Kind == ekBinary && c->Code >= ocEqual && c->Code <= ocLessEqual && c->Code != ocNotEqual) {
        // The column must stand on the left and the right side must be free of columns: Qty > 5
        // qualifies, while 5 < Qty and Qty > Price do not.
        if (c->Left && c->Left->Kind == ekColumn && !ContainsColumnRef(c->Right)) return c->Left;
        return nullptr;
    }
    if (c->Kind != ekPredicate) return nullptr;
    const TExpToken* column = c->GetArgument(0);
    if (!column || column->Kind != ekColumn) return nullptr;
    switch (c->Code) {
    case pcBetween:
    case pcInList:
    case pcInSelect:
        return column;
    case pcLike: {
        const TExpToken* pattern = c->GetArgument(1);
        if (!pattern || pattern->Kind != ekConstant) return nullptr;
        const std::string text = pattern->TextValue();
        // A leading wildcard fixes no prefix to search from: 'Ab%' qualifies, while '%ab', '_b'
        // and an empty pattern do not.
        return !text.empty() && text[0] != '%' && text[0] != '_' ? column : nullptr;
    }
    default:
        return nullptr;
    }
}

void DumpPlan(const TQueryStatement& statement, const TDataQuery& q, size_t number, std::string& out) {
    out += "plan #" + std::to_string(number) + " " + (q.PlanPath.empty() ? "none" : q.PlanPath);
    // These tests guard the lookup below, which needs a first source table with a cursor. No index
    // is shown for a result that is not live or whose LiveIndexNumber is 255.
    if (q.LiveResult && q.LiveIndexNumber != 255 && !q.SourceTables.empty() && q.SourceTables[0]->Cursor) {
        const TIndexDescriptor index = q.SourceTables[0]->Cursor->GetIndexDesc(q.LiveIndexNumber);
        out +=
            " index=" + (q.LiveIndexNumber == 0 && index.Name.empty() ? std::string("primary") : index.Name);
    }
    if (q.OrderImplied) out += " orderimplied";
    if (q.AggregatesOnly) out += " aggregatesonly";
    if (q.CountStarOnly) out += " countstaronly";
    out += "\n";
    (void)statement;
    for (const auto& t : q.SourceTables)
        out += "  drive " + t->CorrelationName + " level=" + std::to_string(t->Level) + "\n";
    for (const auto& t : q.SourceTables) {
        for (const auto& j : t->JoinList) {
            out += "  join " + t->CorrelationName + "->" + j->Target->CorrelationName + " " +
                   TModelDump::JoinName(j->JoinType);
            if (j->Condition) {
                out += " on " + DumpExpressionTree(j->Condition.get());
                std::vector<const TExpToken*> parts;
                Conjuncts(j->Condition.get(), parts);
                std::string index;
                // The first equality that finds an index on the target decides; index.empty()
                // keeps later ones from replacing it. For O.Id = L.OrderId with L as the target,
                // OrderId is looked up. If no part finds one, the line says "scan".
                for (const TExpToken* c : parts) {
                    // The target's column stands right of the driving table's.
                    if (index.empty() && c->Kind == ekBinary && c->Code == ocEqual && c->Right &&
                        c->Right->Kind == ekColumn)
                        index = IndexOnColumn(*j->Target, c->Right->ColumnName);
                }
                out += " index=" + (index.empty() ? std::string("scan") : index);
            }
            out += "\n";
        }
    }
    std::vector<const TExpToken*> conditions;
    Conjuncts(q.WhereTree.get(), conditions);
    for (const TExpToken* c : conditions) {
        std::string correlation;
        // Searches the tree for a column with a table name, using a stack of its own instead of
        // recursion, and stops at the first. What is pushed last is looked at first, so A.x = B.y
        // gives B; for a condition on one table the sequence makes no difference.
        std::vector<const TExpToken*> pending{c};
        while (!pending.empty() && correlation.empty()) {
            const TExpToken* n = pending.back();
            pending.pop_back();
            // Children are pushed without a test, so null ones are dropped here.
            if (!n) continue;
            if (n->Kind == ekColumn && !n->TableName.empty()) correlation = n->TableName;
            pending.push_back(n->Left);
            pending.push_back(n->Right);
            for (const TExpToken* a : n->Arguments)
                pending.push_back(a);
        }
        const TSourceTable* table = q.FindSourceTable(correlation);
        const TExpToken* column = RangeColumn(c);
        // An index is named only if the table is known, the condition confines a column to a range
        // and an index leads with that column. Anything else reads "scan", and an unknown table
        // reads "?".
        const std::string index = table && column ? IndexOnColumn(*table, column->ColumnName) : std::string();
        out += "  cond " + (table ? table->CorrelationName : std::string("?")) + " " + DumpExpressionTree(c) +
               " " + (index.empty() ? std::string("scan") : "index=" + index) + "\n";
    }
    if (q.PostJoinTree) out += "  postjoin " + DumpExpressionTree(q.PostJoinTree.get()) + "\n";
    for (const auto& c : q.ResultColumns) {
        out += "  field " + std::to_string(c->ResultFieldNo) + " " + c->ResultName + " <- ";
        out += c->Expression ? "expr " + c->ExpressionText : c->CorrelationName + "." + c->ColumnName;
        out += " type=" + std::to_string(c->ResultType) + "/" + std::to_string(c->ResultSize);
        // CreateResultTable sets this number for AVG columns, pointing to the hidden field with
        // the count; zero means there is none and prints nothing.
        if (c->CountColumnNo) out += " count=" + std::to_string(c->CountColumnNo);
        out += "\n";
    }
}

} // namespace

std::string DumpQueryModel(const TQueryStatement& statement) {
    return TModelDump(statement).Run();
}

} // namespace vorn

namespace vorn {

// The models of all queries come first, then the plans in the same order. Both number the queries
// by list position, so "plan #1" belongs to the query dumped as #1.
std::string DumpQueryPlan(const TQueryStatement& statement) {
    std::string out = DumpQueryModel(statement);
    const auto& queries = statement.Queries();
    for (size_t i = 0; i < queries.size(); ++i)
        DumpPlan(statement, *queries[i], i, out);
    return out;
}

} // namespace vorn
