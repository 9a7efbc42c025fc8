// Statements planned against a small indexed database: the plan dump or the exact message.

#include "PlanTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vorn {
namespace {

using plantest::TPlanDatabase;

TEST(QueryPlanExplore, Dump) {
    TPlanDatabase db;
    plantest::CreateSampleTables(db);
    const char* const statements[] = {
        "SELECT name INTO MEMORY FROM people",
        "SELECT name INTO kept FROM people",
        "SELECT id, name FROM people ORDER BY name TOP 2",
        "SELECT id, UPPER(name) AS u FROM people ORDER BY u",
        "INSERT INTO tags VALUES (5, 'q')",
        "CREATE TABLE dated (d DATE)",
        "SELECT name FROM people HAVING name = 'a'",
        "SELECT name FROM people WHERE id IN (SELECT id + 1 FROM people)",
        "SELECT name, age FROM people UNION ALL SELECT tag, pid FROM tags",
        "SELECT name FROM people UNION SELECT oid FROM orders",
        "SELECT name, name FROM people ORDER BY name DESC",
        "SELECT id FROM people ORDER BY name NOCASE",
        "DELETE FROM people WHERE id IN (SELECT pid FROM orders)",
        "INSERT INTO tags SELECT id, name FROM people",
        "SELECT NULL FROM people",
        "SELECT p.*, o.oid AS x FROM people p, orders o WHERE p.id = o.pid AND p.age = o.oid",
    };
    for (const char* sql : statements)
        std::printf("=== %s\n%s\n", sql, db.Outcome(sql).c_str());
}

} // namespace
} // namespace vorn
