#include "tess/runtime/json_input.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace tess {
namespace {

std::string nested(std::size_t depth, char open, char close, const std::string& inner = "1") {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open == '{' ? std::string("{\"a\":") : std::string(1, open);
  s += inner;
  s += std::string(depth, close);
  return s;
}

TEST(JsonInputTest, DepthIsBoundedAndStringsDoNotCount) {
  struct Case {
    std::string text;
    bool parsed;
  } cases[] = {
      {nested(64, '[', ']'), true},
      {nested(65, '[', ']'), false},
      {nested(64, '{', '}'), true},
      {nested(65, '{', '}'), false},
      {nested(100000, '[', ']'), false},                 // far past the stack of a recursive dump
      {std::string(100000, '['), false},                 // and never closed
      {"[\"" + std::string(1000, '[') + "\"]", true},    // brackets inside a string
      {"[\"\\\"" + std::string(1000, '{') + "\"]", true},  // after an escaped quote
      {"{\"a\":", false},                                // malformed
  };
  for (const auto& c : cases) {
    auto v = parseJsonInput(c.text);
    EXPECT_EQ(!v.is_discarded(), c.parsed) << c.text.substr(0, 80);
  }
}

}  // namespace
}  // namespace tess
