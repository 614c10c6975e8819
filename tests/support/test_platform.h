// A platform for driving runs from tests: a fixed date, message boxes and
// stops recorded instead of shown, a preview whose decision the test sets,
// and page capture to real files in a folder of the test's.
#ifndef KVD27_TESTS_SUPPORT_TEST_PLATFORM_H_
#define KVD27_TESTS_SUPPORT_TEST_PLATFORM_H_

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kvd27::testing {

struct Shown {
  std::string text, caption;
  bool info = false;
};

class TestPlatform : public Platform {
 public:
  Date today = 80630;  // 30 September 2021
  Long clock = 1;
  bool print_decision = false;
  std::vector<Shown> messages;
  std::vector<std::string> stops;
  std::vector<std::string> progress_titles;
  int progress_open = 0;
  int previews = 0;
  int flushes = 0;
  std::vector<PageModel> previewed_pages;
  std::size_t previewed_queue = 0;
  PrinterSettings printer;
  bool print_to_file_at_preview = false;
  // Page files: when set, each captured page is written as a text dump to
  // capture_dir/pageNNN.txt; pages listed in empty_pages are written empty,
  // pages in unopenable_pages are not written at all.
  std::string capture_dir;
  // pages in directory_pages are a folder of that name, which opens but
  // cannot be read.
  std::set<int> empty_pages, unopenable_pages, directory_pages;
  std::function<void()> on_message;

  Date Today() override { return today; }
  Long Clock() override { return clock; }
  void Message(std::string_view text, std::string_view caption, bool info) override {
    messages.push_back({std::string(text), std::string(caption), info});
    if (on_message) on_message();  // while the box would be on screen
  }
  void Stop(std::string_view text) override { stops.emplace_back(text); }
  void ProgressOpen(std::string_view title, std::string_view) override {
    progress_titles.emplace_back(title);
    ++progress_open;
  }
  void ProgressClose() override { --progress_open; }
  PrinterSettings& Printer() override { return printer; }
  PageCapture PageCapturer() override {
    if (capture_dir.empty()) return {};
    return [this](const PageModel& page, int n) {
      std::string name = capture_dir + "/page" + std::to_string(1000 + n).substr(1) + ".txt";
      if (unopenable_pages.count(n)) return name;
      if (directory_pages.count(n)) {
        std::filesystem::create_directory(name);
        return name;
      }
      std::ofstream out(name, std::ios::binary);
      if (!empty_pages.count(n)) {
        for (const PlacedControl& c : page.controls)
          out << c.def.x << ',' << c.def.y << ' ' << c.text << '\n';
      }
      return name;
    };
  }
  bool RetainsPageModels() override { return true; }
  bool Flush(const Report&, const PageQueue&) override {
    ++flushes;
    return true;
  }
  bool Preview(const Report& report, const PageQueue& queue, bool, bool, int, int, int,
               int) override {
    ++previews;
    previewed_pages = report.Pages();
    previewed_queue = queue.size();
    print_to_file_at_preview = printer.print_to_file;
    return print_decision;
  }
};

}  // namespace kvd27::testing

#endif  // KVD27_TESTS_SUPPORT_TEST_PLATFORM_H_
