#include <gtest/gtest.h>

#include "tess/app/features/settings/settings_page.hpp"

namespace tess::app {
namespace {

TEST(CustomVocabulary, NormalizeTrimsDropsCaseCopiesAndKeepsOrder) {
  EXPECT_EQ(CustomVocabulary::normalize({"  Kubernetes ", "", "Acme", "acme", "Beta"}),
            (std::vector<std::string>{"Kubernetes", "Acme", "Beta"}));
}

}  // namespace
}  // namespace tess::app
