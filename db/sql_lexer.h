// The SQL tokenizer: a text cut into the pieces that decide what a `?` or a
// quote means in it (string literals, quoted names, comments, names and
// words, parameter marks), as one of the two databases reads them. The
// query shaping of the host over SQL and the PostgreSQL backend's
// placeholder translation both read texts through it.
//
// Tokens cover the text without gaps: every byte is in exactly one, so
// joining their texts gives the text back. A string, name or comment the
// text ends inside runs to the end and is not closed.
#ifndef KVD27_DB_SQL_LEXER_H_
#define KVD27_DB_SQL_LEXER_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kvd27 {

enum class SqlDialect {
  // Names also in `backticks` and [brackets]; comments do not nest; `$` is
  // a character of its own (SQLite reads it as a named parameter's start).
  kSqlite,
  // Strings written E'...' take backslash escapes; comments nest; $1 is a
  // parameter, $tag$ ... $tag$ a string, and `$` may be inside a name.
  kPostgres,
};

struct SqlToken {
  enum class Kind {
    kWord,          // a run of name characters: a keyword, a name, a number
    kString,        // '...', '' standing for one quote
    kQuotedName,    // "...", and on SQLite `...` and [...]
    kLineComment,   // -- up to the end of the line, the newline not included
    kBlockComment,  // /* ... */
    kDollarString,  // PostgreSQL: $tag$ ... $tag$
    kPositional,    // PostgreSQL: $ and the digits of its number
    kMark,          // ?
    kChar,          // any other character, one at a time (blanks too)
  };
  Kind kind = Kind::kChar;
  std::string_view text;  // in the text being read
  bool closed = true;     // false when the text ends inside it
};

// True for a character that may be inside a word: ASCII letters and digits,
// '_', every byte of a UTF-8 sequence, and on PostgreSQL '$'.
bool IsSqlNameChar(char c, SqlDialect dialect);

class SqlLexer {
 public:
  // `sql` must outlive the lexer and its tokens.
  SqlLexer(std::string_view sql, SqlDialect dialect) : sql_(sql), dialect_(dialect) {}

  // The next token, or false at the end of the text.
  bool Next(SqlToken* token);

 private:
  bool SkipQuoted(char quote, bool backslash_escapes);
  bool SkipBlockComment();
  void ReadDollar(SqlToken* token);

  std::string_view sql_;
  SqlDialect dialect_;
  std::size_t pos_ = 0;
};

// The value of a closed kString token without backslash escapes: the text
// between its quotes, each '' read as one quote.
std::string SqlStringValue(std::string_view token);

}  // namespace kvd27

#endif  // KVD27_DB_SQL_LEXER_H_
