#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/report.h"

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
    e.FILENAME = n;
    q.push_back(e);
  }
  ASSERT_EQ(q.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(q[i].FILENAME.trimmed(), names[i]) << i;
  }
  // In any order, not only the one they were queued in.
  EXPECT_EQ(q[names.size() - 1].FILENAME.trimmed(), "p");
  EXPECT_EQ(q[0].FILENAME.trimmed(), names[0]);

  q.clear();
  EXPECT_TRUE(q.empty());
  PageQueueEntry e;
  e.FILENAME = "after";
  q.push_back(e);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].FILENAME.trimmed(), "after");
}

}  // namespace
}  // namespace kvd27
