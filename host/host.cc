#include "host/host.h"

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
std::string Key(const String<4>& group, const String<4>& concepto) {
  std::string k(group.full());
  k += concepto.full();
  return k;
}
}  // namespace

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
