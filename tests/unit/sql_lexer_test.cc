#include "db/sql_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvd27 {
namespace {

// The tokens of `sql` but its blanks, each as a letter for its kind and its
// text, "!" after one the text ends inside.
std::vector<std::string> Tokens(std::string_view sql, SqlDialect dialect) {
  std::vector<std::string> out;
  std::string joined;
  SqlLexer lexer(sql, dialect);
  for (SqlToken t; lexer.Next(&t);) {
    joined += t.text;
    if (t.kind == SqlToken::Kind::kChar && (t.text == " " || t.text == "\n")) continue;
    static constexpr char kLetters[] = "wsnlbdpmc";  // in the order of SqlToken::Kind
    out.push_back(std::string(1, kLetters[static_cast<int>(t.kind)]) + ":" + std::string(t.text) +
                  (t.closed ? "" : "!"));
  }
  EXPECT_EQ(joined, sql) << "the tokens leave out or repeat part of the text";
  return out;
}

TEST(SqlLexer, MarksInsideLiteralsNamesAndCommentsAreNotMarks) {
  constexpr SqlDialect kSqlite = SqlDialect::kSqlite, kPostgres = SqlDialect::kPostgres;
  struct Case {
    SqlDialect dialect;
    const char* sql;
    std::vector<std::string> tokens;
  } cases[] = {
      {kSqlite, "x='it''s ?'?", {"w:x", "c:=", "s:'it''s ?'", "m:?"}},
      {kSqlite, "\"a\"\"?\"?", {"n:\"a\"\"?\"", "m:?"}},
      {kSqlite, "`a?` [b?]?", {"n:`a?`", "n:[b?]", "m:?"}},
      {kPostgres, "`a?`", {"c:`", "w:a", "m:?", "c:`"}},
      {kSqlite, "-- ?\n?", {"l:-- ?", "m:?"}},
      // SQLite's comments end at the first */, PostgreSQL's nest.
      {kSqlite, "/* /* ? */ ? */", {"b:/* /* ? */", "m:?", "c:*", "c:/"}},
      {kPostgres, "/* /* ? */ ? */?", {"b:/* /* ? */ ? */", "m:?"}},
      // A backslash escapes only in E'...' on PostgreSQL, the E a word alone.
      {kPostgres, "E'\\'?'?", {"w:E", "s:'\\'?'", "m:?"}},
      {kPostgres, "xE'\\'?'", {"w:xE", "s:'\\'", "m:?", "s:'!"}},
      {kSqlite, "E'\\'?'", {"w:E", "s:'\\'", "m:?", "s:'!"}},
      {kPostgres, "a$b?$1 $q$?$q$", {"w:a$b", "m:?", "p:$1", "d:$q$?$q$"}},
      {kSqlite, "a$b?", {"w:a", "c:$", "w:b", "m:?"}},
      {kSqlite, "'open ? /* ?", {"s:'open ? /* ?!"}},
      {kSqlite, "? /* open ?", {"m:?", "b:/* open ?!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Tokens(c.sql, c.dialect), c.tokens);
  }
}

}  // namespace
}  // namespace kvd27
