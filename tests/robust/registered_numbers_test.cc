// The numbers an invoice can be registered with, through the real kvd27
// command on both backends: none past the nine positions it is printed and
// exported in, none drawn again from a counter that was lost, emptied or
// spoilt while invoices exist, and none twice in FCT (its unique key, which
// `kvd27 init` adds and refuses to add over numbers registered twice).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cli/open_database.h"
#include "db/database.h"
#include "tests/host/test_database.h"
#include "tests/robust/workload.h"
#include "tests/support/temp_dir.h"

namespace kvd27::testing {
namespace {

class RegisteredNumbersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MakeLoadedDatabase(database, dir.path(), 6, "export.txt"));
    Status opened = OpenDatabase(database.target(), false, &db);
    ASSERT_TRUE(opened.ok()) << opened.message();
  }

  void Sql(const std::string& sql) {
    Status done = db->Exec(sql);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.message();
  }
  std::vector<std::string> Rows(const std::string& query) {
    std::vector<std::string> rows;
    std::unique_ptr<Statement> s;
    Status prepared = db->Prepare(query, &s);
    EXPECT_TRUE(prepared.ok()) << query << ": " << prepared.message();
    while (s && s->Step() == Statement::StepResult::kRow) rows.emplace_back(s->ColumnText(0));
    return rows;
  }

  // A global run over agreements first to first + count - 1.
  Finished Run(int first, int count) {
    { std::ofstream(dir.path() + "/queue.txt") << QueueText(first, count); }
    return RunKvd27(
        {"run", "--db", database.target(), "--date", "2021-09-30", "--company", "01", "--preview",
         "none", "--no-print", "--destination", "Pantalla", "--queue", "queue.txt", "GLOBAL"},
        dir.path());
  }
  // The records of the export file, by invoice number (positions 26-34).
  std::vector<std::string> ExportedNumbers() {
    std::vector<std::string> numbers;
    const std::string text = ReadBytes(dir.path() + "/export.txt");
    for (std::size_t at = 0; at + 148 <= text.size(); at += 148) {
      std::string n = text.substr(at + 25, 9);
      if (numbers.empty() || numbers.back() != n) numbers.push_back(n);
    }
    return numbers;
  }

  TempDir dir;
  TestDatabase database;
  std::unique_ptr<Database> db;
};

TEST_F(RegisteredNumbersTest, ANumberPastNinePositionsIsNeverDrawn) {
  struct Case {
    long counter;
    std::vector<std::string> registered;  // N_FACTURA, in order
  } cases[] = {
      {999999997, {"999999998", "999999999"}},
      {999999998, {"999999999"}},
      {999999999, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counter);
    Sql("DELETE FROM KVD27_ARC; DELETE FROM FCT; DELETE FROM CNS;"
        "INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES ('KVD27', " +
        std::to_string(c.counter) + ")");
    std::remove((dir.path() + "/export.txt").c_str());
    // Three invoices asked for: those that fit are made, the next is refused.
    Finished f = Run(1, 3);
    EXPECT_EQ(f.status, 3) << f.out << f.err;
    EXPECT_TRUE(Contains(f.err, "No se pudo obtener el consecutivo de la factura")) << f.err;
    EXPECT_TRUE(Contains(f.err,
                         "the next number, 1000000000, does not fit the invoice number's "
                         "nine positions"))
        << f.err;
    EXPECT_TRUE(Contains(f.out, "invoices registered: " + std::to_string(c.registered.size())))
        << f.out;
    EXPECT_EQ(Rows("SELECT N_FACTURA FROM FCT ORDER BY ID"), c.registered);
    EXPECT_EQ(Rows("SELECT CONSECUTIVO FROM CNS"),
              std::vector<std::string>{c.registered.empty() ? std::to_string(c.counter)
                                                            : c.registered.back()});
    EXPECT_EQ(ExportedNumbers(), c.registered);
  }
}

TEST_F(RegisteredNumbersTest, ACounterLostEmptiedOrSpoiltOverInvoicesIsRefused) {
  Finished f = Run(1, 2);
  ASSERT_EQ(f.status, 0) << f.err;
  const std::string exported = ReadBytes(dir.path() + "/export.txt");
  struct Case {
    const char* name;
    std::string spoil;  // SQL
    std::string said;   // in the message
  } cases[] = {
      {"lost", "DELETE FROM CNS",
       "the counter's row (CNS, MODULO 'KVD27') is missing while FCT holds invoices"},
      {"NULL", "UPDATE CNS SET CONSECUTIVO = NULL",
       "the counter (CNS.CONSECUTIVO of 'KVD27') has no value"},
      // PostgreSQL keeps the column a whole number: a host database whose
      // column is a text meets a type the server refuses to add to.
      {"abc",
       OnPostgres() ? "ALTER TABLE CNS ALTER COLUMN CONSECUTIVO TYPE TEXT; "
                      "UPDATE CNS SET CONSECUTIVO = 'abc'"
                    : "UPDATE CNS SET CONSECUTIVO = 'abc'",
       OnPostgres() ? "CNS: cannot draw a number for module KVD27: operator does not exist"
                    : "the counter (CNS.CONSECUTIVO of 'KVD27') is not a whole number: 'abc'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Sql(c.spoil));
    f = Run(3, 2);
    EXPECT_EQ(f.status, 3) << f.out << f.err;
    EXPECT_TRUE(Contains(f.err, c.said)) << f.err;
    EXPECT_TRUE(Contains(f.out, "invoices registered: 0")) << f.out;
    EXPECT_EQ(Rows("SELECT N_FACTURA FROM FCT ORDER BY ID"),
              (std::vector<std::string>{"        1", "        2"}));
    EXPECT_EQ(ReadBytes(dir.path() + "/export.txt"), exported);
    // Put right, numbering goes on from the last number registered.
    Sql(OnPostgres() && std::string(c.name) == "abc"
            ? "UPDATE CNS SET CONSECUTIVO = '2'; "
              "ALTER TABLE CNS ALTER COLUMN CONSECUTIVO TYPE BIGINT USING CONSECUTIVO::bigint"
            : "DELETE FROM CNS; INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES ('KVD27', 2)");
  }
  f = Run(3, 1);
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_TRUE(Contains(f.out, "invoices registered: 1 (3)")) << f.out;
}

TEST_F(RegisteredNumbersTest, InitRefusesToAddTheUniqueKeyOverNumbersRegisteredTwice) {
  // A database made before the key, holding numbers registered twice.
  Sql("DROP INDEX FCT_N_FACTURA;"
      "INSERT INTO FCT (CNSFCT, CIA, TIPO, N_FACTURA) VALUES "
      "('01#B0001#2021#09#01', '01', 'C', '        5'), "
      "('01#B0002#2021#09#01', '01', 'C', '        5'), "
      "('01#B0003#2021#09#01', '01', 'C', '        6'), "
      "('02#B0003#2021#09#01', '02', 'C', '        6'), "
      "('01#B0004#2021#09#01', '01', 'C', '        7'), "
      "('01#B0005#2021#09#01', '01', 'C', '        7'), "
      "('01#B0006#2021#09#01', '01', 'C', '        7');"
      "INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES ('KVD27', 7)");
  const std::string named =
      "company '01', kind 'C', number 5: 2 rows; company '01', kind 'C', number 7: 3 rows";
  Finished f = RunKvd27({"init", "--db", database.target()}, dir.path());
  EXPECT_EQ(f.status, 1) << f.out;
  EXPECT_TRUE(
      Contains(f.err, "FCT holds invoice numbers registered more than once (" + named + ")"))
      << f.err;
  // Nothing was made; a run refuses to number past them, naming them too.
  const std::string has_key =
      OnPostgres() ? "SELECT COUNT(*) FROM pg_indexes WHERE indexname = 'fct_n_factura'"
                   : "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'FCT_N_FACTURA'";
  EXPECT_EQ(Rows(has_key), std::vector<std::string>{"0"});
  f = Run(1, 1);
  EXPECT_NE(f.status, 0) << f.out;
  EXPECT_TRUE(Contains(f.err, named)) << f.err;
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM FCT"), std::vector<std::string>{"7"});

  // Put right, init adds the key, and the key holds.
  Sql("UPDATE FCT SET N_FACTURA = '        8' WHERE CNSFCT = '01#B0002#2021#09#01';"
      "UPDATE FCT SET N_FACTURA = '        9' WHERE CNSFCT = '01#B0005#2021#09#01';"
      "UPDATE FCT SET N_FACTURA = '       10' WHERE CNSFCT = '01#B0006#2021#09#01';"
      "UPDATE CNS SET CONSECUTIVO = 10");
  f = RunKvd27({"init", "--db", database.target()}, dir.path());
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(Rows(has_key), std::vector<std::string>{"1"});
  EXPECT_FALSE(db->Exec("INSERT INTO FCT (CNSFCT, CIA, TIPO, N_FACTURA) VALUES "
                        "('01#A0001#2021#10#01', '01', 'C', '        9')")
                   .ok());
}

}  // namespace
}  // namespace kvd27::testing
