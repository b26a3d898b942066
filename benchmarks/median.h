#pragma once

// The median of a benchmark's rounds: a round that another process slowed down does not count.

#include <algorithm>
#include <vector>

inline double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}
