// Palette, gradients, text styles, toolkit theme settings and the ThemeProvider rule.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <tess/app/ui_kit/extensions/build_context_extensions.hpp>
#include <tess/app/ui_kit/theme/app_theme.hpp>
#include <tess/app/ui_kit/theme/theme_provider.hpp>
#include <tess/toolkit/tester.hpp>

namespace tess::app {
namespace {

using ui::Brightness;
using ui::Color;

// Finds the role in the shared role table and applies its member pointer to the given palette, so
// one name can be looked up in both variants. The result points into colors and is valid only as
// long as that palette lives.
const ui::Color* roleByName(const LumetColors& colors, std::string_view name) {
  for (const auto& r : LumetColors::roles())
    if (r.name == name) return &(colors.*r.member);
  // An unknown or misspelt name ends up here as null; callers must check before they dereference.
  return nullptr;
}

TEST(PaletteTest, RolesMatchTheDesignTable) {
  struct Row {
    const char* role;
    // Values are alpha, red, green, blue from the high byte down: 0x0D111114 is colour 111114 with
    // alpha 13 of 255.
    std::uint32_t light, dark;
  };
  // A sample across the table: first and last roles, status families, shadows with alpha, roles
  // nothing reads and roles that are equal in both variants.
  const Row rows[] = {
      {"backgroundPrimary", 0xFFF9F9FA, 0xFF111114}, {"backgroundElevated", 0xFFFDFDFF, 0xFF24242B},
      {"textTertiary", 0xFF6D6D71, 0xFFCECECF},      {"borderDefault", 0xFFCECECF, 0xFF505057},
      {"shadowSubtle", 0x0D111114, 0x0D111114},      {"shadowStrong", 0x1A111114, 0x1A111114},
      {"brandText", 0xFF4835F2, 0xFFD5D9FF},         {"brandSolid", 0xFF4835F2, 0xFF6666FF},
      {"onBrandSolid", 0xFFFDFDFF, 0xFFFDFDFF},      {"accentBorder", 0xFFCFB2FF, 0xFFB180FF},
      {"errorText", 0xFFC52020, 0xFFFEE2E2},         {"errorBorder", 0xFFF67373, 0xFFDA2828},
      {"warningIcon", 0xFFC2840C, 0xFFE1AB11},       {"onWarningSolid", 0xFF111114, 0xFF111114},
      {"successBackground", 0xFFF7FEE7, 0xFF365314}, {"onGradient", 0xFFF9F5FF, 0xFFF9F5FF},
      {"foregroundMuted", 0xFF505057, 0xFFB3B8FF},
  };
  for (const Row& row : rows) {
    // Adds the role name to a failure message, since all rows share the same expectations.
    SCOPED_TRACE(row.role);
    const Color* l = roleByName(LumetColors::light(), row.role);
    const Color* d = roleByName(LumetColors::dark(), row.role);
    // Must stop the test, because both pointers are dereferenced next.
    ASSERT_TRUE(l && d);
    EXPECT_EQ(l->value, row.light);
    EXPECT_EQ(d->value, row.dark);
  }
  // 48 distinct roles, in record order.
  const auto& roles = LumetColors::roles();
  // A set counts a repeated name once, so a duplicate cannot help to reach the expected number.
  std::set<std::string_view> names;
  for (const auto& r : roles) names.insert(r.name);
  EXPECT_EQ(names.size(), 48u);
  EXPECT_EQ(roles.front().name, "backgroundPrimary");
  // Pins the order in the middle of the table as well as at its ends; index 20 is the twenty-first
  // role.
  EXPECT_EQ(roles[20].name, "brandSolid");
  EXPECT_EQ(roles.back().name, "foregroundMuted");
}

TEST(PaletteTest, GradientsMatchTheDesignTable) {
  const auto& l = LumetGradients::light();
  const auto& d = LumetGradients::dark();
  EXPECT_EQ(l.fillPrimary, (std::vector<Color>{Color(0xFF2F79FF), Color(0xFF6666FF), Color(0xFF8A3FFC)}));
  // Both variants share the primary fill, so a change to one must be made to the other.
  EXPECT_EQ(d.fillPrimary, l.fillPrimary);
  EXPECT_EQ(d.fillSecondary, (std::vector<Color>{Color(0xFF063BCD), Color(0xFF2F1DBA), Color(0xFF5A1DAC)}));
  // The two stops have the same colour and differ in alpha alone: 0xCC is 204 and 0xE6 is 230.
  EXPECT_EQ(l.fade, (std::vector<Color>{Color(0xCCFDFDFF), Color(0xE6FDFDFF)}));
  EXPECT_EQ(d.fade, (std::vector<Color>{Color(0x99111114), Color(0xE6111114)}));
  EXPECT_EQ(d.fillTertiary.back(), Color(0xFF4B198A));
  // In the light variant the splash reuses the secondary fill, stop for stop.
  EXPECT_EQ(l.splash, l.fillSecondary);
}

TEST(PaletteTest, DerivedValues) {
  const auto& light = AppThemeColorScheme::light();
  const auto& dark = AppThemeColorScheme::dark();
  EXPECT_EQ(light.brandSelectionHighlight(), Color(0xFF4835F2).withOpacity(0.2));
  // 0.2 of 255 is exactly 51.
  EXPECT_EQ(light.brandSelectionHighlight().alpha(), 51);
  EXPECT_EQ(dark.brandSelectionHighlight(), Color(0xFFD5D9FF).withOpacity(0.3));
  // 0.3 of 255 is 76.5, which rounds up to 77; truncating would give 76.
  EXPECT_EQ(dark.brandSelectionHighlight().alpha(), 77);

  const ui::Gradient primary = light.gradientFillPrimary();
  EXPECT_EQ(primary.colors, light.fillPrimary);
  // The fill runs from left to right, while the splash below runs diagonally from corner to
  // corner.
  EXPECT_EQ(primary.begin, ui::Alignment::centerLeft());
  EXPECT_EQ(primary.end, ui::Alignment::centerRight());
  EXPECT_EQ(dark.gradientFillSecondary().colors, dark.fillSecondary);
  const ui::Gradient splash = dark.gradientSplash();
  EXPECT_EQ(splash.begin, ui::Alignment::topLeft());
  EXPECT_EQ(splash.end, ui::Alignment::bottomRight());

  const auto shadows = light.containerBoxShadow();
  // Stops the test before the two entries are indexed.
  ASSERT_EQ(shadows.size(), 2u);
  EXPECT_EQ(shadows[0].blur, 12);
  EXPECT_EQ(shadows[1].blur, 4);
  // The two shadows differ in blur alone. With no offset and no spread they form an even glow
  // around the container instead of a drop to one side.
  for (const auto& s : shadows) {
    EXPECT_EQ(s.color, light.shadowSubtle);
    EXPECT_EQ(s.dx, 0);
    EXPECT_EQ(s.dy, 0);
    EXPECT_EQ(s.spread, 0);
  }
}

TEST(PaletteTest, ToColorSchemeSetsTheMappedRoles) {
  const auto& dark = AppThemeColorScheme::dark();
  const ColorScheme cs = dark.toColorScheme();
  EXPECT_EQ(cs.brightness, Brightness::dark);
  EXPECT_EQ(cs.primary, dark.brandSolid);
  EXPECT_EQ(cs.onPrimary, dark.onBrandSolid);
  // Secondary comes from the icon role, yet its foreground below is the one made for the solid
  // brand colour, shared with primary. A change to brandIcon therefore also reaches toolkit
  // widgets that use secondary.
  EXPECT_EQ(cs.secondary, dark.brandIcon);
  EXPECT_EQ(cs.onSecondary, dark.onBrandSolid);
  EXPECT_EQ(cs.error, dark.errorSolid);
  EXPECT_EQ(cs.onError, dark.onErrorSolid);
  EXPECT_EQ(cs.surface, dark.backgroundPrimary);
  EXPECT_EQ(cs.onSurface, dark.textPrimary);
  EXPECT_EQ(cs.surfaceContainerHighest, dark.backgroundSecondary);
  // The outline takes a text role, not a border role; the default border goes to the weaker
  // outlineVariant.
  EXPECT_EQ(cs.outline, dark.textTertiary);
  EXPECT_EQ(cs.outlineVariant, dark.borderDefault);
}

TEST(LerpTest, ColorsInterpolateRoleByRoleAndIgnoreOtherKinds) {
  const auto& l = LumetColors::light();
  const auto& d = LumetColors::dark();
  // The end points must be exact, without rounding drift, so that a finished transition equals the
  // target palette.
  EXPECT_EQ(l.lerp(d, 0), l);
  EXPECT_EQ(l.lerp(d, 1), d);
  const LumetColors mid = l.lerp(d, 0.5);
  // The first and last roles of the table stand for the rest; each is blended on its own with
  // Color::lerp.
  EXPECT_EQ(mid.backgroundPrimary, Color::lerp(l.backgroundPrimary, d.backgroundPrimary, 0.5));
  EXPECT_EQ(mid.foregroundMuted, Color::lerp(l.foregroundMuted, d.foregroundMuted, 0.5));
  // Another kind of extension: the receiver unchanged.
  EXPECT_EQ(l.lerp(std::any(LumetGradients::dark()), 0.5), l);
  // The same std::any overload does interpolate when it holds the matching type; at 1 it returns
  // the other palette.
  EXPECT_EQ(l.lerp(std::any(d), 1), d);
  EXPECT_EQ(LumetTextStyles::light().lerp(std::any(d), 0.7), LumetTextStyles::light());
  // A value that is no theme extension at all is treated the same way: no throw, and the receiver
  // comes back.
  EXPECT_EQ(LumetGradients::light().lerp(std::any(42), 0.3), LumetGradients::light());
}

TEST(LerpTest, GradientListsKeepTheShorterLength) {
  const std::vector<Color> three{Color(0xFF000000), Color(0xFF101010), Color(0xFF202020)};
  const std::vector<Color> two{Color(0xFF000010), Color(0xFF101030)};
  // Entries are paired by index and the unpaired third one is dropped. Blue goes halfway from 0x00
  // to 0x10, giving 0x08, and from 0x10 to 0x30, giving 0x20.
  EXPECT_EQ(lerpColorList(three, two, 0.5), (std::vector<Color>{Color(0xFF000008), Color(0xFF101020)}));
  // The length does not depend on the position or on which list comes first: even at 0, two and
  // three entries give two.
  EXPECT_EQ(lerpColorList(two, three, 0).size(), 2u);
  // With an empty list there are no pairs, so the result is empty rather than a copy of the other
  // list.
  EXPECT_TRUE(lerpColorList({}, three, 0.5).empty());

  LumetGradients a = LumetGradients::light();
  LumetGradients b = LumetGradients::dark();
  // b is a copy, so removing a stop leaves the shared dark gradients as they were.
  b.fillPrimary.pop_back();
  const LumetGradients mid = a.lerp(b, 0.5);
  EXPECT_EQ(mid.fillPrimary.size(), 2u);
  // The length is decided for each list separately; the shortened primary fill does not shorten
  // this one.
  EXPECT_EQ(mid.fillSecondary.size(), 3u);
  EXPECT_EQ(mid.fade[1], Color::lerp(Color(0xE6FDFDFF), Color(0xE6111114), 0.5));
}

TEST(LerpTest, TextStylesBlendSizesAndColours) {
  const auto& l = LumetTextStyles::light();
  const auto& d = LumetTextStyles::dark();
  const LumetTextStyles mid = l.lerp(d, 0.5);
  // Both variants use size 16, so the size stays put and the colour alone moves.
  EXPECT_EQ(mid.body16.fontSize, 16);
  EXPECT_EQ(mid.body16.color, Color::lerp(Color(0xFF111114), Color(0xFFF9F9FA), 0.5));
  const ui::TextStyle grown = lerpTextStyle(l.label12, l.heading48, 0.5);
  // Halfway between size 12 and 48 is 30, and halfway between line height 1.0 and 1.2 is 1.1.
  EXPECT_DOUBLE_EQ(*grown.fontSize, 30);
  EXPECT_DOUBLE_EQ(*grown.height, 1.1);
  EXPECT_EQ(grown.fontWeight, ui::FontWeight::w600);  // 550 rounds up to the next weight
}

TEST(TextStylesTest, StylesMatchTheDesignTable) {
  struct Row {
    const char* name;
    double size;
    int weight;
    double height;
  };
  const Row rows[] = {
      {"heading48", 48, 600, 1.2}, {"heading24", 24, 600, 1.2}, {"heading16", 16, 600, 1.2},
      {"body18", 18, 400, 1.4},    {"body14", 14, 400, 1.4},    {"body12", 12, 400, 1.4},
      {"label18", 18, 500, 1.0},   {"label14", 14, 500, 1.0},   {"label12", 12, 500, 1.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Stays null when no entry has the row's name, which the assertion after the loop turns into a
    // failure instead of a null dereference.
    const ui::TextStyle* found = nullptr;
    for (const auto& e : LumetTextStyles::entries())
      if (e.name == row.name) found = &(LumetTextStyles::dark().*e.member);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->fontSize, row.size);
    // The cast works because the enum's numeric values are the weights themselves, so 600 becomes
    // w600.
    EXPECT_EQ(found->fontWeight, static_cast<ui::FontWeight>(row.weight));
    EXPECT_EQ(found->height, row.height);
    EXPECT_EQ(found->fontFamily, std::string("Gabarito"));
    // The spacing must be unset, which is different from a stored zero.
    EXPECT_FALSE(found->letterSpacing.has_value());
    // The styles were taken from the dark variant, hence the light text colour; the light variant
    // gets its own check after the loop.
    EXPECT_EQ(found->color, Color(0xFFF9F9FA));
  }
  // The table above samples nine of these; a new style changes the count even if it has no row.
  EXPECT_EQ(LumetTextStyles::entries().size(), 16u);
  EXPECT_EQ(LumetTextStyles::light().heading20.color, Color(0xFF111114));
}

TEST(TextThemeTest, ToolkitRolesTakeTheDesignStyles) {
  const TextTheme t = AppTextTheme::byColorScheme(AppThemeColorScheme::light()).toTextTheme();
  // The toolkit's display roles are mapped to the design's smaller headings, so displayLarge is 24
  // and not the 48 of the largest heading.
  EXPECT_EQ(t.displayLarge.fontSize, 24);
  EXPECT_EQ(t.displayMedium.fontSize, 20);
  EXPECT_EQ(t.displaySmall.fontSize, 16);
  for (const auto* s : {&t.displayLarge, &t.displayMedium, &t.displaySmall})
    EXPECT_EQ(s->fontWeight, ui::FontWeight::w600);
  // Both body roles take body14, so toolkit text that asks for bodySmall is drawn at 14 and not at
  // 12.
  EXPECT_EQ(t.bodySmall, t.bodyMedium);
  EXPECT_EQ(t.bodyMedium, LumetTextStyles::light().body14);
  EXPECT_EQ(t.headlineSmall.fontSize, 16);
  EXPECT_EQ(t.headlineSmall.fontWeight, ui::FontWeight::w600);
  EXPECT_EQ(t.titleLarge.fontWeight, ui::FontWeight::w600);
  EXPECT_EQ(t.titleLarge.fontSize, 18);
  EXPECT_EQ(t.labelSmall, LumetTextStyles::light().label12);
  // Sizes are the same in both variants, so comparing the whole style, colour included, shows that
  // the dark scheme came through.
  const TextTheme dark = AppTextTheme::byColorScheme(AppThemeColorScheme::dark()).toTextTheme();
  EXPECT_EQ(dark.titleMedium, LumetTextStyles::dark().body18);
}

TEST(AppThemeTest, VariantsCarryTheirSettings) {
  const AppTheme& light = AppTheme::lightTheme();
  const AppTheme& dark = AppTheme::darkTheme();
  EXPECT_EQ(light.brightness(), Brightness::light);
  EXPECT_EQ(dark.brightness(), Brightness::dark);
  // Compares addresses: the lookup hands out the shared instance, not an equal copy.
  EXPECT_EQ(&AppTheme::forBrightness(Brightness::dark), &dark);

  // Status-bar content: dark on light, light on dark.
  EXPECT_EQ(light.settings().appBar.statusBarContent, Brightness::dark);
  EXPECT_EQ(dark.settings().appBar.statusBarContent, Brightness::light);
  EXPECT_EQ(light.settings().appBar.titleTextStyle, LumetTextStyles::light().heading16);
  EXPECT_EQ(dark.settings().appBar.iconColor, Color(0xFFCECECF));

  const ThemeSettings& s = light.settings();
  // The base colour is the light textTertiary value from the palette table, drawn at a tenth of
  // full opacity.
  EXPECT_EQ(s.divider.color, Color(0xFF6D6D71).withOpacity(0.1));
  EXPECT_EQ(s.divider.thickness, 1);
  EXPECT_EQ(s.canvasColor, Color(0xFFFDFDFF));
  EXPECT_EQ(s.inputDecoration.enabledBorder.radius, 20);
  // The general border leaves its radius unset, while the enabled border sets 20; the two are
  // configured separately.
  EXPECT_FALSE(s.inputDecoration.border.radius.has_value());
  EXPECT_EQ(s.inputDecoration.focusedBorder.color, Color(0xFF111114).withOpacity(0.2));
  EXPECT_EQ(s.dialog.titleTextStyle.letterSpacing, -0.5);
  EXPECT_EQ(s.dialog.contentTextStyle.color, Color(0xFF37373E));
  EXPECT_EQ(s.textSelection.selectionColor, light.colorScheme().brandSelectionHighlight());
  // 204 is 80 percent of 255, so the snack bar lets some of the background through.
  EXPECT_EQ(s.snackBar.backgroundColor.alpha(), 204);
  EXPECT_EQ(s.cupertino.primaryColor, Color(0xFF4835F2));

  // The toolkit record: extensions for interpolation and the basic colours.
  const ui::ThemeData& data = dark.themeData();
  // Extensions are looked up by type, and a missing one gives null, so this must hold before the
  // next line dereferences it.
  ASSERT_NE(data.extension<LumetColors>(), nullptr);
  EXPECT_EQ(*data.extension<LumetColors>(), LumetColors::dark());
  EXPECT_EQ(*data.extension<LumetGradients>(), LumetGradients::dark());
  EXPECT_EQ(*data.extension<LumetTextStyles>(), LumetTextStyles::dark());
  EXPECT_EQ(data.scaffoldBackgroundColor, Color(0xFF111114));
  EXPECT_EQ(data.fontFamily, "Gabarito");
}

TEST(AppThemeTest, ThemeChangeInterpolatesTheExtensions) {
  const ui::ThemeData& light = AppTheme::lightTheme().themeData();
  const ui::ThemeData& dark = AppTheme::darkTheme().themeData();
  const ui::ThemeData mid = lerpThemeData(light, dark, 0.25);
  // Blending whole themes must give the same result as calling lerp on the extension itself.
  EXPECT_EQ(*mid.extension<LumetColors>(), LumetColors::light().lerp(LumetColors::dark(), 0.25));
  EXPECT_EQ(*mid.extension<LumetGradients>(), LumetGradients::light().lerp(LumetGradients::dark(), 0.25));
  EXPECT_EQ(mid.extension<LumetTextStyles>()->body14.color,
            Color::lerp(Color(0xFF111114), Color(0xFFF9F9FA), 0.25));
  // Brightness has no middle value, so it switches instead of blending: still light at 0.25,
  // already dark at 0.75.
  EXPECT_EQ(mid.brightness, Brightness::light);
  EXPECT_EQ(lerpThemeData(light, dark, 0.75).brightness, Brightness::dark);
  EXPECT_EQ(*lerpThemeData(light, dark, 1).extension<LumetColors>(), LumetColors::dark());
  EXPECT_EQ(mid.scaffoldBackgroundColor, Color::lerp(Color(0xFFF9F9FA), Color(0xFF111114), 0.25));
}

// A widget that reads the palette and counts its builds.
class PaletteReader : public ui::StatelessWidget {
 public:
  // Keeps a pointer to the caller's counter, which must outlive the widget. It also lets the const
  // build method count.
  explicit PaletteReader(int* builds) : builds(builds) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override {
    ++*builds;
    // Reading the palette through the context is what makes this widget a dependent of the
    // provider, and so a candidate for a rebuild when the theme changes.
    const auto& c = color(context);
    return ui::Text(c.isDark() ? "dark" : "light", {.style = withColor(textStyle(context).body14, c.textPrimary)});
  }
  int* builds;
};

TEST(ThemeProviderTest, NotifiesOnlyWhenTheBrightnessChanges) {
  // A light variant with another brand colour: same brightness.
  AppThemeColorScheme otherLight = AppThemeColorScheme::light();
  otherLight.brandSolid = Color(0xFF00FF00);
  const AppTheme tweaked = AppTheme::initializeTheme(defaultLightThemeData(), otherLight);

  int builds = 0;
  // One reader instance is handed back by each run of the builder. The parent's rebuild alone
  // therefore does not rebuild it, and the counter moves only when the provider notifies its
  // dependents.
  const ui::WidgetPtr reader = PaletteReader(&builds);
  // The builder reads the theme through this pointer, so a test step swaps themes by changing
  // where it points.
  const AppTheme* current = &AppTheme::lightTheme();
  ui::StatefulBuilder::SetState rebuild;
  ui::WidgetTester t;
  t.pumpWidget(ui::StatefulBuilder([&](ui::BuildContext&, const ui::StatefulBuilder::SetState& setState) -> ui::WidgetPtr {
    // Keeps the setter so that the test can trigger rebuilds from outside the tree.
    rebuild = setState;
    return ThemeProvider(*current, reader);
  }));
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(t.any(ui::find::text("light")));

  // The callback changes the pointer and marks the builder for a rebuild; the work itself happens
  // in the pump that follows.
  rebuild([&] { current = &tweaked; });
  t.pump();
  EXPECT_EQ(builds, 1) << "same brightness: dependents are not rebuilt";

  rebuild([&] { current = &AppTheme::darkTheme(); });
  t.pump();
  EXPECT_EQ(builds, 2);
  EXPECT_TRUE(t.any(ui::find::text("dark")));
  // Node properties write colours with alpha last, so the dark text colour 0xFFF9F9FA appears as
  // F9F9FA followed by FF.
  EXPECT_NE(t.nodeProps(ui::find::text("dark")).find("#F9F9FAFF"), std::string::npos);
}

TEST(ThemeProviderTest, ScopeFollowsTheToolkitThemeAndOfFailsWithoutProvider) {
  int builds = 0;
  ui::WidgetTester t;
  // No ThemeProvider is placed by hand here: the scope supplies one that matches the toolkit theme
  // above it.
  t.pumpWidget(ui::Theme(AppTheme::darkTheme().themeData(), AppThemeScope(PaletteReader(&builds))));
  EXPECT_TRUE(t.any(ui::find::text("dark")));

  bool threw = false;
  // This tree replaces the earlier one and has neither scope nor provider, so the palette lookup
  // finds nothing.
  t.pumpWidget(ui::Builder([&](ui::BuildContext& context) -> ui::WidgetPtr {
    // Caught inside the builder, so the error does not travel through the toolkit's build and end
    // the test.
    try {
      color(context);
    } catch (const MissingThemeProviderError&) {
      threw = true;
    }
    return ui::Text("x");
  }));
  EXPECT_TRUE(threw);
}

}  // namespace
}  // namespace tess::app
