// The run driver: the fixed order of a call's steps, the per-invoice steps,
// the run settings and the choice of agreements to invoice, over the run's
// state. The entry operation (run/kvd27.h) makes a RunState and calls
// ExecuteRun.
#ifndef KVD27_RUN_RUN_H_
#define KVD27_RUN_RUN_H_

#include <string_view>

#include "core/run_state.h"

namespace kvd27 {

// Steps 1 to 24 of one call; the outcome is left in host.GlobalResponse.
void ExecuteRun(RunState& r);

// ---- settings -----------------------------------------------------------
// The fourteen settings, read through the host once per call.
void ReadSettings(RunState& r);
// LOC:FIRMAT, the concept line, from its two settings.
void BuildFirmat(RunState& r);

// ---- selection and movement query -----------------------------------------
// Individual or global mode; in individual mode the invoice's first two
// steps run here, before the destination is asked.
Flow DecideMode(RunState& r);
Flow GlobalLoop(RunState& r);
void SendMovementQuery(RunState& r, std::string_view convenio, std::string_view ano,
                       std::string_view mes, std::string_view prd);
void NextMovementRow(RunState& r);

// ---- the steps of one invoice ---------------------------------------------
Flow InvoiceStepsAB(RunState& r);  // third party and registration, format
Flow InvoiceStepsCF(RunState& r);  // accumulation, valuation, the band

}  // namespace kvd27

#endif  // KVD27_RUN_RUN_H_
