// The grammar of CREATE TABLE, ALTER TABLE, DROP TABLE, CREATE INDEX, DROP INDEX and the
// transaction statements: column, index and table-option definitions into the statement model.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/expr/ExprBinding.h"
#include "dbengine/expr/ExprEval.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Utf8.h"
#include "sqlengine/DataQueryParser.h"

#include <memory>

namespace vorn {

namespace {

// The signed value of an integer constant, or of a sign applied to one; false for anything else.
bool SignedIntegerConstant(const TExpToken* node, int64_t& value) {
    // The sign is peeled off first, so the kind and type tests below look at the bare constant.
    // For "-5" the outer node is a unary ocNegate and the constant 5 hangs on its Left; the result
    // is -5. One sign is peeled, so "- -5" still has a unary node here and returns false.
    bool negate = false;
    if (node->Kind == ekUnary && (node->Code == ocNegate || node->Code == ocPlusSign)) {
        negate = node->Code == ocNegate;
        node = node->Left;
    }
    // Parameters and NULL are refused because the statement needs the number while it is being
    // parsed, before parameter values are bound.
    if (!node || node->Kind != ekConstant || node->IsParam || node->IsNull) return false;
    if (node->DataType == ftInteger)
        value = node->Int32Value();
    else if (node->DataType == ftLargeInt)
        value = node->Int64Value();
    else
        return false;
    if (negate) value = -value;
    return true;
}

} // namespace

// ---- Columns and their attributes -------------------------------------------------------------

TCreateField* TDataQueryParser::NewCreateField() {
    // The field is held through a unique_ptr, so the returned raw pointer stays valid when the
    // vector grows. The query owns the field.
    Q.CreateFields.push_back(std::make_unique<TCreateField>(&Q));
    return Q.CreateFields.back().get();
}

// Reads a name and then its data type into one expression node. ParseAlterItem may call it twice
// on the same field to rename a column, so the code at the end has to cope with a tree that is
// already there.
void TDataQueryParser::ParseColumnDefinition(TCreateField* field, bool typeRequired) {
    TExpTree node = ParseExpr(TRule::Primary, 0, "table column", "Table column name is empty");
    // A quoted name arrives as a text constant and is turned into a column first; otherwise the
    // kind test below would reject it.
    TextConstantAsColumn(node.get());
    // The data type goes into the node's own type and arguments 1 and 2: only a plain name has
    // them free.
    if (node->Kind != ekColumn) Fail("Table column name expected, instead found '" + MarkedText + "'");
    {
        // ParseExpr put the statement's context name back when it returned, so it is set again
        // here for messages raised while the type is read.
        P.ContextName = "table column";
        const TScopeExit restore([this] { P.ContextName = StatementContext; });
        P.ParseDataType(node.get(), 0, !typeRequired);
        // Type 0 means that no type was written, which is possible when typeRequired is false.
        // There is then no blob argument to check.
        if (node->DataType != 0)
            CheckBlobTypeArgument(CELLAR_SQLPARSE, {}, Q.TargetName, node.get(), "table column");
    }
    // The mark set inside ParseExpr still stands, so the text fetched now takes in the data type
    // as well as the name. MarkedText was saved before the type was read and would hold the name
    // alone.
    field->DefinitionText = Utf8Cut(P.GetMarkedText(), MaxEngineText);
    // On the second call the earlier node moves under the new one. For REDEFINE COLUMN a b INTEGER
    // the field ends with the tree of b, type included, whose Left is the node of a. The release
    // has to come before the assignment below, which would otherwise delete the old node.
    if (field->Tree) node->Left = field->Tree.release();
    field->Tree = std::move(node);
}

// Returns the value as text and does not evaluate it. Accepted are the five keywords, a quoted
// string, a number, or a sign followed by a number. A sign is a token of its own, so "-10" is put
// together from two tokens.
std::string TDataQueryParser::ParseConstraintValue(const std::string& message) {
    const uint8_t kind = P.TokenKind();
    if (IsAnyOf({"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "TRUE", "FALSE"}) ||
        kind == tkSingleQuoted || kind == tkDoubleQuoted || kind == tkInteger || kind == tkFloat) {
        std::string text = P.GetTokenText();
        Next();
        return text;
    }
    if (kind != '-' && kind != '+') FailFound(message);
    std::string text = P.GetTokenText();
    Next();
    // A sign stands only before a number.
    if (P.TokenKind() != tkInteger && P.TokenKind() != tkFloat) FailFound(message);
    text += P.GetTokenText();
    Next();
    return text;
}

// Reads the attributes in one fixed order: AT, DESCRIPTION, NOT NULL, DEFAULT, MIN, MAX, CHARCASE.
// Each may be left out, but one that comes too late is not read here and stays the current token
// for the caller. The "Given" flags are set in ALTER TABLE alone, where a stated attribute must be
// told apart from one that was not mentioned.
void TDataQueryParser::ParseColumnAttributes(TCreateField* field, bool alter) {
    if (alter && Is("AT")) {
        Next();
        // The range is checked before the narrowing cast, so a position above 32767 is an error
        // and cannot wrap to a negative number.
        field->Position = static_cast<int16_t>(
            ReadInteger(0, INT16_MAX, "Integer value expected after AT keyword, instead found '"));
    }
    if (Is("DESCRIPTION")) {
        Next();
        field->Description = Utf8Cut(
            ReadOptionText("Description expected after DESCRIPTION keyword, instead found '"), MaxEngineText);
        field->DescriptionGiven = alter;
    }
    if (Is("NOT")) {
        Next();
        Expect("NULL", "NULL keyword expected after NOT keyword, instead found '");
        field->Required = true;
        field->RequiredGiven = alter;
    }
    if (Is("DEFAULT")) {
        Next();
        field->Default = Utf8Cut(
            ParseConstraintValue("Default expression expected after DEFAULT keyword, instead found '"),
            MaxEngineText);
        field->DefaultGiven = alter;
    }
    if (IsAnyOf({"MIN", "MINIMUM"})) {
        Next();
        field->Minimum = Utf8Cut(
            ParseConstraintValue("Minimum expression expected after MIN or MINIMUM keyword, instead found '"),
            MaxEngineText);
        field->MinimumGiven = alter;
    }
    if (IsAnyOf({"MAX", "MAXIMUM"})) {
        Next();
        field->Maximum = Utf8Cut(
            ParseConstraintValue("Maximum expression expected after MAX or MAXIMUM keyword, instead found '"),
            MaxEngineText);
        field->MaximumGiven = alter;
    }
    if (Is("CHARCASE")) {
        Next();
        if (Is("UPPER"))
            field->CharCase = chUpper;
        else if (Is("LOWER"))
            field->CharCase = chLower;
        else if (Is("NOCHANGE"))
            field->CharCase = chNoChange;
        else
            FailFound("UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found '");
        Next();
        field->CharCaseGiven = alter;
    }
}

// The words that can open a primary key definition, including the index options that may stand
// before PRIMARY. ParseCreateTable and ParseAlterItem test this before they try a column, so one
// of these words in that place starts a key. ADD COLUMN avoids the clash, because the test comes
// before COLUMN is skipped.
bool TDataQueryParser::AtPrimaryKeyStart() const {
    return IsAnyOf({"CONSTRAINT", "PRIMARY", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE"});
}

// ---- Indexes ----------------------------------------------------------------------------------

void TDataQueryParser::ParseIndexColumn(TCreateIndex* index, bool checkQualifier) {
    // With checkQualifier set, "t.Name" is refused in an ordinary index or primary key. The text
    // index passes false and skips that test.
    TExpTree node = ParseExpr(TRule::Primary, 0, "index column", "Index column name is empty");
    if (checkQualifier && node->Kind == ekColumn && !node->TableName.empty())
        Fail("Invalid use of table correlation name '" + node->TableName + "'" +
             " specified in indexed columns");
    // Overwritten for each column, so after the list it holds the text of the last one. It must be
    // taken before another ParseExpr call replaces MarkedText.
    index->LastColumnText = Utf8Cut(MarkedText, MaxEngineText);
    index->AppendColumn(node.release());
}

// The options have a fixed order: UNIQUE, then the direction, then NOCASE. ASC is merely skipped,
// since nothing needs to be set for it.
void TDataQueryParser::ParseIndexOptions(TCreateIndex* index) {
    if (Is("UNIQUE")) {
        index->Unique = true;
        Next();
    }
    if (IsAnyOf({"ASC", "ASCENDING"})) {
        Next();
    } else if (IsAnyOf({"DESC", "DESCENDING"})) {
        index->Descending = true;
        Next();
    }
    if (Is("NOCASE")) {
        index->NoCase = true;
        Next();
    }
}

// At least one column is required: for "()" ParseExpr meets the right parenthesis and fails with
// the empty-name message. The optional COMPRESS clause belongs to the column list, so primary keys
// and CREATE INDEX both accept it. Without it, Compression keeps the value it had.
void TDataQueryParser::ParseIndexColumns(TCreateIndex* index) {
    if (!IsChar('(')) FailFound("Left parentheses expected, instead found '");
    Next();
    for (;;) {
        ParseIndexColumn(index, true);
        if (!IsChar(',')) break;
        Next();
    }
    if (!IsChar(')')) FailFound("Right parentheses expected, instead found '");
    Next();
    if (!Is("COMPRESS")) return;
    Next();
    if (Is("FULL"))
        index->Compression = cmFull;
    else if (Is("DUPBYTE"))
        index->Compression = cmDupByte;
    else if (Is("TRAILBYTE"))
        index->Compression = cmTrailByte;
    else if (Is("NONE"))
        index->Compression = cmNone;
    else
        FailFound(
            "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found '");
    Next();
}

// Accepts for example CONSTRAINT pk UNIQUE DESC PRIMARY KEY (Id) COMPRESS FULL. The index options
// stand before PRIMARY and not after the columns.
void TDataQueryParser::ParsePrimaryKey(TCreateIndex* index) {
    if (Is("CONSTRAINT")) {
        Next();
        // This token is dropped without a look at it. If the name is left out, PRIMARY itself is
        // dropped and the check for PRIMARY below then fails on KEY.
        Next(); // the constraint's name is not kept
    }
    ParseIndexOptions(index);
    Expect("PRIMARY", "PRIMARY keyword expected, instead found '");
    Expect("KEY", "KEY keyword expected after PRIMARY keyword, instead found '");
    ParseIndexColumns(index);
}

// ---- Table options ----------------------------------------------------------------------------

std::string TDataQueryParser::ParseConstantText(const std::string& context, const std::string& emptyMessage) {
    TExpTree tree = ParseExpr(TRule::Sum, 0, context, emptyMessage);
    // Bound before it is evaluated: no column exists here, and the value must be a text.
    const TColumnLookup noColumns = [](TExprOwner*, TExpToken*) { return false; };
    // Binding settles the data type, which the text test below reads. The lookup answers false for
    // any column name, so a column reference finds nothing to refer to.
    BindExpression(CELLAR_SQLPARSE, {}, {}, false, false, noColumns, &Q, nullptr, tree.get(), context);
    if (!IsTextType(tree->DataType, tree->SubType))
        Fail("Text expression expected in " + context + ", instead found '" + MarkedText + "'");
    TExpToken* value = EvaluateExpression(tree.get(), nullptr, nullptr, 0, 0, {});
    // The text is copied before the token is released, because the evaluated token belongs to this
    // method and is gone after the next line.
    std::string text = value->IsNull ? std::string() : value->TextValue();
    ReleaseExpToken(value);
    return text;
}

namespace {

// The text index judges a character by its first byte, so only ASCII characters can be members.
bool AsciiOnly(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 128) return false;
    return true;
}

// Builds a bitmap with one bit for each byte value: the upper five bits of the character choose
// the byte, the lower three the bit. "A" is 65, so it sets bit 1 of byte 8 (65 >> 3 = 8, 65 & 7 =
// 1). Repeated characters set the same bit again and change nothing.
TCharSet256 CharSetOf(std::string_view text) {
    TCharSet256 set{};
    for (unsigned char c : text)
        set[c >> 3] = static_cast<uint8_t>(set[c >> 3] | (1u << (c & 7)));
    return set;
}

} // namespace

// Shared by CREATE TABLE, where the options stand inside the parentheses after the columns, and
// ALTER TABLE, where they end the statement. The options are tested once in a fixed order, so one
// written out of order remains unread and the caller's check for a right parenthesis or the end of
// the statement reports it.
void TDataQueryParser::ParseTableOptions(bool alter) {
    if (Is("TEXT")) {
        Next();
        Expect("INDEX", "INDEX keyword expected after TEXT keyword, instead found '");
        // A fresh index object is made for the clause, apart from CreateIndexes, which holds the
        // primary key or ordinary indexes.
        Q.TextIndex = std::make_unique<TCreateIndex>(&Q);
        if (!IsChar('(')) FailFound("Left parentheses expected after TEXTINDEX keyword, instead found '");
        Next();
        for (;;) {
            ParseIndexColumn(Q.TextIndex.get(), false);
            if (!IsChar(',')) break;
            Next();
        }
        if (!IsChar(')')) FailFound("Right parentheses expected after TEXT INDEX clause, instead found '");
        Next();
        if (Is("STOP")) {
            Next();
            Expect("WORDS", "WORDS keyword expected after STOP keyword, instead found '");
            SplitBySpaces(ParseConstantText("stop words", "Stop words are empty"), Q.StopWords);
            // The flag is set whatever the list holds, so a stated list that splits into no words
            // still counts as given.
            Q.StopWordsGiven = true;
        }
        if (Is("SPACE")) {
            Next();
            Expect("CHARS", "CHARS keyword expected after SPACE keyword, instead found '");
            const std::string chars = ParseConstantText("character set", "Character set is empty");
            if (!AsciiOnly(chars)) Fail("Only ASCII characters are allowed in character set");
            Q.SpaceChars = CharSetOf(chars);
        }
        if (Is("INCLUDE")) {
            Next();
            Expect("CHARS", "CHARS keyword expected after INCLUDE keyword, instead found '");
            const std::string chars = ParseConstantText("character set", "Character set is empty");
            if (!AsciiOnly(chars)) Fail("Only ASCII characters are allowed in character set");
            Q.IncludeChars = CharSetOf(chars);
        }
    }
    if (Is("DESCRIPTION")) {
        Next();
        Q.Description = Utf8Cut(
            ReadOptionText("Description expected after DESCRIPTION keyword, instead found '"), MaxEngineText);
        Q.DescriptionGiven = true;
    }
    if (Is("BLOB")) {
        Next();
        Expect("BLOCK", "BLOCK keyword expected after BLOB keyword, instead found '");
        Expect("SIZE", "SIZE keyword expected after BLOCK keyword, instead found '");
        // ReadInteger bounds the number before the cast: 70000 is refused, while a bare cast to 16
        // bits would have stored 4464.
        Q.BlobBlockSize = static_cast<uint16_t>(
            ReadInteger(0, UINT16_MAX, "Integer value expected after SIZE keyword, instead found '"));
        Q.BlockSizeGiven = true;
    }
    if (Is("LANGUAGE")) ParseLanguage();
    if (Is("ENCRYPTED")) ParseEncryption();
    // Two rounds let MAJOR and MINOR come in either order, or one alone. If the same one is
    // written twice, the later number wins. A third USER is left for the caller, which fails on
    // it.
    for (int i = 0; i < 2 && Is("USER"); ++i) {
        Next();
        if (Is("MAJOR")) {
            Next();
            Expect("VERSION", "VERSION keyword expected after MAJOR keyword, instead found '");
            Q.UserMajorVersion = static_cast<uint16_t>(
                ReadInteger(0, UINT16_MAX, "Integer value expected after VERSION keyword, instead found '"));
            Q.UserMajorGiven = true;
        } else if (Is("MINOR")) {
            Next();
            Expect("VERSION", "VERSION keyword expected after MINOR keyword, instead found '");
            Q.UserMinorVersion = static_cast<uint16_t>(
                ReadInteger(0, UINT16_MAX, "Integer value expected after VERSION keyword, instead found '"));
            Q.UserMinorGiven = true;
        } else {
            FailFound("MAJOR or MINOR keyword expected after USER keyword, instead found '");
        }
    }
    if (Is("LAST")) {
        Next();
        Expect("AUTOINC", "AUTOINC keyword expected after LAST keyword, instead found '");
        // The Signed rule is used because ReadInteger takes no sign, and a negative number is
        // allowed here.
        TExpTree value =
            ParseExpr(TRule::Signed, 0, "next auto-increment number", "Next auto-increment number is empty");
        int64_t number = 0;
        // The range is tested on the 64-bit value after the sign was applied. Thus 2147483648 is
        // refused, yet with a minus sign it equals INT32_MIN and fits.
        if (!SignedIntegerConstant(value.get(), number) || number < INT32_MIN || number > INT32_MAX)
            Fail("Integer constant expected after AUTOINC keyword, instead found '" + MarkedText + "'");
        Q.LastAutoInc = static_cast<int32_t>(number);
    }
    // In CREATE TABLE the word is not read, and the check for the right parenthesis then fails on
    // it.
    if (alter && Is("NOBACKUP")) {
        Q.NoBackup = true;
        Next();
    }
}

// ---- Statements -------------------------------------------------------------------------------

void TDataQueryParser::ParseTargetTable(const std::string& message) {
    // The check comes before MEMORY is taken, so a missing name gets the caller's message.
    // ReadTableName makes the same check again for the name that follows MEMORY.
    if (!P.TokenIsName()) FailFound(message);
    TakeFlag("MEMORY", Q.MemoryTarget);
    Q.TargetName = Utf8Cut(ReadTableName(message), MaxEngineText);
}

void TDataQueryParser::ParseCreateTable() {
    Next(); // TABLE
    if (Is("IF")) {
        Next();
        Expect("NOT", "NOT keyword expected after IF keyword, instead found '");
        Expect("EXISTS", "EXISTS keyword expected after NOT keyword, instead found '");
        Q.IfNotExists = true;
    }
    ParseTargetTable("Table name expected after CREATE TABLE keywords, instead found '");
    if (!IsChar('(')) FailFound("Left parentheses expected before list of table columns, instead found '");
    Next();
    // A key or an option may follow the last column with or without a comma. Without one the loop
    // breaks; with one this condition stops it, before the keyword could be taken for a column
    // name.
    while (!IsChar(')') && !AtPrimaryKeyStart() &&
           !IsAnyOf({"TEXT", "DESCRIPTION", "BLOB", "LANGUAGE", "ENCRYPTED", "USER"})) {
        TCreateField* field = NewCreateField();
        ParseColumnDefinition(field, true);
        if (!IsChar(',')) ParseColumnAttributes(field, false);
        if (!IsChar(',')) break;
        Next();
    }
    // At most one primary key is read, and it has to come after the columns and before the table
    // options.
    if (AtPrimaryKeyStart()) {
        Q.CreateIndexes.push_back(std::make_unique<TCreateIndex>(&Q));
        ParsePrimaryKey(Q.CreateIndexes.back().get());
    }
    ParseTableOptions(false);
    if (!IsChar(')')) FailFound("Right parentheses expected after CREATE TABLE statement, instead found '");
    Next();
    ParseEndOfStatement();
}

// Called with the current token on INDEX or on the first option before it. ParseCreateTable, in
// contrast, starts by skipping its own keyword. The index object is created first because the
// options come before the index name and the table.
void TDataQueryParser::ParseCreateIndex() {
    Q.CreateIndexes.push_back(std::make_unique<TCreateIndex>(&Q));
    TCreateIndex* index = Q.CreateIndexes.back().get();
    ParseIndexOptions(index);
    Expect("INDEX", "INDEX keyword expected, instead found '");
    if (Is("IF")) {
        Next();
        Expect("NOT", "NOT keyword expected after IF keyword, instead found '");
        Expect("EXISTS", "EXISTS keyword expected after NOT keyword, instead found '");
        Q.IfNotExists = true;
    }
    index->IndexName =
        Utf8Cut(ReadName("Index name expected after INDEX keyword, instead found '"), MaxEngineText);
    Expect("ON", "ON keyword expected after index name, instead found '");
    ParseTargetTable("Table name expected after ON keyword, instead found '");
    ParseIndexColumns(index);
    ParseEndOfStatement();
}

// Handles one ADD, REDEFINE or DROP item, either for the primary key or for a column. The caller
// has made sure that one of the three words is current, so "neither ADD nor REDEFINE" means DROP
// below.
void TDataQueryParser::ParseAlterItem() {
    const bool add = Is("ADD"), redefine = Is("REDEFINE");
    Next();
    if ((add || redefine) && AtPrimaryKeyStart()) {
        Q.CreateIndexes.push_back(std::make_unique<TCreateIndex>(&Q));
        TCreateIndex* index = Q.CreateIndexes.back().get();
        index->Add = add;
        index->Redefine = redefine;
        ParsePrimaryKey(index);
        return;
    }
    // The test for DROP is narrower than AtPrimaryKeyStart, because dropping a key takes no index
    // options. A word such as UNIQUE after DROP is therefore read as a column name.
    if (!add && !redefine && IsAnyOf({"CONSTRAINT", "PRIMARY"})) {
        Q.CreateIndexes.push_back(std::make_unique<TCreateIndex>(&Q));
        Q.CreateIndexes.back()->Drop = true;
        if (Is("CONSTRAINT")) {
            Next();
            Next(); // the constraint's name is not kept
        }
        Expect("PRIMARY", "PRIMARY keyword expected, instead found '");
        Expect("KEY", "KEY keyword expected after PRIMARY keyword, instead found '");
        return;
    }
    if (Is("COLUMN")) Next();
    TCreateField* field = NewCreateField();
    field->Add = add;
    field->Redefine = redefine;
    field->Drop = !add && !redefine;
    // A data type is compulsory for ADD alone. REDEFINE may keep the type unstated, and DROP needs
    // just the name.
    ParseColumnDefinition(field, add);
    // After REDEFINE and a column, a token that neither ends the item nor starts an attribute must
    // be a new column name, with an optional type. An attribute keyword missing from this list
    // would be read as the new name, so the list has to match ParseColumnAttributes.
    if (redefine && !P.GetTokenText().empty() && P.TokenKind() != tkEnd && !IsChar(';') && !IsChar(',') &&
        !IsAnyOf({"AT", "DESCRIPTION", "NOT", "DEFAULT", "MIN", "MINIMUM", "MAX", "MAXIMUM", "CHARCASE"}))
        ParseColumnDefinition(field, false);
    if (!field->Drop) ParseColumnAttributes(field, true);
}

void TDataQueryParser::ParseAlterTable() {
    Next(); // TABLE
    ParseTargetTable("Table name expected after ALTER TABLE keywords, instead found '");
    // The items are optional, so ALTER TABLE t DESCRIPTION 'x' goes straight to the table options.
    // After a comma, however, another item must follow.
    if (IsAnyOf({"ADD", "REDEFINE", "DROP"})) {
        for (;;) {
            ParseAlterItem();
            if (!IsChar(',')) break;
            Next();
            if (!IsAnyOf({"ADD", "REDEFINE", "DROP"}))
                FailFound("ADD, DROP, or REDEFINE keyword expected, instead found '");
        }
    }
    ParseTableOptions(true);
    ParseEndOfStatement();
}

void TDataQueryParser::ParseDropTable() {
    Next(); // TABLE
    if (Is("IF")) {
        Next();
        Expect("EXISTS", "EXISTS keyword expected after IF keyword, instead found '");
        Q.IfExists = true;
    }
    ParseTargetTable("Table name expected after DROP TABLE keywords, instead found '");
    ParseEndOfStatement();
}

// The index is named as table.index, and the Primary rule reads that as a qualified column: the
// qualifier gives the table, the column name the index. Thus Orders.ByDate gives TargetName
// "Orders" and IndexName "ByDate".
void TDataQueryParser::ParseDropIndex() {
    Next(); // INDEX
    if (Is("IF")) {
        Next();
        Expect("EXISTS", "EXISTS keyword expected after IF keyword, instead found '");
        Q.IfExists = true;
    }
    const std::string message = "Table name expected after DROP INDEX keywords, instead found '";
    if (!P.TokenIsName()) FailFound(message);
    if (Is("MEMORY")) {
        Q.MemoryTarget = true;
        Next();
        if (!P.TokenIsName()) FailFound(message);
    }
    TExpTree name = ParseExpr(TRule::Primary, 0, "index name expression", "Index name expression is empty");
    std::string directory;
    if (IsChar('\\')) {
        // What was read so far turns out to be a directory. A plain name is taken from the node,
        // anything else as it was written. With data\Orders.ByDate the target becomes
        // "data/Orders". One backslash is handled; after a second one the name just read has no
        // table qualifier and is refused.
        directory = name->Kind == ekColumn && name->TableName.empty() ? name->ColumnName : MarkedText;
        Next();
        if (!P.TokenIsName()) FailFound(message);
        name = ParseExpr(TRule::Primary, 0, "index name expression", "Index name expression is empty");
    }
    // Without a table qualifier the target would be empty, and located as a temporary table.
    if (name->Kind != ekColumn || name->TableName.empty()) FailFound(message);
    Q.TargetName =
        Utf8Cut(directory.empty() ? name->TableName : directory + "/" + name->TableName, MaxEngineText);
    Q.IndexName = name->ColumnName;
    ParseEndOfStatement();
}

// The caller sets Q.Kind before the call, and the optional words depend on it: WORK may follow
// ROLLBACK or COMMIT, and FLUSH follows COMMIT, after WORK if both are there.
void TDataQueryParser::ParseTransaction() {
    Next(); // TRANSACTION, ROLLBACK or COMMIT
    if (Q.Kind != skStartTransaction && Is("WORK")) Next();
    if (Q.Kind == skCommit && Is("FLUSH")) {
        Q.Flush = true;
        Next();
    }
    ParseEndOfStatement();
}

} // namespace vorn
