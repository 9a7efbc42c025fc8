#pragma once
// What the expression code needs of the SQL engine: sub-selects, "?" parameters, the source
// tables of LASTAUTOINC and IDENT_CURRENT, and the single column of a sub-select. The SQL engine
// sits above the table engine, so it registers its implementation here at start-up; until it
// does, the default services refuse everything the way a table filter does.

#include <cstdint>
#include <string_view>

namespace vorn {

class TExpToken;
class TExpressionParser;

// Base of every object that owns an expression parser or binds an expression tree: a filtering
// cursor, an SQL statement, an SQL query. The SQL services recognise their own objects among them.
class TExprOwner {
public:
    virtual ~TExprOwner() = default;
};

// The table object behind a bound column or behind LASTAUTOINC / IDENT_CURRENT: a filtering
// cursor or a source table of an SQL query. The defaults answer as a source without an
// auto-increment value or text index would.
class TExprSource {
public:
    virtual ~TExprSource() = default;
    // Last auto-increment value given out by the table.
    virtual int32_t LastAutoIncValue() { return 0; }
    // Whether the words of value contain the words of searchText under the table's text-index rules.
    virtual bool TextSearch(uint16_t /*fieldNo*/, std::string_view /*searchText*/,
                            std::string_view /*value*/) {
        return false;
    }
    // How often the words of searchText occur among the words of value.
    virtual int32_t TextOccurs(uint16_t /*fieldNo*/, std::string_view /*searchText*/,
                               std::string_view /*value*/) {
        return 0;
    }
};

// A sub-select query of the SQL engine (owned by its statement, never by the expression tree).
class TSubQuery {
public:
    virtual ~TSubQuery() = default;
};

class TSqlServices {
public:
    virtual ~TSqlServices() = default;

    // IN (SELECT ...): makes a query for the owner statement, registers it with the statement and
    // parses the SELECT from the parser's current token, leaving the first token after it current.
    // Raises the parser's errors. The default raises the parser's "sub-selects not allowed" error.
    virtual TSubQuery* ParseSubSelect(TExprOwner* owner, TExpressionParser& parser);

    // A "?" constant was parsed while owner was the parser's owner; an SQL statement appends it to
    // its parameter list. The default does nothing.
    virtual void AddParameter(TExprOwner* owner, TExpToken* node);

    // Number of result columns of a sub-select. The default answers 0.
    virtual int32_t SubSelectFieldCount(TSubQuery* query);

    // Gives node the type, size, scale, field number and table name of the query's single result
    // column (and its Source); false when the column cannot be resolved. The default answers false.
    virtual bool BindSubSelectColumn(TSubQuery* query, TExpToken* node);

    // LASTAUTOINC / IDENT_CURRENT while binding for an SQL query: creates a source table named by
    // tableName, adds it to the query's function tables (which own it) and returns it; the
    // query's planning opens it (read-only) once binding is done. Answers nullptr when owner is
    // no SQL query (filters), which the default always does.
    virtual TExprSource* OpenSourceTable(TExprOwner* owner, std::string_view tableName);

    // Restricts the query's result cursor by condition (a binary "=" node between the tested value
    // and the sub-select's result) and answers its record count. The default answers 0.
    virtual int64_t CountSubSelectMatches(TSubQuery* query, TExpToken* condition);
};

// The registered services, or the refusing default.
TSqlServices& GetSqlServices();

// Installs services (not owned; they must outlive every expression). nullptr restores the default.
void RegisterSqlServices(TSqlServices* services);

} // namespace vorn
