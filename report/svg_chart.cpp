/*
 * Draws bars as SVG markup by working out a pixel layout first and then appending shapes and texts
 * in paint order, where later ones cover earlier ones. Both charts start with svgOpen, which
 * leaves the svg element open, and end it themselves with a raw closing tag. Coordinates grow
 * downwards from the top left corner. The horizontal chart scales against its largest value, while
 * the column chart first rounds its range to whole steps and maps values through yOf.
 */
#include "report/svg_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/text_format.h"

namespace kestrane::report {

namespace {

using html::Markup;

constexpr std::string_view kBarColour = "#3b6ea5";
constexpr std::string_view kNegativeColour = "#b8473d";

std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  return buffer;
}

// The viewBox has the same size as the element, so one unit is one pixel at natural size. The
// title goes in twice, as the aria-label and as a title element.
Markup svgOpen(double width, double height, std::string_view title) {
  Markup svg;
  svg.open("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
                   {"class", "chart"},
                   {"role", "img"},
                   {"width", number(width)},
                   {"height", number(height)},
                   {"viewBox", "0 0 " + number(width) + " " + number(height)},
                   {"aria-label", title}});
  return svg.element("title", title).raw("\n");
}

// A label at (x, y); cssClass empty for none.
void text(Markup& svg, double x, double y, std::string_view anchor, std::string_view content,
          std::string_view cssClass = {}) {
  if (cssClass.empty()) {
    svg.open("text", {{"x", number(x)}, {"y", number(y)}, {"text-anchor", anchor}});
  } else {
    svg.open("text",
             {{"x", number(x)}, {"y", number(y)}, {"text-anchor", anchor}, {"class", cssClass}});
  }
  svg.text(content).close("text").raw("\n");
}

void rect(Markup& svg, double x, double y, double w, double h, std::string_view fill) {
  svg.empty("rect", {{"x", number(x)},
                     {"y", number(y)},
                     {"width", number(w)},
                     {"height", number(h)},
                     {"fill", fill}})
      .raw("\n");
}

// A round step (1, 2 or 5 times a power of ten) giving about five intervals over range.
double niceStep(double range) {
  // The range must be above zero, since log10 has no finite result for 0. For 1020 the raw step is
  // 204, the magnitude 100 and the normal 2.04, so the factor is 2 and the step 200.
  const double raw = range / 5.0;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double normal = raw / magnitude;
  const double factor = normal < 1.5 ? 1 : normal < 3 ? 2 : normal < 7 ? 5 : 10;
  return factor * magnitude;
}

}  // namespace

Markup horizontalBarChart(const std::vector<ChartBar>& bars, std::string_view title) {
  constexpr double labelWidth = 250, barMax = 560, valueWidth = 120, rowHeight = 22, top = 6;
  const double width = labelWidth + barMax + valueWidth;
  const double height = top * 2 + rowHeight * static_cast<double>(bars.size());
  double maxValue = 0;
  for (const auto& bar : bars) maxValue = std::max(maxValue, bar.value);
  Markup svg = svgOpen(width, height, title);
  for (size_t i = 0; i < bars.size(); ++i) {
    const double y = top + rowHeight * static_cast<double>(i);
    // A negative value gets no length here, and the test on maxValue avoids a division by zero
    // when no bar is positive.
    const double w = maxValue > 0 ? std::max(0.0, bars[i].value) / maxValue * barMax : 0;
    if (i % 2 == 1) rect(svg, 0, y, width, rowHeight, "#f3f5f8");
    text(svg, labelWidth - 8, y + 15, "end", bars[i].label);
    // At least one pixel is drawn, so a zero still shows where its bar starts.
    rect(svg, labelWidth, y + 4, std::max(w, 1.0), rowHeight - 8, kBarColour);
    text(svg, labelWidth + w + 6, y + 15, "start", bars[i].valueText, "value");
  }
  return svg.raw("</svg>\n");
}

Markup columnChart(const std::vector<ChartBar>& bars, std::string_view title,
                   std::string_view axisUnit) {
  constexpr double left = 110, top = 28, plotHeight = 260, bottom = 40, right = 16;
  // Few warehouses get wide columns; many keep a readable width and the box scrolls.
  const double slot =
      std::clamp(800.0 / static_cast<double>(std::max<size_t>(bars.size(), 1)), 84.0, 160.0);
  // Three bars hit the upper limit of 160 and get columns of 88. Twenty would get 40 each, are
  // raised to 84, and make the chart 1806 wide.
  const double barWidth = slot * 0.55;
  const double width = left + slot * static_cast<double>(std::max<size_t>(bars.size(), 1)) + right;
  const double height = top + plotHeight + bottom;
  // Starting both at 0 keeps the zero line inside the axis even when the values share one sign.
  double low = 0, high = 0;
  for (const auto& bar : bars) {
    low = std::min(low, bar.value);
    high = std::max(high, bar.value);
  }
  // With no bars or only zeros the range would be 0, which niceStep and the division in yOf cannot
  // take.
  if (high - low <= 0) high = 1;
  const double step = niceStep(high - low);
  // Widening to whole steps puts a gridline at both ends and one on zero. Values from -120 to 900
  // with step 200 give an axis from -200 to 1000.
  low = std::floor(low / step) * step;
  high = std::ceil(high / step) * step;
  const auto yOf = [&](double v) { return top + (high - v) / (high - low) * plotHeight; };
  // Just enough decimals to tell ticks apart: a step of 0.05 gives 2, a step of 200 gives 0.
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));

  Markup svg = svgOpen(width, height, title);
  text(svg, left - 10, top - 12, "end", axisUnit, "axis");
  // Repeated addition gathers rounding error, so the half step of slack keeps the top tick from
  // being lost. The zero line is recognised with the same tolerance.
  for (double tick = low; tick <= high + step / 2; tick += step) {
    const double y = yOf(tick);
    svg.empty("line", {{"x1", number(left)},
                       {"x2", number(width - right)},
                       {"y1", number(y)},
                       {"y2", number(y)},
                       {"stroke", std::fabs(tick) < step / 2 ? "#555" : "#dde2e8"}})
        .raw("\n");
    text(svg, left - 8, y + 4, "end", formatNumber(tick, decimals), "axis");
  }
  const double zero = yOf(0);
  for (size_t i = 0; i < bars.size(); ++i) {
    const double x = left + slot * static_cast<double>(i) + (slot - barWidth) / 2;
    const double y = yOf(bars[i].value);
    const bool negative = bars[i].value < 0;
    // A rect grows downwards from its y, so the upper of the two edges is the start: the value for
    // a positive column, the zero line for a negative one.
    rect(svg, x, std::min(y, zero), barWidth, std::max(std::fabs(zero - y), 1.0),
         negative ? kNegativeColour : kBarColour);
    text(svg, x + barWidth / 2, negative ? y + 14 : y - 5, "middle", bars[i].valueText, "value");
    text(svg, x + barWidth / 2, top + plotHeight + 20, "middle", bars[i].label);
  }
  return svg.raw("</svg>\n");
}

}  // namespace kestrane::report
