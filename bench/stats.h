#pragma once
// A figure measured over several runs: its minimum, median and maximum.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace kxbench {

class Stat {
  public:
    void add(double value) { values_.push_back(value); }
    std::size_t runs() const { return values_.size(); }
    double min() const { return *std::min_element(values_.begin(), values_.end()); }
    double max() const { return *std::max_element(values_.begin(), values_.end()); }
    // The middle value; for an even count, the mean of the two middle ones.
    double median() const {
        std::vector<double> v = values_;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

  private:
    std::vector<double> values_;
};

}  // namespace kxbench
