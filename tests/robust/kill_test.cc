// Runs killed with SIGKILL at random moments, several at a time on one host
// database, each invoicing its queue's periods again (--again): whatever moment a kill lands on
// (drawing a number, between the draw and the invoice row, committing, writing the export file),
// the database keeps every drawn number with its invoice row and the counter at the highest number
// registered, and the next run carries on from there. Runs on both backends.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "cli/open_database.h"
#include "db/database.h"
#include "host/local/local_host.h"
#include "tests/host/host_fixture.h"
#include "tests/host/test_database.h"
#include "tests/robust/workload.h"

namespace kvd27::testing {
namespace {

constexpr int kAgreements = 20, kQueueTimes = 3;  // 60 invoices a run
constexpr int kAtOnce = 4, kKills = 52;

TEST(KillTest, KilledRunsLeaveEveryNumberWithItsInvoice) {
  TempDir dir;
  TestDatabase database;
  ASSERT_NO_FATAL_FAILURE(MakeLoadedDatabase(database, dir.path(), kAgreements, "export.txt"));
  std::vector<std::string> cwds;
  for (int p = 0; p < kAtOnce; ++p) {
    cwds.push_back(dir.path() + "/desk" + std::to_string(p));
    std::filesystem::create_directory(cwds.back());
    std::ofstream(cwds.back() + "/queue.txt") << QueueText(1, kAgreements, kQueueTimes);
  }

  // How long one run takes here, so that the kills spread over its length.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(WaitFor(StartGlobalRun(database.target(), cwds[0], "queue.txt", /*again=*/true)), 0)
      << ErrorsOf(cwds[0]);
  const auto one_run = std::chrono::steady_clock::now() - t0;
  std::unique_ptr<Database> db;
  Status opened = OpenDatabase(database.target(), false, &db);
  ASSERT_TRUE(opened.ok()) << opened.message();
  const std::size_t before = ReadRegistered(*db).numbers.size();
  ASSERT_EQ(before, static_cast<std::size_t>(kAgreements * kQueueTimes));

  std::mt19937_64 random(std::random_device{}());
  // The moments spread over a run's length, which the load of the machine
  // changes while the test goes on: when runs finish before their kill the
  // span shrinks, when every run is killed it grows again. Rounds go on
  // until enough kills have landed in a running run.
  auto longest = std::chrono::duration_cast<std::chrono::microseconds>(one_run);
  int kills = 0, finished = 0, runs = 0;
  t0 = std::chrono::steady_clock::now();
  for (int round = 0; round < 4 * kKills / kAtOnce && kills < kKills; ++round) {
    std::vector<pid_t> pids;
    for (const std::string& cwd : cwds) {
      pids.push_back(StartGlobalRun(database.target(), cwd, "queue.txt", /*again=*/true));
    }
    std::vector<std::chrono::microseconds> at;
    for (std::size_t i = 0; i < pids.size(); ++i) {
      at.emplace_back(
          static_cast<long>(random() % static_cast<std::uint64_t>(longest.count() + 1)));
    }
    std::sort(at.begin(), at.end());
    const auto round_start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < pids.size(); ++i) {
      std::this_thread::sleep_until(round_start + at[i]);
      kill(pids[i], SIGKILL);
    }
    int early = 0;
    for (std::size_t i = 0; i < pids.size(); ++i) {
      ++runs;
      int status = WaitFor(pids[i]);
      if (status == -SIGKILL) {
        ++kills;
      } else {
        // Finished before its kill: a completed run, or one that ended
        // early because the others held the counter too long.
        EXPECT_TRUE(status == 0 || status == 3) << "exit " << status << ": " << ErrorsOf(cwds[i]);
        ++finished;
        ++early;
      }
    }
    longest = early > 0 ? longest * 7 / 10 : longest * 11 / 10;
    ExpectConsistent(ReadRegistered(*db));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(kills, kKills) << "too few runs were still going when killed";

  Registered after = ReadRegistered(*db);
  ExpectConsistent(after);
  const std::size_t by_killed_and_finished = after.numbers.size() - before;
  // The database still serves: a last run completes and numbers on.
  ASSERT_EQ(WaitFor(StartGlobalRun(database.target(), cwds[0], "queue.txt", /*again=*/true)), 0)
      << ErrorsOf(cwds[0]);
  Registered last = ReadRegistered(*db);
  ExpectConsistent(last);
  EXPECT_EQ(last.numbers.size(), after.numbers.size() + kAgreements * kQueueTimes);
  std::set<long> last_numbers;
  for (long n = after.counter + 1; n <= last.counter; ++n) last_numbers.insert(n);
  ExpectCompleteExport(cwds[0] + "/export.txt", last, last_numbers);

  std::cout << "kill test on " << BackendName() << ": " << runs << " runs, " << kills
            << " killed with SIGKILL, " << finished << " finished first; " << by_killed_and_finished
            << " invoices registered meanwhile, counter " << after.counter << ", " << seconds
            << " s\n";
}

}  // namespace
}  // namespace kvd27::testing
