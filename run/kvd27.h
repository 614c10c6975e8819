// The module's exported operation. One call of KVD27() is one invoicing
// run on the calling thread, against the host and platform bound to that
// thread; its outcome is left in the host's GlobalResponse (1 completed,
// 2 ended early or cancelled).
#ifndef KVD27_RUN_KVD27_H_
#define KVD27_RUN_KVD27_H_

#if defined(__GNUC__)
#define KVD27_EXPORT __attribute__((visibility("default")))
#else
#define KVD27_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

KVD27_EXPORT void KVD27(void);

#ifdef __cplusplus
}

#include "core/summary.h"

namespace kvd27 {

class Host;
class Platform;

// Binds the host and platform that KVD27() uses on the calling thread;
// nullptrs unbind. A call of KVD27() on an unbound thread does nothing but
// report that on standard error.
KVD27_EXPORT void BindThread(Host* host, Platform* platform);

// What the last completed or ended call on this thread produced.
KVD27_EXPORT const RunSummary& LastRunSummary();

}  // namespace kvd27
#endif

#endif  // KVD27_RUN_KVD27_H_
