// One table of SQL statements and what parsing makes of them: the model (as lines of its dump)
// or the exact SQL error message, over every statement kind, clause, option and message.

#include "SqlTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vorn {
namespace {

using sqltest::ParseOutcome;

// One row of the table: a statement and what parsing it must give. Both tests walk the same rows,
// so a new row is checked in full by the first and also cut into prefixes by the second, without
// further code.
struct TCase {
    // Must not be null, since it is converted to a string view and to a std::string, both of which
    // look for the terminating zero. An empty text is valid input and has its own row. Backslashes
    // are doubled for C++, so d\\t in a row reaches the parser as d\t.
    const char* Sql;
    // "!" and the exact message of the SQL error, or lines that the model dump must contain.
    const char* Expect;
};

// Every statement: kinds and clauses, options, edge cases, and each message.
const TCase Statements[] = {
    // ---- Dispatch ----
    {"MERGE INTO t",
     "!SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found 'MERGE'"},
    {"", "!SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ''"},
    {"(INSERT INTO t VALUES (1))", "!SELECT keyword expected, instead found 'INSERT'"},
    {"CREATE VIEW v",
     "!TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, instead "
     "found 'VIEW'"},
    {"ALTER INDEX i", "!TABLE keyword expected, instead found 'INDEX'"},
    {"DROP VIEW v", "!TABLE or INDEX keyword expected, instead found 'VIEW'"},
    {"START WORK", "!TRANSACTION keyword expected, instead found 'WORK'"},
    {"select a from t", "#0 SELECT\n  table 1 t\n  column a col=a name=a tree=a"},
    // Text after the first ";" is never examined, not even scanned.
    {"SELECT a FROM t; 'never closed", "#0 SELECT"},
    {"DELETE FROM t;DROP TABLE t", "#0 DELETE live"},
    {"SELECT a FROM t x y", "!End of SELECT statement expected, instead found 'y'"},
    {"COMMIT FLUSH now", "!End of COMMIT statement expected, instead found 'now'"},

    // ---- SELECT list ----
    {"SELECT", "!Source column expression is empty"},
    {"SELECT ALL DISTINCT a, t.b FROM t", "#0 SELECT distinct\n  column t.b corr=t col=b name=b tree=t.b"},
    {"SELECT * FROM t", "#0 SELECT selectall\n  column * col=* tree=*"},
    {"SELECT *, a FROM t", "#0 SELECT\n  column * col=* tree=*"},
    {"SELECT t.* FROM t", "#0 SELECT selectall\n  column t.* corr=t col=* tree=t.*"},
    {"SELECT a AS x, b y, c AS p.q, d r.s FROM t",
     "  column a col=a name=x named tree=a\n  column b col=b name=y named tree=b\n"
     "  column c col=c name=q named tree=c\n  column d col=d name=s named tree=d"},
    {"SELECT a AS 'two words', b [x] FROM t",
     "  column a col=a name=two words named tree=a\n  column b col=b name=x named tree=b"},
    {"SELECT a AS , FROM t", "!Symbol or string expected after AS keyword, instead found ','"},
    {"SELECT a x., b FROM t", "!Symbol or string expected after table correlation name, instead found ','"},
    {"SELECT COUNT(*), COUNT(a), SUM(t.b), RUNSUM(c), MIN(d), MAX(e), AVG(f) FROM t",
     "#0 SELECT avg\n  column COUNT(*) col=* agg=COUNT countstar tree=(COUNT *)\n"
     "  column COUNT(a) col=a agg=COUNT tree=(COUNT a)\n  column SUM(t.b) corr=t col=b agg=SUM tree=(SUM "
     "t.b)\n"
     "  column RUNSUM(c) col=c agg=RUNSUM tree=(RUNSUM c)\n  column MIN(d) col=d agg=MIN tree=(MIN d)\n"
     "  column MAX(e) col=e agg=MAX tree=(MAX e)\n  column AVG(f) col=f agg=AVG tree=(AVG f)"},
    {"SELECT SUM(a * 2) AS s FROM t",
     "#0 SELECT exprcols\n  column SUM(a * 2) name=s named agg=SUM expr tree=(SUM (* a 2))"},
    {"SELECT SUM(MAX(a)) FROM t", "!Aggregate functions cannot be nested"},
    {"SELECT UPPER(MAX(a)) FROM t", "!Aggregate functions cannot be used within expressions"},
    {"SELECT 1 + COUNT(*) FROM t", "!Aggregate functions cannot be used within expressions"},
    {"SELECT a LIKE 'x%', 1 + 2 FROM t", "#0 SELECT exprcols\n  column 1 + 2 expr tree=(+ 1 2)"},
    {"SELECT ? FROM t", "!Parameters are not allowed in source column expression"},
    {"SELECT a b c FROM t", "!FROM keyword expected, instead found 'c'"},

    // ---- INTO ----
    {"SELECT a INTO r FROM t", "#0 SELECT target=r"},
    {"SELECT a INTO d\\r FROM t", "#0 SELECT target=d/r"},
    {"SELECT a INTO MEMORY r FROM t", "#0 SELECT memory target=r"},
    {"SELECT a INTO MEMORY FROM t", "#0 SELECT memory\n  table 1 t"},
    {"SELECT a INTO 5 FROM t", "!Result table name expected in INTO clause, instead found '5'"},
    {"SELECT a INTO d\\5 FROM t", "!Result table name expected in INTO clause, instead found '5'"},
    {"SELECT a FROM t WHERE a IN (SELECT b INTO r FROM u)",
     "!The INTO clause can only be used with the master query"},

    // ---- FROM and joins ----
    {"SELECT a FROM ,", "!Table name expected after FROM keyword, instead found ','"},
    {"SELECT a FROM d\\,", "!Table name expected after FROM keyword, instead found ','"},
    {"SELECT a FROM MEMORY m, 'd\\t.dat', 'x/y/z.DaT' AS q, [w] r",
     "#0 SELECT several\n  table 1 Memory|m memory\n  table 2 d|t\n  table 3 x/y|z as q\n  table 4 w as r"},
    {"SELECT a FROM t AS ;", "!Symbol or string expected after AS keyword, instead found ';'"},
    {"SELECT a FROM t, u t", "!Duplicate table correlation name 't' found in source tables"},
    {"SELECT a FROM t x, u X", "!Duplicate table correlation name 'X' found in source tables"},
    {"SELECT a FROM t JOIN t ON 1 = 1", "!Duplicate table correlation name 't' found in source tables"},
    {"SELECT a FROM t JOIN u ON t.k = u.k INNER JOIN v w ON w.k = u.k LEFT JOIN x ON 1 = 1 LEFT OUTER JOIN y "
     "ON 2 = 2 RIGHT JOIN z ON 3 = 3 RIGHT OUTER JOIN z2 ON 4 = 4",
     "#0 SELECT several\n  join INNER u on=(= t.k u.k)\n  join INNER w on=(= w.k u.k)\n  join LEFT x on=(= 1 "
     "1)\n"
     "  join LEFT y on=(= 2 2)\n  join RIGHT z on=(= 3 3)\n  join RIGHT z2 on=(= 4 4)"},
    {"SELECT a FROM t JOIN u ON u.a LIKE 'x' AND u.b = ?",
     "  join INNER u on=(AND (LIKE u.a 'x') (= u.b ?))"},
    {"SELECT a FROM t JOIN u ON u.a IN (SELECT b FROM v)",
     "!Sub-select queries are not allowed in JOIN clause"},
    {"SELECT a FROM t INNER u", "!JOIN keyword expected after INNER keyword, instead found 'u'"},
    {"SELECT a FROM t LEFT OUTER u", "!JOIN keyword expected after LEFT or OUTER keyword, instead found 'u'"},
    {"SELECT a FROM t RIGHT u", "!JOIN keyword expected after RIGHT or OUTER keyword, instead found 'u'"},
    {"SELECT a FROM t JOIN ,", "!Table name expected after JOIN keyword, instead found ','"},
    // The only word that ends a joined table without an alias is ON.
    {"SELECT a FROM t JOIN u WHERE a = 1", "!ON keyword expected in JOIN clause, instead found 'a'"},
    {"SELECT a FROM t JOIN u x WHERE a = 1", "!ON keyword expected in JOIN clause, instead found 'WHERE'"},
    {"SELECT a FROM t JOIN u ON", "!JOIN clause is empty"},
    {"SELECT a FROM ((t JOIN u ON t.k = u.k) JOIN v ON v.k = u.k)",
     "#0 SELECT several\n  join INNER v on=(= v.k u.k)"},
    {"SELECT a FROM (t JOIN u ON t.k = u.k), (v JOIN w ON v.k = w.k)", "  join INNER w on=(= v.k w.k)"},
    {"SELECT a FROM ((t JOIN u ON t.k = u.k) JOIN v ON v.k = u.k", "!Mismatched join parentheses"},
    // FULL is never an alias: "a FULL JOIN b" would silently have been an inner join.
    {"SELECT a FROM t FULL JOIN u ON 1 = 1",
     "!Full outer joins are currently not supported in SQL SELECT statements"},
    {"SELECT a FROM t FULL OUTER JOIN u ON 1 = 1",
     "!Full outer joins are currently not supported in SQL SELECT statements"},
    {"SELECT a FROM t x FULL JOIN u ON 1 = 1",
     "!Full outer joins are currently not supported in SQL SELECT statements"},
    {"SELECT a FROM t JOIN u ON 1 = 1 FULL JOIN v ON 1 = 1",
     "!Full outer joins are currently not supported in SQL SELECT statements"},

    // ---- WHERE, GROUP BY, HAVING, ORDER BY ----
    {"SELECT a FROM t WHERE", "!WHERE clause is empty"},
    {"SELECT a FROM t WHERE a BETWEEN 1 AND ? AND b IS NOT NULL AND c IN (SELECT c FROM u)",
     "#0 SELECT where\n  where (AND (AND (BETWEEN a 1 ?) (<> b NULL)) (IN-SELECT c (SELECT)))\n#1 SELECT sub "
     "live"},
    {"SELECT a FROM t WHERE a = ", "!Unknown or unexpected symbol '' found in WHERE clause"},
    {"SELECT a FROM t GROUP a", "!BY keyword expected after GROUP keyword, instead found 'a'"},
    {"SELECT a FROM t GROUP BY a, t.b, 2", "#0 SELECT grouped\n  group a\n  group t.b\n  group 2"},
    {"SELECT a FROM t GROUP BY ,",
     "!Column name or column number expected in GROUP BY clause, instead found ','"},
    {"SELECT a FROM t GROUP BY t.,",
     "!Column name or column number expected in GROUP BY clause, instead found ','"},
    {"SELECT a FROM t GROUP BY 0", "!Invalid column number '0' specified in GROUP BY clause"},
    {"SELECT a FROM t GROUP BY 32768", "!Invalid column number '32768' specified in GROUP BY clause"},
    {"SELECT a FROM t GROUP BY 32767", "  group 32767"},
    {"SELECT a FROM t HAVING", "!HAVING clause is empty"},
    {"SELECT a FROM t GROUP BY a HAVING SUM(b) > 1", "#0 SELECT grouped having\n  having (> (SUM b) 1)"},
    {"SELECT a FROM t HAVING COUNT(*) > 1", "!* (all columns) symbol is not allowed in HAVING clause"},
    {"SELECT a FROM t HAVING a LIKE 'x'",
     "!Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in HAVING clause"},
    {"SELECT a FROM t HAVING a = ?", "!Parameters are not allowed in HAVING clause"},
    {"SELECT a FROM t ORDER a", "!BY keyword expected after ORDER keyword, instead found 'a'"},
    {"SELECT a FROM t ORDER BY a ASC, t.b DESCENDING, 1 DESC, c ASCENDING NOCASE",
     "#0 SELECT order ordernocase\n  order a\n  order t.b desc\n  order 1 desc\n  order c"},
    {"SELECT a FROM t ORDER BY ;",
     "!Column name or column number expected in ORDER BY clause, instead found ';'"},
    {"SELECT a FROM t ORDER BY 0", "!Invalid column number '0' specified in ORDER BY clause"},
    {"SELECT a FROM t ORDER BY 65537", "!Invalid column number '65537' specified in ORDER BY clause"},

    // ---- Options ----
    {"SELECT a FROM t TOP 5 WITH LOCKS LANGUAGE 'German (Standard)' SORT 'German Phone Book Order' ENCRYPTED "
     "WITH secret NOJOINOPTIMIZE",
     "#0 SELECT nojoinopt top=5 locks lang=1031 sort=1 encrypted=1 pwlen=6"},
    {"SELECT a FROM t TOP x", "!Integer value expected after TOP keyword, instead found 'x'"},
    {"SELECT a FROM t TOP 2147483648",
     "!Integer value expected after TOP keyword, instead found '2147483648'"},
    {"SELECT a FROM t TOP 2147483647", "#0 SELECT top=2147483647"},
    {"SELECT a FROM t WITH x", "!LOCKS keyword expected after WITH keyword, instead found 'x'"},
    {"SELECT a FROM t LANGUAGE 'Klingon'",
     "!Invalid language constant 'Klingon' specified after LANGUAGE keyword"},
    {"SELECT a FROM t LANGUAGE 'English (UK)' SORT 'German Phone Book Order'",
     "!Invalid sort constant 'German Phone Book Order' specified after SORT keyword"},
    {"SELECT a FROM t ENCRYPTED x", "!WITH keyword expected after ENCRYPTED keyword, instead found 'x'"},
    {"SELECT a FROM t ENCRYPTED WITH", "!Password expected after WITH keyword, instead found ''"},
    {"SELECT a FROM t ENCRYPTED WITH ;", "!Password expected after WITH keyword, instead found ';'"},
    {"SELECT a FROM t ENCRYPTED WITH ''", "#0 SELECT encrypted=0 pwlen=0"},
    {"SELECT a FROM t ENCRYPTED WITH 1234", "#0 SELECT encrypted=1 pwlen=4"},
    {"SELECT a FROM t NOJOINOPTIMIZE TOP 5", "!End of SELECT statement expected, instead found 'TOP'"},

    // ---- Parentheses and UNION ----
    {"(SELECT a FROM t)", "#0 SELECT paren"},
    {"(SELECT a FROM t", "!Right parentheses expected after SELECT statement, instead found ''"},
    {"SELECT a FROM t UNION SELECT b FROM u UNION ALL (SELECT c FROM v) ORDER BY 1 TOP 3",
     "#0 SELECT live order union=#1 top=3\n  order 1\n#1 SELECT live unionpart prev=#0 unionall=#2\n"
     "#2 SELECT paren live unionpart prev=#1"},
    {"SELECT a FROM t ORDER BY a UNION SELECT b FROM u",
     "!You cannot use an ORDER BY clause within a UNIONed query"},
    {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 UNION SELECT c FROM v",
     "!End of SELECT statement expected, instead found 'UNION'"},
    {"SELECT a FROM t UNION DELETE FROM u", "!SELECT keyword expected, instead found 'DELETE'"},
    {"SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM v) ORDER BY a",
     "#0 SELECT where order\n#1 SELECT sub live union=#2\n#2 SELECT live unionpart prev=#1"},
    {"SELECT a FROM t WHERE a IN (SELECT b FROM u",
     "!Expected right parentheses for IN operator, instead found '' in "
     "WHERE clause"},

    // ---- INSERT ----
    {"INSERT t VALUES (1)", "!INTO keyword expected, instead found 't'"},
    {"INSERT INTO , VALUES (1)", "!Table name expected after INTO clause, instead found ','"},
    {"INSERT INTO MEMORY , VALUES (1)", "!Table name expected after INTO keyword, instead found ','"},
    {"INSERT INTO MEMORY m x VALUES (1, 'a', ?) NOAUTOINC COMMIT FLUSH",
     "#0 INSERT live noautoinc flush\n  table 1 Memory|m as x memory\n  field *\n  value 1 tree=1\n"
     "  value 'a' tree='a'\n  value ? tree=?"},
    {"INSERT INTO t (a, t.b, 'c d', \"e\") VALUES (1, 2, 3, 4)",
     "  field a display=a\n  field b corr=t display=t.b\n  field c d display='c d'\n  field e display=\"e\""},
    {"INSERT INTO t (a", "!Right parentheses expected after list of table columns, instead found ''"},
    {"INSERT INTO t ()", "!Table column name is empty"},
    {"INSERT INTO t VALUES 1", "!Left parentheses expected after VALUES keyword, instead found '1'"},
    {"INSERT INTO t VALUES (1", "!Right parentheses expected after list of values, instead found ''"},
    {"INSERT INTO t VALUES ()", "!Value expression is empty"},
    {"INSERT INTO t x DEFAULT VALUES", "!VALUES or SELECT  keyword expected, instead found 'DEFAULT'"},
    {"INSERT INTO t DEFAULT VALUES", "!Left parentheses expected after VALUES keyword, instead found ''"},
    {"INSERT INTO t SELECT a FROM u NOAUTOINC COMMIT INTERVAL 100",
     "#0 INSERT live insert=#1 noautoinc interval=100\n  field *\n#1 SELECT sub live\n  table 1 u"},
    {"INSERT INTO t (SELECT a FROM u)", "#0 INSERT live insert=#1\n  field *\n#1 SELECT sub paren live"},
    {"INSERT INTO t (SELECT a FROM u",
     "!Right parentheses expected after SELECT statement, instead found ''"},
    {"INSERT INTO t SELECT a FROM u ORDER BY a", "#1 SELECT sub live order"},

    // ---- UPDATE ----
    {"UPDATE , SET a = 1", "!Table name expected, instead found ','"},
    {"UPDATE d\\, SET a = 1", "!Table name expected, instead found ','"},
    {"UPDATE t x a = 1", "!SET keyword expected, instead found 'a'"},
    {"UPDATE t SET a 1", "!Assignment (=) operator expected after column name, instead found '1'"},
    {"UPDATE t SET = 1", "!Unknown or unexpected symbol '=' found in table column"},
    {"UPDATE t SET a = ", "!Value expression is empty"},
    {"UPDATE t AS x SET 'a' = ?, x.b = b || 'x' FROM t x JOIN u ON u.k = x.k, v WHERE c > 2 NOAUTOINC COMMIT "
     "INTERVAL 10 FLUSH NOJOINOPTIMIZE",
     "#0 UPDATE live several nojoinopt where noautoinc interval=10 flush\n  table 1 t as x\n  table 2 u\n"
     "  table 3 v\n  field a display='a'\n  field b corr=x display=x.b"},
    {"UPDATE t SET a = 1 FROM u",
     "!The first source table specified in FROM clause must match the table being "
     "updated in the UPDATE statement"},
    {"UPDATE t x SET a = 1 FROM t y",
     "!The first source table specified in FROM clause must match the table being "
     "updated in the UPDATE statement"},
    {"UPDATE t x SET a = 1 FROM t AS y",
     "!The first source table specified in FROM clause must match the table "
     "being updated in the UPDATE statement"},
    {"UPDATE t SET a = 1 FROM MEMORY t",
     "!The first source table specified in FROM clause must match the table "
     "being updated in the UPDATE statement"},
    {"UPDATE MEMORY t SET a = 1 FROM MEMORY 'd\\T.dat' WHERE a = 1",
     "#0 UPDATE live where\n  table 1 Memory|t memory"},
    {"UPDATE t SET a = 1 FROM t, u t", "!Duplicate table correlation name 't' found in source tables"},

    // ---- DELETE and COMMIT options ----
    {"DELETE t", "!FROM keyword expected, instead found 't'"},
    {"DELETE FROM t x, u JOIN v ON v.k = u.k WHERE a = 1 COMMIT INTERVAL 5 NOJOINOPTIMIZE",
     "#0 DELETE live several nojoinopt where interval=5\n  table 1 t as x\n  join INNER v on=(= v.k u.k)"},
    {"DELETE FROM t COMMIT x",
     "!INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found 'x'"},
    {"DELETE FROM t COMMIT INTERVAL x", "!Integer value expected after INTERVAL keyword, instead found 'x'"},
    {"DELETE FROM t COMMIT INTERVAL 2147483648",
     "!Integer value expected after INTERVAL keyword, instead found '2147483648'"},
    {"DELETE FROM t COMMIT FLUSH", "#0 DELETE live flush"},

    // ---- CREATE TABLE ----
    {"CREATE TABLE IF NOT EXISTS MEMORY d\\t (a INTEGER, b VARCHAR(20), c BLOB(1, 2), d MEMO, e DECIMAL(10, "
     "2), 'f "
     "g' DATE)",
     "#0 CREATE TABLE memory target=d/t ifnotexists\n  create a:6/0/4/0 def=a INTEGER\n"
     "  create b:1/0/21/0 def=b VARCHAR(20)\n  create c:3/23/0/0 def=c BLOB(1, 2)\n  create d:3/22/0/0 def=d "
     "MEMO\n"
     "  create e:8/0/34/2 def=e DECIMAL(10, 2)\n  create f g:2/0/4/0 def='f g' DATE"},
    {"CREATE TABLE IF EXISTS t (a INTEGER)",
     "!NOT keyword expected after IF keyword, instead found 'EXISTS'"},
    {"CREATE TABLE IF NOT t (a INTEGER)", "!EXISTS keyword expected after NOT keyword, instead found 't'"},
    {"CREATE TABLE (a INTEGER)", "!Table name expected after CREATE TABLE keywords, instead found '('"},
    {"CREATE TABLE MEMORY (a INTEGER)",
     "!Table name expected after CREATE TABLE keywords, instead found '('"},
    {"CREATE TABLE d\\ (a INTEGER)", "!Table name expected after CREATE TABLE keywords, instead found '('"},
    {"CREATE TABLE t a INTEGER",
     "!Left parentheses expected before list of table columns, instead found 'a'"},
    {"CREATE TABLE t (a INTEGER",
     "!Right parentheses expected after CREATE TABLE statement, instead found ''"},
    {"CREATE TABLE t (a)", "!SQL data type keyword expected, instead found ')' in table column"},
    {"CREATE TABLE t (;)", "!Table column name is empty"},
    {"CREATE TABLE t (a CHAR(300))",
     "!Length argument must be an integer greater than 0 and less than or equal to 250 in table column"},
    {"CREATE TABLE t (UPPER(a) INTEGER)", "!Table column name expected, instead found 'UPPER(a)'"},
    {"CREATE TABLE t (a INTEGER DESCRIPTION 'the a' NOT NULL DEFAULT -5 MIN +1.5 MAX 10 CHARCASE UPPER, "
     "b CHAR(2) DEFAULT 'x' MINIMUM CURRENT_DATE MAXIMUM TRUE CHARCASE LOWER, c INTEGER DESCRIPTION tbl)",
     "  create a:6/0/4/0 def=a INTEGER desc=the a notnull default=-5 min=+1.5 max=10 charcase=2\n"
     "  create b:1/0/3/0 def=b CHAR(2) default=x min=CURRENT_DATE max=TRUE charcase=1\n"
     "  create c:6/0/4/0 def=c INTEGER desc=tbl"},
    {"CREATE TABLE t (a INTEGER DESCRIPTION)",
     "!Description expected after DESCRIPTION keyword, instead found ')'"},
    {"CREATE TABLE t (a INTEGER NOT 5)", "!NULL keyword expected after NOT keyword, instead found '5'"},
    {"CREATE TABLE t (a INTEGER DEFAULT x)",
     "!Default expression expected after DEFAULT keyword, instead found 'x'"},
    {"CREATE TABLE t (a INTEGER DEFAULT -)",
     "!Default expression expected after DEFAULT keyword, instead found ')'"},
    {"CREATE TABLE t (a INTEGER DEFAULT - x)",
     "!Default expression expected after DEFAULT keyword, instead found 'x'"},
    {"CREATE TABLE t (a INTEGER MIN ,)",
     "!Minimum expression expected after MIN or MINIMUM keyword, instead found ','"},
    {"CREATE TABLE t (a INTEGER MAXIMUM +;)",
     "!Maximum expression expected after MAX or MAXIMUM keyword, instead found ';'"},
    {"CREATE TABLE t (a INTEGER CHARCASE x)",
     "!UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found 'x'"},
    {"CREATE TABLE t (a INTEGER AT 1)",
     "!Right parentheses expected after CREATE TABLE statement, instead found 'AT'"},
    {"CREATE TABLE t (a INTEGER, CONSTRAINT pk UNIQUE DESC NOCASE PRIMARY KEY (a, b) COMPRESS TRAILBYTE "
     "DESCRIPTION 'tab')",
     "#0 CREATE TABLE target=t desc=tab\n  index cols=a,b unique desc nocase compress=2"},
    {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS NONE)", "  index cols=a"},
    {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS ALL)",
     "!FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found 'ALL'"},
    {"CREATE TABLE t (a INTEGER, UNIQUE KEY (a))", "!PRIMARY keyword expected, instead found 'KEY'"},
    {"CREATE TABLE t (a INTEGER, PRIMARY (a))",
     "!KEY keyword expected after PRIMARY keyword, instead found '('"},
    {"CREATE TABLE t (a INTEGER, PRIMARY KEY a)", "!Left parentheses expected, instead found 'a'"},
    {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a b))", "!Right parentheses expected, instead found 'b'"},
    {"CREATE TABLE t (a INTEGER, PRIMARY KEY ())", "!Index column name is empty"},
    {"CREATE TABLE t (a INTEGER, PRIMARY KEY (t.a))",
     "!Invalid use of table correlation name 't' specified in indexed columns"},
    {"CREATE TABLE t (a CHAR(9), TEXT INDEX (a, b) STOP WORDS 'the' + ' ' + 'an' SPACE CHARS ' -' INCLUDE "
     "CHARS "
     "'abc' BLOB BLOCK SIZE 1024 LANGUAGE 'English (UK)' ENCRYPTED WITH 'pw' USER MINOR VERSION 3 USER MAJOR "
     "VERSION 2 LAST AUTOINC -2147483648)",
     "#0 CREATE TABLE target=t lang=2057 encrypted=1 pwlen=2 blocksize=1024 major=2 minor=3 "
     "lastautoinc=-2147483648 "
     "stopwords=[the,an] spacechars= - includechars=abc\n  textindex cols=a,b"},
    {"CREATE TABLE t (a INTEGER, TEXT (a))", "!INDEX keyword expected after TEXT keyword, instead found '('"},
    {"CREATE TABLE t (a INTEGER, TEXT INDEX a)",
     "!Left parentheses expected after TEXTINDEX keyword, instead found 'a'"},
    {"CREATE TABLE t (a INTEGER, TEXT INDEX (a STOP WORDS 'x')",
     "!Right parentheses expected after TEXT INDEX clause, instead found 'STOP'"},
    {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) STOP 'x')",
     "!WORDS keyword expected after STOP keyword, instead found 'x'"},
    {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) STOP WORDS)", "!Stop words are empty"},
    {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) STOP WORDS 5)",
     "!Text expression expected in stop words, instead found '5'"},
    {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) STOP WORDS a)",
     "!Invalid column name 'a' or table correlation name '' specified in stop words"},
    {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) STOP WORDS '')", "#0 CREATE TABLE target=t stopwords=[]"},
    {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) SPACE 'x')",
     "!CHARS keyword expected after SPACE keyword, instead found 'x'"},
    {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) SPACE CHARS)", "!Character set is empty"},
    {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) SPACE CHARS 'é')",
     "!Only ASCII characters are allowed in character set"},
    {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) INCLUDE 'x')",
     "!CHARS keyword expected after INCLUDE keyword, instead found 'x'"},
    {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) INCLUDE CHARS 1 + 1)",
     "!Text expression expected in character set, instead found '1 + 1'"},
    {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) INCLUDE CHARS 'ü')",
     "!Only ASCII characters are allowed in character set"},
    {"CREATE TABLE t (a INTEGER, DESCRIPTION)",
     "!Description expected after DESCRIPTION keyword, instead found ')'"},
    {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) DESCRIPTION)",
     "!Description expected after DESCRIPTION keyword, instead found ')'"},
    {"CREATE TABLE t (a INTEGER, BLOB SIZE 5)",
     "!BLOCK keyword expected after BLOB keyword, instead found 'SIZE'"},
    {"CREATE TABLE t (a INTEGER, BLOB BLOCK 5)",
     "!SIZE keyword expected after BLOCK keyword, instead found '5'"},
    {"CREATE TABLE t (a INTEGER, BLOB BLOCK SIZE x)",
     "!Integer value expected after SIZE keyword, instead found 'x'"},
    {"CREATE TABLE t (a INTEGER, BLOB BLOCK SIZE 65536)",
     "!Integer value expected after SIZE keyword, instead found '65536'"},
    {"CREATE TABLE t (a INTEGER, USER x)",
     "!MAJOR or MINOR keyword expected after USER keyword, instead found 'x'"},
    {"CREATE TABLE t (a INTEGER, USER MAJOR 2)",
     "!VERSION keyword expected after MAJOR keyword, instead found '2'"},
    {"CREATE TABLE t (a INTEGER, USER MINOR 2)",
     "!VERSION keyword expected after MINOR keyword, instead found '2'"},
    {"CREATE TABLE t (a INTEGER, USER MAJOR VERSION x)",
     "!Integer value expected after VERSION keyword, instead found 'x'"},
    {"CREATE TABLE t (a INTEGER, USER MINOR VERSION 65536)",
     "!Integer value expected after VERSION keyword, instead found '65536'"},
    {"CREATE TABLE t (a INTEGER, USER MAJOR VERSION 1 USER MINOR VERSION 2 USER MAJOR VERSION 3)",
     "!Right parentheses expected after CREATE TABLE statement, instead found 'USER'"},
    {"CREATE TABLE t (a INTEGER, USER MINOR VERSION 1, LAST AUTOINC 5)",
     "!Right parentheses expected after CREATE TABLE statement, instead found ','"},
    {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) LAST 5)",
     "!AUTOINC keyword expected after LAST keyword, instead found '5'"},
    {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) LAST AUTOINC)", "!Next auto-increment number is empty"},
    {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) LAST AUTOINC 1.5)",
     "!Integer constant expected after AUTOINC keyword, instead found '1.5'"},
    {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) LAST AUTOINC -2147483649)",
     "!Integer constant expected after AUTOINC keyword, instead found '-2147483649'"},
    {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) LAST AUTOINC +42)",
     "#0 CREATE TABLE target=t lastautoinc=42"},
    {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) NOBACKUP)",
     "!Right parentheses expected after CREATE TABLE statement, instead found 'NOBACKUP'"},

    // ---- CREATE INDEX ----
    {"CREATE UNIQUE DESC NOCASE INDEX IF NOT EXISTS ix ON MEMORY d\\t (a, b) COMPRESS DUPBYTE",
     "#0 CREATE INDEX memory target=d/t ifnotexists\n  index name=ix cols=a,b unique desc nocase compress=1"},
    {"CREATE INDEX ix ON t (a)", "#0 CREATE INDEX target=t\n  index name=ix cols=a"},
    {"CREATE ASCENDING NOCASE INDEX ix ON t (a)", "  index name=ix cols=a nocase"},
    {"CREATE UNIQUE KEY ix ON t (a)", "!INDEX keyword expected, instead found 'KEY'"},
    {"CREATE INDEX , ON t (a)", "!Index name expected after INDEX keyword, instead found ','"},
    {"CREATE INDEX ix t (a)", "!ON keyword expected after index name, instead found 't'"},
    {"CREATE INDEX ix ON (a)", "!Table name expected after ON keyword, instead found '('"},
    {"CREATE INDEX ix ON t (u.a)", "!Invalid use of table correlation name 'u' specified in indexed columns"},
    {"CREATE INDEX ix ON t (a) x", "!End of CREATE INDEX statement expected, instead found 'x'"},

    // ---- ALTER TABLE ----
    {"ALTER TABLE ,", "!Table name expected after ALTER TABLE keywords, instead found ','"},
    {"ALTER TABLE MEMORY d\\t ADD COLUMN x INTEGER AT 2 DESCRIPTION 'd' NOT NULL DEFAULT 1 MIN 0 MAX 9 "
     "CHARCASE "
     "NOCHANGE, REDEFINE y z CHAR(5) AT 1, REDEFINE w CHARCASE UPPER, DROP v, DROP COLUMN u, DROP CONSTRAINT "
     "c "
     "PRIMARY KEY, ADD PRIMARY KEY (x), REDEFINE UNIQUE PRIMARY KEY (x) NOBACKUP",
     "#0 ALTER TABLE memory target=d/t nobackup\n"
     "  create add x:6/0/4/0 def=x INTEGER at=2 desc=d notnull default=1 min=0 max=9 charcase=0 given\n"
     "  create redefine y->z:1/0/6/0 def=z CHAR(5) at=1\n  create redefine w def=w charcase=2 given\n"
     "  create drop v def=v\n  create drop u def=u\n  index cols= drop\n  index cols=x add\n"
     "  index cols=x unique redefine"},
    {"ALTER TABLE t ADD x", "!SQL data type keyword expected, instead found '' in table column"},
    {"ALTER TABLE t ADD x INTEGER AT x", "!Integer value expected after AT keyword, instead found 'x'"},
    {"ALTER TABLE t ADD x INTEGER AT 32768",
     "!Integer value expected after AT keyword, instead found '32768'"},
    {"ALTER TABLE t ADD x INTEGER, y INTEGER", "!ADD, DROP, or REDEFINE keyword expected, instead found 'y'"},
    {"ALTER TABLE t DROP CONSTRAINT c KEY", "!PRIMARY keyword expected, instead found 'KEY'"},
    {"ALTER TABLE t DROP PRIMARY (a)", "!KEY keyword expected after PRIMARY keyword, instead found '('"},
    {"ALTER TABLE t REDEFINE a )", "!Table column name is empty"},
    {"ALTER TABLE t DESCRIPTION 'd' USER MAJOR VERSION 2", "#0 ALTER TABLE target=t desc=d major=2"},
    {"ALTER TABLE t ADD x INTEGER garbage",
     "!End of ALTER TABLE statement expected, instead found 'garbage'"},

    // ---- DROP TABLE, DROP INDEX ----
    {"DROP TABLE IF EXISTS MEMORY d\\t", "#0 DROP TABLE memory target=d/t ifexists"},
    {"DROP TABLE IF t", "!EXISTS keyword expected after IF keyword, instead found 't'"},
    {"DROP TABLE ;", "!Table name expected after DROP TABLE keywords, instead found ';'"},
    {"DROP TABLE t.dat", "!End of DROP TABLE statement expected, instead found '.'"},
    {"DROP INDEX t.ix", "#0 DROP INDEX target=t index=ix"},
    {"DROP INDEX IF EXISTS MEMORY d\\t.ix", "#0 DROP INDEX memory target=d/t index=ix ifexists"},
    {"DROP INDEX IF x", "!EXISTS keyword expected after IF keyword, instead found 'x'"},
    {"DROP INDEX ;", "!Table name expected after DROP INDEX keywords, instead found ';'"},
    {"DROP INDEX MEMORY ;", "!Table name expected after DROP INDEX keywords, instead found ';'"},
    {"DROP INDEX d\\;", "!Table name expected after DROP INDEX keywords, instead found ';'"},
    // Without a table the target would be empty, and located as a temporary table.
    {"DROP INDEX ix", "!Table name expected after DROP INDEX keywords, instead found ''"},
    {"DROP INDEX d\\ix", "!Table name expected after DROP INDEX keywords, instead found ''"},
    {"DROP INDEX t.ix x", "!End of DROP INDEX statement expected, instead found 'x'"},

    // ---- Transactions ----
    {"START TRANSACTION", "#0 START TRANSACTION"},
    {"START TRANSACTION WORK", "!End of START TRANSACTION statement expected, instead found 'WORK'"},
    {"ROLLBACK WORK", "#0 ROLLBACK"},
    {"ROLLBACK FLUSH", "!End of ROLLBACK statement expected, instead found 'FLUSH'"},
    {"COMMIT WORK FLUSH", "#0 COMMIT flush"},
    {"COMMIT", "#0 COMMIT"},
};

// Splits a text at its newlines, dropping the newlines but keeping leading blanks. "#0 SELECT\n
// table 1 t" gives "#0 SELECT" and "  table 1 t". The first test uses it for both the dump and the
// expectation, so the two sides are cut in the same way.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline reports failure once nothing is left, so a newline at the end of the text does not
    // add an empty last line, and an empty text gives an empty list.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Parses each row once and compares the outcome in one of two ways: a message must match as a
// whole, while a model must contain the listed lines. All checks are non-fatal, so one run reports
// every row that fails.
TEST(StatementTable, EachStatementGivesItsModelOrItsMessage) {
    for (const TCase& c : Statements) {
        // Adds the statement to any failure message raised until the end of this round; without
        // it, a failure in the loop would not tell which row it belongs to.
        SCOPED_TRACE(c.Sql);
        // Error and model both come back as one string, told apart by the "ERROR" at its start. An
        // exception of a type other than the engine's is not caught there; it leaves the loop, so
        // the remaining rows would not run.
        const std::string outcome = ParseOutcome(c.Sql);
        const std::string expect = c.Expect;
        // Indexing a std::string at position 0 is valid even when it is empty, where it yields the
        // zero character and so selects the model check.
        if (expect[0] == '!') {
            // The outcome is compared in full, so the error code, the quoting of the symbol found
            // and the exact wording all count. "!BY keyword expected after GROUP keyword, instead
            // found 'a'" loses its mark and becomes "ERROR 11949: BY keyword expected after GROUP
            // keyword, instead found 'a'". Rows of this kind therefore all expect the same code.
            EXPECT_EQ(outcome, "ERROR 11949: " + expect.substr(1));
            // An error has no model lines to look for, so the row is finished whether or not the
            // message matched.
            continue;
        }
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test. A dump that merely contained the word further on would not be taken for an
        // error.
        if (outcome.rfind("ERROR", 0) == 0) {
            // Reports the unexpected error once, with its message. Going on would instead report
            // each expected line as missing, which hides the cause.
            ADD_FAILURE() << outcome;
            continue;
        }
        // Split once per row, as each expected line is searched for in the same dump.
        const std::vector<std::string> dump = Lines(outcome);
        // An expected line must equal a whole dump line, not just part of one. "#0 SELECT"
        // therefore also states that the statement has no flags, and "#0 SELECT distinct" would
        // not satisfy it. The order of lines and any further lines are not checked: the row for
        // "SELECT a INTO r FROM t" lists the header with target=r and says nothing about the table
        // or column lines. A row that must rule something out has to do so through a complete
        // line.
        for (const std::string& line : Lines(expect))
            EXPECT_NE(std::find(dump.begin(), dump.end(), line), dump.end()) << "missing: " << line << "\n"
                                                                             << outcome;
    }
}

// Every statement of the table cut after each of its tokens parses or fails with the SQL error,
// and destroying the statement gives every node back to the pool.
TEST(StatementTable, EveryPrefixParsesOrFailsAndFreesEveryNode) {
    // Rows that expect an error are cut as well, since their prefixes stop the parser at other
    // points than the full text does. What a row expects plays no part here; only the kind of
    // outcome and the node count are checked.
    for (const TCase& c : Statements) {
        const std::string sql = c.Sql;
        // Cut points: after every run of non-blank characters (a token or a few).
        for (size_t cut = 0; cut <= sql.size(); ++cut) {
            // Cuts before each blank, comma and parenthesis, and once at the end, where the first
            // condition lets the full statement through. "DROP TABLE t.dat" is tried as "DROP",
            // "DROP TABLE" and the whole text. The character at the cut is left out, so a
            // statement that starts with "(" also gives an empty prefix. Quotes are not
            // considered: a cut inside 'two words' leaves a string that is never closed, which the
            // parser must report like any other error.
            if (cut < sql.size() && sql[cut] != ' ' && sql[cut] != ',' && sql[cut] != '(' && sql[cut] != ')')
                continue;
            // Placed after the skip, so it exists only for prefixes that are really parsed. It
            // shows the shortened text, which is what is needed to repeat a failure.
            SCOPED_TRACE(sql.substr(0, cut));
            // Refilled for each prefix, so the count starts from the same value every time. A node
            // lost by one prefix is then reported for that prefix and does not make the following
            // ones fail too. The number must agree with the one compared at the end of the round,
            // and stay within the limit of 256 that the helper states.
            sqltest::FillNodePool(250);
            // The statement is a local object of ParseOutcome, declared outside its try block. It
            // is destroyed when that function returns, both after a successful parse and after a
            // caught error, so the pool can be counted as soon as the string is here.
            const std::string outcome = ParseOutcome(sql.substr(0, cut));
            // A prefix may well be a complete statement, as "SELECT a FROM t" is within a longer
            // one, so success is accepted without looking at the model. Only an outcome that is an
            // error has more to satisfy.
            if (outcome.rfind("ERROR", 0) == 0) {
                // Checks the code but not the wording, which differs from one cut to the next. The
                // colon and blank belong to the prefix, so a longer number starting with the same
                // digits does not pass. A result of 0 means that the text was found at the start;
                // otherwise rfind gives npos and the outcome is printed.
                EXPECT_EQ(outcome.rfind("ERROR 11949: ", 0), 0u) << outcome;
            }
            // Checked after failures as well as successes, because an error raised in the middle
            // of an expression leaves partly built trees to be released. The comparison is exact,
            // so a count above the starting value fails too, not just one below it.
            EXPECT_EQ(ParkedExpTokenCount(), 250);
        }
    }
}

} // namespace
} // namespace vorn
