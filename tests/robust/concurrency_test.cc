// Many runs at once on one host database: 8 kvd27 processes and 8 threads
// of this process, each a global run of its own agreements. Numbers must
// come out unique and gapless, one FCT row each, the counter the highest
// number, and every run's export file complete. Runs on both backends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "cli/open_database.h"
#include "db/database.h"
#include "host/local/local_host.h"
#include "run/kvd27.h"
#include "tests/host/host_fixture.h"
#include "tests/host/test_database.h"
#include "tests/robust/workload.h"
#include "tests/support/test_platform.h"

namespace kvd27::testing {
namespace {

constexpr int kProcesses = 8, kThreads = 8, kPerRun = 25;

std::vector<std::string> Agreements(int run) {
  std::vector<std::string> v;
  for (int a = run * kPerRun + 1; a <= (run + 1) * kPerRun; ++a) v.push_back(AgreementCode(a));
  return v;
}

TEST(ConcurrencyTest, ProcessesAndThreadsNumberEveryInvoiceOnceWithoutGaps) {
  TempDir dir;
  TestDatabase database;
  // A relative name: each process writes the file in its own folder.
  ASSERT_NO_FATAL_FAILURE(MakeLoadedDatabase(database, dir.path(), (kProcesses + kThreads) * kPerRun, "export.txt"));

  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p) {
    std::string cwd = dir.path() + "/process" + std::to_string(p);
    std::filesystem::create_directory(cwd);
    std::ofstream(cwd + "/queue.txt") << QueueText(p * kPerRun + 1, kPerRun);
    pids.push_back(StartGlobalRun(database.target(), cwd, "queue.txt"));
  }
  struct ThreadRun {
    int response = -1;
    std::vector<Shown> messages;
    std::string export_file;
  };
  std::vector<ThreadRun> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int run = kProcesses + t;
      std::unique_ptr<Database> db;
      if (Status opened = OpenDatabase(database.target(), false, &db); !opened.ok()) {
        results[t].messages.push_back({opened.message(), "", false});
        return;
      }
      Globals glo;
      for (const std::string& a : Agreements(run)) {
        QcnvEntry q;
        q.convenio = a;
        q.ano = "2021";
        q.mes = "09";
        q.prd = "01";
        glo.qcnv.push_back(q);
      }
      glo.string = "GLOBAL";
      glo.usuario = "robust";
      glo.ciausr = "01";
      glo.grupo = "G1";
      TestPlatform platform;
      LocalHost host(*db, glo, [](PrtGlobals& prt) {
        prt = PrtGlobals{};
        prt.proceso = "robust";
        prt.destino = "Pantalla";
      });
      // The threads share the folder: each desk gets its own export file.
      results[t].export_file = dir.path() + "/thread" + std::to_string(t) + ".txt";
      host.SetLocalSetting("KVD27:Archivo", results[t].export_file);
      BindThread(&host, &platform);
      KVD27();
      BindThread(nullptr, nullptr);
      results[t].response = host.GlobalResponse;
      results[t].messages = platform.messages;
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t p = 0; p < pids.size(); ++p) {
    std::string cwd = dir.path() + "/process" + std::to_string(p);
    int status = WaitFor(pids[p]);
    std::ifstream err(cwd + "/err.txt");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << "process " << p << ": " << text;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t].response, 1) << "thread " << t;
    for (const Shown& m : results[t].messages) ADD_FAILURE() << "thread " << t << ": " << m.text;
  }

  std::unique_ptr<Database> db;
  Status opened = OpenDatabase(database.target(), false, &db);
  ASSERT_TRUE(opened.ok()) << opened.message();
  Registered r = ReadRegistered(*db);
  const int invoices = (kProcesses + kThreads) * kPerRun;
  EXPECT_EQ(r.numbers.size(), static_cast<std::size_t>(invoices));
  ExpectConsistent(r);
  for (const auto& [agreement, numbers] : r.by_agreement) {
    EXPECT_EQ(numbers.size(), 1u) << agreement << " was invoiced more than once";
  }
  long records = 0;
  for (int p = 0; p < kProcesses; ++p) {
    records += ExpectCompleteExport(dir.path() + "/process" + std::to_string(p) + "/export.txt", r,
                                    Agreements(p));
  }
  for (int t = 0; t < kThreads; ++t) {
    records += ExpectCompleteExport(results[t].export_file, r, Agreements(kProcesses + t));
  }
  std::cout << "concurrency on " << BackendName() << ": " << kProcesses + kThreads << " runs ("
            << kProcesses << " processes, " << kThreads << " threads), " << r.numbers.size()
            << " invoices, " << records << " export records, " << seconds << " s\n";
  RecordProperty("invoices", static_cast<int>(r.numbers.size()));
  RecordProperty("seconds", std::to_string(seconds));
}

}  // namespace
}  // namespace kvd27::testing
