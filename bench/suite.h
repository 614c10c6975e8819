// `kvd27-bench all`: the whole benchmark in one command. Generates (or
// finds cached) databases for each size, measures each in a fresh process,
// prints the table of figures and checks the speed and memory targets.
#ifndef KVD27_BENCH_SUITE_H_
#define KVD27_BENCH_SUITE_H_

#include <string>
#include <vector>

namespace kvd27::bench {

int AllCommand(const std::vector<std::string>& args);

}  // namespace kvd27::bench

#endif  // KVD27_BENCH_SUITE_H_
