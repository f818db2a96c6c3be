#pragma once

#include <string>

namespace tess::app::number_text {

// Fixed-point text with `digits` decimals; an exact tie rounds away from zero ("0.3" for 0.25).
std::string toStringAsFixed(double value, int digits);

}  // namespace tess::app::number_text
