/*
 * Rebuilds a SQL text token by token as SqlLexer cuts it for PostgreSQL, copying each token
 * unchanged except a parameter mark.
 */
#include "db/postgres/translate.h"

#include "db/sql_lexer.h"

namespace kvd27::postgres {

Translated Translate(std::string_view in) {
  Translated t;
  std::string& out = t.sql;
  out.reserve(in.size() + 16);
  SqlLexer lexer(in, SqlDialect::kPostgres);
  for (SqlToken token; lexer.Next(&token);) {
    switch (token.kind) {
      case SqlToken::Kind::kMark:
        t.statement = true;
        out += '$';
        // Counting before writing makes the first mark $1: `a = ? AND b = '?'` becomes `a = $1 AND
        // b = '?'` with marks at 1.
        out += std::to_string(++t.marks);
        continue;
      case SqlToken::Kind::kPositional:
        t.positional = true;
        t.statement = true;
        break;
      case SqlToken::Kind::kLineComment:
      case SqlToken::Kind::kBlockComment:
        break;
      case SqlToken::Kind::kChar:
        if (std::string_view(" \t\n\r\f;").find(token.text[0]) == std::string_view::npos) {
          t.statement = true;
        }
        break;
      default:
        t.statement = true;
        break;
    }
    out += token.text;
  }
  return t;
}

}  // namespace kvd27::postgres
