// Internal to the PostgreSQL backend: the host's `?` parameters in the
// server's $n.
#ifndef KVD27_DB_POSTGRES_TRANSLATE_H_
#define KVD27_DB_POSTGRES_TRANSLATE_H_

#include <string>
#include <string_view>

namespace kvd27::postgres {

struct Translated {
  std::string sql;
  int marks = 0;            // `?` turned into $n
  bool positional = false;  // the text itself holds $n
  bool statement = false;   // something besides blanks, ';' and comments
};

// The text with each `?` outside literals, quoted names and comments turned
// into $1, $2 ... in order, as the server's lexer reads it.
Translated Translate(std::string_view in);

}  // namespace kvd27::postgres

#endif  // KVD27_DB_POSTGRES_TRANSLATE_H_
