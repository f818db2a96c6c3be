// The profile page: the name, the LinkedIn name and company edited in sheets, and the role
// description that saves itself while the user types.
#include <nlohmann/json.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/scroll.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/profile/profile.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/runtime/timer.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

const Color kText{0xFF14121A}, kHint{0xFF9A96A6}, kSecondary{0xFF5E5A6B}, kBorder{0xFFE4E1EC}, kMuted{0xFFF4F3F8};
constexpr const char* kLinkedinPrefix = "linkedin.com/in/";

IconData glyph(const std::string& name) { return IconData{"assets/icons/phosphor/regular/" + name + ".svg"}; }

const AppLocalizations& texts(BuildContext& context) {
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  const AppLocalizations* found = Localizations::of<AppLocalizations>(context);
  return found ? *found : *english;
}

std::string trimmedText(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

void showSaveFailed(ProviderContainer& c, const AppLocalizations& l) {
  try {
    if (auto banners = c.read(globalNotificationManagerProvider)) banners->showError(l.profile_saveFailed());
  } catch (const std::exception&) {
  }
}

// ---- the text sheet ----

struct TextSheetArgs {
  std::string key;
  std::string title;
  std::string initial;
  std::optional<std::string> prefix;
  std::function<Future<void>(std::string)> save;
};

class ProfileTextEditSheet : public StatefulWidget {
 public:
  explicit ProfileTextEditSheet(TextSheetArgs a) : args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  TextSheetArgs args;
};

class ProfileTextEditSheetState : public State<ProfileTextEditSheet> {
 public:
  void initState() override { controller_.setText(widget().args.initial); }
  void dispose() override { *alive_ = false; }
  WidgetPtr build(BuildContext& context) override {
    const auto& l = texts(context);
    const auto& a = widget().args;
    const std::string text = trimmedText(controller_.text());
    const bool allowed = !text.empty() && text != trimmedText(a.initial) && !saving_;
    WidgetList field;
    if (a.prefix) field.push_back(Text(*a.prefix, {.style = TextStyle{.fontSize = 16, .color = kHint}}));
    field.push_back(Expanded(TextField({.key = ValueKey("profile_sheet_field"),
                                        .controller = &controller_,
                                        .style = TextStyle{.fontSize = 16, .color = kText},
                                        .autofocus = true,
                                        .textCapitalization = a.prefix ? TextCapitalization::none : TextCapitalization::words,
                                        .maxLength = 100,
                                        .onChanged = [this](const std::string&) { setState(); }})));
    const auto* media = MediaQuery::maybeOf(context);
    return Container(
        {.padding = EdgeInsets::fromLTRB(20, 8, 20, 24 + (media ? media->viewInsets.bottom : 0.0)),
         .decoration = BoxDecoration{.color = Colors::white, .borderRadius = BorderRadius::vertical(20, 0)},
         .width = media ? std::optional<double>(media->size.width) : std::nullopt,
         .child = Column({.mainAxisSize = MainAxisSize::min,
                          .crossAxisAlignment = CrossAxisAlignment::stretch,
                          .spacing = 16,
                          .children = {SheetHeader({.title = a.title, .onClose = [&context] { Navigator::pop(context); }}),
                                       Container({.padding = EdgeInsets::symmetric(12, 8),
                                                  .decoration = BoxDecoration{.color = kMuted, .borderRadius = BorderRadius::circular(12)},
                                                  .child = Row({.children = field})}),
                                       ReusableElevatedButton({.key = ValueKey("profile_sheet_save"),
                                                               .onPressed = [this, &context] { save(context); },
                                                               .label = l.profile_saveChanges(),
                                                               .isEnabled = allowed,
                                                               .isLoading = saving_})}})});
  }

 private:
  void save(BuildContext& context) {
    if (saving_) return;
    setState([this] { saving_ = true; });
    auto alive = alive_;
    ProviderContainer* c = &ProviderScope::containerOf(context);
    const AppLocalizations* l = &texts(context);
    BuildContext* ctx = &context;
    widget()
        .args.save(trimmedText(controller_.text()))
        .then([this, alive, ctx] {
          if (*alive) Navigator::pop(*ctx);
        })
        .catchError([this, alive, c, l](std::exception_ptr) {
          if (!*alive) return;
          setState([this] { saving_ = false; });
          showSaveFailed(*c, *l);
        })
        .ignore();
  }
  TextEditingController controller_;
  bool saving_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> ProfileTextEditSheet::createState() const { return std::make_unique<ProfileTextEditSheetState>(); }

void showTextSheet(BuildContext& context, TextSheetArgs args) {
  auto* nav = Navigator::maybeOf(context, true);
  if (!nav) return;
  SheetArgs sheet;
  sheet.isScrollControlled = true;
  sheet.backgroundColor = Color(0x00000000);
  nav->push(std::make_shared<ModalBottomSheetRoute>([args](BuildContext&) -> WidgetPtr { return ProfileTextEditSheet(args); },
                                                    std::move(sheet)))
      .ignore();
}

// ---- the role editor ----

class RoleDescriptionInput : public StatefulWidget {
 public:
  explicit RoleDescriptionInput(std::string initial) : initial(std::move(initial)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string initial;
};

class RoleDescriptionInputState : public State<RoleDescriptionInput> {
 public:
  void initState() override {
    container_ = &ProviderScope::containerOf(context());
    l_ = &texts(context());
    controller_.setText(widget().initial);
    lastSaved_ = widget().initial;
    focusToken_ = focus_.addListener([this] {
      if (!focus_.hasFocus()) {
        cancelTimer();
        save();
      }
    });
  }
  void didUpdate(const RoleDescriptionInput&) override {
    // A new stored text replaces the field's only while the user is not editing it.
    if (!focus_.hasFocus() && trimmedText(widget().initial) != trimmedText(lastSaved_)) {
      controller_.setText(widget().initial);
      lastSaved_ = widget().initial;
    }
  }
  // Leaving the page with a save still waiting saves it now, so nothing typed is lost.
  void dispose() override {
    focus_.removeListener(focusToken_);
    if (timer_) {
      cancelTimer();
      save();
    }
  }
  WidgetPtr build(BuildContext& context) override {
    return Container({.padding = EdgeInsets::all(14),
                      .decoration = BoxDecoration{.color = Colors::white,
                                                  .border = Border::all(1, kBorder),
                                                  .borderRadius = BorderRadius::circular(16)},
                      .minHeight = 110,
                      .child = TextField({.key = ValueKey("profile_role_field"),
                                          .controller = &controller_,
                                          .focusNode = &focus_,
                                          .decoration = {.hintText = texts(context).profile_roleHint()},
                                          .style = TextStyle{.fontSize = 15, .color = kText},
                                          .maxLines = 0,
                                          .minLines = 3,
                                          .textCapitalization = TextCapitalization::sentences,
                                          .maxLength = 500,
                                          .onChanged = [this](const std::string&) {
                                            cancelTimer();
                                            timer_ = Timer::run(std::chrono::milliseconds(1200), [this] {
                                              timer_.reset();
                                              save();
                                            });
                                          }})});
  }

 private:
  void cancelTimer() {
    if (timer_) timer_->cancel();
    timer_.reset();
  }
  void save() {
    const std::string text = trimmedText(controller_.text());
    if (text == trimmedText(lastSaved_)) return;
    auto previous = std::make_shared<std::string>(lastSaved_);
    lastSaved_ = text;
    auto alive = alive_;
    ProviderContainer* c = container_;
    const AppLocalizations* l = l_;
    saveProfileField(c, "role_description", text)
        .catchError([this, alive, previous, c, l](std::exception_ptr) {
          if (*alive) lastSaved_ = *previous;
          showSaveFailed(*c, *l);
        })
        .ignore();
  }
  TextEditingController controller_;
  FocusNode focus_;
  int focusToken_ = 0;
  std::optional<Timer> timer_;
  std::string lastSaved_;
  ProviderContainer* container_ = nullptr;
  const AppLocalizations* l_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~RoleDescriptionInputState() override { *alive_ = false; }
};

std::unique_ptr<StateBase> RoleDescriptionInput::createState() const { return std::make_unique<RoleDescriptionInputState>(); }

// ---- the page ----

WidgetPtr formRow(const std::string& key, const std::string& label, WidgetPtr value, std::function<void()> onTap) {
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.key = ValueKey(key),
                           .padding = EdgeInsets::symmetric(16, 12),
                           .child = Row({.spacing = 8,
                                         .children = {Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                                      .spacing = 4,
                                                                      .children = {Text(label, {.style = TextStyle{.fontSize = 12, .color = kSecondary}}),
                                                                                   value}})),
                                                      onTap ? WidgetPtr(Icon(glyph("pencil-simple"), {.size = 18, .color = kSecondary}))
                                                            : WidgetPtr(SizedBox())}})})});
}

WidgetPtr valueText(const std::optional<std::string>& value, const std::string& placeholder) {
  const bool present = value && !value->empty();
  return Text(present ? *value : placeholder, {.style = TextStyle{.fontSize = 16, .color = present ? kText : kHint}});
}

WidgetPtr table(WidgetList rows) {
  WidgetList children;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) children.push_back(Container({.color = kBorder, .height = 1}));
    children.push_back(rows[i]);
  }
  return Container({.decoration = BoxDecoration{.color = Colors::white, .border = Border::all(1, kBorder), .borderRadius = BorderRadius::circular(16)},
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = children})});
}

WidgetPtr sectionTitle(const std::string& text) {
  return Padding(EdgeInsets::fromLTRB(4, 20, 4, 8), Text(text, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w700, .color = kText}}));
}

class ProfilePageWidget : public StatefulWidget {
 public:
  std::unique_ptr<StateBase> createState() const override;
};

class ProfilePageState : public ConsumerState<ProfilePageWidget> {
 public:
  void initState() override {
    auto& c = ProviderScope::containerOf(context());
    try {
      if (auto analytics = c.read(coreAnalyticsProvider))
        analytics->logEvent(LoggingEvent("profile_opened")).catchError([](std::exception_ptr) {}).ignore();
    } catch (const std::exception&) {
    }
  }
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = texts(context);
    ProviderContainer* c = &ref().container();
    const AuthUser user = ref().watch(authNotifierProvider);
    const auto stored = ref().watch(userProfileProvider);
    const UserProfile profile = stored.valueOrNull() && !stored.hasError() ? *stored.valueOrNull() : UserProfile{};
    std::optional<std::string> name;
    if (user && user->displayName && !trimmedText(*user->displayName).empty()) name = trimmedText(*user->displayName);

    auto fieldSheet = [c, &context](std::string key, std::string title, std::optional<std::string> value,
                                    std::optional<std::string> prefix, std::string field) {
      return [c, &context, key, title, value, prefix, field] {
        showTextSheet(context, {key, title, value.value_or(""), prefix,
                                [c, field](std::string text) { return saveProfileField(c, field, std::move(text)); }});
      };
    };
    const bool linkedinSet = profile.linkedinUsername && !profile.linkedinUsername->empty();
    WidgetPtr linkedin = Row({.children = {Text(kLinkedinPrefix, {.style = TextStyle{.fontSize = 16, .color = kHint}}),
                                           linkedinSet ? WidgetPtr(Flexible(Text(*profile.linkedinUsername,
                                                                                 {.style = TextStyle{.fontSize = 16, .color = kText},
                                                                                  .maxLines = 1,
                                                                                  .overflow = TextOverflow::ellipsis})))
                                                       : WidgetPtr(SizedBox())}});
    WidgetList column = {
        Text(l.profile_intro(), {.style = TextStyle{.fontSize = 15, .color = kSecondary}}),
        sectionTitle(l.profile_sectionAboutYou()),
        table({formRow("profile_row_name", l.profile_fieldName(), valueText(name, l.profile_fieldNamePlaceholder()), nullptr),
               formRow("profile_row_linkedin", l.profile_fieldLinkedin(), linkedin,
                       fieldSheet("linkedin", l.profile_fieldLinkedin(), profile.linkedinUsername, std::string(kLinkedinPrefix),
                                  "linkedin_username")),
               formRow("profile_row_company", l.profile_fieldCompany(), valueText(profile.companyName, l.profile_fieldCompanyPlaceholder()),
                       fieldSheet("company", l.profile_fieldCompanyPlaceholder(), profile.companyName, std::nullopt, "company_name"))}),
        sectionTitle(l.profile_sectionDescribeRole()),
        RoleDescriptionInput(profile.roleDescription.value_or("")),
    };
    WidgetPtr bar = Container(
        {.padding = EdgeInsets::symmetric(8, 8),
         .child = Row({.children = {GestureDetector({.onTap = [&context] { Navigator::pop(context); },
                                                     .child = Container({.key = ValueKey("profile_back"),
                                                                         .alignment = Alignment::center(),
                                                                         .width = 40,
                                                                         .height = 40,
                                                                         .child = Icon(glyph("arrow-left"), {.size = 22, .color = kText})})}),
                                    Expanded(Text(l.profile_title(), {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = kText},
                                                                      .textAlign = TextAlign::center})),
                                    SizedBox({.width = 40})}})});
    return Container({.color = Color(0xFFF7F6FA),
                      .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .children = {bar, Expanded(ListView({.padding = EdgeInsets::fromLTRB(16, 8, 16, 40)},
                                                                           {Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                                    .children = column})}))}})});
  }
};

std::unique_ptr<StateBase> ProfilePageWidget::createState() const { return std::make_unique<ProfilePageState>(); }

}  // namespace

WidgetPtr ProfilePage() { return ProfilePageWidget(); }

}  // namespace tess::app
