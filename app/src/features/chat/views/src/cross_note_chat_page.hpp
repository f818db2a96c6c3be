/*
 * Shows one conversation that spans the user's notes and leads from a cited memory or past chat
 * back to where it was said. Each build takes the session's state and notifier under an empty key,
 * draws the messages, and hands sending and resetting to the notifier. A tapped memory or chat
 * opens a peek sheet, whose open button runs the page's jump: load that conversation, mark the
 * turn, scroll to it. Until the notes are prepared, an overlay covers the messages and the input
 * is off. The delayed steps of a jump check a shared alive flag before they touch the page.
 */
#pragma once
// The chat across notes: its surface, the peeks of the memories and past chats it cites, and the
// page itself.
#include "note_chat_page.hpp"

namespace tess::app {

namespace {

// ---- the chat across notes ----

struct CrossNoteSurface {
  // A copy of the state as it was when the build asked for it. Actions go through the session
  // pointer beside it, which this struct does not own.
  CrossNoteChatState state;
  CrossNoteChatSession* session;
};

// The empty key selects the conversation across notes; the page for one note passes its note id to
// the same provider. The state is watched, so a change rebuilds the page, while the notifier is
// only read because it is needed for calls, not for display.
CrossNoteSurface crossNoteSurface(WidgetRef& ref) {
  const auto key = std::optional<std::string>();
  return {ref.watch(crossNoteChatSessionProvider(key)), &ref.read(crossNoteChatSessionProvider(key).notifier())};
}

// The chat across notes can go to the conversation a memory or a past chat came from.
struct ChatSourceJump {
  // When this is empty, crossNoteBody sets no memory or chat taps, so a caller that cannot open
  // another conversation passes a default jump.
  std::function<void(std::string sessionId, long long turn)> goToSource;
  // The index of the message to mark, counted from 0; no value means that nothing is marked.
  std::optional<int> highlighted;
};

// The sheet's builder and buttons run after this function has returned, so they capture the texts
// and the callback by copy. The caller hears of the open button only through onOpen.
void openQuotePeek(BuildContext& context, std::string title, std::optional<std::string> quote, std::string description,
                   std::optional<std::string> openLabel, std::function<void()> onOpen) {
  showModalBottomSheet<bool>(context,
                             [=](BuildContext& sheet) -> WidgetPtr {
                               page_palette::followPageBrightness(sheet);
                               NavigatorState* nav = &Navigator::of(sheet);
                               // As wide as the screen, like the note's peek.
                               const double width = MediaQuery::maybeOf(sheet) ? MediaQuery::of(sheet).size.width : 390.0;
                               return SizedBox({.width = width,
                                                .child = ChatQuotePeekSheet(title, quote, description, openLabel,
                                                                            [nav, onOpen] {
                                                                              // The sheet is popped before onOpen runs, so a jump
                                                                              // starts with the chat on top again and not behind
                                                                              // the sheet. With an empty onOpen the button just
                                                                              // closes the sheet.
                                                                              nav->pop();
                                                                              if (onOpen) onOpen();
                                                                            },
                                                                            [nav] { nav->pop(); })});
                             },
                             chatSheetArgs(false))
      .ignore();
}

void openMemoryPeek(BuildContext& context, const MemoryTapTarget& t, const ChatSourceJump& jump) {
  const auto& l = chatText(context);
  // Both parts are needed to find the place: a memory with a session id but no turn gets the
  // description for a missing source and no open label.
  const bool hasSource = t.sessionId && t.turn;
  // The function is copied out because jump is a reference and may be gone by the time the button
  // in the sheet is tapped.
  auto go = jump.goToSource;
  openQuotePeek(context, l.crossNoteChat_memoryPeekTitle(), t.quote,
                hasSource ? l.crossNoteChat_memoryPeekDescription() : l.crossNoteChat_memoryPeekNoSource(),
                hasSource ? std::optional<std::string>(l.crossNoteChat_memoryPeekOpenConversation()) : std::nullopt,
                [t, go] {
                  // This callback is passed with or without a source, so the optionals are tested
                  // again before they are dereferenced.
                  if (go && t.sessionId && t.turn) go(*t.sessionId, *t.turn);
                });
}

// A past chat brings its session id and turn as plain values, unlike a memory, so there is no
// variant without a source and the open label is passed each time.
void openChatPeek(BuildContext& context, const ChatTapTarget& t, const ChatSourceJump& jump) {
  const auto& l = chatText(context);
  auto go = jump.goToSource;
  openQuotePeek(context, l.crossNoteChat_chatPeekTitle(), t.quote, l.crossNoteChat_chatPeekDescription(),
                l.crossNoteChat_chatPeekOpenConversation(), [t, go] {
                  if (go) go(t.sessionId, t.turn);
                });
}

WidgetPtr crossNoteBody(BuildContext& context, const CrossNoteSurface& s, ScrollController* controller,
                        const ChatSourceJump& jump = {}) {
  const auto& l = chatText(context);
  CrossNoteChatSession* sp = s.session;
  // A streaming answer counts as content even before a finished message exists, so the suggestions
  // do not stand in for it. A tapped suggestion is sent at once, without passing through the
  // input.
  if (s.state.messages.empty() && !s.state.streamingMessage) {
    return CrossNoteChatEmptyState(l.crossNoteChat_emptyTitle(), l.crossNoteChat_emptySubtitle(),
                                   {l.crossNoteChat_suggestion1(), l.crossNoteChat_suggestion2(), l.crossNoteChat_suggestion3(),
                                    l.crossNoteChat_suggestion4()},
                                   [sp](const std::string& p) { sp->sendMessage(p).ignore(); });
  }
  BuildContext* ctx = &context;
  // The bubble callbacks outlive this call, so they hold their own copy of the state. A note tap
  // looks up its citation in the messages of the build that drew the bubble.
  CrossNoteChatState state = s.state;
  return ChatMessageList(
      context, s.state,
      [ctx, state, jump](int) {
        // The message's index is ignored, since the bubbles of this chat share the same taps.
        // Regenerating, editing and replaying are set only by the page for one note.
        ChatBubbleCallbacks c;
        c.onNoteTap = [ctx, state](const NoteTapTarget& t) { openSourcePeek(*ctx, t, citedNote(state, t.noteId)); };
        if (jump.goToSource) {
          c.onMemoryTap = [ctx, jump](const MemoryTapTarget& t) { openMemoryPeek(*ctx, t, jump); };
          c.onChatTap = [ctx, jump](const ChatTapTarget& t) { openChatPeek(*ctx, t, jump); };
        }
        return c;
      },
      controller, jump.highlighted);
}

// Returns at once; the reset happens later, when the answer comes, and only on a yes. The callback
// needs just the session, so it captures neither the context nor the texts.
void confirmNewChat(BuildContext& context, CrossNoteChatSession* session) {
  const auto& l = chatText(context);
  askChatQuestion(context, l.crossNoteChat_resetConfirmTitle(), l.crossNoteChat_resetConfirmBody(),
                  l.crossNoteChat_resetConfirm(), l.crossNoteChat_resetCancel())
      .then([session](bool yes) {
        if (yes) session->resetSession();
      })
      .ignore();
}

// Before the first chat across notes: what it does, and the button that prepares the notes.
WidgetPtr smartChatPreparing(BuildContext& context, const std::string& title, const std::string& body, WidgetList extra,
                             WidgetPtr action) {
  WidgetList column{Text(title, {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = ink},
                                 .textAlign = TextAlign::center}),
                    Text(body, {.style = TextStyle{.fontSize = 14, .color = muted}, .textAlign = TextAlign::center})};
  for (auto& e : extra) column.push_back(e);
  if (action) column.push_back(action);
  (void)context;
  return SingleChildScrollView({.padding = EdgeInsets::all(28)},
                               Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 14, .children = column}));
}

class CrossNoteChatPageState : public ConsumerState<CrossNoteChatPage> {
 public:
  // The alive flag goes down first, so a posted task or timer that still holds a copy of it stops
  // before using this object. The base class is disposed last.
  void dispose() override {
    *alive_ = false;
    highlightTimer_.cancel();
    ConsumerState<CrossNoteChatPage>::dispose();
  }
  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = chatText(context);
    auto s = crossNoteSurface(ref());
    tapWhenAnswered(ref(), std::nullopt);
    // A memory the assistant kept is said once, when it arrives.
    ref().listen(crossNoteChatSessionProvider(std::nullopt), [ctx = &context](const CrossNoteChatState* before, const CrossNoteChatState& now) {
      if (!now.lastSideEffect || now.lastSideEffect->kind != "memory_persisted") return;
      // The last side effect stays in the state while other things change, so its arrival time
      // tells a new memory from one already announced. Two states with the same receivedAt give
      // one message; with no earlier state the memory counts as new.
      if (before && before->lastSideEffect && before->lastSideEffect->receivedAt == now.lastSideEffect->receivedAt) return;
      // The message is an extra: if the container or the manager cannot be had, the exception ends
      // here and the chat goes on.
      try {
        ProviderScope::containerOf(*ctx).read(globalNotificationManagerProvider)->showSuccess(chatText(*ctx).crossNoteChat_memoryRemembered());
      } catch (const std::exception&) {
      }
    });
    // The notes are prepared once: the page starts it by itself, and covers the chat until done.
    const auto backfill = ref().watch(crossNoteBackfillStateProvider);
    const bool known = backfill.hasValue();
    // A state that is not known yet counts as ready, so the overlay does not flash up while it is
    // being read. Once known, any status but done covers the messages and switches the input off.
    const bool ready = !known || backfill.value().status == CrossNoteBackfillStatus::done;
    if (known && backfill.value().status == CrossNoteBackfillStatus::idle && !backfillStarted_) {
      // Set before the run starts and not cleared again, so a rebuild that still sees idle does
      // not start a second run. Another try after a failure comes from the overlay's retry button.
      backfillStarted_ = true;
      auto alive = alive_;
      BuildContext* c = &context;
      auto& notifier = ref().read(crossNoteChatSessionProvider(std::nullopt).notifier());
      startCrossNoteBackfill(notifier.ref())
          .then([alive, c](const std::optional<BackfillResult>& result) {
            // The answer can come after the user has left, so the flag is tested before the
            // context pointer is used. A run that gives a result leaves the page open.
            if (*alive && !result) Navigator::of(*c).pop();  // no consent: the page goes
          })
          .ignore();
    }
    BuildContext* ctx = &context;
    CrossNoteChatSession* sp = s.session;
    WidgetList trailing{chatRoundIconButton("cross-note-chat-history", "clock", l.crossNoteChat_historyTitle(),
                                            [ctx] { Router::of(*ctx).push("/cross-note-chat-history").ignore(); })};
    // Starting over is offered only when there is something to leave behind: a session id or at
    // least one message.
    if (s.state.sessionId || !s.state.messages.empty()) {
      trailing.push_back(chatRoundIconButton("cross-note-chat-new-chat", "arrows-clockwise", l.crossNoteChat_resetLabel(),
                                             [ctx, sp] { confirmNewChat(*ctx, sp); }));
    }
    auto back = chatRoundIconButton("cross-note-chat-back", "caret-left", "Back", [ctx] { Navigator::of(*ctx).pop(); });
    ChatSourceJump jump;
    jump.highlighted = highlighted_;
    // The conversation drawn by this build, kept so that goToSource can tell whether the cited one
    // is already on screen.
    const std::optional<std::string> shownSession = s.state.sessionId;
    jump.goToSource = [this, alive = alive_, sp, shownSession](std::string sessionId, long long turn) {
      goToSource(alive, sp, shownSession, std::move(sessionId), turn).ignore();
    };
    // Following new messages and jumping to a cited turn move the same scroll controller, so
    // following pauses while a turn is marked.
    if (!highlighted_) follower_.follow(s.state);
    bringHighlightIntoView(s.state.messages.size());
    WidgetPtr body = crossNoteBody(context, s, &follower_.controller, jump);
    // The chat stays built underneath, so lifting the overlay uncovers it without a change of
    // page.
    if (!ready) body = Stack({.fit = StackFit::expand, .children = {body, backfillOverlay(context, backfill.value())}});
    return Container({.color = page,
                      .child = SafeArea({.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .children = {chatTopBar(back, l.crossNoteChat_pageTitle(), trailing),
                                                    Expanded(body),
                                                    ChatProgressStrip(s.state, true), ChatErrorText(s.state.lastError),
                                                    ChatInput({.key = ValueKey("cross-note-chat-input"),
                                                               .enabled = !s.state.isStreaming && ready,
                                                               .hint = l.crossNoteChat_inputHint(),
                                                               .initialText = widget().initialText,
                                                               .onSend = [sp](std::string t) { return sp->sendMessage(std::move(t)); }})}})})});
  }

 private:
  // Over the chat until the notes are prepared: where that stands, and after a failure a way out
  // or another try.
  WidgetPtr backfillOverlay(BuildContext& context, const CrossNoteBackfillState& b) {
    const auto& l = chatText(context);
    const bool failed = b.status == CrossNoteBackfillStatus::failed;
    WidgetList column;
    column.push_back(failed ? WidgetPtr(Icon(IconData{"assets/icons/phosphor/regular/warning-circle.svg"},
                                             {.size = 44, .color = chat_style::error}))
                            : b.status == CrossNoteBackfillStatus::done
                                  ? ChatPulsingSparkle(accent)
                                  : WidgetPtr(SizedBox({.width = 44, .height = 44, .child = CircularProgressIndicator({.color = accent.value()})})));
    column.push_back(Text(failed ? l.crossNoteChat_backfillFailedTitle() : l.crossNoteChat_backfillTitle(),
                          {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = ink}, .textAlign = TextAlign::center}));
    column.push_back(Text(failed ? l.crossNoteChat_backfillFailedBody() : l.crossNoteChat_backfillSubtitle(),
                          {.style = TextStyle{.fontSize = 14, .color = muted}, .textAlign = TextAlign::center}));
    if (b.status == CrossNoteBackfillStatus::running) {
      // With 30 of 120 notes done the bar gets 0.25. A total of 0 gives no value, which shows an
      // indeterminate bar and avoids dividing by zero, and the clamp holds the bar at 1.0 should
      // done exceed total.
      column.push_back(LinearProgressIndicator(
          {.value = b.total > 0 ? std::optional<double>(std::clamp(static_cast<double>(b.done) / b.total, 0.0, 1.0)) : std::nullopt}));
      column.push_back(Text(l.crossNoteChat_backfillProgress(b.done, b.total),
                            {.style = TextStyle{.fontSize = 13, .color = muted}, .textAlign = TextAlign::center}));
    } else if (b.status == CrossNoteBackfillStatus::idle) {
      column.push_back(LinearProgressIndicator());
    } else if (failed) {
      BuildContext* ctx = &context;
      auto retry = [this] {
        devLog("[CrossNoteChatBackfillOverlay] triggerBackfill tapped");
        auto& notifier = ref().read(crossNoteChatSessionProvider(std::nullopt).notifier());
        startCrossNoteBackfill(notifier.ref())
            .then([](const std::optional<BackfillResult>& r) {
              // An empty result leaves the overlay as it is, whereas the page's own first run
              // closes the page in that case.
              if (!r) return;
              devLog("[CrossNoteChatBackfillOverlay] backfill ok: total=" + std::to_string(r->total) + " embedded=" +
                     std::to_string(r->embedded) + " skipped=" + std::to_string(r->skipped) + " failed=" + std::to_string(r->failed));
            })
            .catchError([](std::exception_ptr e) {
              // Kept as the text when what was thrown is not a std::exception. The handler only
              // logs; what the overlay shows comes from the watched backfill state.
              std::string what = "unknown error";
              try {
                std::rethrow_exception(e);
              } catch (const std::exception& ex) {
                what = ex.what();
              } catch (...) {
              }
              devLog("[CrossNoteChatBackfillOverlay] backfill threw: " + what);
            })
            .ignore();
      };
      column.push_back(Row({.mainAxisAlignment = MainAxisAlignment::center,
                            .spacing = 12,
                            .children = {chatButton(l.crossNoteChat_backfillCancel(), false, [ctx] { Navigator::of(*ctx).pop(); }),
                                         chatButton(l.crossNoteChat_backfillRetry(), true, retry)}}));
    }
    return Container({.key = ValueKey("chat-backfill-overlay"),
                      .color = page.withAlpha(0xEB),
                      .child = Center(SingleChildScrollView(
                          {.padding = EdgeInsets::all(28)},
                          Column({.mainAxisSize = MainAxisSize::min,
                                  .crossAxisAlignment = CrossAxisAlignment::stretch,
                                  .spacing = 14,
                                  .children = column})))});
  }

  // Loads the conversation a memory or a past chat came from (unless it is the one on screen),
  // then highlights the cited turn.
  Future<void> goToSource(std::shared_ptr<bool> alive, CrossNoteChatSession* session, std::optional<std::string> shown,
                          std::string sessionId, long long turn) {
    // A new jump gets its full three tries at finding the list.
    jumps_ = 0;
    // An empty shown compares unequal to any id, so it leads to a load as well. When the ids
    // match, the messages are there already and only the mark is set.
    if (shown != sessionId) {
      try {
        auto loading = session->loadSession(sessionId);
        co_await loading;
      } catch (const std::exception&) {
        // The conversation on screen stays.
      }
    }
    // The load can outlast the page, and the state must not be set after dispose.
    if (!*alive) co_return;
    setState([&] { highlighted_ = static_cast<int>(turn); });
  }

  // The list's items are laid out by the page, so the highlighted one is brought into view by its
  // share of the list; the highlight goes 1800 ms later, or after three jumps without a list.
  void bringHighlightIntoView(std::size_t count) {
    // The count test also protects the clamp further down: without messages its upper bound would
    // be -1.
    if (!highlighted_ || count == 0) return;
    const std::pair<int, std::size_t> now{*highlighted_, count};
    // Each build calls this, so the remembered pair keeps a rebuild with the same turn and count
    // from scrolling again. If a load changes the count from 4 to 12, the pair differs and the
    // position is worked out anew.
    if (jumpedFor_ == now) return;
    jumpedFor_ = now;
    auto alive = alive_;
    // Posted so that the scroll extent is read after the current build has returned. The mark may
    // have moved to another turn by then, in which case this task does nothing.
    EventLoop::current().post([this, alive, now] {
      if (!*alive || highlighted_ != now.first) return;
      ScrollController& list = follower_.controller;
      if (!list.hasClients()) {
        if (++jumps_ >= 3) {
          setState([&] { highlighted_.reset(); });
          jumps_ = 0;
        } else {
          // Forgetting the pair is what lets the next call post another try; otherwise the test at
          // the top would stop it.
          jumpedFor_.reset();
          bringHighlightIntoView(now.second);
        }
        return;
      }
      const int n = static_cast<int>(now.second);
      // Turn 3 of 9 messages gives 3 / 8 = 0.375, so with a scroll extent of 1600 the list moves
      // to 600. A turn of 20 is clamped to 8 and lands at the end, and a single message gives 0
      // without a division.
      const int p = std::clamp(now.first, 0, n - 1);
      const double fraction = n <= 1 ? 0.0 : static_cast<double>(p) / (n - 1);
      list.animateTo(fraction * list.position().maxScrollExtent, 320);
      highlightTimer_.cancel();
      // Restarted for each scroll, so the mark stays its full time after the latest one. The turn
      // is compared again so that an old timer cannot clear a newer mark.
      highlightTimer_ = Timer::run(std::chrono::milliseconds(1800), [this, alive, now] {
        if (!*alive || highlighted_ != now.first) return;
        setState([&] { highlighted_.reset(); });
        jumps_ = 0;
      });
    });
  }

  // Owns the scroll controller that the message list, the following and the jump share.
  ChatScrollFollower follower_;
  std::optional<int> highlighted_;
  std::optional<std::pair<int, std::size_t>> jumpedFor_;
  int jumps_ = 0;
  Timer highlightTimer_;
  bool backfillStarted_ = false;
  // Held by shared pointer so that callbacks with a copy can still read the flag after this object
  // is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

}  // namespace tess::app
