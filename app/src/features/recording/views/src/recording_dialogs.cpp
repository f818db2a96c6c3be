#include <tess/toolkit/basic.hpp>

#include "recording_style.hpp"
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/navigator.hpp>

#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/features/recording/recording_actions.hpp"
#include "tess/app/features/recording/recording_controller.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recording/views/recording_views.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app::recording {

using namespace tess::ui;

namespace {

using namespace style;
const ThemedColor& kSecondary = kSecondaryText;

// The text with its "**…**" parts emphasised, the markers removed.
WidgetPtr spannable(const std::string& text) {
  std::vector<TextSpan> spans;
  std::size_t pos = 0;
  bool bold = false;
  while (pos <= text.size()) {
    auto next = text.find("**", pos);
    std::string part = text.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    if (!part.empty()) {
      TextSpan span;
      span.text = part;
      if (bold) span.style = TextStyle{.fontWeight = FontWeight::w700};
      spans.push_back(span);
    }
    if (next == std::string::npos) break;
    bold = !bold;
    pos = next + 2;
  }
  TextSpan root;
  root.children = spans;
  return Text::rich(root, {.style = TextStyle{.fontSize = 15, .color = kSecondary}, .textAlign = TextAlign::center});
}

WidgetPtr button(const std::string& label, bool primary, std::function<void()> onTap, Key key, bool enabled = true,
                 bool busy = false, std::optional<IconData> leading = std::nullopt) {
  WidgetList row;
  if (busy) {
    row.push_back(SizedBox({.width = 16, .height = 16, .child = CircularProgressIndicator({.strokeWidth = 2})}));
  } else {
    if (leading) row.push_back(Icon(*leading, {.size = 18, .color = primary ? Colors::white : kSecondary}));
    row.push_back(Text(label, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = primary ? Colors::white : kText}}));
  }
  return Opacity(enabled ? 1.0 : 0.5,
                 GestureDetector({.key = std::move(key),
                                  .onTap = enabled && !busy ? std::move(onTap) : std::function<void()>(),
                                  .child = Container({.padding = EdgeInsets::symmetric(16, 12),
                                                     .decoration = BoxDecoration{.color = primary ? kBrand : kSurface,
                                                                                 .border = Border::all(1, primary ? kBrand : kBorder),
                                                                                 .borderRadius = BorderRadius::circular(24)},
                                                     .child = Row({.mainAxisAlignment = MainAxisAlignment::center, .spacing = 8, .children = row})})}));
}

WidgetPtr card(IconData ic, const std::string& title, WidgetPtr body, WidgetList buttons) {
  WidgetList column{Icon(ic, {.size = 36, .color = kWarning}),
                    Text(title, {.style = TextStyle{.fontSize = 19, .fontWeight = FontWeight::w700, .color = kText}, .textAlign = TextAlign::center}),
                    body};
  for (auto& b : buttons) column.push_back(b);
  return Center(Container({.padding = EdgeInsets::all(20),
                           .decoration = BoxDecoration{.color = kSurface, .borderRadius = BorderRadius::circular(12)},
                           .margin = EdgeInsets::all(24),
                           .child = Column({.mainAxisSize = MainAxisSize::min, .spacing = 12, .children = column})}));
}

class WidgetRecordingDialogs final : public RecordingDialogs {
 public:
  explicit WidgetRecordingDialogs(Ref ref) : ref_(std::move(ref)) {}

  Future<std::optional<ShortRecordingAction>> showShortRecordingDialog(Duration elapsed, bool paused) override {
    auto* context = rootContext();
    if (!context) co_return std::nullopt;
    auto l = messages();
    bool offerSave = !(paused && elapsed < std::chrono::seconds(1));
    auto showing = ui::showDialog<int>(*context, [l = std::shared_ptr<AppLocalizations>(std::move(l)), offerSave, paused](BuildContext& c) {
      auto close = [&c](int v) { return [&c, v] { Navigator::pop(c, v); }; };
      // A recording that runs on under the dialog (pausing off) is kept, not resumed.
      const std::string back = paused ? l->recording_shortResume() : l->recording_silentResume();
      WidgetList buttons{button(back, true, close(0), ValueKey("short-resume"), true, false, icon("play")),
                         button(l->recording_shortDelete(), false, close(1), ValueKey("short-delete"), true, false, icon("trash"))};
      if (offerSave) buttons.push_back(button(l->recording_shortSaveAnyway(), false, close(2), ValueKey("short-save")));
      return card(icon("warning"), l->recording_shortTitle(), spannable(l->recording_shortMessage()), buttons);
    });
    auto choice = co_await showing;
    if (!choice) co_return std::nullopt;
    co_return *choice == 0 ? ShortRecordingAction::resume : *choice == 1 ? ShortRecordingAction::delete_ : ShortRecordingAction::saveAnyway;
  }

  Future<std::optional<SilentRecordingAction>> showSilentRecordingDialog() override {
    auto* context = rootContext();
    if (!context) co_return std::nullopt;
    auto l = std::shared_ptr<AppLocalizations>(messages());
    auto showing = ui::showDialog<int>(*context, [l](BuildContext& c) {
      auto close = [&c](int v) { return [&c, v] { Navigator::pop(c, v); }; };
      return card(icon("warning"), l->recording_silentTitle(), spannable(l->recording_silentMessage()),
                  {button(l->recording_silentResume(), true, close(0), ValueKey("silent-resume")),
                   button(l->recording_silentDelete(), false, close(1), ValueKey("silent-delete"), true, false, icon("trash")),
                   button(l->recording_silentSummarizeAnyway(), false, close(2), ValueKey("silent-summarize"))});
    });
    auto choice = co_await showing;
    if (!choice) co_return std::nullopt;
    co_return *choice == 0 ? SilentRecordingAction::resume : *choice == 1 ? SilentRecordingAction::delete_ : SilentRecordingAction::summarizeAnyway;
  }

  Future<std::optional<StalePauseAction>> showStalePauseDialog(std::function<Future<void>()> startNew) override {
    auto* context = rootContext();
    if (!context) co_return std::nullopt;
    auto l = std::shared_ptr<AppLocalizations>(messages());
    DialogArgs args;
    args.barrierDismissible = true;
    auto busy = std::make_shared<bool>(false);
    auto showing = ui::showDialog<int>(
        *context,
        [l, startNew, busy](BuildContext&) -> WidgetPtr {
          return StatefulBuilder([l, startNew, busy](BuildContext& c, const StatefulBuilder::SetState& setState) -> WidgetPtr {
            auto runStartNew = [&c, setState, startNew, busy] {
              setState([&] { *busy = true; });
              startNew().whenComplete([&c] { Navigator::pop(c, 1); }).ignore();
            };
            return PopScope({.canPop = !*busy,
                             .child = card(icon("clock"), l->recording_stalePauseTitle(), Text(l->recording_stalePauseMessage(), {.textAlign = TextAlign::center}),
                                           {button(l->recording_stalePauseResume(), true, [&c] { Navigator::pop(c, 0); }, ValueKey("stale-resume"),
                                                   !*busy, false, icon("play")),
                                            button(l->recording_stalePauseStartNew(), false, runStartNew, ValueKey("stale-start-new"), true, *busy)})});
          });
        },
        args);
    auto choice = co_await showing;
    if (!choice) co_return std::nullopt;
    co_return *choice == 0 ? StalePauseAction::resume : StalePauseAction::startNew;
  }

  Future<bool> confirmSummarize() override {
    auto l = messages();
    auto asking = ref_.read(rootNavigationProvider)
                      ->showGenericDialog({.actionText = l->recording_shortSubmit(), .title = l->dialog_summarizeRecording(),
                                           .isDestructive = false, .isSecondaryActionDestructive = true,
                                           .secondaryActionText = l->recording_shortBack()});
    auto answer = co_await asking;
    co_return answer.value_or(false);
  }

  Future<bool> confirmDelete() override {
    auto l = messages();
    auto asking = ref_.read(rootNavigationProvider)
                      ->showGenericDialog({.actionText = l->recording_deleteConfirm(), .title = l->recording_deleteTitle(),
                                           .content = l->recording_deleteMessage(), .isDestructive = true,
                                           .secondaryActionText = l->recording_deleteCancel()});
    auto answer = co_await asking;
    co_return answer.value_or(false);
  }

  Future<void> showNoteLimitDialog(std::string message) override {
    auto l = messages();
    auto asking = ref_.read(rootNavigationProvider)
        ->showGenericDialog({.actionText = l->action_ok(), .title = l->noteLimit_reached_title(), .content = message, .isDestructive = false});
    co_await asking;
  }

  Future<void> showPhoneCallDialog() override {
    auto l = messages();
    auto asking = ref_.read(rootNavigationProvider)
                      ->showGenericDialog({.actionText = l->recordingCantStartPhoneCallAction(),
                                           .title = l->recordingCantStartPhoneCallTitle(),
                                           .content = l->recordingCantStartPhoneCall() + "\n\n" + l->recordingCantStartPhoneCallTutorialHint(),
                                           .isDestructive = false,
                                           .secondaryActionText = l->general_notNow()});
    auto answer = co_await asking;
    if (answer.value_or(false)) ref_.read(rootNavigationProvider)->pushNamed("phone-call-tutorial", {}, {});
  }

  void openRecordingScreen() override { ref_.read(rootNavigationProvider)->pushNamed("recording", {}, {}); }

  void closeRecordingScreen() override {
    if (auto* context = rootContext())
      if (auto* nav = Navigator::maybeOf(*context, true); nav && nav->canPop()) nav->pop();
  }

  void openSavedRecordings() override {
    closeRecordingScreen();
    ref_.read(rootNavigationProvider)->pushNamed("saved-recordings", {}, {});
  }

 private:
  BuildContext* rootContext() { return ref_.read(rootNavigationProvider)->rootContext(); }
  std::unique_ptr<AppLocalizations> messages() { return ref_.read(recordingMessagesProvider)(); }
  Ref ref_;
};

}  // namespace

std::shared_ptr<RecordingDialogs> makeWidgetRecordingDialogs(Ref ref) {
  auto dialogs = std::make_shared<WidgetRecordingDialogs>(ref);
  std::weak_ptr<WidgetRecordingDialogs> weak = dialogs;
  RecordingController::openRecordingScreen() = [weak] {
    if (auto d = weak.lock()) d->openRecordingScreen();
  };
  return dialogs;
}

}  // namespace tess::app::recording
