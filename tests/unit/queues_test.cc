#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "base/front_coded.h"
#include "platform/report.h"
#include "tests/support/queue_entry.h"

namespace kvd27 {
namespace {

TEST(PageQueue, GivesBackEveryNameAsQueued) {
  std::vector<std::string> names;
  for (int n = 1; n <= 40; ++n) {
    names.push_back("/tmp/kvd27-pages-a1B2c3/page" + std::to_string(1000 + n).substr(1) + ".wmf");
  }
  // Names that share nothing, repeat, shrink, carry accents or fill the field.
  names.insert(names.begin() + 5, "otra/carpeta/página.wmf");
  names.insert(names.begin() + 17, names[16]);
  names.insert(names.begin() + 18, "/tmp");
  names.push_back(std::string(256, 'x'));
  names.push_back(std::string(255, 'x') + "y");
  names.push_back("p");

  PageQueue q;
  EXPECT_TRUE(q.empty());
  for (const std::string& n : names) {
    PageQueueEntry e;
    e.filename = n;
    q.push_back(e);
  }
  ASSERT_EQ(q.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(q[i].filename.trimmed(), names[i]) << i;
  }
  // In any order, not only the one they were queued in.
  EXPECT_EQ(q[names.size() - 1].filename.trimmed(), "p");
  EXPECT_EQ(q[0].filename.trimmed(), names[0]);

  q.clear();
  EXPECT_TRUE(q.empty());
  PageQueueEntry e;
  e.filename = "after";
  q.push_back(e);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].filename.trimmed(), "after");
}

// Long texts need lengths of several bytes and blocks of their own; a
// hundred thousand texts fill many blocks.
TEST(FrontCodedList, KeepsTextsOfEveryLengthAcrossManyBlocks) {
  std::vector<std::string> texts;
  for (int n = 0; n < 100000; ++n) texts.push_back("CNV" + std::to_string(1000000 + n * 7));
  for (std::size_t at : {3u, 16u, 17u, 31u, 5000u, 99990u}) {
    texts.insert(texts.begin() + static_cast<long>(at), std::string(at % 2 ? 127 : 128, 'a'));
  }
  texts.insert(texts.begin() + 40, std::string(20000, 'b') + "c");  // more than a block
  texts.insert(texts.begin() + 41, std::string(20000, 'b') + "d");  // shares 20,000 bytes
  texts.insert(texts.begin() + 42, "");
  texts.insert(texts.begin() + 43, std::string("\0\x80\xff", 3));

  FrontCodedList list;
  for (const std::string& t : texts) list.push_back(t);
  ASSERT_EQ(list.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(list[i], texts[i]) << i;
  }
  EXPECT_EQ(list[texts.size() - 1], texts.back());  // out of order too
  EXPECT_EQ(list[41], texts[41]);
}

TEST(AgreementQueue, GivesBackEveryEntryAsQueued) {
  using testing::QueueEntry;
  // Periods that change from entry to entry, fields empty or full, codes
  // that are prefixes of each other.
  const std::vector<QcnvEntry> want = {
      QueueEntry("A", "2021", "09", "01"),
      QueueEntry("A", "2021", "09", "02"),
      QueueEntry("AB", "2021", "10", "01"),
      QueueEntry("A", "2021", "09", "01"),
      QueueEntry("", "", "", ""),
      QueueEntry("123456789012", "9999", "12", "99"),
      QueueEntry("12345678901", "2021", "9", "1"),
      QueueEntry("Ñandú", "2021", "09", "01"),
  };
  AgreementQueue q;
  EXPECT_TRUE(q.empty());
  for (int round = 0; round < 5; ++round) {
    for (const QcnvEntry& e : want) q.push_back(e);
  }
  ASSERT_EQ(q.size(), want.size() * 5);
  std::size_t i = 0;
  for (const QcnvEntry& got : q) {
    const QcnvEntry& e = want[i++ % want.size()];
    EXPECT_EQ(got.convenio.str(), e.convenio.str()) << i;
    EXPECT_EQ(got.ano.str(), e.ano.str()) << i;
    EXPECT_EQ(got.mes.str(), e.mes.str()) << i;
    EXPECT_EQ(got.prd.str(), e.prd.str()) << i;
  }
  EXPECT_EQ(i, q.size());

  q = {QueueEntry("Z", "2022", "01", "01")};
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].convenio.str(), "Z");
}

TEST(AgreementQueue, EndingItStopsAfterTheEntryHandedOutLast) {
  using testing::QueueEntry;
  auto four = [](AgreementQueue* q) {
    for (const char* code : {"A", "B", "C", "D"})
      q->push_back(QueueEntry(code, "2021", "09", "01"));
  };
  AgreementQueue q, untouched;
  four(&q);
  four(&untouched);
  // Before anything is handed out, an ended queue reaches no entry, yet it
  // is not an empty one.
  untouched.EndAfterCurrent();
  EXPECT_EQ(untouched.size(), 0u);
  EXPECT_FALSE(untouched.empty());

  // A loop that reads the size before each entry ends after the one in hand.
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < q.size(); ++i) {
    seen.push_back(std::string(q[i].convenio.str()));
    if (i == 1) q.EndAfterCurrent();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(q.Ending());
  // Going back to the start (a first look through the queue) counts from there.
  EXPECT_EQ(q[0].convenio.str(), "A");
  EXPECT_EQ(q.size(), 1u);
  q.clear();
  EXPECT_FALSE(q.Ending());
}

}  // namespace
}  // namespace kvd27
