/*
 * Turns a SELECT into a reusable text plus the literals taken out of it, and judges from such a
 * text whether its rows can depend on anything but one table. Both passes walk the tokens of the
 * same lexer, and the second needs the output of the first: literals must already be marks, since
 * a quote still in the text makes it answer no. Nothing is kept between calls; the result lives in
 * the caller's SqlShape.
 */
#include "host/local/sql_shape.h"

#include <cctype>
#include <vector>

#include "db/sql_lexer.h"

namespace kvd27 {
namespace {

bool IsBlank(const SqlToken& t) {
  return t.kind == SqlToken::Kind::kChar && std::isspace(static_cast<unsigned char>(t.text[0]));
}

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // toupper is undefined for a negative char, such as a byte of accented text, hence the casts.
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// `SELECT A FROM T WHERE B = 'x'` becomes `SELECT A FROM T WHERE B = ?` with the one value x. A
// refusal can come halfway through and leaves text and values partly filled, so they count only
// when the result is true.
bool ShapeOf(std::string_view sql, SqlShape* shape) {
  shape->text.clear();
  shape->values.clear();
  std::string_view last_word;  // the last keyword or name before here
  bool first_word = true, after_where = false;
  SqlLexer lexer(sql, SqlDialect::kSqlite);
  for (SqlToken t; lexer.Next(&t);) {
    if (!t.closed) return false;  // an unclosed quote or comment
    switch (t.kind) {
      case SqlToken::Kind::kString:
        // A literal before WHERE may name a result column, and one after AS
        // is a name: both stay as they are.
        if (after_where && !SameWord(last_word, "AS")) {
          // Mark and value are added together, so the nth `?` of the text belongs to values[n -
          // 1].
          shape->text += '?';
          shape->values.push_back(SqlStringValue(t.text));
        } else {
          shape->text.append(t.text);
        }
        last_word = {};
        break;
      case SqlToken::Kind::kQuotedName:
        shape->text.append(t.text);
        last_word = {};
        break;
      case SqlToken::Kind::kLineComment:
      case SqlToken::Kind::kBlockComment:
        shape->text.append(t.text);
        break;
      case SqlToken::Kind::kWord:
        if (first_word && !SameWord(t.text, "SELECT")) return false;
        first_word = false;
        if (SameWord(t.text, "WHERE")) after_where = true;
        last_word = t.text;
        shape->text.append(t.text);
        break;
      case SqlToken::Kind::kChar: {
        const char c = t.text[0];
        // A parameter of its own (or a cast we leave alone).
        if (c == ':' || c == '@' || c == '$') return false;
        const bool blank = std::isspace(static_cast<unsigned char>(c));
        // Blanks and comments leave last_word alone, so AS still protects a literal several spaces
        // away; in `AS y = 'x'` the `=` clears it.
        if (!blank) last_word = {};
        if (first_word && !blank) return false;
        shape->text += c;
        break;
      }
      case SqlToken::Kind::kMark:
      case SqlToken::Kind::kDollarString:
      case SqlToken::Kind::kPositional:
        return false;  // a parameter of its own
    }
  }
  // A text that is empty or holds only blanks and comments has no first word and is refused.
  return !first_word;
}

bool ReadsOnlyColumnsOf(const SqlShape& shape, std::string_view table,
                        std::initializer_list<std::string_view> columns) {
  static constexpr std::string_view kWords[] = {"SELECT", "FROM",  "WHERE", "AND", "OR",
                                                "NOT",    "ORDER", "BY",    "ASC", "DESC"};
  auto known = [&](std::string_view word) {
    for (std::string_view k : kWords) {
      if (SameWord(word, k)) return true;
    }
    if (SameWord(word, table)) return true;
    for (std::string_view c : columns) {
      if (SameWord(word, c)) return true;
    }
    return false;
  };
  // Collected first because the FROM and call checks look ahead. The tokens view shape.text, which
  // must stay unchanged meanwhile.
  std::vector<SqlToken> tokens;
  SqlLexer lexer(shape.text, SqlDialect::kSqlite);
  for (SqlToken t; lexer.Next(&t);) tokens.push_back(t);
  auto is_char = [&](std::size_t i, std::string_view set) {
    return i < tokens.size() && tokens[i].kind == SqlToken::Kind::kChar &&
           set.find(tokens[i].text[0]) != std::string_view::npos;
  };
  auto after_blanks = [&](std::size_t i) {
    while (i < tokens.size() && IsBlank(tokens[i])) ++i;
    return i;
  };
  bool from_seen = false;
  for (std::size_t i = 0; i < tokens.size();) {
    const SqlToken& t = tokens[i];
    if (t.kind == SqlToken::Kind::kWord && std::isdigit(static_cast<unsigned char>(t.text[0]))) {
      // `10` passes, but a word such as `1e5` does not.
      for (char c : t.text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      }
      ++i;
    } else if (t.kind == SqlToken::Kind::kWord) {
      if (!known(t.text)) return false;
      ++i;
      if (SameWord(t.text, "FROM")) {
        // FROM names the table and nothing else: no second FROM, no list.
        if (from_seen) return false;
        from_seen = true;
        i = after_blanks(i);
        std::string_view name;
        if (i < tokens.size() && tokens[i].kind == SqlToken::Kind::kWord) name = tokens[i++].text;
        if (!SameWord(name, table)) return false;
        i = after_blanks(i);
        // A comma would add a second table, a dot would make the name a schema, and a parenthesis
        // would make it a call.
        if (is_char(i, ",.(")) return false;
      } else if (is_char(i, "(")) {
        return false;  // a call
      }
    } else if (t.kind == SqlToken::Kind::kMark || IsBlank(t) || is_char(i, "*=<>!(),.")) {
      ++i;
    } else {
      return false;  // a quote, a comment, an operator of another kind
    }
  }
  return from_seen;
}

}  // namespace kvd27
