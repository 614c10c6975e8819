#include "host/host.h"

#include <cstring>

namespace kvd27 {

const char* HostFileLabel(HostFile f) {
  switch (f) {
    case HostFile::kCad:
      return "CAD";
    case HostFile::kCpr:
      return "CPR";
    case HostFile::kCpt:
      return "CPT";
    case HostFile::kCrg:
      return "CRG";
    case HostFile::kPro:
      return "PRO";
    case HostFile::kCptv:
      return "CPTV";
    case HostFile::kCnv:
      return "CNV";
    case HostFile::kMlc:
      return "MLC";
    case HostFile::kCpv:
      return "CPV";
  }
  return "?";
}

namespace {

// Each field after the length of its text: every length fits a byte.
void AppendField(std::string* key, std::string_view text) {
  *key += static_cast<char>(text.size());
  key->append(text);
}

std::string_view TakeField(std::string_view* key) {
  const std::size_t n = static_cast<unsigned char>(key->front());
  const std::string_view text = key->substr(1, n);
  key->remove_prefix(1 + n);
  return text;
}

// Both fields' eight bytes as one word: every movement line looks the table
// up once or twice, and a word hashes and compares at once. Only codes of
// one-byte characters fit; the others are keyed by their text.
bool PackedKey(const String<4>& group, const String<4>& concepto, std::uint64_t* k) {
  if (group.full().size() != 4 || concepto.full().size() != 4) return false;
  char bytes[8];
  std::memcpy(bytes, group.full().data(), 4);
  std::memcpy(bytes + 4, concepto.full().data(), 4);
  std::memcpy(k, bytes, 8);
  return true;
}

std::string TextKey(const String<4>& group, const String<4>& concepto) {
  std::string key;
  AppendField(&key, group.full());
  key.append(concepto.full());
  return key;
}

}  // namespace

void AgreementQueue::push_back(const QcnvEntry& e) {
  std::string key;
  key.reserve(32);
  AppendField(&key, e.ano.str());
  AppendField(&key, e.mes.str());
  AppendField(&key, e.prd.str());
  key.append(e.convenio.str());
  keys_.push_back(key);
}

QcnvEntry AgreementQueue::operator[](std::size_t i) const {
  last_handed_ = i;
  const std::string key = keys_[i];
  std::string_view rest = key;
  QcnvEntry e;
  e.ano.assign(TakeField(&rest));
  e.mes.assign(TakeField(&rest));
  e.prd.assign(TakeField(&rest));
  e.convenio.assign(rest);
  return e;
}

void SignTable::Add(const QcadEntry& e) {
  std::uint64_t k;
  if (PackedKey(e.agrupacion, e.concepto, &k)) {
    index_.try_emplace(k, entries_.size());
  } else {
    text_index_.try_emplace(TextKey(e.agrupacion, e.concepto), entries_.size());
  }
  entries_.push_back(e);
  ++generation_;
}

const QcadEntry* SignTable::Find(const String<4>& group, const String<4>& concepto) const {
  std::uint64_t k;
  if (PackedKey(group, concepto, &k)) {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &entries_[it->second];
  }
  if (text_index_.empty()) return nullptr;
  auto it = text_index_.find(TextKey(group, concepto));
  return it == text_index_.end() ? nullptr : &entries_[it->second];
}

}  // namespace kvd27
