/*
 * Checks the adaptive text field and search bar through the properties of the TextField they build
 * and through their clear button. Each test pumps a widget, types or taps, pumps a frame and then
 * reads the controller, the recorded callbacks or the node properties. The frame in between
 * matters, because the clear button comes and goes only when the widget is built again.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <tess/app/shared/widgets/adaptive_text_field.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/tester.hpp>

using namespace tess;
using namespace tess::app;
using namespace tess::ui;
using nlohmann::json;

namespace {

json inputProps(WidgetTester& t) { return json::parse(t.nodeProps(find::byType<TextField>())); }

// Recognises the button by its icon's source path, as it has no text to search for. The slash in
// "/x.svg" keeps out names that merely end the same way, such as "box.svg".
Finder clearButton() {
  return find::byWidgetPredicate([](const Widget& w) {
    auto* icon = dynamic_cast<const Icon*>(&w);
    return icon && (icon->icon.src.find("/x.svg") != std::string::npos || icon->icon.src.find("x-circle") != std::string::npos);
  });
}

}  // namespace

TEST(AdaptiveTextField, OneLineUsesTheTextKeyboardAndNoLimitGrowsWithTheMultilineOne) {
  TextEditingController controller;
  {
    WidgetTester t;
    t.pumpWidget(AdaptiveTextField({.controller = &controller, .hintText = "Name"}));
    auto props = inputProps(t);
    // The fallback equals the expected value, so a node that leaves the keyboard out passes too.
    // The multiline case below falls back to an empty string and so needs the property to be
    // present.
    EXPECT_EQ(props.value("keyboard", "text"), "text");
    EXPECT_FALSE(props.value("multiline", false));
    EXPECT_EQ(props.value("placeholder", ""), "Name");
  }
  {
    WidgetTester t;
    t.pumpWidget(AdaptiveTextField({.controller = &controller, .maxLines = std::nullopt}));
    auto props = inputProps(t);
    EXPECT_EQ(props.value("keyboard", ""), "multiline");
    EXPECT_TRUE(props.value("multiline", false));
    EXPECT_FALSE(props.contains("maxLines")) << props;  // no limit
  }
}

TEST(AdaptiveTextField, TheClearButtonFollowsTheTextAndEmptiesIt) {
  WidgetTester t;
  TextEditingController controller;
  t.pumpWidget(AdaptiveTextField({.controller = &controller}));
  EXPECT_FALSE(t.any(clearButton()));
  t.enterText(find::byType<TextField>(), "a");
  t.pump();
  EXPECT_EQ(controller.text(), "a");
  EXPECT_TRUE(t.any(clearButton()));
  t.tap(clearButton());
  t.pump();
  EXPECT_EQ(controller.text(), "");
  EXPECT_FALSE(t.any(clearButton()));
  // This change comes from code, not from input, so the button can return only if the field
  // listens to the controller itself.
  controller.setText("typed elsewhere");
  t.pump();
  EXPECT_TRUE(t.any(clearButton()));
}

TEST(AdaptiveSearchBar, UsesTheCallersColoursAndStylesAndItsSuffixCallback) {
  WidgetTester t;
  TextEditingController controller("query");
  int suffixTaps = 0;
  std::vector<std::string> changes;
  t.pumpWidget(AdaptiveSearchBar({.controller = &controller,
                                  .placeholder = "Search templates",
                                  .backgroundColor = Colors::transparent,
                                  .style = TextStyle{.fontSize = 18, .color = Colors::red},
                                  .placeholderStyle = TextStyle{.fontSize = 18, .color = Colors::green},
                                  .onChanged = [&](const std::string& s) { changes.push_back(s); },
                                  .onSuffixTap = [&] { ++suffixTaps; }}));
  auto props = inputProps(t);
  EXPECT_EQ(props["style"]["color"], Colors::red.css());
  EXPECT_EQ(props["placeholderStyle"]["color"], Colors::green.css());
  // The background is looked for in the whole render tree, not in the text field's own properties.
  EXPECT_NE(t.renderTree().find("\"color\":\"#00000000\""), std::string::npos);
  // With a suffix callback the tap only reports: the text stays "query" and no change is recorded.
  // The single empty entry in changes comes from the enterText() below.
  t.tap(clearButton());
  EXPECT_EQ(suffixTaps, 1);
  EXPECT_EQ(controller.text(), "query");
  t.enterText(find::byType<TextField>(), "");
  t.pump();
  EXPECT_EQ(changes, std::vector<std::string>{""});
  EXPECT_FALSE(t.any(clearButton()));
}

TEST(AdaptiveSearchBar, WithoutASuffixCallbackTheClearGlyphEmptiesItsOwnController) {
  WidgetTester t;
  std::vector<std::string> changes;
  // No controller is passed, so the bar has to supply one, and the test can read the text only
  // through the node properties.
  t.pumpWidget(AdaptiveSearchBar({.onChanged = [&](const std::string& s) { changes.push_back(s); }}));
  EXPECT_EQ(inputProps(t).value("placeholder", ""), "Search");
  t.enterText(find::byType<TextField>(), "notes");
  t.pump();
  t.tap(clearButton());
  t.pump();
  // The "?" fallback makes a missing value fail instead of passing for an empty one.
  EXPECT_EQ(inputProps(t).value("value", "?"), "");
  EXPECT_FALSE(t.any(clearButton()));
  // Clearing by the glyph counts as a change, so the callback gets the empty string after "notes".
  EXPECT_EQ(changes, (std::vector<std::string>{"notes", ""}));
}
