// The agreement queue file of a global run (kvd27 run --queue FILE).
// Properties: reading never crashes; a file is taken exactly when each of
// its lines is blank or holds four non-blank fields separated by "&", and
// then the queue is those lines in order, each value in its queue field;
// otherwise the error names the first line that is not, and no queue is
// kept. Lines end in LF or CR LF; the last may have no end.
#include <stdio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/queue_file.h"
#include "fuzz/harness.h"

namespace {

bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }
bool BlankField(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvd27;
  using kvd27::fuzz::Check;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = kvd27::fuzz::Folder() + "/queue.txt";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    Check(f != nullptr, "cannot write the queue file");
    Check(std::fwrite(text.data(), 1, text.size(), f) == text.size(), "short write");
    std::fclose(f);
  }

  // What the file holds, by the rule above.
  std::vector<QcnvEntry> want;
  long bad_line = 0;
  long number = 0;
  for (std::size_t at = 0; at < text.size() && bad_line == 0;) {
    std::size_t end = text.find('\n', at);
    std::string_view line(text.data() + at, (end == std::string::npos ? text.size() : end) - at);
    at = end == std::string::npos ? text.size() : end + 1;
    ++number;
    // A line longer than any entry is refused as it is read, CR and all.
    if (line.size() > cli::kMaxQueueLine) {
      bad_line = number;
      break;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Blank(line)) continue;
    std::vector<std::string_view> fields;
    std::size_t from = 0;
    for (std::size_t amp; (amp = line.find('&', from)) != std::string_view::npos; from = amp + 1) {
      fields.push_back(line.substr(from, amp - from));
    }
    fields.push_back(line.substr(from));
    bool ok = fields.size() == 4;
    for (std::string_view f : fields) ok = ok && !BlankField(f);
    if (!ok) {
      bad_line = number;
      break;
    }
    QcnvEntry e;
    e.convenio = fields[0];
    e.ano = fields[1];
    e.mes = fields[2];
    e.prd = fields[3];
    want.push_back(e);
  }

  AgreementQueue got{QcnvEntry{}};  // a queue that must be left alone on an error
  std::string error;
  cli::QueueRead r = cli::ReadQueueFile(path, &got, &error);
  if (bad_line != 0) {
    Check(r == cli::QueueRead::kBadLine, "a bad line was taken");
    const std::string named = "line " + std::to_string(bad_line);
    Check(error.find(named + ":") != std::string::npos ||
              error.find(named + " is longer than") != std::string::npos,
          "the error names another line: " + error);
    Check(got.size() == 1, "a queue was kept after an error");
    return 0;
  }
  Check(r == cli::QueueRead::kOk, "a good file was refused: " + error);
  Check(got.size() == want.size(), "another number of entries");
  for (std::size_t i = 0; i < got.size(); ++i) {
    Check(got[i].convenio.str() == want[i].convenio.str() &&
              got[i].ano.str() == want[i].ano.str() && got[i].mes.str() == want[i].mes.str() &&
              got[i].prd.str() == want[i].prd.str(),
          "entry " + std::to_string(i) + " differs");
  }
  return 0;
}
