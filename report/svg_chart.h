#pragma once
// Bar charts drawn as inline SVG, so the page needs nothing but itself.
#include <string>
#include <string_view>
#include <vector>

#include "report/html.h"

namespace kestrane::report {

struct ChartBar {
  std::string label;  // plain text (escaped when drawn)
  double value = 0.0;
  std::string valueText;  // shown beside the bar, plain text
};

// One bar per line, labels on the left: suits many bars with long labels.
html::Markup horizontalBarChart(const std::vector<ChartBar>& bars, std::string_view title);

// Upright columns over a value axis with gridlines; negative values go below the zero line.
html::Markup columnChart(const std::vector<ChartBar>& bars, std::string_view title,
                         std::string_view axisUnit);

}  // namespace kestrane::report
