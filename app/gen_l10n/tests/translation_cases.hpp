#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

// A table of (what an accessor gave, what the catalogue must say) pairs, shared by the
// per-locale translation tests.
namespace tess::app::translation_test {

struct Case {
  std::string got;
  std::string want;
};

inline void expectAll(const std::vector<Case>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  }
}

}  // namespace tess::app::translation_test
