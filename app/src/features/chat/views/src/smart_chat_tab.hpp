/*
 * Builds one screen of the app, whose body depends on how far a one-time preparation of the notes
 * has come. Each build draws the header, then picks a body from the watched backfill status: a
 * spinner without a value, an invitation when idle, progress while running, a retry view after
 * failure, and otherwise the chat with its input. Tapping the invitation or retry button runs the
 * prepare coroutine, which starts the backfill; the watched provider, not the coroutine, then
 * moves the screen on. That coroutine can outlast the screen, so the two share a heap-allocated
 * flag that disposal clears.
 */
#pragma once
// The smart chat tab.
#include "chat_history_pages.hpp"

namespace tess::app {

namespace {

class SmartChatTabState : public ConsumerState<SmartChatTabView> {
 public:
  // Clearing the flag tells a prepare() still waiting on a future that it must no longer touch
  // this state's members or call setState().
  void dispose() override {
    *alive_ = false;
    ConsumerState<SmartChatTabView>::dispose();
  }
  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = chatText(context);
    auto s = crossNoteSurface(ref());
    // Runs ahead of the status branches, so the follower gets the session state on each build,
    // even when a preparation view is drawn instead of the messages.
    follower_.follow(s.state);
    // The tap callbacks run after this build has returned, so they copy these pointers instead of
    // capturing the locals `context` and `s` by reference.
    BuildContext* ctx = &context;
    CrossNoteChatSession* sp = s.session;
    WidgetRef* r = &ref();
    WidgetList header{Expanded(Text(l.smartChat_title(), {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = ink}}))};
    // A first answer that is still streaming counts as a conversation too, even while the message
    // list is empty.
    if (!s.state.messages.empty() || s.state.streamingMessage) {
      header.push_back(chatRoundIconButton("smart-chat-new-chat", "note-pencil", l.crossNoteChat_resetLabel(), [ctx, sp, r] {
        // Logged ahead of confirmNewChat, so the event counts taps, whatever comes of the
        // confirmation.
        chatLog(*r, CrossNoteChatEvents::smartChatNewChatTapped());
        confirmNewChat(*ctx, sp);
      }));
    }
    header.push_back(chatRoundIconButton("smart-chat-history", "clock", l.crossNoteChat_historyTitle(), [ctx, r] {
      chatLog(*r, CrossNoteChatEvents::smartChatHistoryOpened());
      // The sheet draws its own rounded surface over a see-through one.
      SheetArgs args = chatSheetArgs();
      args.backgroundColor = Colors::transparent;
      showModalBottomSheet<bool>(*ctx, [](BuildContext&) -> WidgetPtr { return SmartChatHistorySheet(); }, args)
          .ignore();
    }));
    WidgetList column{Container({.padding = EdgeInsets::fromLTRB(20, 12, 20, 8), .child = Row({.spacing = 8, .children = header})})};

    // The chat needs the notes prepared once; until then the tab shows where that stands.
    const auto backfill = ref().watch(crossNoteBackfillStateProvider);
    if (!backfill.hasValue()) {
      column.push_back(Expanded(Center(SizedBox({.width = 28, .height = 28, .child = CircularProgressIndicator()}))));
      return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
    }
    const CrossNoteBackfillState b = backfill.value();
    // `this->` is required: inside its own initializer a plain `prepare` would name this lambda,
    // not the method. The future can be ignored because prepare() catches and reports failures of
    // both steps it awaits.
    auto prepare = [this, r](bool fromPreEnable) { this->prepare(r, fromPreEnable).ignore(); };
    // The primary button with its sparkle; a small spinner in its place while busy.
    auto prepareButton = [&](bool fromPreEnable, bool compact) -> WidgetPtr {
      WidgetPtr inside = busy_ ? WidgetPtr(SizedBox({.width = 18, .height = 18,
                                                     .child = CircularProgressIndicator({.color = Color(0xFFFFFFFF), .strokeWidth = 2})}))
                               : WidgetPtr(Row({.mainAxisSize = MainAxisSize::min,
                                                .spacing = 8,
                                                .children = {Icon(IconData{"assets/icons/phosphor/fill/sparkle.svg"},
                                                                  {.size = 18, .color = Color(0xFFFFFFFF)}),
                                                             Text(l.smartChat_preEnableCta(),
                                                                  {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                                      .color = Color(0xFFFFFFFF)}})}}));
      // The callback copies `prepare` and the flag, since the enclosing lambda captures build
      // locals by reference and those end with the build. The tap stays wired while the spinner
      // shows; prepare() itself returns early when busy_ is set.
      return GestureDetector({.onTap = [prepare, fromPreEnable] { prepare(fromPreEnable); },
                              .child = Container({.key = ValueKey(fromPreEnable ? "smart-chat-prepare" : "smart-chat-retry"),
                                                  .alignment = Alignment::center(),
                                                  .padding = EdgeInsets::symmetric(compact ? 18 : 16, 12),
                                                  .decoration = BoxDecoration{.color = accentFill, .borderRadius = BorderRadius::circular(12)},
                                                  .height = 48,
                                                  .child = inside})});
    };
    if (b.status == CrossNoteBackfillStatus::idle) {
      WidgetList bullets;
      for (const auto& t : {l.smartChat_preEnableBullet1(), l.smartChat_preEnableBullet2(), l.smartChat_preEnableBullet3()}) {
        bullets.push_back(Row({.spacing = 10,
                               .children = {Icon(IconData{"assets/icons/phosphor/fill/check-circle.svg"}, {.size = 20, .color = accent}),
                                            Expanded(Text(t, {.style = TextStyle{.fontSize = 15, .color = ink}}))}}));
      }
      WidgetPtr sparkle = Center(Container({.alignment = Alignment::center(),
                                            .decoration = BoxDecoration{.color = accentSoft, .shape = BoxShape::circle},
                                            .width = 72,
                                            .height = 72,
                                            .child = Icon(IconData{"assets/icons/phosphor/fill/sparkle.svg"}, {.size = 34, .color = accent})}));
      WidgetList content{sparkle,
                         Text(l.smartChat_preEnableTitle(), {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = ink},
                                                             .textAlign = TextAlign::center}),
                         Text(l.smartChat_preEnableSubtitle(), {.style = TextStyle{.fontSize = 14, .color = muted},
                                                                .textAlign = TextAlign::center})};
      for (auto& bullet : bullets) content.push_back(bullet);
      content.push_back(prepareButton(true, false));
      column.push_back(Expanded(SingleChildScrollView(
          {.padding = EdgeInsets::all(28)}, Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 14, .children = content}))));
      return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
    }
    if (b.status == CrossNoteBackfillStatus::running) {
      // Progress updates rebuild this view repeatedly, so the flag keeps the event to one per
      // state object. It is not reset, so a retry after a failure does not log it again.
      if (!progressViewed_) {
        progressViewed_ = true;
        chatLog(*r, CrossNoteChatEvents::smartChatProgressViewed());
      }
      // With a total of 0 there is nothing to divide by: the bar gets no value and the text falls
      // back to a percentage.
      const bool counted = b.total >= 1;
      column.push_back(Expanded(smartChatPreparing(
          context, l.smartChat_progressTitle(), l.smartChat_progressSubtitle(),
          {LinearProgressIndicator(
               {.value = counted ? std::optional<double>(std::clamp(static_cast<double>(b.done) / b.total, 0.0, 1.0)) : std::nullopt}),
           Text(counted ? l.smartChat_progressCounter(b.done, b.total) : std::to_string(b.percentComplete()) + "%",
                {.style = TextStyle{.fontSize = 13, .color = muted}, .textAlign = TextAlign::center})},
          nullptr)));
      return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
    }
    if (b.status == CrossNoteBackfillStatus::failed) {
      // "Not now" leaves the tab for the notes.
      WidgetPtr notNow = GestureDetector({.onTap =
                                              [r] {
                                                try {
                                                  // With no host, or a host whose selectHomeTab is
                                                  // unset, the tap does nothing; calling an empty
                                                  // std::function would throw.
                                                  if (auto host = r->read(appActionHostProvider); host && host->selectHomeTab)
                                                    host->selectHomeTab("notes");
                                                } catch (const std::exception&) {
                                                }
                                              },
                                          .child = Container({.key = ValueKey("smart-chat-not-now"),
                                                              .padding = EdgeInsets::symmetric(16, 12),
                                                              .child = Text(l.smartChat_notNow(), {.style = TextStyle{.fontSize = 15, .color = muted}})})});
      column.push_back(Expanded(Center(SingleChildScrollView(
          {.padding = EdgeInsets::all(28)},
          Column({.crossAxisAlignment = CrossAxisAlignment::center,
                  .spacing = 14,
                  .children = {Icon(IconData{"assets/icons/phosphor/regular/warning-circle.svg"}, {.size = 56, .color = chat_style::error}),
                               Text(l.smartChat_failTitle(), {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = ink},
                                                              .textAlign = TextAlign::center}),
                               Text(l.smartChat_failBody(), {.style = TextStyle{.fontSize = 14, .color = muted}, .textAlign = TextAlign::center}),
                               Row({.mainAxisAlignment = MainAxisAlignment::center,
                                    .spacing = 12,
                                    .children = {notNow, prepareButton(false, true)}})}})))));
      return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
    }
    // Reached for any status other than idle, running or failed, so a status added later shows the
    // chat unless it gets its own branch above.
    column.push_back(Expanded(crossNoteBody(context, s, &follower_.controller)));
    column.push_back(ChatProgressStrip(s.state, false));
    // Input is disabled while an answer streams.
    column.push_back(ChatInput({.key = ValueKey("smart-chat-input"),
                                .enabled = !s.state.isStreaming,
                                .hint = l.crossNoteChat_inputHint(),
                                .onSend = [sp](std::string t) { return sp->sendMessage(std::move(t)); }}));
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
  }

 private:
  // "Prepare my notes": from the pre-enable view the readiness notice is asked for first (stored
  // before anything starts); a failure to start goes to the error reports.
  Future<void> prepare(WidgetRef* r, bool fromPreEnable) {
    if (busy_) co_return;
    // The coroutine keeps its own shared_ptr, because reading alive_ through `this` after a wait
    // would be invalid once the state is destroyed.
    auto alive = alive_;
    if (fromPreEnable) {
      chatLog(*r, CrossNoteChatEvents::smartChatPrepareCtaTapped());
      try {
        auto storing = r->read(sharedPrefsServiceProvider)->setSmartChatPendingReadyNotif(true);
        co_await storing;
      } catch (...) {
        // A failed store is only reported; preparation still goes ahead without the stored notice.
        recordError(std::current_exception(), StackTrace{}, "Smart chat ready notification");
      }
      // If the tab was disposed during the store, the backfill is not started from here.
      if (!*alive) co_return;
    }
    busy_ = true;
    setState();
    // Holding the exception lets the button leave its busy look first, then the error is reported
    // below.
    std::exception_ptr failure;
    try {
      auto& notifier = r->read(crossNoteChatSessionProvider(std::nullopt).notifier());
      auto starting = startCrossNoteBackfill(notifier.ref());
      co_await starting;
    } catch (...) {
      failure = std::current_exception();
    }
    // Only the member access depends on the tab being alive; the report after it uses no members,
    // so a failed start is recorded even when the user has left.
    if (*alive) {
      busy_ = false;
      setState();
    }
    if (failure) recordError(failure, StackTrace{}, "Smart chat backfill start");
  }

  // Kept as a member so that the same scroll controller is handed to the chat body on each build.
  ChatScrollFollower follower_;
  bool progressViewed_ = false;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

}  // namespace tess::app
