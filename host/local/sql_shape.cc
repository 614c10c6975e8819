#include "host/local/sql_shape.h"

#include <cctype>

namespace kvd27 {
namespace {

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ShapeOf(std::string_view sql, SqlShape* shape) {
  shape->text.clear();
  shape->values.clear();
  std::string_view last_word;  // the last keyword or name before here
  bool first_word = true, after_where = false;
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'') {
      // A string literal; '' stands for one quote.
      std::string value;
      std::size_t j = i + 1;
      for (;;) {
        if (j >= sql.size()) return false;
        if (sql[j] == '\'') {
          if (j + 1 < sql.size() && sql[j + 1] == '\'') {
            value += '\'';
            j += 2;
            continue;
          }
          break;
        }
        value += sql[j++];
      }
      // A literal before WHERE may name a result column, and one after AS
      // is a name: both stay as they are.
      if (after_where && !SameWord(last_word, "AS")) {
        shape->text += '?';
        shape->values.push_back(std::move(value));
      } else {
        shape->text.append(sql.substr(i, j + 1 - i));
      }
      last_word = {};
      i = j + 1;
    } else if (c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const std::size_t j = sql.find(close, i + 1);
      if (j == std::string_view::npos) return false;
      shape->text.append(sql.substr(i, j + 1 - i));
      last_word = {};
      i = j + 1;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t j = sql.find('\n', i);
      if (j == std::string_view::npos) j = sql.size();
      shape->text.append(sql.substr(i, j - i));
      i = j;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const std::size_t j = sql.find("*/", i + 2);
      if (j == std::string_view::npos) return false;
      shape->text.append(sql.substr(i, j + 2 - i));
      i = j + 2;
    } else if (c == '?' || c == ':' || c == '@' || c == '$') {
      return false;  // a parameter of its own (or a cast we leave alone)
    } else if (IsWordChar(c)) {
      std::size_t j = i;
      while (j < sql.size() && IsWordChar(sql[j])) ++j;
      const std::string_view word = sql.substr(i, j - i);
      if (first_word && !SameWord(word, "SELECT")) return false;
      first_word = false;
      if (SameWord(word, "WHERE")) after_where = true;
      last_word = word;
      shape->text.append(word);
      i = j;
    } else {
      if (!std::isspace(static_cast<unsigned char>(c))) last_word = {};
      if (first_word && !std::isspace(static_cast<unsigned char>(c))) return false;
      shape->text += c;
      ++i;
    }
  }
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
  const std::string& t = shape.text;
  bool from_seen = false;
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
      if (i < t.size() && IsWordChar(t[i])) return false;
    } else if (IsWordChar(c)) {
      std::size_t j = i;
      while (j < t.size() && IsWordChar(t[j])) ++j;
      const std::string_view word = std::string_view(t).substr(i, j - i);
      if (!known(word)) return false;
      if (SameWord(word, "FROM")) {
        // FROM names the table and nothing else: no second FROM, no list.
        if (from_seen) return false;
        from_seen = true;
        while (j < t.size() && std::isspace(static_cast<unsigned char>(t[j]))) ++j;
        std::size_t k = j;
        while (k < t.size() && IsWordChar(t[k])) ++k;
        if (!SameWord(std::string_view(t).substr(j, k - j), table)) return false;
        while (k < t.size() && std::isspace(static_cast<unsigned char>(t[k]))) ++k;
        if (k < t.size() && (t[k] == ',' || t[k] == '.' || t[k] == '(')) return false;
        j = k;
      } else if (j < t.size() && t[j] == '(') {
        return false;  // a call
      }
      i = j;
    } else if (std::isspace(static_cast<unsigned char>(c)) ||
               std::string_view("*=<>!(),?.").find(c) != std::string_view::npos) {
      ++i;
    } else {
      return false;  // a quote, a comment, an operator of another kind
    }
  }
  return from_seen;
}

}  // namespace kvd27
