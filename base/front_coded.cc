/*
 * Stores each text as two lengths, the shared start and the rest, followed by the bytes of the
 * rest. push_back fills open_ until it holds a group of sixteen, then Seal copies the group into a
 * block and notes its place. Reading decodes a group from its first text up to the one asked for,
 * from a block or from open_.
 */
#include "base/front_coded.h"

#include <algorithm>
#include <cstring>

namespace kvd27 {

namespace {

// Seven bits a byte, low bits first: nearly every length takes one byte.
void PutLength(std::string* out, std::size_t n) {
  // 300 becomes 0xAC 0x02: the low seven bits with the high bit set for "more follows", then 300
  // >> 7 = 2.
  while (n >= 0x80) {
    *out += static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  *out += static_cast<char>(n);
}

std::size_t GetLength(const char** p) {
  std::size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char b = static_cast<unsigned char>(*(*p)++);
    n |= static_cast<std::size_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return n;
  }
}

}  // namespace

void FrontCodedList::push_back(std::string_view text) {
  std::size_t shared = 0;
  // The first text of a group shares nothing, so that a group can be decoded without the one
  // before it.
  if (size_ % kRestart != 0) {
    const std::size_t most = std::min(text.size(), last_.size());
    while (shared < most && text[shared] == last_[shared]) ++shared;
  }
  PutLength(&open_, shared);
  PutLength(&open_, text.size() - shared);
  open_.append(text.substr(shared));
  last_.assign(text);
  if (++size_ % kRestart == 0) Seal();
}

void FrontCodedList::Seal() {
  // A group larger than kBlockBytes gets a block of its own size. Bytes left over in the previous
  // block stay unused.
  if (blocks_.empty() || block_used_ + open_.size() > block_size_) {
    block_size_ = std::max(kBlockBytes, open_.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
    block_used_ = 0;
  }
  std::memcpy(blocks_.back().get() + block_used_, open_.data(), open_.size());
  sealed_.push_back(Place{static_cast<std::uint32_t>(blocks_.size() - 1),
                          static_cast<std::uint32_t>(block_used_)});
  block_used_ += open_.size();
  open_.clear();
}

void FrontCodedList::clear() {
  blocks_.clear();
  block_used_ = block_size_ = 0;
  sealed_.clear();
  open_.clear();
  last_.clear();
  size_ = 0;
}

std::string FrontCodedList::operator[](std::size_t i) const {
  const std::size_t group = i / kRestart;
  const char* p = group < sealed_.size()
                      ? blocks_[sealed_[group].block].get() + sealed_[group].offset
                      : open_.data();
  std::string text;
  // Text 35 is entry 3 of group 2, so four entries are decoded. The index must be below size().
  for (std::size_t n = 0; n <= i % kRestart; ++n) {
    const std::size_t shared = GetLength(&p);
    const std::size_t rest = GetLength(&p);
    // This only ever shortens the text, since the shared length never exceeds the previous text's.
    text.resize(shared);
    text.append(p, rest);
    p += rest;
  }
  return text;
}

}  // namespace kvd27
