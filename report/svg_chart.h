#pragma once
// Bar charts drawn as inline SVG, so the page needs nothing but itself.
#include <string>
#include <vector>

namespace kestrane::report {

struct ChartBar {
  std::string label;  // plain text (escaped when drawn)
  double value = 0.0;
  std::string valueText;  // shown beside the bar, plain text
};

// One bar per line, labels on the left: suits many bars with long labels.
std::string horizontalBarChart(const std::vector<ChartBar>& bars, const std::string& title);

// Upright columns over a value axis with gridlines; negative values go below the zero line.
std::string columnChart(const std::vector<ChartBar>& bars, const std::string& title,
                        const std::string& axisUnit);

}  // namespace kestrane::report
