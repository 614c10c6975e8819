/*
 * Checks the splitting of a SELECT into a text with parameters and the values taken out of it, so
 * that requests differing only in those values share one text. ShapeOf does the split, or returns
 * false for a request it leaves alone. ReadsOnlyColumnsOf then works on the resulting shape, not
 * on the SQL, so it needs a ShapeOf that succeeded first.
 */
#include "host/local/sql_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvd27 {
namespace {

// Values come out in the order of their marks, with doubled quotes made single: 'O''BRIEN' is the
// value O'BRIEN. An empty literal still takes a mark and an empty value, or the later values would
// shift. Spacing and letter case stay as written.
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
    // A shape is produced even when nothing was replaced; then the text equals the request and the
    // list of values is empty.
    ASSERT_TRUE(ShapeOf(c.sql, &s));
    EXPECT_EQ(s.text, c.shape);
    EXPECT_EQ(s.values, c.values);
  }
}

// False covers both requests of another kind and broken ones. A request with parameters of its own
// is left alone because new marks among them would upset which value belongs to which mark.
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

// The answer leans towards false: a trailing comment, a quoted column or a number such as 1e3 is
// enough, harmless as it may be. Names match in either case, so crg is CRG, but only as whole
// words, so CRG2 is another table.
TEST(SqlShape, ReadsOnlyTheTablesOwnColumns) {
  struct Case {
    const char* sql;
    bool only;
  } cases[] = {
      {"SELECT * FROM CRG WHERE CRG.INFORME =  'F1' ORDER BY CRG.RENGLON", true},
      {"select renglon, cuenta from crg where informe = 'F1' and (renglon > 2 or not ind_neto) "
       "order by 1 desc",
       true},
      {"SELECT * FROM CRG", true},
      // Anything that could read or compute something else.
      {"SELECT * FROM CRG WHERE INFORME = (SELECT INFORME FROM LGJ)", false},
      {"SELECT * FROM CRG WHERE CRG.INFORME IN (SELECT INFORME AS 'n' FROM LGJ)", false},
      {"SELECT * FROM CRG, LGJ WHERE CRG.INFORME = LGJ.INFORME", false},
      {"SELECT * FROM CRG JOIN LGJ ON 1 = 1", false},
      {"SELECT * FROM CRG WHERE INFORME = 'F1' ORDER BY random()", false},
      {"SELECT * FROM CRG WHERE INFORME = 'F1' ORDER BY RENGLON LIMIT 3", false},
      {"SELECT 'x' FROM CRG", false},
      {"SELECT * FROM CRG WHERE \"INFORME\" = 'F1'", false},
      {"SELECT * FROM CRG2 WHERE INFORME = 'F1'", false},
      {"SELECT * FROM main.CRG", false},
      {"SELECT * FROM CRG WHERE RENGLON = 1e3", false},
      {"SELECT * FROM CRG WHERE INFORME = 'F1' -- note", false},
      {"SELECT * FROM CRG WHERE RENGLON + 1 = 2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    SqlShape s;
    // The requests judged false below must also have a shape; it is the next check alone that
    // turns them down.
    ASSERT_TRUE(ShapeOf(c.sql, &s));
    // By now 'F1' after WHERE is a plain mark and does not count against the request, while the
    // 'x' before FROM is still a literal in the text and does. The list names the columns allowed;
    // a word outside it, such as random, makes the answer false.
    EXPECT_EQ(ReadsOnlyColumnsOf(s, "CRG",
                                 {"ID", "INFORME", "RENGLON", "AGRNGR", "AGRGRV", "DESCRIPCION",
                                  "CUENTA", "IND_NETO", "NATURALEZA"}),
              c.only);
  }
}

}  // namespace
}  // namespace kvd27
