#include "host/local/sql_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvd27 {
namespace {

TEST(SqlShape, LiteralsAfterWhereBecomeParameters) {
  struct Case {
    const char* sql;
    const char* shape;
    std::vector<std::string> values;
  } cases[] = {
      {"SELECT * FROM MLC WHERE MLC.CONVENIO =  'CNV001' AND MLC.ANO      =  '2021'",
       "SELECT * FROM MLC WHERE MLC.CONVENIO =  ? AND MLC.ANO      =  ?",
       {"CNV001", "2021"}},
      {"select * from MLC where CONVENIO = 'O''BRIEN' and NIT = ''",
       "select * from MLC where CONVENIO = ? and NIT = ?",
       {"O'BRIEN", ""}},
      // A literal before WHERE can name a result column; one after AS is a
      // name; quoted names and comments are not literals.
      {"SELECT 'x' AS k FROM MLC WHERE \"it's\" = 'b' -- it's\n",
       "SELECT 'x' AS k FROM MLC WHERE \"it's\" = ? -- it's\n",
       {"b"}},
      {"SELECT * FROM CRG WHERE CRG.INFORME IN (SELECT INFORME AS 'n' FROM LGJ) /* 'c' */",
       "SELECT * FROM CRG WHERE CRG.INFORME IN (SELECT INFORME AS 'n' FROM LGJ) /* 'c' */",
       {}},
      {"  SELECT * FROM MLC", "  SELECT * FROM MLC", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    SqlShape s;
    ASSERT_TRUE(ShapeOf(c.sql, &s));
    EXPECT_EQ(s.text, c.shape);
    EXPECT_EQ(s.values, c.values);
  }
}

TEST(SqlShape, RequestsThatAreSentAsTheyStand) {
  for (const char* sql : {
           "SELECT * FROM MLC WHERE CONVENIO = ?",          // parameters of its own
           "SELECT * FROM MLC WHERE CONVENIO = :c",         //
           "DELETE FROM MLC WHERE CONVENIO = 'X'",          // no SELECT
           "WITH t AS (SELECT 1) SELECT * FROM t",          //
           "SELECT * FROM MLC WHERE CONVENIO = 'unclosed",  // not well formed
           "SELECT * FROM MLC /* unclosed",                 //
           "",
       }) {
    SCOPED_TRACE(sql);
    SqlShape s;
    EXPECT_FALSE(ShapeOf(sql, &s));
  }
}

}  // namespace
}  // namespace kvd27
