/*
 * Shows a web page in a tall modal sheet, with a title row, a close button and a spinner over the
 * page until its first load ends. show() opens the sheet and builds the widget, and the widget's
 * state listens to WebViewEvents from initState() until dispose(). Load reports carry a render
 * node id, so the state compares it with the id of its own web view before it drops the spinner.
 */
#include "tess/app/shared/widgets/web_view_bottom_sheet.hpp"

#include <memory>

#include <tess/app/ui_kit/buttons/icon_button_container.hpp>
#include <tess/app/ui_kit/components/sheet_header.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>

#include "design.hpp"
#include "tess/app/shared/widgets/web_view_events.hpp"

namespace tess::app {

using namespace tess::ui;
namespace sd = shared_detail;

namespace {

class WebViewBottomSheetState : public State<WebViewBottomSheet> {
 public:
  void initState() override {
    // The listener shares ownership of the flag, so it can read the flag after this state is gone.
    // WebViewEvents calls a copy of its listeners, so one cancelled during a report may still be
    // called.
    auto alive = alive_;
    token_ = sd::WebViewEvents::listenLoaded([this, alive](int nodeId, const std::string&) {
      if (!*alive || !_isLoading) return;
      auto* web = webKey_.currentContext();
      if (!web || web->renderNodeId() != nodeId) return;
      // The first finished page ends the loading state for good.
      setState([this] { _isLoading = false; });
    });
  }
  void dispose() override {
    *alive_ = false;
    sd::WebViewEvents::cancel(token_);
  }

  WidgetPtr build(BuildContext& context) override {
    const auto d = sd::designOf(context);
    const auto& mq = MediaQuery::of(context);
    // A positive viewPadding wins; otherwise padding is used. With a screen height of 800 and a
    // top inset of 40, the sheet gets 760 less sd::h(80).
    const double topInset = mq.viewPadding.top > 0 ? mq.viewPadding.top : mq.padding.top;
    const double bottomInset = mq.viewPadding.bottom > 0 ? mq.viewPadding.bottom : mq.padding.bottom;
    const double height = mq.size.height - topInset - sd::h(80);
    BuildContext* ctx = &context;

    // The web view is in the tree from the first build, since webKey_ must find it to match its
    // load report. The spinner is added after it and so is drawn on top.
    WidgetList page{WebView({.key = webKey_, .src = widget().args.url})};
    if (_isLoading) page.push_back(Center(CircularProgressIndicator({.color = d.c.brandText})));

    const double radius = sd::r(16);
    return Container(
        {.decoration = BoxDecoration{.color = d.c.backgroundElevated, .borderRadius = BorderRadius{radius, radius, 0, 0}},
         .width = mq.size.width,
         .height = height,
         .clip = true,
         .child = Column(
             {.crossAxisAlignment = CrossAxisAlignment::stretch,
              .children = {SizedBox({.height = sd::r(12)}), DragHandle(), SizedBox({.height = sd::r(8)}),
                           Padding(EdgeInsets::horizontal(sd::r(12)),
                                   Row({.children = {SizedBox({.width = 36}),
                                                     Expanded(Text(widget().args.title,
                                                                   {.style = sd::in(d.t.label18, d.c.textPrimary),
                                                                    .textAlign = TextAlign::center})),
                                                     ReusableCloseButton([ctx] { Navigator::of(*ctx).pop(); })}})),
                           Container({.color = d.c.borderDefault, .height = 1}),
                           Expanded(Stack({.fit = StackFit::expand, .children = std::move(page)})),
                           SizedBox({.height = bottomInset})}})});
  }

 private:
  bool _isLoading = true;
  GlobalKey<> webKey_;
  int token_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> WebViewBottomSheet::createState() const { return std::make_unique<WebViewBottomSheetState>(); }

Future<void> WebViewBottomSheet::show(BuildContext& context, std::string title, std::string url) {
  // The builder owns copies of title and url, as it may run after show() has returned. The
  // transparent sheet background lets the container's rounded corners show, and the final then()
  // drops the bool, so callers learn only that the sheet has closed.
  return showModalBottomSheet<bool>(
             context,
             [title, url](BuildContext&) -> WidgetPtr { return WebViewBottomSheet({.url = url, .title = title}); },
             SheetArgs{.isScrollControlled = true, .backgroundColor = Colors::transparent})
      .then([](const std::optional<bool>&) {});
}

}  // namespace tess::app
