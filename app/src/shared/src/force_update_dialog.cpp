/*
 * Builds a card that asks the user to update and follows the attempt to open the store. Whether
 * onLater is set decides the form: with it the dialog is soft and offers a way to put the update
 * off, without it there is no such button. A tap on the update button runs updatePressed, whose
 * outcome comes back through setState; after a failure build adds the store address and a button
 * that copies it. The asynchronous callbacks share alive_ with the state and test it before they
 * touch a member.
 */
#include "tess/app/shared/widgets/force_update_dialog.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include <tess/app/l10n/app_localizations.hpp>
#include <tess/toolkit/channels.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>

#include "design.hpp"
#include "l10n.hpp"

namespace tess::app {

using namespace tess::ui;
namespace sd = shared_detail;

namespace {

class ForceUpdateDialogState : public State<ForceUpdateDialog> {
 public:
  // Callbacks still pending hold their own reference to the flag, so they can read false from it
  // even after this object is destroyed.
  void dispose() override { *alive_ = false; }

  WidgetPtr build(BuildContext& context) override {
    const auto d = sd::designOf(context);
    const auto& l = sd::l10nOf(context);
    const auto& a = widget().args;
    const bool soft = static_cast<bool>(a.onLater);

    // After a failed attempt the store error takes the place of the message, even when the args
    // bring a message of their own. Otherwise title and message fall back to the localised texts.
    WidgetList column{
        Center(Icon(IconData{"assets/icons/phosphor/regular/arrow-circle-up.svg"}, {.size = sd::sp(64), .color = d.c.brandText})),
        SizedBox({.height = sd::r(16)}),
        Text(a.title.value_or(l.force_update_title()),
             {.style = sd::in(d.t.label16, d.c.textPrimary), .textAlign = TextAlign::center}),
        SizedBox({.height = sd::r(12)}),
        Text(storeFailed_ ? l.force_update_store_error() : a.message.value_or(l.force_update_message()),
             {.style = sd::in(d.t.body16, d.c.textSecondary), .textAlign = TextAlign::center}),
    };
    if (!soft) {
      column.push_back(SizedBox({.height = sd::r(8)}));
      column.push_back(Text(l.force_update_notes_safe(),
                            {.style = sd::in(d.t.body14, d.c.textTertiary), .textAlign = TextAlign::center}));
    }
    column.push_back(SizedBox({.height = sd::r(24)}));
    // Dimming is for the eye alone: the detector still gets taps, and it is the isOpening_ test in
    // updatePressed that drops them. The button also stays after a failure, so the user can try
    // again.
    column.push_back(Opacity(
        isOpening_ ? 0.5 : 1.0,
        GestureDetector({.onTap = [this] { updatePressed(); },
                         .child = Container({.alignment = Alignment::center(),
                                             .padding = EdgeInsets::vertical(sd::r(12)),
                                             .decoration = BoxDecoration{.color = d.c.brandSolid,
                                                                         .borderRadius = BorderRadius::circular(sd::r(12))},
                                             .child = Text(l.force_update_button(),
                                                           {.style = sd::in(d.t.label14, d.c.backgroundPrimary)})})})));
    // A soft dialog loses this button once the store has failed to open; the address and the copy
    // button below take its place.
    if (soft && !storeFailed_) {
      column.push_back(SizedBox({.height = sd::r(8)}));
      column.push_back(Opacity(isOpening_ ? 0.5 : 1.0,
                               GestureDetector({.onTap = [this] { laterPressed(); },
                                                .child = Container({.alignment = Alignment::center(),
                                                                    .padding = EdgeInsets::vertical(sd::r(8)),
                                                                    .child = Text(l.general_notNow(),
                                                                                  {.style = sd::in(d.t.label14, d.c.textSecondary)})})})));
    }
    if (storeFailed_) {
      column.push_back(SizedBox({.height = sd::r(12)}));
      column.push_back(SelectableText(a.storeUrl, {.style = sd::in(d.t.body14, d.c.textSecondary),
                                                   .textAlign = TextAlign::center}));
      column.push_back(SizedBox({.height = sd::r(8)}));
      column.push_back(GestureDetector(
          {.onTap = [this] { copyLink(); },
           .child = Container({.alignment = Alignment::center(),
                               .padding = EdgeInsets::vertical(sd::r(8)),
                               .child = Row({.mainAxisAlignment = MainAxisAlignment::center,
                                             .mainAxisSize = MainAxisSize::min,
                                             .spacing = 8,
                                             .children = {Icon(IconData{"assets/icons/phosphor/regular/copy.svg"},
                                                               {.size = sd::sp(16), .color = d.c.brandText}),
                                                          Text(l.force_update_copy_link(),
                                                               {.style = sd::in(d.t.label14, d.c.brandText)})}})})}));
    }

    // In a space 360 wide the side margins of 24 leave 312 for the card; on a wide screen maxWidth
    // stops it at 400.
    WidgetPtr card = Container({.padding = EdgeInsets::all(sd::r(24)),
                                .decoration = BoxDecoration{.color = d.c.backgroundPrimary,
                                                            .borderRadius = BorderRadius::circular(sd::r(24))},
                                .maxWidth = 400,
                                .margin = EdgeInsets::symmetric(24, 24),
                                .child = Column({.mainAxisSize = MainAxisSize::min,
                                                 .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                 .children = std::move(column)})});
    // The pop callback carries the flag itself and reads it before using `this`, in case it is
    // called after the state has been disposed.
    auto alive = alive_;
    // It never lets a pop through; in the soft form a refused pop counts as "Not now".
    return PopScope({.canPop = false,
                     .onPopInvoked =
                         [this, alive](bool didPop) {
                           if (*alive && !didPop) handleBackGesture();
                         },
                     .child = card});
  }

  // In the hard form onLater is empty, so a refused pop has no effect at all.
  void handleBackGesture() {
    if (widget().args.onLater) widget().args.onLater();
  }

 private:
  // Marks the dialog busy, starts the attempt and lets finish handle both endings: true just
  // clears the busy mark, while false or an exception also sets storeFailed_.
  void updatePressed() {
    if (isOpening_) return;
    setState([this] { isOpening_ = true; });
    auto alive = alive_;
    auto onUpdate = widget().args.onUpdate;
    auto finish = [this, alive](bool opened) {
      if (!*alive) return;
      setState([this, opened] {
        isOpening_ = false;
        // Once failed, the store-error state stays for the dialog's life.
        if (!opened) storeFailed_ = true;
      });
    };
    // A missing onUpdate counts as a failed attempt, so the tap leads to the store error and the
    // address instead of doing nothing.
    Future<bool>::sync([&] { return onUpdate ? onUpdate() : Future<bool>::value(false); })
        .then(finish)
        .catchError([finish](std::exception_ptr) { finish(false); });
  }

  // Closes nothing itself: what "Not now" leads to is up to the onLater callback.
  void laterPressed() {
    if (isOpening_) return;
    if (widget().args.onLater) widget().args.onLater();
  }

  // A clipboard failure is swallowed by ignore() and brings no notice; the address can still be
  // selected by hand on the card.
  void copyLink() {
    auto alive = alive_;
    const std::string url = widget().args.storeUrl;
    MethodChannel("tessivane/clipboard")
        .invokeMethod("setText", nlohmann::json{{"text", url}})
        .then([this, alive](const nlohmann::json&) {
          // Both tests are needed: the flag says that `this` may be used, mounted() that context()
          // can be searched for a messenger.
          if (*alive && mounted()) showCopiedNotice();
        })
        .ignore();
  }

  // A brief notice at the bottom of the screen, in the nearest banner messenger.
  void showCopiedNotice() {
    // Without a messenger above the dialog the notice is left out; the link has been copied by
    // then.
    auto* messenger = context().findAncestorStateOfType<BannerMessengerState>();
    if (!messenger) return;
    // The text is resolved here and captured by value, so the builder needs nothing from the
    // dialog, which may have closed while the notice is up. The colours come from the builder's
    // own context.
    const std::string text = sd::l10nOf(context()).force_update_link_copied();
    messenger->show(BannerRequest{
        .builder = [text](BuildContext& c, const std::function<void()>&) -> WidgetPtr {
          const auto d = sd::designFor(Theme::of(c).brightness);
          return Positioned({.left = 16, .right = 16, .bottom = 16,
                             .child = Container({.padding = EdgeInsets::symmetric(16, 14),
                                                 .decoration = BoxDecoration{.color = d.c.backgroundElevated.withOpacity(0.8),
                                                                             .borderRadius = BorderRadius::circular(8)},
                                                 .child = Text(text, {.style = sd::in(d.t.body14, d.c.textPrimary)})})});
        },
        .duration = Duration(std::chrono::seconds(4))});
  }

  // True from the tap until finish runs; it blocks a second attempt and "Not now" in between.
  bool isOpening_ = false;
  bool storeFailed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> ForceUpdateDialog::createState() const { return std::make_unique<ForceUpdateDialogState>(); }

}  // namespace tess::app
