// The shape of a pass-through request: its text with the string literals
// after WHERE turned into parameters. A run sends one request per agreement
// that differs only in its literals; run as one prepared statement with the
// literals bound, the database parses it once instead of once per agreement.
#ifndef KVD27_HOST_LOCAL_SQL_SHAPE_H_
#define KVD27_HOST_LOCAL_SQL_SHAPE_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kvd27 {

struct SqlShape {
  std::string text;                 // the request with `?` for each literal taken
  std::vector<std::string> values;  // the literals' values, in order
};

// False when the request is better sent as it stands: it is no SELECT,
// carries parameters of its own, or is not well formed (an unclosed quote
// or comment), so that the database reports it as it would.
bool ShapeOf(std::string_view sql, SqlShape* shape);

// True when the shaped request can read nothing but the named columns of
// `table`: it is made only of SELECT, FROM, WHERE, AND, OR, NOT, ORDER BY,
// ASC, DESC, those names (alone or after "table."), `*`, comparisons,
// parentheses, commas, whole numbers and its `?` marks. No function,
// subquery, other table or literal of its own can hide in such a text, so
// its rows change only when the table's rows do.
bool ReadsOnlyColumnsOf(const SqlShape& shape, std::string_view table,
                        std::initializer_list<std::string_view> columns);

}  // namespace kvd27

#endif  // KVD27_HOST_LOCAL_SQL_SHAPE_H_
