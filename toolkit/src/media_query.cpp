/*
 * Hands values down the widget tree: screen data, theme, locale and localized resources. The
 * lookups register the calling context as a dependent of the nearest matching ancestor, and most
 * fall back to a default or null when there is none. Localizations loads its delegates' resources
 * into a state, which publishes them through a LocalizationsScope that lookup() and localeOf()
 * read.
 */
#include <tess/toolkit/media_query.hpp>

#include <stdexcept>

namespace tess::ui {

const MediaQueryData& MediaQuery::of(BuildContext& context) {
  auto* mq = context.dependOnInheritedWidgetOfExactType<MediaQuery>();
  if (!mq) throw std::logic_error("No MediaQuery widget ancestor found");
  return mq->data;
}

const MediaQueryData* MediaQuery::maybeOf(BuildContext& context) {
  auto* mq = context.dependOnInheritedWidgetOfExactType<MediaQuery>();
  return mq ? &mq->data : nullptr;
}

WidgetPtr SafeArea::build(BuildContext& context) const {
  const MediaQueryData* mq = MediaQuery::maybeOf(context);
  if (!mq) return Padding(args.minimum, args.child);
  EdgeInsets p = mq->padding;
  // A side that is switched on takes the larger of inset and minimum, not their sum: inset 24 with
  // minimum 16 gives 24. A side switched off gets the minimum alone.
  EdgeInsets pad{args.top ? std::max(p.top, args.minimum.top) : args.minimum.top,
                 args.right ? std::max(p.right, args.minimum.right) : args.minimum.right,
                 args.bottom ? std::max(p.bottom, args.minimum.bottom) : args.minimum.bottom,
                 args.left ? std::max(p.left, args.minimum.left) : args.minimum.left};
  MediaQueryData inner = *mq;
  // The sides handled here are zeroed for the subtree, so a nested SafeArea doesn't add the same
  // inset again.
  if (args.top) inner.padding.top = 0;
  if (args.right) inner.padding.right = 0;
  if (args.bottom) inner.padding.bottom = 0;
  if (args.left) inner.padding.left = 0;
  return Padding(pad, MediaQuery(inner, args.child));
}

const ThemeData& Theme::of(BuildContext& context) {
  // Static, because the function returns a reference that must outlive the call.
  static const ThemeData fallback;
  auto* t = context.dependOnInheritedWidgetOfExactType<Theme>();
  return t ? t->data : fallback;
}

// Accepts both separators: "en_US" and "en-US" give language "en" and country "US". A tag without
// a separator is all language, with the country left as it was constructed.
Locale Locale::parse(const std::string& tag) {
  Locale l;
  auto sep = tag.find_first_of("-_");
  l.languageCode = tag.substr(0, sep);
  if (sep != std::string::npos) {
    auto rest = tag.substr(sep + 1);
    auto next = rest.find_first_of("-_");
    // Skip a script subtag ("zh-Hant-TW").
    if (next != std::string::npos && rest.size() > 2 && next == 4) rest = rest.substr(next + 1);
    // Drops whatever follows the country: "de-DE-1996" gives "DE".
    l.countryCode = rest.substr(0, rest.find_first_of("-_"));
  }
  return l;
}

std::string Locale::toLanguageTag() const {
  return countryCode.empty() ? languageCode : languageCode + "-" + countryCode;
}

// An exact match for any preferred locale beats a language match for an earlier one: with fr-CA,
// en-US preferred and fr-FR, en-US supported, the result is en-US. Failing both passes, the first
// supported locale wins; with none supported, the first preferred one.
Locale resolveLocale(const std::vector<Locale>& preferred, const std::vector<Locale>& supported) {
  if (supported.empty()) return preferred.empty() ? Locale{"en", ""} : preferred.front();
  for (auto& p : preferred)
    for (auto& s : supported)
      if (s == p) return s;
  for (auto& p : preferred)
    for (auto& s : supported)
      if (s.languageCode == p.languageCode) return s;
  return supported.front();
}

TextDirection textDirectionFor(const Locale& locale) {
  static const char* const rtl[] = {"ar", "arc", "ckb", "dv", "fa", "he", "iw", "ps", "sd", "ug", "ur", "yi"};
  for (const char* code : rtl)
    if (locale.languageCode == code) return TextDirection::rtl;
  return TextDirection::ltr;
}

namespace {

class LocalizationsScope : public InheritedWidget {
 public:
  LocalizationsScope(Locale locale, std::map<std::type_index, std::shared_ptr<const void>> resources,
                     WidgetPtr child)
      : InheritedWidget(std::move(child)), locale(std::move(locale)), resources(std::move(resources)) {}
  bool updateShouldNotify(const InheritedWidget& old) const override {
    auto& o = static_cast<const LocalizationsScope&>(old);
    // Resources are compared by pointer, so dependents rebuild when a load has produced new
    // objects, even with equal content.
    return o.locale != locale || o.resources != resources;
  }
  Locale locale;
  std::map<std::type_index, std::shared_ptr<const void>> resources;
};

class LocalizationsState : public State<Localizations> {
 public:
  void initState() override { load(); }
  void didUpdate(const Localizations& old) override {
    if (old.locale != widget().locale || old.delegates != widget().delegates) load();
  }
  WidgetPtr build(BuildContext&) override {
    return LocalizationsScope(widget().locale, resources_,
                              Directionality(textDirectionFor(widget().locale), widget().child));
  }

 private:
  void load() {
    resources_.clear();
    // Unsupported and null delegates are skipped; of two with the same type, the later one wins.
    for (auto& d : widget().delegates)
      if (d && d->isSupported(widget().locale)) resources_[d->type()] = d->load(widget().locale);
  }
  std::map<std::type_index, std::shared_ptr<const void>> resources_;
};

}  // namespace

std::unique_ptr<StateBase> Localizations::createState() const { return std::make_unique<LocalizationsState>(); }

const void* Localizations::lookup(BuildContext& context, std::type_index type) {
  auto* scope = context.dependOnInheritedWidgetOfExactType<LocalizationsScope>();
  if (!scope) return nullptr;
  auto it = scope->resources.find(type);
  // The resource stays owned by the shared pointer in the scope, so callers shouldn't keep the raw
  // pointer beyond the build.
  return it == scope->resources.end() ? nullptr : it->second.get();
}

Locale Localizations::localeOf(BuildContext& context) {
  auto* scope = context.dependOnInheritedWidgetOfExactType<LocalizationsScope>();
  return scope ? scope->locale : Locale{"en", "US"};
}

}  // namespace tess::ui
