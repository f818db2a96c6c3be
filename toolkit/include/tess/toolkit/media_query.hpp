#pragma once
// Device facts as inherited values: size, insets, text scale, brightness, reduced motion; safe areas;
// theme data and localisations.

#include <any>
#include <map>
#include <string>
#include <typeindex>
#include <vector>

#include <tess/toolkit/basic.hpp>

namespace tess::ui {

struct MediaQueryData {
  Size size{390, 844};
  EdgeInsets padding;      // safe-area insets not covered by the keyboard
  EdgeInsets viewInsets;   // keyboard
  EdgeInsets viewPadding;  // safe-area insets as the device reports them
  double textScaleFactor = 1;
  Brightness platformBrightness = Brightness::light;
  bool disableAnimations = false;
  bool operator==(const MediaQueryData&) const = default;
};

class MediaQuery : public InheritedWidget {
 public:
  MediaQuery(MediaQueryData data, WidgetPtr child, Key key = {})
      : InheritedWidget(std::move(child), std::move(key)), data(std::move(data)) {}
  bool updateShouldNotify(const InheritedWidget& old) const override {
    return static_cast<const MediaQuery&>(old).data != data;
  }
  // Throws when there is no MediaQuery above `context`.
  static const MediaQueryData& of(BuildContext& context);
  static const MediaQueryData* maybeOf(BuildContext& context);
  static Size sizeOf(BuildContext& context) { return of(context).size; }
  MediaQueryData data;
};

// Pads its child by the safe-area insets (and removes them from the child's MediaQuery).
class SafeArea : public StatelessWidget {
 public:
  struct Args {
    Key key;
    bool left = true, top = true, right = true, bottom = true;
    EdgeInsets minimum;
    WidgetPtr child;
  };
  explicit SafeArea(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  WidgetPtr build(BuildContext& context) const override;
  Args args;
};

// ---------------------------------------------------------------------------------------------
// Theme

struct ThemeData {
  Brightness brightness = Brightness::light;
  Color primaryColor = Color(0xFF2196F3);
  Color scaffoldBackgroundColor = Colors::white;
  Color cardColor = Colors::white;
  Color dividerColor = Colors::black12;
  Color textColor = Colors::black87;
  std::string fontFamily;
  TextStyle textStyle;
  // App-specific theme values by type (design tokens and the like).
  std::map<std::type_index, std::any> extensions;
  template <class T>
  const T* extension() const {
    auto it = extensions.find(typeid(T));
    return it == extensions.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  bool operator==(const ThemeData& o) const {
    return brightness == o.brightness && primaryColor == o.primaryColor &&
           scaffoldBackgroundColor == o.scaffoldBackgroundColor && cardColor == o.cardColor &&
           dividerColor == o.dividerColor && textColor == o.textColor && fontFamily == o.fontFamily &&
           textStyle == o.textStyle && extensions.size() == o.extensions.size();
  }
};

class Theme : public InheritedWidget {
 public:
  Theme(ThemeData data, WidgetPtr child, Key key = {})
      : InheritedWidget(std::move(child), std::move(key)), data(std::move(data)) {}
  bool updateShouldNotify(const InheritedWidget& old) const override {
    return !(static_cast<const Theme&>(old).data == data);
  }
  // The nearest theme, or a default one.
  static const ThemeData& of(BuildContext& context);
  ThemeData data;
};

// ---------------------------------------------------------------------------------------------
// Localisation

struct Locale {
  std::string languageCode;
  std::string countryCode;
  // "en-US", "en_US" or "en".
  static Locale parse(const std::string& tag);
  std::string toLanguageTag() const;
  bool operator==(const Locale&) const = default;
};

// Picks the supported locale for the device's preferred ones: an exact match, else the first
// supported locale with the same language, else the first supported locale.
Locale resolveLocale(const std::vector<Locale>& preferred, const std::vector<Locale>& supported);

// Right to left for the languages written that way (Arabic, Hebrew, Persian, Urdu, ...).
TextDirection textDirectionFor(const Locale& locale);

class LocalizationsDelegate {
 public:
  virtual ~LocalizationsDelegate() = default;
  virtual bool isSupported(const Locale& locale) const = 0;
  // The object screens read through Localizations::of<T>.
  virtual std::shared_ptr<const void> load(const Locale& locale) const = 0;
  virtual std::type_index type() const = 0;
};

template <class T>
class SimpleLocalizationsDelegate : public LocalizationsDelegate {
 public:
  using Loader = std::function<std::shared_ptr<const T>(const Locale&)>;
  SimpleLocalizationsDelegate(std::vector<std::string> languages, Loader loader)
      : languages_(std::move(languages)), loader_(std::move(loader)) {}
  bool isSupported(const Locale& l) const override {
    for (auto& lang : languages_)
      if (lang == l.languageCode) return true;
    return languages_.empty();
  }
  std::shared_ptr<const void> load(const Locale& l) const override { return loader_(l); }
  std::type_index type() const override { return typeid(T); }

 private:
  std::vector<std::string> languages_;
  Loader loader_;
};

// Gives the screens below it the resources of its locale, and the locale's text direction
// (a Directionality).
class Localizations : public StatefulWidget {
 public:
  Localizations(Locale locale, std::vector<std::shared_ptr<const LocalizationsDelegate>> delegates,
                WidgetPtr child, Key key = {})
      : StatefulWidget(std::move(key)), locale(std::move(locale)), delegates(std::move(delegates)),
        child(std::move(child)) {}
  std::unique_ptr<StateBase> createState() const override;

  template <class T>
  static const T* of(BuildContext& context) {
    return static_cast<const T*>(lookup(context, typeid(T)));
  }
  static Locale localeOf(BuildContext& context);

  Locale locale;
  std::vector<std::shared_ptr<const LocalizationsDelegate>> delegates;
  WidgetPtr child;

 private:
  static const void* lookup(BuildContext& context, std::type_index type);
};

}  // namespace tess::ui
