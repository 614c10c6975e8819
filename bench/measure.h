// One benchmark measurement on one database: the floor (the movement
// queries of every agreement, sent and read by a bare loop) and the full
// global run through the kvd27 command's own code, side by side.
#ifndef KVD27_BENCH_MEASURE_H_
#define KVD27_BENCH_MEASURE_H_

#include <string>
#include <vector>

namespace kvd27::bench {

// `kvd27-bench run`: measures and prints; with --result FILE also writes
// the figures as key=value lines for `kvd27-bench all`.
int RunBenchCommand(const std::vector<std::string>& args);

// `kvd27-bench queries`: prints the floor's query texts, one a line, so
// that a test can compare them with the ones the run traces.
int QueriesCommand(const std::vector<std::string>& args);

}  // namespace kvd27::bench

#endif  // KVD27_BENCH_MEASURE_H_
