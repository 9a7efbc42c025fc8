#pragma once
// The statement grammar (internal to the SQL engine): a recursive-descent reader over the tokens
// of the statement's expression parser that fills one TDataQuery. UNION parts are read in a loop,
// so only IN (SELECT ...) nests, and that is bounded.

#include "dbengine/expr/ExprParser.h"
#include "sqlengine/DataQuery.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vorn {

class TDataQueryParser {
public:
    explicit TDataQueryParser(TDataQuery& query);

    // TDataQuery::Parse.
    void Parse(bool subSelect, bool unionPart, TDataQuery* previous, bool parenthesised);

private:
    // The parser's context name between expressions (each expression names its own).
    static constexpr const char* StatementContext = "SQL statement";

    TDataQuery& Q;
    TExpressionParser& P;

    // ---- Tokens and messages ----
    [[noreturn]] void Fail(const std::string& message) const;
    // prefix + current token text + "'".
    [[noreturn]] void FailFound(const std::string& prefix) const;
    void Next() { P.NextToken(); }
    bool Is(std::string_view keyword) const { return P.TokenIs(keyword); }
    // A keyword that only switches an option on: when it stands here, the flag is set and it is read.
    void TakeFlag(std::string_view keyword, bool& flag) {
        if (!Is(keyword)) return;
        flag = true;
        Next();
    }
    bool IsAnyOf(std::initializer_list<std::string_view> keywords) const;
    bool IsChar(char ch) const { return P.TokenKind() == static_cast<unsigned char>(ch); }
    void Expect(std::string_view keyword, const std::string& prefix);
    // A name (identifier, bracketed or quoted), consumed; FailFound(prefix) otherwise.
    std::string ReadName(const std::string& prefix);
    // name or name "\" name, joined with "/".
    std::string ReadTableName(const std::string& prefix);
    // An integer constant within [low, high], consumed; FailFound(prefix) otherwise.
    int64_t ReadInteger(int64_t low, int64_t high, const std::string& prefix);
    // A password or description: a text, name or number, consumed; FailFound(prefix) otherwise.
    std::string ReadOptionText(const std::string& prefix);

    // ---- Expressions ----
    enum class TRule { Expression, Primary, Sum, Signed };
    // One expression in its context: the empty message when nothing stands there, the context
    // name set back to "SQL statement" afterwards. The marked text is left in MarkedText.
    TExpTree ParseExpr(TRule rule, uint8_t options, const std::string& context,
                       const std::string& emptyMessage);
    // A column of INSERT, UPDATE or a definition: a text constant names the column.
    static void TextConstantAsColumn(TExpToken* node);
    std::string MarkedText;

    // ---- SELECT, INSERT, UPDATE, DELETE ----
    void ParseEndOfStatement();
    TSourceTable* ParseTableReference(bool fromList, const std::string& nameMessage,
                                      std::initializer_list<std::string_view> stopWords, bool allowAs,
                                      bool checkDuplicate);
    void CheckDuplicateCorrelation(const TSourceTable* table);
    // Joins after a table reference, then the FULL and parentheses checks.
    void ParseJoins();
    void ParseFromItems(std::initializer_list<std::string_view> stopWords);
    void ParseSelect();
    void ParseSelectPart();
    void ParseSelectColumn();
    void ParseInto();
    void ParseWhere();
    // One GROUP BY or ORDER BY item: a name, correlation "." name, or a column number.
    void ReadByItem(const std::string& clause, std::string& column, std::string& correlation,
                    int16_t& number);
    void ParseGroupBy();
    void ParseHaving();
    void ParseOrderBy();
    void ParseSelectOptions();
    void ParseLanguage();
    void ParseEncryption();
    // Marks a following UNION and makes the next part; nullptr when no UNION follows.
    TDataQuery* ParseUnion();
    void ParseInsert();
    void ParseUpdate();
    void ParseUpdateFromTarget();
    void ParseDelete();
    void ParseCommitOptions();
    TUpdateField* AddUpdateField(TExpTree tree);

    // ---- Data definition and transactions ----
    TCreateField* NewCreateField();
    // Reads name and type into a new node; a node the field already holds becomes its Left.
    void ParseColumnDefinition(TCreateField* field, bool typeRequired);
    void ParseAlterItem();
    std::string ParseConstraintValue(const std::string& message);
    void ParseColumnAttributes(TCreateField* field, bool alter);
    void ParseIndexColumn(TCreateIndex* index, bool checkQualifier);
    void ParseIndexOptions(TCreateIndex* index);
    void ParseIndexColumns(TCreateIndex* index);
    void ParsePrimaryKey(TCreateIndex* index);
    // The current token starts a primary-key item.
    bool AtPrimaryKeyStart() const;
    void ParseTableOptions(bool alter);
    // STOP WORDS, SPACE CHARS, INCLUDE CHARS: a constant text expression, evaluated now.
    std::string ParseConstantText(const std::string& context, const std::string& emptyMessage);
    void ParseTargetTable(const std::string& message);
    void ParseCreateTable();
    void ParseCreateIndex();
    void ParseAlterTable();
    void ParseDropTable();
    void ParseDropIndex();
    void ParseTransaction();
};

} // namespace vorn
