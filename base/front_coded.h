#ifndef KVD27_BASE_FRONT_CODED_H_
#define KVD27_BASE_FRONT_CODED_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvd27 {

// A list of texts that mostly share their beginning with the one before
// them, such as the page names and the agreement keys of a month's run: a
// text is kept as the length it shares with the text before it and the
// rest, every 16th whole, so that a hundred thousand of them take a few
// hundred kilobytes and any one is rebuilt from at most fifteen others.
// Groups of 16 are packed one after another into blocks that are never
// moved, so that the list grows without copying what it holds.
class FrontCodedList {
 public:
  void push_back(std::string_view text);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();
  std::string operator[](std::size_t i) const;

 private:
  static constexpr std::size_t kRestart = 16;
  static constexpr std::size_t kBlockBytes = 16 * 1024;

  struct Place {
    std::uint32_t block;
    std::uint32_t offset;
  };

  void Seal();

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_used_ = 0;  // bytes used in the last block
  std::size_t block_size_ = 0;  // its size
  std::vector<Place> sealed_;   // where each full group starts
  std::string open_;            // the group being filled
  std::string last_;            // the text pushed last
  std::size_t size_ = 0;
};

}  // namespace kvd27

#endif  // KVD27_BASE_FRONT_CODED_H_
