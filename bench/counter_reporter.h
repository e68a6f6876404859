// CounterReporter: the console reporter that also keeps one user counter of each
// benchmark, so a program can print its ratios against the peers after the run.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

class CounterReporter : public benchmark::ConsoleReporter {
 public:
  explicit CounterReporter(std::string counter) : counter_(std::move(counter)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    // With --benchmark_repetitions the median stands for the name.
    for (const Run& run : runs) {
      const auto found = run.counters.find(counter_);
      if (found == run.counters.end()) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") {
          values[name] = found->second.value;
          medians_.insert(name);
        }
      } else if (!medians_.count(name)) {
        values[name] = found->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The counter's value by benchmark name.
  std::map<std::string, double> values;

 private:
  std::string counter_;
  std::set<std::string> medians_;
};
