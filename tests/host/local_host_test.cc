// The local host: relations, pass-through requests, reads by key, appends
// and the utility functions, on a real host database.
#include "host/local/local_host.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cli/open_database.h"
#include "db/database.h"
#include "tests/host/host_fixture.h"

namespace kvd27::testing {
namespace {

using Rowset = std::vector<std::string>;

class LocalHostTest : public HostTest {
 protected:
  // The plan of a query as one text.
  std::string Plan(const std::string& query) {
    std::string plan;
    // SQLite's plain EXPLAIN lists the instructions of the compiled statement; the readable plan
    // needs QUERY PLAN. The wording differs between the two servers, so callers search the text
    // for a phrase of each.
    for (const std::string& line : Rows((pg() ? "EXPLAIN " : "EXPLAIN QUERY PLAN ") + query)) {
      plan += line + "\n";
    }
    return plan;
  }
  // A host application's own database: the host tables without what
  // `kvd27 init` adds (the version table and its triggers, two indexes).
  void DropInitAdditions() {
    if (pg()) {
      // On PostgreSQL one trigger per table covers every kind of change. Here and in the SQLite
      // branch the triggers go first: left behind without the version table, they would make later
      // changes to CAD, LGJ and CRG fail.
      Sql("DROP TRIGGER CAD_VERSION ON CAD; DROP TRIGGER LGJ_VERSION ON LGJ;"
          "DROP TRIGGER CRG_VERSION ON CRG; DROP TABLE KVD27_VERSION;"
          "DROP INDEX CPTV_CONVENIO; DROP INDEX CRG_INFORME");
    } else {
      // An SQLite trigger answers to one kind of event, so each of the three tables has three, and
      // nine are dropped.
      for (const char* table : {"CAD", "LGJ", "CRG"}) {
        for (const char* when : {"INS", "UPD", "DEL"}) {
          Sql(std::string("DROP TRIGGER ") + table + "_VERSION_" + when);
        }
      }
      Sql("DROP TABLE KVD27_VERSION; DROP INDEX CPTV_CONVENIO; DROP INDEX CRG_INFORME");
    }
  }
};

// ---- relations ----------------------------------------------------------------

TEST_F(LocalHostTest, RelationLogKeepsOpensAndClosesInCallOrder) {
  // The log is a list of calls, not of what is open now: closing adds an entry of its own and
  // leaves that of the opening in place.
  host->Open(HostFile::kCad);
  host->Open(HostFile::kMlc);
  host->Close(HostFile::kMlc);
  host->Close(HostFile::kCad);
  EXPECT_EQ(host->RelationLog(), (Rowset{"open CAD", "open MLC", "close MLC", "close CAD"}));
}

// ---- pass-through requests ---------------------------------------------------

constexpr char kMovementQuery[] =
    "SELECT * FROM MLC WHERE MLC.CONVENIO =  'CNV001' AND MLC.ANO      =  '2021' AND "
    "MLC.MES      =  '09' AND MLC.PERIODO  =  '01'";

TEST_F(LocalHostTest, MovementRowsComeInIdOrderWithTheirFields) {
  // IDs inserted out of order, other periods and agreements in between.
  Sql("INSERT INTO MLC (ID, CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) VALUES "
      "(30, 'CNV001', '2021', '09', '01', '900', 'S3', 3.5),"
      "(10, 'CNV001', '2021', '09', '01', '900', 'S1', 1000),"
      "(15, 'CNV002', '2021', '09', '01', '901', 'S1', 5),"
      "(20, 'CNV001', '2021', '09', '01', '902', 'S2', -200),"
      "(25, 'CNV001', '2021', '10', '01', '900', 'S1', 7)");
  // The request has no ORDER BY. The rows were inserted as 30, 10, 20 and must come back as 10,
  // 20, 30, that is S1, S2, S3; row 15 belongs to another agreement and row 25 to another month.
  ASSERT_TRUE(host->SetSql(HostFile::kMlc, kMovementQuery)) << host->ErrorText();
  Rowset got;
  while (host->Next(HostFile::kMlc)) {
    const MlcRecord& m = host->mlc;
    // std::to_string writes a double with six decimals, which is why 3.5 appears as 3.500000
    // below.
    got.push_back(std::string(m.convenio.str()) + "|" + std::string(m.ano.str()) + "|" +
                  std::string(m.mes.str()) + "|" + std::string(m.periodo.str()) + "|" +
                  std::string(m.nit.str()) + "|" + std::string(m.concepto.str()) + "|" +
                  std::to_string(m.valor));
  }
  EXPECT_EQ(got,
            (Rowset{"CNV001|2021|09|01|900|S1|1000.000000", "CNV001|2021|09|01|902|S2|-200.000000",
                    "CNV001|2021|09|01|900|S3|3.500000"}));
  EXPECT_FALSE(host->Next(HostFile::kMlc));  // stays at the end
}

TEST_F(LocalHostTest, RequestsOfOneShapeEachGetTheirOwnRows) {
  // One prepared statement serves them all: each must see its own values.
  Sql("INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) VALUES "
      "('CNV001', '2021', '09', '01', '900', 'S1', 1),"
      "('CNV002', '2021', '09', '01', '901', 'S1', 2),"
      "('O''BRIEN', '2021', '09', '01', '902', 'S1', 3),"
      "('CNV002', '2021', '10', '01', '903', 'S1', 4)");
  auto nits = [&](const std::string& convenio, const std::string& mes) {
    // Only the quoted values differ from call to call; the rest of the text, blanks included, is
    // the same, and that makes these requests one shape.
    const std::string sql =
        "SELECT * FROM MLC WHERE MLC.CONVENIO =  " + host->Fnsqlfmt(convenio) +
        " AND MLC.ANO      =  '2021' AND MLC.MES      =  " + host->Fnsqlfmt(mes) +
        " AND MLC.PERIODO  =  '01'";
    EXPECT_TRUE(host->SetSql(HostFile::kMlc, sql)) << host->ErrorText();
    Rowset got;
    while (host->Next(HostFile::kMlc)) got.emplace_back(host->mlc.nit.str());
    return got;
  };
  EXPECT_EQ(nits("CNV001", "09"), Rowset{"900"});
  EXPECT_EQ(nits("CNV002", "09"), Rowset{"901"});
  // The literal holds the quote doubled. Its value has to be O'BRIEN with a single quote again, or
  // this row would not be found.
  EXPECT_EQ(nits("O'BRIEN", "09"), Rowset{"902"});
  EXPECT_EQ(nits("CNV002", "10"), Rowset{"903"});
  // An empty answer straight after a filled one: no row of the request before may show through.
  EXPECT_EQ(nits("NADIE", "09"), Rowset{});
  // Another shape in between, then the first again.
  ASSERT_TRUE(host->SetSql(HostFile::kMlc, "SELECT NIT FROM MLC WHERE VALOR > 3"));
  // The only VALOR above 3 is the 4 of NIT 903. The rows are not read to their end, so the next
  // request also has to replace one that is still under way.
  ASSERT_TRUE(host->Next(HostFile::kMlc));
  EXPECT_EQ(host->mlc.nit.str(), "903");
  EXPECT_EQ(nits("CNV001", "09"), Rowset{"900"});
}

TEST_F(LocalHostTest, MovementQueryUsesThePeriodIndex) {
  // On PostgreSQL the ID order of a query without ORDER BY rests on this:
  // the index ends in ID.
  std::string plan = Plan(kMovementQuery);
  // PostgreSQL folds unquoted names to lower case, hence the two spellings of one index.
  EXPECT_NE(plan.find(pg() ? "Index Scan using mlc_periodo on mlc" : "USING INDEX MLC_PERIODO"),
            std::string::npos)
      << plan;
}

TEST_F(LocalHostTest, FormatRowsComeByLineThenIdWithTheirFields) {
  Sql("INSERT INTO CRG (ID, INFORME, RENGLON, AGRNGR, AGRGRV, DESCRIPCION, CUENTA, IND_NETO, "
      "NATURALEZA) VALUES "
      "(1, 'F1', 2, 'N2', 'G2', 'LINEA 2', '110505', 0, 'DB'),"
      "(2, 'F1', 1, '', 'G1', 'LINEA 1', '110501', 257, 'CR'),"
      "(3, 'F2', 1, '', 'X', 'OTRO', '1', 0, 'DB'),"
      "(4, 'F1', 1, '', 'G1B', 'LINEA 1 BIS', '110502', 1, 'DB')");
  ASSERT_TRUE(host->SetSql(HostFile::kCrg,
                           "SELECT * FROM CRG WHERE CRG.INFORME =  'F1' ORDER BY CRG.RENGLON"))
      << host->ErrorText();
  Rowset got;
  while (host->Next(HostFile::kCrg)) {
    const CrgRecord& c = host->crg;
    got.push_back(std::string(c.informe.str()) + "|" + std::string(c.renglon.str()) + "|" +
                  std::string(c.agrngr.str()) + "|" + std::string(c.agrgrv.str()) + "|" +
                  std::string(c.descripcion.str()) + "|" + std::string(c.cuenta.str()) + "|" +
                  std::to_string(c.ind_neto) + "|" + std::string(c.naturaleza.str()));
  }
  EXPECT_EQ(got, (Rowset{"F1|1||G1|LINEA 1|110501|1|CR",  // IND_NETO: its low 8 bits
                         "F1|1||G1B|LINEA 1 BIS|110502|1|DB", "F1|2|N2|G2|LINEA 2|110505|0|DB"}));
}

TEST_F(LocalHostTest, FormatQueryReadsThroughItsIndexWithoutASort) {
  std::string plan = Plan("SELECT * FROM CRG WHERE CRG.INFORME =  'F1' ORDER BY CRG.RENGLON");
  EXPECT_NE(plan.find(pg() ? "Index Scan using crg_informe on crg" : "USING INDEX CRG_INFORME"),
            std::string::npos)
      << plan;
  // Finding the index is not enough: the rows must also leave it already in order. A sort step,
  // which SQLite's plan shows as a temporary B-tree, would mean that the index serves the search
  // but not the ORDER BY.
  EXPECT_EQ(plan.find(pg() ? "Sort" : "TEMP B-TREE"), std::string::npos) << plan;
}

TEST_F(LocalHostTest, ColumnsMissingFromTheQueryLeaveTheirFieldsCleared) {
  Sql("INSERT INTO MLC (CONVENIO, NIT, VALOR) VALUES ('C', '900', 12)");
  // The table row holds 'C' and 12 in the columns not asked for. They must not be seen: a field is
  // filled from the result, and a column missing there leaves it empty or zero.
  ASSERT_TRUE(host->SetSql(HostFile::kMlc, "SELECT NIT FROM MLC"));
  ASSERT_TRUE(host->Next(HostFile::kMlc));
  EXPECT_EQ(host->mlc.nit.str(), "900");
  EXPECT_EQ(host->mlc.convenio.str(), "");
  EXPECT_EQ(host->mlc.valor, 0);
}

TEST_F(LocalHostTest, LongTextsAreCutToTheFieldWidth) {
  // Sixteen letters go in and twelve come out, A to L: the field has 13 bytes and the last is for
  // the terminator.
  Sql("INSERT INTO MLC (CONVENIO) VALUES ('ABCDEFGHIJKLMNOP')");
  ASSERT_TRUE(host->SetSql(HostFile::kMlc, "SELECT * FROM MLC"));
  ASSERT_TRUE(host->Next(HostFile::kMlc));
  EXPECT_EQ(host->mlc.convenio.str(), "ABCDEFGHIJKL");  // CSTRING(13)
}

TEST_F(LocalHostTest, RefusedRequestGivesBothErrorTexts) {
  // The request names a column that does not exist, so it fails in SetSql and not at the first
  // Next. ErrorText then carries the file's name and the server's message, FileErrorText the error
  // code.
  EXPECT_FALSE(host->SetSql(HostFile::kMlc, "SELECT * FROM MLC WHERE NOPE =  'X'"));
  EXPECT_NE(host->ErrorText().find("MLC: SQL request refused"), std::string::npos)
      << host->ErrorText();
  EXPECT_NE(
      host->ErrorText().find(pg() ? "column \"nope\" does not exist" : "no such column: NOPE"),
      std::string::npos)
      << host->ErrorText();
  EXPECT_NE(host->FileErrorText().find(pg() ? "PostgreSQL error 42703" : "SQLite error"),
            std::string::npos)
      << host->FileErrorText();
  EXPECT_FALSE(host->Next(HostFile::kMlc));
}

TEST_F(LocalHostTest, RefusedRequestDropsTheRowsOfTheOneBefore) {
  Sql("INSERT INTO MLC (CONVENIO) VALUES ('A'), ('B')");
  ASSERT_TRUE(host->SetSql(HostFile::kMlc, "SELECT * FROM MLC"));
  // Two rows of the first request are still unread here. Left in place they would be handed out as
  // if they answered the second request.
  EXPECT_FALSE(host->SetSql(HostFile::kMlc, "SELECT * FROM NOWHERE"));
  EXPECT_FALSE(host->Next(HostFile::kMlc));
}

TEST_F(LocalHostTest, AFailedReadEndsTheRowsAfterThoseRead) {
  // The 0 of row B makes the query below fail on that row: it takes abs of the smallest 64-bit
  // integer, which has no positive counterpart. That number is written as a subtraction because
  // its digits alone, without the sign, are too large for an integer.
  Sql("INSERT INTO MLC (CONVENIO, VALOR) VALUES ('A', 1), ('B', 0), ('C', 2)");
  // The second row raises an error while it is computed.
  const char* sql =
      "SELECT CONVENIO, CASE WHEN VALOR = 0 THEN "
      "abs(-9223372036854775807 - 1) ELSE VALOR END AS VALOR FROM MLC";
  if (pg()) {
    // The server computes the whole result before it answers: the request
    // fails as a whole, no row of it is seen.
    EXPECT_FALSE(host->SetSql(HostFile::kMlc, sql));
    EXPECT_NE(host->ErrorText().find("out of range"), std::string::npos) << host->ErrorText();
    EXPECT_FALSE(host->Next(HostFile::kMlc));
    return;
  }
  // SQLite computes each row when it is asked for, so the request itself succeeds and A is
  // delivered before the error appears.
  ASSERT_TRUE(host->SetSql(HostFile::kMlc, sql)) << host->ErrorText();
  ASSERT_TRUE(host->Next(HostFile::kMlc));
  EXPECT_EQ(host->mlc.convenio.str(), "A");
  // Next answers false here just as it does after the last row, so a reading loop ends in the same
  // way. The reason is in ErrorText, and a caller that needs all the rows has to look there.
  EXPECT_FALSE(host->Next(HostFile::kMlc));
  EXPECT_NE(host->ErrorText().find("integer overflow"), std::string::npos) << host->ErrorText();
}

TEST_F(LocalHostTest, OnlyMovementsAndFormatsTakeRequests) {
  // PRO has rows to read by key, but its requests are refused even though the SQL is valid; the
  // error text names the file.
  EXPECT_FALSE(host->SetSql(HostFile::kPro, "SELECT * FROM PRO"));
  EXPECT_NE(host->ErrorText().find("PRO"), std::string::npos);
  EXPECT_FALSE(host->Next(HostFile::kPro));
}

TEST_F(LocalHostTest, RequestsAndKeyedReadsDoNotHoldASnapshot) {
  // A second connection must be able to write while this host is between
  // rows of a request, and this host must then be able to take the write
  // lock (an SQLite connection on an old snapshot could not).
  Sql("INSERT INTO MLC (CONVENIO) VALUES ('A'), ('B')");
  Sql("INSERT INTO PRO (NIT, NOMBRE) VALUES ('900', 'X')");
  ASSERT_TRUE(host->SetSql(HostFile::kMlc, "SELECT * FROM MLC"));
  // The first of two rows is taken and the second left waiting, so the request is half read during
  // everything that follows.
  ASSERT_TRUE(host->Next(HostFile::kMlc));
  host->pro.nit = "900";
  ASSERT_TRUE(host->GetPRO());
  std::unique_ptr<Database> other;
  Status s = OpenDatabase(db_path, false, &other);
  ASSERT_TRUE(s.ok()) << s.message();
  // Fails with a locked database if the half-read request or the keyed read still holds a lock
  // that stops a writer.
  s = other->Exec("INSERT INTO LGJ (INFORME) VALUES ('F9')");
  ASSERT_TRUE(s.ok()) << s.message();
  glo.modulo = "KVD27";
  EXPECT_TRUE(host->Ogencns()) << host->ErrorText();
  // The waiting row is still there after two writes, one by each connection.
  ASSERT_TRUE(host->Next(HostFile::kMlc));
  EXPECT_EQ(host->mlc.convenio.str(), "B");
}

// ---- reads by key --------------------------------------------------------------

TEST_F(LocalHostTest, GetProFillsTheRecord) {
  Sql("INSERT INTO PRO VALUES ('900', 'CLIENTE UNO', '800123456', '7', 'CALLE 10', '6011234')");
  host->pro.nit = "900  ";  // trailing blanks are ignored
  ASSERT_TRUE(host->GetPRO()) << host->ErrorText();
  // The key field keeps the text the caller put in, blanks included; it is not replaced by the
  // stored '900'.
  EXPECT_EQ(host->pro.nit.str(), "900  ");
  EXPECT_EQ(host->pro.nombre.str(), "CLIENTE UNO");
  EXPECT_EQ(host->pro.nitnum.str(), "800123456");
  EXPECT_EQ(host->pro.dv.str(), "7");
  EXPECT_EQ(host->pro.direccion.str(), "CALLE 10");
  EXPECT_EQ(host->pro.telefono.str(), "6011234");
}

// The first read succeeds so that the fields hold real data. If the second left them, customer 901
// would carry the name and address of 900.
TEST_F(LocalHostTest, GetProNotFoundClearsTheOtherFieldsAndKeepsTheKey) {
  Sql("INSERT INTO PRO VALUES ('900', 'CLIENTE UNO', '800123456', '7', 'CALLE 10', '6011234')");
  host->pro.nit = "900";
  ASSERT_TRUE(host->GetPRO());
  host->pro.nit = "901";
  EXPECT_FALSE(host->GetPRO());
  EXPECT_EQ(host->pro.nit.str(), "901");
  EXPECT_EQ(host->pro.nombre.str(), "");
  EXPECT_EQ(host->pro.nitnum.str(), "");
  EXPECT_EQ(host->pro.dv.str(), "");
  EXPECT_EQ(host->pro.direccion.str(), "");
  EXPECT_EQ(host->pro.telefono.str(), "");
  EXPECT_NE(host->ErrorText().find("not found"), std::string::npos);
}

TEST_F(LocalHostTest, GetCpvByItsFourKeys) {
  Sql("INSERT INTO CPV VALUES ('CNV001', '2021', '09', '01', 'SEPTIEMBRE', 80630)");
  host->cpv.convenio = "CNV001";
  host->cpv.ano = "2021";
  host->cpv.mes = "09";
  host->cpv.prd = "01";
  ASSERT_TRUE(host->GetCPV());
  EXPECT_EQ(host->cpv.mensaje.str(), "SEPTIEMBRE");
  EXPECT_EQ(host->cpv.fecha, 80630);
  // One of the four key parts changes and the row is no longer found. All four stay as asked,
  // while MENSAJE and FECHA are cleared.
  host->cpv.prd = "02";
  EXPECT_FALSE(host->GetCPV());
  EXPECT_EQ(host->cpv.prd.str(), "02");
  EXPECT_EQ(host->cpv.convenio.str(), "CNV001");
  EXPECT_EQ(host->cpv.mensaje.str(), "");
  EXPECT_EQ(host->cpv.fecha, 0);
}

TEST_F(LocalHostTest, GetCptvAndFetchDts) {
  Sql("INSERT INTO CPTV VALUES ('C4', 'CNV001');"
      "INSERT INTO DTS VALUES ('Grupo', 'CNV001', 'CENTRO NORTE')");
  host->cptv.concepto = "C4  ";
  host->cptv.convenio = "CNV001";
  EXPECT_TRUE(host->GetCPTV());
  host->cptv.concepto = "C5";
  EXPECT_FALSE(host->GetCPTV());
  // As with the other keyed reads, a miss keeps the key that was asked for.
  EXPECT_EQ(host->cptv.concepto.str(), "C5");
  host->dts.tipo = "Grupo";
  host->dts.codigo = "CNV001";
  ASSERT_TRUE(host->FetchDTS());
  EXPECT_EQ(host->dts.descripcion.str(), "CENTRO NORTE");
  host->dts.tipo = "grupo";  // keys compare with case
  EXPECT_FALSE(host->FetchDTS());
  EXPECT_EQ(host->dts.descripcion.str(), "");
  EXPECT_EQ(host->dts.codigo.str(), "CNV001");
}

TEST_F(LocalHostTest, AThirdPartyGroupAndPeriodReadTogetherAnswerAsReadOneByOne) {
  // A run on a movement row of agreement C1 asks for its third party, then
  // for the group and the period of that row; the answers, errors
  // included, must be those of each read alone, whatever keys it asks.
  Sql("INSERT INTO PRO (NIT, NOMBRE, NITNUM, DV) VALUES ('900', 'CLIENTE', '900', '1');"
      "INSERT INTO DTS VALUES ('Grupo', 'C1', 'CENTRO UNO'), ('Grupo', 'C2', 'CENTRO DOS');"
      "INSERT INTO CPV VALUES ('C1', '2026', '11', '01', 'NOVIEMBRE', 82517)");
  // These fields stand for the movement row being worked on. GetPRO can use them to fetch that
  // row's group and period in the same request as the third party.
  host->mlc.convenio = "C1";
  host->mlc.ano = "2026";
  host->mlc.mes = "11";
  host->mlc.periodo = "01";
  std::unique_ptr<Database> other = Other();
  struct Case {
    const char* name;
    const char* nit;
    const char* group;    // DTS CODIGO asked
    const char* period;   // CPV PRD asked
    const char* between;  // run by another connection after GetPRO
    bool wait;            // the run waits (a message) before the next two reads
    const char* got;
  } cases[] = {
      {"the row's own keys", "900", "C1", "01", "", false, "CLIENTE|CENTRO UNO|NOVIEMBRE 82517"},
      {"other keys", "900", "C2", "02", "", false, "CLIENTE|CENTRO DOS|not found"},
      {"no third party", "901", "C1", "01", "", false, "not found|CENTRO UNO|NOVIEMBRE 82517"},
      {"a change, then a wait", "900", "C1", "01",
       "UPDATE DTS SET DESCRIPCION = 'NUEVO' WHERE CODIGO = 'C1'", true,
       "CLIENTE|NUEVO|NOVIEMBRE 82517"},
      {"no group, no period", "900", "C1", "01",
       "DELETE FROM DTS WHERE CODIGO = 'C1'; DELETE FROM CPV", true, "CLIENTE|not found|not found"},
  };
  // The cases share the same tables and run in order: the new description of the fourth stays, and
  // the fifth deletes the rows. A case that needs those rows must be placed before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host->pro.nit = c.nit;
    std::string got = host->GetPRO() ? std::string(host->pro.nombre.str()) : "not found";
    // Kept now, because the next read replaces the text.
    const std::string pro_error = host->ErrorText();
    if (*c.between) {
      // The change comes after GetPRO, when the group and period may have been read already.
      Status s = other->Exec(c.between);
      ASSERT_TRUE(s.ok()) << s.message();
    }
    // This stands for the wait. What was read ahead before it may be out of date, so the next two
    // reads have to go to the table: with the change above the answer must be NUEVO and not CENTRO
    // UNO.
    if (c.wait) host->RegistrationsDurable(true);
    host->dts.tipo = "Grupo";
    host->dts.codigo = c.group;
    got += "|" + (host->FetchDTS() ? std::string(host->dts.descripcion.str()) : "not found");
    const std::string dts_error = host->ErrorText();
    host->cpv.convenio = "C1";
    host->cpv.ano = "2026";
    host->cpv.mes = "11";
    host->cpv.prd = c.period;
    got += "|" + (host->GetCPV()
                      ? std::string(host->cpv.mensaje.str()) + " " + std::to_string(host->cpv.fecha)
                      : "not found");
    EXPECT_EQ(got, c.got);
    // The same texts as the reads one by one give.
    host->mlc.convenio.clear();
    // With the agreement just cleared there is no movement row to read ahead for, so each of the
    // following reads goes alone. The type in dts is still Grupo from above.
    host->pro.nit = c.nit;
    host->GetPRO();
    EXPECT_EQ(host->ErrorText(), pro_error);
    host->dts.codigo = c.group;
    host->FetchDTS();
    EXPECT_EQ(host->ErrorText(), dts_error);
    // Put back for the next case, whose GetPRO should again find the row's keys.
    host->mlc.convenio = "C1";
  }
  // A table the reads together cannot use leaves each read to report itself.
  Sql("DROP TABLE CPV");
  host->pro.nit = "900";
  // The third party is found although the table for the period is gone: a failure of the shared
  // request must not become a failure of GetPRO. The missing table is reported by the read that
  // needs it.
  EXPECT_TRUE(host->GetPRO()) << host->ErrorText();
  EXPECT_FALSE(host->GetCPV());
  EXPECT_NE(host->ErrorText().find(pg() ? "relation \"cpv\" does not exist" : "no such table: CPV"),
            std::string::npos)
      << host->ErrorText();
}

TEST_F(LocalHostTest, KeyedReadOnAMissingTableFailsAndClears) {
  Sql("DROP TABLE PRO");
  host->pro.nit = "900";
  // A leftover from an earlier read. An error of the server has to clear it just as a key that is
  // not found does.
  host->pro.nombre = "OLD";
  EXPECT_FALSE(host->GetPRO());
  EXPECT_EQ(host->pro.nombre.str(), "");
  EXPECT_NE(host->ErrorText().find(pg() ? "relation \"pro\" does not exist" : "no such table: PRO"),
            std::string::npos)
      << host->ErrorText();
}

// ---- appends ---------------------------------------------------------------------

TEST_F(LocalHostTest, AppendFctWithoutANumberIsAPlainInsert) {
  FctRecord& f = host->fct;
  f.cnsfct = "01#CNV001#2021#09#01";
  f.cia = "01";
  f.tipo = "C";
  // The blanks after the NIT are dropped on storing, while those in front of the invoice number in
  // the next line are kept, as the expected row shows. DIAS is not set and is stored as 0.
  f.nit = "800123456  ";
  f.n_factura = "       12";
  f.fecha = 80630;
  f.fecha_ven = 80630;
  f.usuario = "operador";
  f.grupo = "G1";
  f.ano = "2021";
  f.mes = "09";
  f.prd = "01";
  ASSERT_TRUE(host->AppendFCT()) << host->ErrorText();
  EXPECT_EQ(Rows("SELECT * FROM FCT"),
            Rowset{"1|01#CNV001#2021#09#01|01|C|800123456|       12|80630|80630|0|operador|G1|"
                   "2021|09|01"});
  // No number is drawn here, so the append must neither need nor leave behind a transaction.
  EXPECT_FALSE(db->InTransaction());
}

TEST_F(LocalHostTest, AppendRruStoresTheLineWithoutTrailingBlanks) {
  // The leading blank stays and the three trailing ones go, which leaves 24 characters. The second
  // line has 1,600 and is cut to the 1,500 that the field holds.
  host->rru.texto = " FILTRADO MLC SELECT ...   ";
  host->AppendRRU();
  host->rru.texto = std::string(1600, 'x');
  host->AppendRRU();
  EXPECT_EQ(Rows("SELECT ID, length(TEXTO), substr(TEXTO, 1, 16) FROM RRU ORDER BY ID"),
            (Rowset{"1|24| FILTRADO MLC SE", "2|1500|xxxxxxxxxxxxxxxx"}));
}

// ---- LEERVSV ----------------------------------------------------------------------

TEST_F(LocalHostTest, LeervsvReturnsTheStoredValue) {
  Sql("INSERT INTO VSV VALUES ('KVD27:Archivo', 'conta.txt', 'Archivo', 'Alfanumerica')");
  EXPECT_EQ(
      host->Leervsv("KVD27:Archivo", 0, "Archivo para contabilizar Kvd27", "Alfanumerica", ""),
      "conta.txt");
  // Blanks after the key are ignored. The description and type passed in matter only when a row
  // has to be added, so different ones neither change the stored row nor add another.
  EXPECT_EQ(host->Leervsv("KVD27:Archivo  ", 0, "x", "y", ""), "conta.txt");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM VSV"), "1");
}

TEST_F(LocalHostTest, LeervsvInsertsAMissingKeyWithAnEmptyValue) {
  // A setting nobody has given yet is recorded with the description and type of the first read, so
  // that it can be listed and filled in later. The second read below passes others, and they are
  // not stored.
  EXPECT_EQ(host->Leervsv("KVD27:Debug", 0, "Visualizar KVD21", "Numerica", ""), "");
  EXPECT_EQ(Rows("SELECT * FROM VSV"), Rowset{"KVD27:Debug||Visualizar KVD21|Numerica"});
  // A second read finds the row and adds none.
  EXPECT_EQ(host->Leervsv("KVD27:Debug", 0, "other", "Alfanumerica", ""), "");
  EXPECT_EQ(Rows("SELECT * FROM VSV"), Rowset{"KVD27:Debug||Visualizar KVD21|Numerica"});
}

// ---- FNSQLFMT ------------------------------------------------------------------------

TEST_F(LocalHostTest, FnsqlfmtQuotesAndDoublesQuotes) {
  EXPECT_EQ(host->Fnsqlfmt("CNV001"), "'CNV001'");
  EXPECT_EQ(host->Fnsqlfmt("O'Brien"), "'O''Brien'");
  EXPECT_EQ(host->Fnsqlfmt(""), "''");
  // Each of the two quotes is doubled, which makes four, and the enclosing pair makes six.
  EXPECT_EQ(host->Fnsqlfmt("''"), "''''''");
  EXPECT_EQ(host->Fnsqlfmt("a\\b\"c%_"), "'a\\b\"c%_'");  // nothing else is escaped
}

TEST_F(LocalHostTest, FnsqlfmtLiteralsReadBackAsTheirValue) {
  // A fixed seed gives the same 500 values on every run, so a failure can be repeated.
  std::mt19937 random(20261101);
  // The pieces are those that could end a literal or begin something else in SQL: quotes, comment
  // marks, a semicolon, a backslash, line ends. Letters of two bytes are among them too.
  const std::vector<std::string> letters = {"a", "Z",  "0",  " ", "'", "''", "\"", "\\", "%", "_",
                                            ";", "--", "/*", ")", "=", "\t", "\n", "ñ",  "Ó"};
  for (int round = 0; round < 500; ++round) {
    std::string value;
    // From 0 to 11 pieces; with 0 the literal is that of the empty text.
    int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) value += letters[random() % letters.size()];
    std::string literal = host->Fnsqlfmt(value);
    std::unique_ptr<Statement> s;
    // Prepare refuses a second statement, so a literal that broke off before a semicolon would be
    // noticed here even if its first part were valid SQL.
    Status prepared = db->Prepare("SELECT " + literal, &s);
    ASSERT_TRUE(prepared.ok()) << literal << ": " << prepared.message();
    ASSERT_EQ(s->Step(), Statement::StepResult::kRow);
    EXPECT_EQ(s->ColumnText(0), value) << literal;
  }
}

TEST_F(LocalHostTest, FnsqlfmtLiteralSelectsItsRowInAMovementQuery) {
  Sql("INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT) VALUES "
      "('O''Brien', '2021', '09', '01', 'yes'), ('O', '2021', '09', '01', 'no')");
  // Takes the literal the whole way, through SetSql and the comparison in the table. The row 'O'
  // is what a value cut off at the quote would find.
  std::string sql = "SELECT * FROM MLC WHERE MLC.CONVENIO =  " + host->Fnsqlfmt("O'Brien") +
                    " AND MLC.ANO      =  " + host->Fnsqlfmt("2021") +
                    " AND MLC.MES      =  " + host->Fnsqlfmt("09") +
                    " AND MLC.PERIODO  =  " + host->Fnsqlfmt("01");
  ASSERT_TRUE(host->SetSql(HostFile::kMlc, sql)) << host->ErrorText();
  ASSERT_TRUE(host->Next(HostFile::kMlc));
  EXPECT_EQ(host->mlc.convenio.str(), "O'Brien");
  EXPECT_EQ(host->mlc.nit.str(), "yes");
  EXPECT_FALSE(host->Next(HostFile::kMlc));
}

// ---- VARCPTVGEN -----------------------------------------------------------------------

TEST_F(LocalHostTest, VarcptvgenFindsTheVariableWithoutRegardToCase) {
  Sql("INSERT INTO VCP VALUES ('CNV001', 'C4', 'LCV:factor', '100000'),"
      "('CNV001', 'C4', 'LCV:OPERACION', '%'), ('CNV001', 'DV', 'LCV:Dias_Ven', '30'),"
      "('CNV002', 'C4', 'LCV:factor', '5')");
  EXPECT_EQ(host->Varcptvgen("CNV001", "C4", "LCV:factor", 0), "100000");
  // The variable's name is matched without regard to case, and blanks after the agreement and the
  // concept are ignored, as in the keyed reads.
  EXPECT_EQ(host->Varcptvgen("CNV001", "C4", "LCV:FACTOR", 0), "100000");
  EXPECT_EQ(host->Varcptvgen("CNV001", "C4", "lcv:operacion", 0), "%");
  EXPECT_EQ(host->Varcptvgen("CNV001   ", "DV  ", "LCV:Dias_Ven", 0), "30");
  EXPECT_EQ(host->Varcptvgen("CNV002", "C4", "LCV:factor", 0), "5");
}

TEST_F(LocalHostTest, VarcptvgenIsEmptyWhenThereIsNoVariable) {
  Sql("INSERT INTO VCP VALUES ('CNV001', 'C4', 'LCV:factor', '100000')");
  // The three reads miss in turn on the concept, the agreement and the variable; each gives an
  // empty text and not an error.
  EXPECT_EQ(host->Varcptvgen("CNV001", "C5", "LCV:factor", 0), "");
  EXPECT_EQ(host->Varcptvgen("CNV009", "C4", "LCV:factor", 0), "");
  EXPECT_EQ(host->Varcptvgen("CNV001", "C4", "LCV:OPERACION", 0), "");
}

TEST_F(LocalHostTest, VarcptvgenPrefersTheNameWrittenExactly) {
  Sql("INSERT INTO VCP VALUES ('CNV001', 'C4', 'LCV:FACTOR', '1'),"
      "('CNV001', 'C4', 'LCV:factor', '2')");
  EXPECT_EQ(host->Varcptvgen("CNV001", "C4", "LCV:factor", 0), "2");
  EXPECT_EQ(host->Varcptvgen("CNV001", "C4", "LCV:FACTOR", 0), "1");
  // Neither stored name is written like this, so both match only without regard to case. The first
  // in name order wins: capitals sort before small letters, so LCV:FACTOR with 1 comes before
  // LCV:factor.
  EXPECT_EQ(host->Varcptvgen("CNV001", "C4", "Lcv:Factor", 0), "1");  // then by name
}

TEST_F(LocalHostTest, CptvAnswersAreTheSameWithOrWithoutTheAgreementIndex) {
  // With the index an invoice's concepts are read at once; a database made
  // before it existed is asked key by key. Both answer alike, and a new
  // invoice sees what changed since the last.
  Sql("INSERT INTO CPTV VALUES ('C4', 'CNV001'), ('C5', 'CNV002'), ('C4 X', 'CNV001')");
  // The round with the index has to be first, because the second one drops it.
  for (bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "indexed" : "key by key");
    if (!indexed) Sql("DROP INDEX CPTV_CONVENIO");
    // A new host for each round, so that nothing learned about the database in the round with the
    // index is carried into the other.
    LocalHost h(*db, glo, {});
    auto has = [&](const char* concepto, const char* convenio) {
      h.cptv.concepto = concepto;
      h.cptv.convenio = convenio;
      return h.GetCPTV();
    };
    h.OCargarcad();  // an invoice starts
    EXPECT_TRUE(has("C4", "CNV001"));
    EXPECT_TRUE(has("C4  ", "CNV001   "));
    // A blank inside the key counts; only those at the end are ignored. C4 and C4 X are two
    // concepts.
    EXPECT_TRUE(has("C4 X", "CNV001"));
    EXPECT_FALSE(has("C5", "CNV001"));
    EXPECT_NE(h.ErrorText().find("not found"), std::string::npos) << h.ErrorText();
    EXPECT_TRUE(has("C5", "CNV002"));
    EXPECT_FALSE(has("c4", "CNV001"));  // keys compare with case
    // C5 was answered with no for this agreement a moment ago. The next invoice must not repeat
    // that answer.
    Other()->Exec("INSERT INTO CPTV VALUES ('C5', 'CNV001')").IgnoreError();
    h.OCargarcad();  // the next invoice
    EXPECT_TRUE(has("C5", "CNV001"));
    // Takes out the added row, so that the second round starts with the table the first one had.
    Sql("DELETE FROM CPTV WHERE CONCEPTO = 'C5' AND CONVENIO = 'CNV001'");
  }
}

// ---- O_CARGARCAD ------------------------------------------------------------------------

TEST_F(LocalHostTest, CargarcadLoadsTheSignTableInIdOrderAndTheFormatCode) {
  // The IDs are inserted as 3, 1, 2 and loaded as 1, 2, 3. Row 2 has values too long for the
  // queue: G1LONG becomes G1LO, S1XYZ becomes S1XY and the sign +- becomes +.
  Sql("INSERT INTO CAD (ID, AGRUPACION, CONCEPTO, SIGNO, PORCENTAJE) VALUES "
      "(3, 'G2', 'S2', '-', 40), (1, 'G1', 'S1', '+', 0), (2, 'G1LONG', 'S1XYZ', '+-', 12.5);"
      "INSERT INTO LGJ VALUES ('F1')");
  glo.qcad.Add(QcadEntry{});  // what was there before is dropped
  host->OCargarcad();
  ASSERT_EQ(glo.qcad.Records(), 3u);
  // full() shows the field with its padding: a short code is filled up with blanks to four
  // characters.
  EXPECT_EQ(glo.qcad.Get(0).agrupacion.full(), "G1  ");
  EXPECT_EQ(glo.qcad.Get(0).concepto.full(), "S1  ");
  EXPECT_EQ(glo.qcad.Get(0).signo.full(), "+");
  EXPECT_EQ(glo.qcad.Get(1).agrupacion.full(), "G1LO");
  EXPECT_EQ(glo.qcad.Get(1).concepto.full(), "S1XY");
  EXPECT_EQ(glo.qcad.Get(1).signo.full(), "+");
  EXPECT_EQ(glo.qcad.Get(1).porcentaje, 12.5);
  EXPECT_EQ(glo.qcad.Get(2).agrupacion.full(), "G2  ");
  EXPECT_EQ(glo.qcad.Get(2).signo.full(), "-");
  EXPECT_EQ(glo.qcad.Get(2).porcentaje, 40);
  EXPECT_EQ(host->lgj.informe.str(), "F1");
}

TEST_F(LocalHostTest, CargarcadFirstRowWinsOnADuplicateKey) {
  // All three rows share one key and all three are loaded, but Find gives the first in the queue.
  // That is ID 1 with + and 0, though ID 2 was inserted before it.
  Sql("INSERT INTO CAD (ID, AGRUPACION, CONCEPTO, SIGNO, PORCENTAJE) VALUES "
      "(2, 'G1', 'S1', '-', 50), (1, 'G1', 'S1', '+', 0), (3, 'G1', 'S1', '+', 10)");
  host->OCargarcad();
  EXPECT_EQ(glo.qcad.Records(), 3u);
  const QcadEntry* e = glo.qcad.Find(String<4>("G1"), String<4>("S1"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->signo.full(), "+");
  EXPECT_EQ(e->porcentaje, 0);
}

TEST_F(LocalHostTest, CargarcadSeesEveryChangeWhoeverMakesIt) {
  Sql("INSERT INTO CAD (AGRUPACION, CONCEPTO, SIGNO, PORCENTAJE) VALUES ('G1', 'S1', '+', 0);"
      "INSERT INTO LGJ VALUES ('F1')");
  // Loads once before any change, so that there is something kept that could wrongly be used
  // again.
  host->OCargarcad();
  ASSERT_EQ(glo.qcad.Records(), 1u);
  struct Change {
    const char* name;
    const char* sql;
    std::size_t records;
    const char* sign;
    const char* informe;
  } changes[] = {
      {"nothing changed", "", 1, "+", "F1"},
      {"a row added",
       "INSERT INTO CAD (AGRUPACION, CONCEPTO, SIGNO, PORCENTAJE) VALUES "
       "('G2', 'S2', '-', 0)",
       2, "+", "F1"},
      {"a sign changed", "UPDATE CAD SET SIGNO = '-' WHERE AGRUPACION = 'G1'", 2, "-", "F1"},
      {"a row removed", "DELETE FROM CAD WHERE AGRUPACION = 'G2'", 1, "-", "F1"},
      {"the format code changed", "UPDATE LGJ SET INFORME = 'F2'", 1, "-", "F2"},
  };
  // The changes come from a second connection, so the host cannot learn of them from its own
  // statements.
  std::unique_ptr<Database> other = Other();
  // The changes add up: each expected state is that of the table after all the steps so far.
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    if (*c.sql) {
      Status s = other->Exec(c.sql);
      ASSERT_TRUE(s.ok()) << s.message();
    }
    // Overwritten before each call, so the format code has to be set every time, even when the
    // sign table has not changed and need not be loaded again.
    host->lgj.informe = "stale";
    host->OCargarcad();
    EXPECT_EQ(glo.qcad.Records(), c.records);
    const QcadEntry* e = glo.qcad.Find(String<4>("G1"), String<4>("S1"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->signo.full(), c.sign);
    EXPECT_EQ(host->lgj.informe.str(), c.informe);
  }
  // Someone else refilling the queue gets it loaded again.
  glo.qcad.Free();
  host->OCargarcad();
  EXPECT_EQ(glo.qcad.Records(), 1u);
}

TEST_F(LocalHostTest, FormatLinesSeeEveryChangeWhoeverMakesIt) {
  // A run sends the same format request for every invoice, each after
  // O_CARGARCAD; the lines must be those of the table at that moment.
  Sql("INSERT INTO LGJ VALUES ('F1');"
      "INSERT INTO CRG (ID, INFORME, RENGLON, DESCRIPCION) VALUES "
      "(1, 'F1', 1, 'UNO'), (2, 'F1', 2, 'DOS'), (3, 'F2', 1, 'OTRO')");
  const std::string kFormat = "SELECT * FROM CRG WHERE CRG.INFORME =  'F1' ORDER BY CRG.RENGLON";
  // The lines of this request depend on LGJ as well as on CRG. A change to LGJ alone makes them
  // different, so an unchanged CRG does not prove that lines kept from before are still right.
  const std::string kThroughLgj =
      "SELECT * FROM CRG WHERE CRG.INFORME = (SELECT INFORME FROM LGJ) ORDER BY CRG.RENGLON";
  auto lines = [&](const std::string& sql, bool new_invoice) {
    // Without a new invoice no O_CARGARCAD comes first, and the request itself has to notice that
    // the table has changed.
    if (new_invoice) host->OCargarcad();
    std::string got;
    EXPECT_TRUE(host->SetSql(HostFile::kCrg, sql)) << host->ErrorText();
    while (host->Next(HostFile::kCrg)) got += std::string(host->crg.descripcion.str()) + ";";
    return got;
  };
  struct Change {
    const char* name;
    const char* sql;
    // A reference to one of the two texts above, which live as long as the array.
    const std::string& request;
    bool new_invoice;
    const char* lines;
  } changes[] = {
      {"nothing changed", "", kFormat, true, "UNO;DOS;"},
      {"again", "", kFormat, true, "UNO;DOS;"},
      {"a line added",
       "INSERT INTO CRG (ID, INFORME, RENGLON, DESCRIPCION) VALUES "
       "(4, 'F1', 3, 'TRES')",
       kFormat, true, "UNO;DOS;TRES;"},
      {"a line changed", "UPDATE CRG SET DESCRIPCION = 'ONE' WHERE ID = 1", kFormat, true,
       "ONE;DOS;TRES;"},
      {"a line removed", "DELETE FROM CRG WHERE ID = 2", kFormat, true, "ONE;TRES;"},
      {"a change with no invoice between", "UPDATE CRG SET DESCRIPCION = 'UNO' WHERE ID = 1",
       kFormat, false, "UNO;TRES;"},
      {"a request through another table", "", kThroughLgj, true, "UNO;TRES;"},
      {"that other table changed", "UPDATE LGJ SET INFORME = 'F2'", kThroughLgj, true, "OTRO;"},
      {"back to the plain request", "", kFormat, true, "UNO;TRES;"},
      // A database whose format lines have no version: every request is sent.
      {"the version row gone", "DELETE FROM KVD27_VERSION WHERE TABLA = 'CRG'", kFormat, true,
       "UNO;TRES;"},
      {"a change without a version", "UPDATE CRG SET DESCRIPCION = 'III' WHERE ID = 4", kFormat,
       true, "UNO;III;"},
  };
  std::unique_ptr<Database> other = Other();
  // Each step works on what the earlier ones left, the deleted version row included, so the order
  // cannot be changed without new expected lines.
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    if (*c.sql) {
      Status s = other->Exec(c.sql);
      ASSERT_TRUE(s.ok()) << s.message();
    }
    EXPECT_EQ(lines(c.request, c.new_invoice), c.lines);
  }
}

// Without CPTV's index by agreement a server is asked for the concepts the
// invoice before asked for in one request: every answer is still the
// table's as the invoice finds it, for another agreement, for a concept not
// asked before, and after another connection's change.
TEST_F(LocalHostTest, WithoutTheAgreementIndexEveryConceptIsAnsweredAsTheTableHoldsIt) {
  DropInitAdditions();
  Sql("INSERT INTO CPTV VALUES ('C1', 'A'), ('C3', 'A'), ('C2', 'B'), ('C4', 'B')");
  // Asks for the concepts of one invoice one after the other and gives a y or n for each, in the
  // order asked.
  auto invoice = [&](const char* convenio, std::vector<const char*> concepts) {
    host->OCargarcad();
    std::string got;
    for (const char* c : concepts) {
      host->cptv.convenio = convenio;
      host->cptv.concepto = c;
      got += host->GetCPTV() ? "y" : "n";
    }
    return got;
  };
  // Agreement A has C1 and C3, hence y, n, y; the blank after C3 does not count.
  EXPECT_EQ(invoice("A", {"C1", "C2", "C3 "}), "yny");
  // The agreement is new and C4 was not among the concepts of the invoice before. B has C2 and C4,
  // so answers kept for A would come out wrong at each place.
  EXPECT_EQ(invoice("B", {"C1", "C2", "C3", "C4"}), "nyny");
  EXPECT_EQ(invoice("A", {"C4", "C3", "C1", "C9"}), "nyyn");
  std::unique_ptr<Database> other = Other();
  ASSERT_TRUE(other
                  ->Exec("INSERT INTO CPTV VALUES ('C1', 'B'); DELETE FROM CPTV WHERE "
                         "CONCEPTO = 'C4' AND CONVENIO = 'B'")
                  .ok());
  // B has gained C1 and lost C4 since its last invoice, so two of these three answers are the
  // opposite of those given before.
  EXPECT_EQ(invoice("B", {"C1", "C4", "C2"}), "yny");
  // The same concepts as just before, so now all of them can be asked for in one request, and the
  // answers must not differ.
  EXPECT_EQ(invoice("B", {"C1", "C4", "C2"}), "yny");
}

TEST_F(LocalHostTest, WithoutTheVersionTableEveryChangeBetweenInvoicesIsSeen) {
  // Without the version table there is no stored mark to say that a table has changed, so the host
  // has to find out in some other way.
  DropInitAdditions();
  Sql("INSERT INTO CAD (AGRUPACION, CONCEPTO, SIGNO, PORCENTAJE) VALUES ('G1', 'S1', '+', 0);"
      "INSERT INTO LGJ VALUES ('F1');"
      "INSERT INTO CRG (ID, INFORME, RENGLON, DESCRIPCION) VALUES "
      "(1, 'F1', 1, 'UNO'), (2, 'F1', 2, 'DOS'), (3, 'F2', 1, 'OTRO')");
  // One invoice's start: O_CARGARCAD, then the format request of its code.
  auto invoice = [&] {
    host->lgj.informe = "stale";
    host->OCargarcad();
    std::string got = std::string(host->lgj.informe.str()) + ":";
    const std::string sql =
        "SELECT * FROM CRG WHERE CRG.INFORME =  " + host->Fnsqlfmt(host->lgj.informe.str()) +
        " ORDER BY CRG.RENGLON";
    EXPECT_TRUE(host->SetSql(HostFile::kCrg, sql)) << host->ErrorText();
    while (host->Next(HostFile::kCrg)) got += std::string(host->crg.descripcion.str()) + ";";
    // The result ends with the number of sign rows and the sign of G1 and S1, so F1:UNO;DOS; 1+
    // shows the format code, its lines and the sign table in one text.
    const QcadEntry* e = glo.qcad.Find(String<4>("G1"), String<4>("S1"));
    got += " " + std::to_string(glo.qcad.Records()) + std::string(e ? e->signo.full() : "?");
    return got;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(invoice(), "F1:UNO;DOS; 1+");
  const std::string notice = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(notice.find("KVD27_VERSION"), std::string::npos) << notice;
  EXPECT_NE(notice.find("'kvd27 init'"), std::string::npos) << notice;
  // The first line end is also the last character, which makes the notice exactly one line.
  EXPECT_EQ(notice.find('\n'), notice.size() - 1) << "one line: " << notice;

  struct Change {
    const char* name;
    const char* sql;  // run by another connection between two invoices
    const char* seen;
  } changes[] = {
      {"nothing changed", "", "F1:UNO;DOS; 1+"},
      {"a sign row added",
       "INSERT INTO CAD (AGRUPACION, CONCEPTO, SIGNO, PORCENTAJE) VALUES ('G2', 'S2', '-', 0)",
       "F1:UNO;DOS; 2+"},
      {"a sign changed", "UPDATE CAD SET SIGNO = '-' WHERE AGRUPACION = 'G1'", "F1:UNO;DOS; 2-"},
      {"a sign row removed", "DELETE FROM CAD WHERE AGRUPACION = 'G2'", "F1:UNO;DOS; 1-"},
      {"a format line added",
       "INSERT INTO CRG (ID, INFORME, RENGLON, DESCRIPCION) VALUES (4, 'F1', 3, 'TRES')",
       "F1:UNO;DOS;TRES; 1-"},
      {"a format line changed", "UPDATE CRG SET DESCRIPCION = 'ONE' WHERE ID = 1",
       "F1:ONE;DOS;TRES; 1-"},
      {"a format line removed", "DELETE FROM CRG WHERE ID = 2", "F1:ONE;TRES; 1-"},
      {"the format code changed", "UPDATE LGJ SET INFORME = 'F2'", "F2:OTRO; 1-"},
      {"both in one transaction",
       "BEGIN; UPDATE CAD SET SIGNO = '+'; UPDATE CRG SET DESCRIPCION = 'OTRA' WHERE ID = 3;"
       "COMMIT",
       "F2:OTRA; 1+"},
      {"nothing changed again", "", "F2:OTRA; 1+"},
  };
  std::unique_ptr<Database> other = Other();
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // The generation tells whether the queue was filled again: where nothing has changed it must
    // stay the same, so right answers from needless loading would not pass.
    const std::uint64_t loaded = glo.qcad.Generation();
    if (*c.sql) {
      Status s = other->Exec(c.sql);
      ASSERT_TRUE(s.ok()) << s.message();
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(invoice(), c.seen);
    // The notice came with the first invoice; the same host must not repeat it for every one that
    // follows.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "told once";
    // What was kept serves while nothing changed.
    if (!*c.sql) {
      EXPECT_EQ(glo.qcad.Generation(), loaded);
    }
  }

  // A change on this very connection, seen by the next run (its first
  // relation opened).
  Sql("UPDATE CAD SET SIGNO = '-'; UPDATE CRG SET DESCRIPCION = 'SIGUIENTE' WHERE ID = 3");
  // Opening a relation marks the start of a run. What was kept from the run before has to be
  // checked again here, although no other connection has changed anything.
  host->Open(HostFile::kCad);
  EXPECT_EQ(invoice(), "F2:SIGUIENTE; 1-");
  host->Close(HostFile::kCad);
}

TEST_F(LocalHostTest, CargarcadWithoutAFormatRowLeavesTheCodeEmpty) {
  // Both tables are empty. The old code must not remain, or the invoice would be laid out in a
  // format that no row names.
  host->lgj.informe = "OLD";
  host->OCargarcad();
  EXPECT_EQ(glo.qcad.Records(), 0u);
  EXPECT_EQ(host->lgj.informe.str(), "");
}

// ---- O_GETDEV and O_LETRAS --------------------------------------------------------------

TEST_F(LocalHostTest, GetdevCallsTheDialogWithThePrinterGlobals) {
  int calls = 0;
  // This second host shares glo with the fixture's own, so what its dialog chooses is seen in
  // glo.prt.
  LocalHost with_dialog(*db, glo, [&](PrtGlobals& prt) {
    ++calls;
    prt.proceso = "Imprimir";
    prt.destino = "Pantalla";
  });
  with_dialog.OGetdev();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(glo.prt.proceso.trimmed(), "Imprimir");
  EXPECT_EQ(glo.prt.destino.trimmed(), "Pantalla");
  // The fixture's host was made with a null dialog. The call must still clear the choice left by
  // the one before, so that nothing is printed on the strength of an old answer.
  host->OGetdev();  // no dialog: no output chosen
  EXPECT_TRUE(glo.prt.proceso.blank());
}

TEST_F(LocalHostTest, LetrasUsesTheCurrencyWords) {
  EXPECT_EQ(host->OLetras(1896), "MIL OCHOCIENTOS NOVENTA Y SEIS PESOS");
  // Sets the words for one and for many. The amount 1 takes the first and a round million the
  // second, with the DE that Spanish puts between them.
  host->SetCurrencyWords("DÓLAR", "DÓLARES");
  EXPECT_EQ(host->OLetras(1), "UN DÓLAR");
  EXPECT_EQ(host->OLetras(1000000), "UN MILLÓN DE DÓLARES");
}

// ---- settings and the period queue --------------------------------------------------------

TEST_F(LocalHostTest, SettingsListGetAndPut) {
  // The key does not exist yet, so the write creates it; the blanks after the value are dropped.
  Status done = PutSetting(*db, "KVD27:Archivo", "conta.txt  ");
  ASSERT_TRUE(done.ok()) << done.message();
  EXPECT_EQ(host->Leervsv("KVD27:Debug", 0, "Visualizar KVD21", "Numerica", ""), "");
  // Leervsv has just created this row with its description and type. Writing the value must leave
  // those two alone.
  done = PutSetting(*db, "KVD27:Debug", "1");
  ASSERT_TRUE(done.ok()) << done.message();
  Setting s;
  ASSERT_TRUE(GetSetting(*db, "KVD27:Debug", &s).ok());
  EXPECT_EQ(s.value, "1");
  EXPECT_EQ(s.description, "Visualizar KVD21");  // kept by the write
  EXPECT_EQ(s.type, "Numerica");
  done = GetSetting(*db, "KVD27:Nada", &s);
  EXPECT_FALSE(done.ok());
  EXPECT_TRUE(done.IsNotFound()) << done.message();  // no row, not a failure
  std::vector<Setting> all;
  done = ListSettings(*db, &all);
  ASSERT_TRUE(done.ok()) << done.message();
  // Two and not three: unlike Leervsv, GetSetting does not add the key it failed to find. The list
  // comes in key order.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].key, "KVD27:Archivo");
  EXPECT_EQ(all[0].value, "conta.txt");
  EXPECT_EQ(all[1].key, "KVD27:Debug");
}

TEST_F(LocalHostTest, PeriodQueueIsEveryPeriodInKeyOrder) {
  // Inserted out of order on purpose; the queue has to be sorted by agreement, then year, month
  // and period.
  Sql("INSERT INTO CPV (CONVENIO, ANO, MES, PRD) VALUES ('B', '2021', '09', '01'),"
      "('A', '2021', '10', '01'), ('A', '2021', '09', '02'), ('A', '2021', '09', '01')");
  AgreementQueue queue;
  Status s = LoadPeriodQueue(*db, &queue);
  ASSERT_TRUE(s.ok()) << s.message();
  Rowset got;
  for (const QcnvEntry& e : queue) {
    got.push_back(std::string(e.convenio.str()) + "&" + std::string(e.ano.str()) + "&" +
                  std::string(e.mes.str()) + "&" + std::string(e.prd.str()));
  }
  EXPECT_EQ(got, (Rowset{"A&2021&09&01", "A&2021&09&02", "A&2021&10&01", "B&2021&09&01"}));
}

// A queue longer than the pages it is read in: pages end inside an
// agreement's periods, and the last page is full.
TEST_F(LocalHostTest, LongPeriodQueueIsReadWholeAcrossPages) {
  // Numbers 0 to 8191 make 8,192 periods, 90 for each agreement: 30 months of 3 periods. The last,
  // 8191, gives C1091, month 10, period 11. Counting starts at 1000 and 10 so that all texts of a
  // column have equal length and sort like their numbers.
  Sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 8191) "
      "INSERT INTO CPV (CONVENIO, ANO, MES, PRD) SELECT 'C' || CAST(1000 + i / 90 AS TEXT), "
      "'2021', CAST(10 + (i / 3) % 30 AS TEXT), CAST(10 + i % 3 AS TEXT) FROM n");
  AgreementQueue queue;
  Status s = LoadPeriodQueue(*db, &queue);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_EQ(queue.size(), 8192u);
  // The place in the queue gives the expected key by the same arithmetic as the insert, so a row
  // skipped, repeated or out of order where two pages meet is found at its position.
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const QcnvEntry e = queue[i];
    ASSERT_EQ(e.convenio.str(), "C" + std::to_string(1000 + i / 90)) << i;
    ASSERT_EQ(e.mes.str(), std::to_string(10 + (i / 3) % 30)) << i;
    ASSERT_EQ(e.prd.str(), std::to_string(10 + i % 3)) << i;
  }
}

}  // namespace
}  // namespace kvd27::testing
