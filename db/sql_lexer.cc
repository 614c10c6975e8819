/*
 * Cuts a SQL text into tokens in one forward pass. Next picks the token's kind from the character
 * at pos_, with a look at its neighbours where the dialect needs it, and a branch or helper moves
 * pos_ past the token. The text is then sliced from the old position to the new one, so each
 * helper must leave pos_ just behind what it read, or at the end of the text.
 */
#include "db/sql_lexer.h"

namespace kvd27 {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsSqlNameChar(char c, SqlDialect dialect) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80 || (c == '$' && dialect == SqlDialect::kPostgres);
}

bool SqlLexer::Next(SqlToken* token) {
  const std::size_t n = sql_.size();
  if (pos_ >= n) return false;
  const std::size_t start = pos_;
  const char c = sql_[start];
  const bool postgres = dialect_ == SqlDialect::kPostgres;
  const bool two = start + 1 < n;
  // Callers reuse one token across calls, so an earlier unclosed result must not linger.
  token->closed = true;
  if (c == '\'') {
    token->kind = SqlToken::Kind::kString;
    // E'...' (the E a word of its own, right before the quote) takes
    // backslash escapes on PostgreSQL.
    const bool escapes = postgres && start > 0 &&
                         (sql_[start - 1] == 'E' || sql_[start - 1] == 'e') &&
                         (start == 1 || !IsSqlNameChar(sql_[start - 2], dialect_));
    // The E has already gone out as a kWord; this token starts at the quote.
    token->closed = SkipQuoted('\'', escapes);
  } else if (c == '"' || (!postgres && c == '`')) {
    token->kind = SqlToken::Kind::kQuotedName;
    token->closed = SkipQuoted(c, false);
  } else if (!postgres && c == '[') {
    token->kind = SqlToken::Kind::kQuotedName;
    const std::size_t end = sql_.find(']', start + 1);
    token->closed = end != std::string_view::npos;
    pos_ = token->closed ? end + 1 : n;
  } else if (c == '-' && two && sql_[start + 1] == '-') {
    token->kind = SqlToken::Kind::kLineComment;
    const std::size_t end = sql_.find('\n', start);
    // The newline stays unread and comes out next as a kChar.
    pos_ = end == std::string_view::npos ? n : end;
  } else if (c == '/' && two && sql_[start + 1] == '*') {
    token->kind = SqlToken::Kind::kBlockComment;
    token->closed = SkipBlockComment();
  } else if (postgres && c == '$' && (start == 0 || !IsSqlNameChar(sql_[start - 1], dialect_))) {
    ReadDollar(token);
  } else if (c == '?') {
    token->kind = SqlToken::Kind::kMark;
    pos_ = start + 1;
  } else if (IsSqlNameChar(c, dialect_)) {
    token->kind = SqlToken::Kind::kWord;
    pos_ = start + 1;
    while (pos_ < n && IsSqlNameChar(sql_[pos_], dialect_)) ++pos_;
  } else {
    token->kind = SqlToken::Kind::kChar;
    pos_ = start + 1;
  }
  // Every branch has moved pos_ by at least one character, so a loop over Next ends.
  token->text = sql_.substr(start, pos_ - start);
  return true;
}

// From the opening quote at pos_ past the closing one, a doubled quote
// standing for one; with `backslash_escapes` a backslash takes the
// character after it along.
bool SqlLexer::SkipQuoted(char quote, bool backslash_escapes) {
  const std::size_t n = sql_.size();
  ++pos_;
  while (pos_ < n) {
    const char c = sql_[pos_];
    // A backslash that is the text's last character is read as an ordinary one, which keeps pos_
    // from passing the end.
    if (backslash_escapes && c == '\\' && pos_ + 1 < n) {
      pos_ += 2;
      continue;
    }
    ++pos_;
    if (c == quote) {
      // In `'it''s'` the second quote is followed by another, so both are skipped; the last has
      // none after it and closes.
      if (pos_ < n && sql_[pos_] == quote) {
        ++pos_;
        continue;
      }
      return true;
    }
  }
  return false;
}

// From the "/*" at pos_ past its "*/": the first one on SQLite, the one
// that closes every comment opened inside on PostgreSQL.
bool SqlLexer::SkipBlockComment() {
  const std::size_t n = sql_.size();
  if (dialect_ == SqlDialect::kSqlite) {
    const std::size_t end = sql_.find("*/", pos_ + 2);
    pos_ = end == std::string_view::npos ? n : end + 2;
    return end != std::string_view::npos;
  }
  int depth = 0;
  while (pos_ < n) {
    if (sql_[pos_] == '/' && pos_ + 1 < n && sql_[pos_ + 1] == '*') {
      ++depth;
      pos_ += 2;
    } else if (sql_[pos_] == '*' && pos_ + 1 < n && sql_[pos_ + 1] == '/') {
      pos_ += 2;
      if (--depth == 0) return true;
    } else {
      ++pos_;
    }
  }
  return false;
}

// A '$' that starts a token on PostgreSQL: $n, $tag$ ... $tag$ or the
// character alone.
void SqlLexer::ReadDollar(SqlToken* token) {
  const std::size_t n = sql_.size();
  const std::size_t start = pos_;
  std::size_t j = start + 1;
  if (j < n && IsDigit(sql_[j])) {
    token->kind = SqlToken::Kind::kPositional;
    while (j < n && IsDigit(sql_[j])) ++j;
    pos_ = j;
    return;
  }
  auto tag_char = [](char ch, bool first) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' ||
           static_cast<unsigned char>(ch) >= 0x80 || (!first && IsDigit(ch));
  };
  while (j < n && tag_char(sql_[j], j == start + 1)) ++j;
  // An empty tag passes, so `$$` opens a string. Without a second '$' only the first is taken, and
  // what follows is read afresh.
  if (j >= n || sql_[j] != '$') {
    token->kind = SqlToken::Kind::kChar;
    pos_ = start + 1;
    return;
  }
  token->kind = SqlToken::Kind::kDollarString;
  // The tag keeps both its dollars, so `$a$ x $b$ y $a$` ends only at the second `$a$`.
  const std::string_view tag = sql_.substr(start, j - start + 1);
  const std::size_t end = sql_.find(tag, j + 1);
  token->closed = end != std::string_view::npos;
  pos_ = token->closed ? end + tag.size() : n;
}

// The outer characters are dropped unchecked, hence the need for a closed token; one shorter than
// two characters gives an empty value.
std::string SqlStringValue(std::string_view token) {
  std::string value;
  if (token.size() < 2) return value;
  const std::string_view inside = token.substr(1, token.size() - 2);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    value += inside[i];
    if (inside[i] == '\'') ++i;  // the second of a doubled quote
  }
  return value;
}

}  // namespace kvd27
