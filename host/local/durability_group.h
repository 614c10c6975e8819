// The registrations not yet made durable. Internal to host/local.
#ifndef KVD27_HOST_LOCAL_DURABILITY_GROUP_H_
#define KVD27_HOST_LOCAL_DURABILITY_GROUP_H_

#include <chrono>

namespace kvd27 {

// Registrations committed but not yet synced, on a connection whose commits
// need a sync (Database::CommitsNeedSync). The sync costs about as much as
// registering an invoice, so it is made for a group at once; what a run
// holds back meanwhile, and the write lock its open group keeps from the
// other desks, stay a few tens of milliseconds' work.
// Filled: by each CommitInvoice on such a connection (its invoices share a
// transaction, committed with the sync).
// Due: after kSize registrations, kAge after the first of them, or when the
// run asks for it now.
// Emptied: by a sync that succeeded; a failed one keeps the group.
class DurabilityGroup {
 public:
  static constexpr int kSize = 128;
  static constexpr auto kAge = std::chrono::milliseconds(20);

  void Registered() {
    if (unsynced_++ == 0) first_ = std::chrono::steady_clock::now();
  }
  bool empty() const { return unsynced_ == 0; }
  bool Due() const {
    return unsynced_ >= kSize || std::chrono::steady_clock::now() - first_ >= kAge;
  }
  void Synced() { unsynced_ = 0; }

 private:
  int unsynced_ = 0;
  std::chrono::steady_clock::time_point first_;  // when the first was registered
};

}  // namespace kvd27

#endif  // KVD27_HOST_LOCAL_DURABILITY_GROUP_H_
