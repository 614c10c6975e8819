#include "host/host.h"

#include <cstring>

namespace kvd27 {

const char* HostFileLabel(HostFile f) {
  switch (f) {
    case HostFile::CAD:
      return "CAD";
    case HostFile::CPR:
      return "CPR";
    case HostFile::CPT:
      return "CPT";
    case HostFile::CRG:
      return "CRG";
    case HostFile::PRO:
      return "PRO";
    case HostFile::CPTV:
      return "CPTV";
    case HostFile::CNV:
      return "CNV";
    case HostFile::MLC:
      return "MLC";
    case HostFile::CPV:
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
// up once or twice, and a word hashes and compares at once.
std::uint64_t Key(const String<4>& group, const String<4>& concepto) {
  char bytes[8];
  std::memcpy(bytes, group.full().data(), 4);
  std::memcpy(bytes + 4, concepto.full().data(), 4);
  std::uint64_t k;
  std::memcpy(&k, bytes, 8);
  return k;
}

}  // namespace

void AgreementQueue::push_back(const QcnvEntry& e) {
  std::string key;
  key.reserve(32);
  AppendField(&key, e.ANO.str());
  AppendField(&key, e.MES.str());
  AppendField(&key, e.PRD.str());
  key.append(e.CONVENIO.str());
  keys_.push_back(key);
}

QcnvEntry AgreementQueue::operator[](std::size_t i) const {
  const std::string key = keys_[i];
  std::string_view rest = key;
  QcnvEntry e;
  e.ANO.assign(TakeField(&rest));
  e.MES.assign(TakeField(&rest));
  e.PRD.assign(TakeField(&rest));
  e.CONVENIO.assign(rest);
  return e;
}

void SignTable::Add(const QcadEntry& e) {
  index_.try_emplace(Key(e.AGRUPACION, e.CONCEPTO), entries_.size());
  entries_.push_back(e);
  ++generation_;
}

const QcadEntry* SignTable::Find(const String<4>& group, const String<4>& concepto) const {
  auto it = index_.find(Key(group, concepto));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

}  // namespace kvd27
