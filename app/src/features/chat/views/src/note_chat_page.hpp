/*
 * Runs the conversation about a single note, with the session, the open question and the live note
 * all looked up by that note's id. Opening posts a task that starts logging, follows the live note
 * and asks for the latest conversation; each build then turns the session's state into bubbles,
 * prompts and input. Whatever is sent passes through one send function, which first declines an
 * open question. Changes to the summary or transcript wait for a yes on a card in the input's
 * place, then go to the repository. Once the route is popped, the feedback prompt gets its turn.
 */
#pragma once
// The chat with one note.
#include "chat_page_parts.hpp"

namespace tess::app {

namespace {

// ---- the chat with one note ----

class NoteChatPageState : public ConsumerState<NoteChatPage> {
 public:
  // The provider reads and the setState calls wait in a posted task, so they run after initState
  // has returned. If the page is disposed before the task runs, it does nothing.
  void initState() override {
    // The note's latest conversation comes back unless the user cleared it.
    auto key = std::optional<std::string>(widget().noteId);
    auto alive = alive_;
    openedAtMs_ = DateTime::now().millisecondsSinceEpoch();
    EventLoop::current().post([this, alive, key] {
      if (!*alive) return;
      try {
        // Without a logging service the pointer stays null, and the later events are skipped by
        // testing it. Each of the two try blocks stands alone, so a failure in one does not keep
        // the rest of the task from running.
        logging_ = ref().read(loggingServiceProvider);
      } catch (const std::exception&) {
      }
      if (logging_) logging_->logEvent(ChatEvents::opened(widget().noteId, widget().inputKind)).ignore();
      // The live note: its title, kind and summary drive the bar, the prompts and the shortcuts.
      try {
        if (auto family = ref().read(singleNoteFamilyProvider)) {
          live_ = family->watch(widget().noteId);
          // A rebuild is all the listener asks for; the build reads the note itself through
          // liveNote.
          stopListening_ = live_->addListener([this, alive](const SingleNote::State&) {
            if (*alive) setState();
          });
          // A note that is already loaded when listening starts gets its rebuild here, without
          // waiting for its next change.
          if (live_->state().note) setState();
        }
      } catch (const std::exception&) {
      }
      ref().read(crossNoteChatSessionProvider(key).notifier()).hydrateLatestSession().ignore();
    });
  }
  // Listening stops before the live note is released, so no change can reach a page that is going
  // away. The closing event comes before the base class's dispose because it still reads the
  // widget.
  void dispose() override {
    *alive_ = false;
    keyboardTimer_.cancel();
    if (stopListening_) stopListening_();
    live_.reset();
    if (logging_) {
      // The time open is the difference of two clock readings: opened at 1000 ms and closed at
      // 61000 ms logs 60000. The message count is the one the last build stored, so the session
      // need not be read during dispose.
      logging_->logEvent(ChatEvents::closed(widget().noteId, DateTime::now().millisecondsSinceEpoch() - openedAtMs_, messageCount_))
          .ignore();
    }
    ConsumerState<NoteChatPage>::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    watchPops(context);
    const auto& l = chatText(context);
    const auto key = std::optional<std::string>(widget().noteId);
    const CrossNoteChatState s = ref().watch(crossNoteChatSessionProvider(key));
    tapWhenAnswered(ref(), key);
    auto& session = ref().read(crossNoteChatSessionProvider(key).notifier());
    CrossNoteChatSession* sp = &session;
    BuildContext* ctx = &context;
    follower_.follow(s);
    messageCount_ = static_cast<std::int64_t>(s.messages.size());

    // Once the live note has loaded, its title wins even when it is empty; the title the page was
    // opened with serves only until then. A blank result becomes the general chat title.
    const std::optional<Note> live = liveNote();
    std::string title = live ? live->title.value_or("") : widget().title.value_or("");
    title = chatTrim(title);
    if (title.empty()) title = l.chat_title();
    // The bar: a round back button, the note's icon and title in the middle, and the menu button.
    WidgetPtr bar = Container(
        {.padding = EdgeInsets::symmetric(12, 10),
         .decoration = BoxDecoration{.color = page, .border = Border{.bottom = BorderSide{1, line}}},
         .child = Row({.spacing = 8,
                       .children = {chatRoundIconButton("note-chat-back", "caret-left", "Back", [this, ctx] { leave(*ctx); }),
                                    Expanded(Row({.mainAxisAlignment = MainAxisAlignment::center,
                                                  .spacing = 6,
                                                  .children = {Icon(IconData{"assets/icons/phosphor/regular/note.svg"}, {.size = 16, .color = muted}),
                                                               Flexible(Text(title, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600,
                                                                                                        .color = ink},
                                                                                     .maxLines = 1,
                                                                                     .overflow = TextOverflow::ellipsis}))}})),
                                    chatRoundIconButton("note-chat-menu", "dots-three", "Menu", [this] {
                                      AppHaptics::tap();
                                      setState([this] { menuOpen_ = !menuOpen_; });
                                    })}})});
    // The count belongs to the build that made this closure, so the event reports how many
    // messages there were before the reset. The answer's callback copies the logger and note id
    // and does not reach back into the page.
    auto clearConversation = [this, sp, ctx, &l, count = static_cast<std::int64_t>(s.messages.size())] {
      askChatQuestion(*ctx, l.chat_clearConfirmTitle(), l.chat_clearConfirmMessage(), l.chat_clearConfirmButton(),
                      l.noteOptions_cancel())
          .then([sp, logging = logging_, noteId = widget().noteId, count](bool yes) {
            if (!yes) return;
            sp->resetSession();
            if (logging) logging->logEvent(ChatEvents::cleared(noteId, count)).ignore();
          })
          .ignore();
    };
    // The pull-down menu under the menu button: a tap outside closes it.
    WidgetPtr menu;
    // Without a MediaQuery the inset counts as 0.
    const double topInset = MediaQuery::maybeOf(context) ? MediaQuery::maybeOf(context)->padding.top : 0.0;
    if (menuOpen_) {
      // Builds one row of the menu. A tap closes the menu before it runs the action, so a question
      // or sheet that the action opens does not appear with the menu still up.
      auto item = [this](const std::string& key, const std::string& icon, const std::string& text, bool destructive,
                         std::function<void()> run) -> WidgetPtr {
        const Color colour = destructive ? chat_style::error.value() : ink.value();
        return GestureDetector({.onTap =
                                    [this, run] {
                                      AppHaptics::tap();
                                      setState([this] { menuOpen_ = false; });
                                      run();
                                    },
                                .child = Container({.key = ValueKey(key),
                                                    .padding = EdgeInsets::symmetric(16, 12),
                                                    .child = Row({.spacing = 10,
                                                                  .children = {Expanded(Text(text, {.style = TextStyle{.fontSize = 15, .color = colour},
                                                                                                    .maxLines = 1})),
                                                                               Icon(IconData{"assets/icons/phosphor/regular/" + icon + ".svg"},
                                                                                    {.size = 18, .color = colour})}})})});
      };
      // The outer detector fills the screen and closes the menu. The panel's own detector has an
      // empty onTap that takes taps on the divider or between rows, which would otherwise reach
      // the outer one. With a top inset of 47 the panel starts 105 from the top.
      menu = Positioned::fill(GestureDetector(
          {.onTap = [this] { setState([this] { menuOpen_ = false; }); },
           .child = Container({.alignment = Alignment::topRight(),
                               .padding = EdgeInsets::fromLTRB(0, topInset + 58, 12, 0),
                               .color = Colors::transparent,
                               .child = GestureDetector(
                                   {.onTap = [] {},
                                    .child = Container({.key = ValueKey("note-chat-menu-items"),
                                                        .decoration = BoxDecoration{.color = card, .border = Border::all(1, line),
                                                                                    .borderRadius = BorderRadius::circular(14)},
                                                        .width = 220,
                                                        .child = Column({.mainAxisSize = MainAxisSize::min,
                                                                         .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                         .children = {item("note-chat-menu-share", "share-network", l.chat_menu_shareChat(),
                                                                                           false, [this] { shareConversation(); }),
                                                                                      Container({.color = line, .height = 1}),
                                                                                      item("note-chat-menu-clear", "trash", l.chat_menuClearHistory(),
                                                                                           true, clearConversation)}})})})})}));
    }

    // The last settled answer regenerates and shares; an answer that carried note actions replays them.
    auto onShare = [this] { shareConversation(); };
    auto onAddToNote = [this](std::string text) { addToNote(std::move(text)).ignore(); };
    auto onReplaceTranscript = [this](std::string text) { replaceTranscript(std::move(text)).ignore(); };
    // The note as the note page underneath holds it, when it does.
    const std::optional<Note> current = currentNote();
    // If the flag cannot be read it counts as off, and the page is still built.
    bool speakerFlag = false;
    try {
      speakerFlag = watchFlag(ref(), AppFlags::speakerDiarizationEnabled);
    } catch (const std::exception&) {
    }
    // The note is passed as a pointer so that a note which is not loaded can be told apart, as
    // null, from one that is.
    const bool canReplace = noteChatCanReplaceTranscript(current ? &*current : nullptr, speakerFlag);
    // An open question of the note's actions takes the input's place until it is answered.
    const ChatPendingConfirmationPtr question = ref().watch(chatPendingConfirmationControllerProvider(widget().noteId));
    ChatPendingConfirmationController* questions = &ref().read(chatPendingConfirmationControllerProvider(widget().noteId).notifier());
    // Sending a question (typed, a prompt, a refinement or a regenerated one) answers an open
    // question with no first; a blank text, or one while an answer streams, is refused.
    auto send = [this, sp, questions, key](std::string text) -> Future<bool> {
      std::string trimmed = chatTrim(text);
      if (trimmed.empty() || ref().read(crossNoteChatSessionProvider(key)).isStreaming) return Future<bool>::value(false);
      questions->resolve(false);
      return sp->sendMessage(std::move(trimmed));
    };
    // Called with the index of each bubble. Editing, adding to the note and replacing the
    // transcript are set only for a finished assistant message; the user's messages and an index
    // outside the list go without them.
    auto callbacksFor = [ctx, s, sp, onShare, onAddToNote, onReplaceTranscript, canReplace, send](int index) {
      ChatBubbleCallbacks c;
      if (index >= 0 && index < static_cast<int>(s.messages.size()) && s.messages[static_cast<std::size_t>(index)].role == "assistant") {
        const std::string text = s.messages[static_cast<std::size_t>(index)].content;
        c.onAddToNote = [onAddToNote, text] { onAddToNote(text); };
        c.onEditSubmitted = [sp, index](std::string edited) { sp->editMessageAt(index, std::move(edited)); };
        if (canReplace) c.onReplaceTranscript = [onReplaceTranscript, text] { onReplaceTranscript(text); };
      }
      c.onNoteTap = [ctx, s](const NoteTapTarget& t) { openSourcePeek(*ctx, t, citedNote(s, t.noteId)); };
      // A moment of the transcript: the note page underneath shows it.
      c.onTranscriptTap = [ctx](double seconds) {
        // The requests are left in providers that the note page reads, and they are set before the
        // pop, while the context of this page can still be used to find the container.
        auto& container = ProviderScope::containerOf(*ctx);
        container.read(noteDetailRequestedTabProvider.notifier()).setState(1);
        container.read(noteDetailRequestedTranscriptTimeSecProvider.notifier()).setState(seconds);
        Navigator::of(*ctx).pop();
      };
      // With four messages, question and answer twice, only index 3 qualifies, and none does while
      // an answer streams. If the last message is the user's, no bubble can be regenerated or
      // shared.
      const bool lastSettled = !s.isStreaming && index == static_cast<int>(s.messages.size()) - 1 && index >= 0 &&
                               s.messages[static_cast<std::size_t>(index)].role == "assistant";
      if (lastSettled) {
        c.onRegenerate = [sp, send] {
          // The question handed back by popLastTurn goes through send like typed text, so the same
          // refusals apply. When there is no question, nothing is sent.
          if (auto question = sp->popLastTurn()) send(*question).ignore();
        };
        c.onShare = onShare;
      }
      // A later record for the same answer replaces an earlier one: only the last is replayed.
      std::shared_ptr<const ChatToolActionRecord> last;
      // The walk goes through all records and keeps overwriting last, so it ends on the latest one
      // for this index.
      for (const auto& record : s.toolActions) {
        if (record->messageIndex == index) last = record;
      }
      if (last) c.onReplayToolAction = [sp, last] { sp->replayDirective(*last); };
      return c;
    };

    WidgetPtr body;
    // Hydrating is tested before empty, so the empty state does not flash up while an earlier
    // conversation is being fetched. The quick prompts are held back for the same time.
    const bool empty = s.messages.empty() && !s.streamingMessage;
    if (s.isHydrating) {
      body = Center(SizedBox({.width = 28, .height = 28, .child = CircularProgressIndicator()}));
    } else if (empty) {
      body = ChatEmptyState(l.chat_emptyTitle(), l.chat_emptySubtitle(), emptyActionRows(context));
    } else {
      // The answers can be selected, with the platform's own selection actions.
      body = SelectionArea({.contextMenuBuilder = [](BuildContext& menuContext, SelectableRegionState& selection) {
                              return buildSelectionContextMenu(menuContext, selection);
                            },
                            .child = ChatMessageList(context, s, callbacksFor, &follower_.controller)});
    }
    // A tap on the conversation puts the keyboard away.
    body = GestureDetector({.onTap =
                                [] {
                                  if (FocusNode* focused = FocusNode::primaryFocus()) focused->unfocus();
                                },
                            .child = body});
    // An open question replaces the whole lower block, with the progress strip, error text and
    // prompts as well as the input. The card receives the same send function, so a refinement
    // follows the rules of a typed message.
    WidgetPtr screen = Container({.key = ValueKey("note-chat-page"), .color = page,
                      .child = SafeArea({.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .children = {bar, Expanded(body),
                                                    question ? ChatConfirmationCard(*question, questions, send, !s.isStreaming, l.chat_refineHint())
                                                             : WidgetPtr(Column({.mainAxisSize = MainAxisSize::min,
                                                                                 .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                                 .children = {ChatProgressStrip(s, true), ChatErrorText(s.lastError),
                                                              // The quick prompts while nothing has been asked.
                                                              empty && !s.isHydrating
                                                                  ? ChatPromptRow(orderedNoteChatSuggestions(l, currentInputKind()),
                                                                                  [send](const std::string& p) { send(p).ignore(); }, 98, 74)
                                                                  : WidgetPtr(SizedBox::shrink()),
                                                                                              ChatInput({.key = ValueKey("note-chat-input"),
                                                                                                         .enabled = !s.isStreaming,
                                                                                                         .hint = l.crossNoteChat_inputHint(),
                                                                                                         .onSend = send,
                                                                                                         .onFocus = [this] { scrollForKeyboard(); }})}}))}})})});
    // The menu lies over the whole screen, bar included, so a tap on the bar closes it too.
    if (!menu) return screen;
    return Stack({.fit = StackFit::expand, .children = {screen, menu}});
  }

 private:
  // Appends an answer to the note's summary, once the user agreed.
  // Once the keyboard has settled, the conversation's end is brought above it.
  void scrollForKeyboard() {
    // Focusing again restarts the wait: with focus at 0 ms and again at 200 ms, the list scrolls
    // once, at 500 ms.
    keyboardTimer_.cancel();
    auto alive = alive_;
    keyboardTimer_ = Timer::run(std::chrono::milliseconds(300), [this, alive] {
      if (!*alive) return;
      ScrollController& list = follower_.controller;
      // In the empty state no list is attached to the controller, and asking for its position
      // would fail.
      if (list.hasClients()) list.animateTo(list.position().maxScrollExtent, 220);
    });
  }

  // The live note once it has a value (none before).
  std::optional<Note> liveNote() const {
    // A state without a value is not asked for its note. With a value the note itself can still be
    // missing, so callers test the result either way.
    if (!live_ || !live_->state().hasValue()) return std::nullopt;
    return live_->state().note;
  }
  std::optional<std::string> currentInputKind() const {
    // The kind given when the page was opened is used only until the live note has loaded.
    if (auto n = liveNote()) return n->input.typeText();
    return widget().inputKind;
  }
  bool currentSummaryCompleted() const {
    // A loaded note decides alone: if it has no summary the answer is false, even when the page
    // was opened with a completed one.
    if (auto n = liveNote()) {
      const BaseOutputData* summary = n->outputFor(NoteOutputType::summary);
      return summary && summary->state == NoteOutputState::completed;
    }
    return widget().summaryCompleted.value_or(false);
  }

  // Looked up anew for each build through the provider family, apart from the live note that the
  // listener follows. A failed read counts as no loaded note, which the transcript check then
  // receives as null.
  std::optional<Note> currentNote() {
    try {
      if (auto family = ref().read(singleNoteFamilyProvider)) return loadedNote(*family, widget().noteId);
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }

  // Shortcuts back to the note page, which then does what the row asks: the summary's length and
  // tools once the summary is complete, the templates while any are configured.
  WidgetList emptyActionRows(BuildContext& context) {
    const auto& l = chatText(context);
    BuildContext* ctx = &context;
    auto row = [ctx](const std::string& icon, const std::string& label, NoteDetailSummaryAction action) {
      return ChatEmptyActionRow(icon, label, [ctx, action] {
        // The container is fetched before the pop, because the page's context is on its way out
        // afterwards. The request is posted so that it is set only after the pop call has
        // returned.
        auto* container = &ProviderScope::containerOf(*ctx);
        Navigator::of(*ctx).pop();
        EventLoop::current().post([container, action] {
          container->read(noteDetailRequestedSummaryActionProvider.notifier()).setState(action);
        });
      });
    };
    const bool summary = currentSummaryCompleted();
    // The configured templates are never fewer than the built-in one, so the row is always there.
    const bool templates = !ref().watch(templateConfigsProvider).empty();
    // The order of the pushes is the order on screen. Without a completed summary only the
    // template row remains, since the other two need a summary to work on.
    WidgetList rows;
    if (summary) rows.push_back(row("ruler", l.chat_emptyAction_changeLength(), NoteDetailSummaryAction::changeLength));
    if (templates) rows.push_back(row("squares-four", l.chat_emptyAction_applyTemplate(), NoteDetailSummaryAction::applyTemplate));
    if (summary) rows.push_back(row("magic-wand", l.chat_emptyAction_createFromSummary(), NoteDetailSummaryAction::openTools));
    return rows;
  }

  // The question asked here shows up as the card in the build, through the controller both share.
  // Sending a message meanwhile resolves it with false, so this coroutine ends without touching
  // the note.
  Future<void> addToNote(std::string text) {
    auto alive = alive_;
    // The texts come by way of the session notifier's ref, not the page's context, and are held
    // here because the result is announced after several waits.
    auto l = chatLocalizations(ref().read(crossNoteChatSessionProvider(std::optional<std::string>(widget().noteId)).notifier()).ref());
    auto& questions = ref().read(chatPendingConfirmationControllerProvider(widget().noteId).notifier());
    auto asked = questions.request(l->chat_addToNote_confirm_title(), l->chat_addToNote_confirm_message(),
                                   l->chat_addToNote_confirm_action(), l->noteOptions_cancel());
    // A no and a page that has closed in the meantime both end it here; from this point on the
    // page's own ref is used again, so it must still exist.
    if (!co_await asked || !*alive) co_return;
    auto repository = ref().read(notesRepositoryProvider);
    auto banners = ref().read(globalNotificationManagerProvider);
    // Repository, banners and note id are all fetched before the next wait. After it nothing reads
    // the page, so the save finishes and reports its result even if the user leaves.
    const std::string noteId = widget().noteId;
    bool saved = false;
    try {
      // The stored note is loaded fresh so that the answer is joined to the current summary. If
      // loading throws, the catch skips the write, so a summary that could not be read is not
      // overwritten.
      auto loading = repository->getNote(noteId);
      auto note = co_await loading;
      // Stays empty when there is no note, no summary data, or no text under the summary key; the
      // answer is then joined to an empty text.
      std::string current;
      if (note) {
        if (const BaseOutputData* summary = note->outputFor(NoteOutputType::summary); summary && summary->data) {
          const auto& data = summary->data->get();
          if (data.is_object() && data.contains("summary") && data["summary"].is_string()) current = data["summary"].get<std::string>();
        }
      }
      auto saving = repository->updateNoteSummary(noteId, summaryWithAnswer(current, text));
      // A result without success and an exception are treated alike: both lead to the error
      // banner.
      saved = (co_await saving).success;
    } catch (...) {
      saved = false;
    }
    if (saved) {
      banners->showSuccess(l->chat_addedToSummary());
    } else {
      banners->showError(l->chat_summarySaveFailed());
    }
  }

  // Makes an answer the note's transcript, once the user agreed.
  Future<void> replaceTranscript(std::string text) {
    const std::string trimmed = chatTrim(text);
    // A blank answer ends before the question is asked, so it cannot wipe the transcript.
    if (trimmed.empty()) co_return;
    auto alive = alive_;
    auto l = chatLocalizations(ref().read(crossNoteChatSessionProvider(std::optional<std::string>(widget().noteId)).notifier()).ref());
    auto& questions = ref().read(chatPendingConfirmationControllerProvider(widget().noteId).notifier());
    auto asked = questions.request(l->chat_replaceTranscript_confirm_title(), l->chat_replaceTranscript_confirm_message(),
                                   l->chat_replaceTranscript_confirm_action(), l->noteOptions_cancel());
    // Declined, or the page is gone: the transcript stays as it was.
    if (!co_await asked || !*alive) co_return;
    auto repository = ref().read(notesRepositoryProvider);
    auto banners = ref().read(globalNotificationManagerProvider);
    bool saved = false;
    try {
      // The list holds one segment with the whole trimmed text, so the answer takes the place of
      // all earlier segments and is not added to them. The note id is read before the wait, while
      // the page is known to exist.
      auto saving = repository->updateNoteTranscript(widget().noteId, {plainTextTranscriptSegment(trimmed)});
      saved = (co_await saving).success;
    } catch (...) {
      saved = false;
    }
    if (saved) {
      banners->showSuccess(l->chat_transcriptReplaced());
    } else {
      banners->showError(l->chat_transcriptSaveFailed());
    }
  }

  // Share: the finished messages and the one streaming.
  void shareConversation() {
    const CrossNoteChatState s = ref().read(crossNoteChatSessionProvider(std::optional<std::string>(widget().noteId)));
    // A copy, so the unfinished answer can be appended without changing the session. The sheet
    // keeps this snapshot; text that streams in later is not part of what is shared.
    std::vector<CrossNoteChatMessageView> messages = s.messages;
    if (s.streamingMessage) messages.push_back(*s.streamingMessage);
    // Nothing to share gives an error banner and no sheet. A failure to show the banner is
    // swallowed, as there is nothing else to undo.
    if (messages.empty()) {
      try {
        ref().read(globalNotificationManagerProvider)->showError(chatText(context()).chat_emptyExport());
      } catch (const std::exception&) {
      }
      return;
    }
    // Read before the sheet opens, so that the sheet's builder works from its captured copies and
    // does not use the page.
    auto services = ref().read(noteShareServicesProvider);
    const std::optional<Note> live = liveNote();
    showModalBottomSheet<bool>(context(),
                               [messages, title = live ? live->title : widget().title, noteId = widget().noteId, services](BuildContext& c) -> WidgetPtr {
                                 return ChatShareSheet(c, messages, title, noteId, services);
                               },
                               chatSheetArgs())
        .ignore();
  }

  void leave(BuildContext& context) { Navigator::of(context).pop(); }

  // However the page's route is popped (its back button, a swipe back, the empty state's
  // shortcuts, a jump to a moment of the transcript), the feedback prompt's turn comes after it.
  void watchPops(BuildContext& context) {
    // Each build calls this, but one subscription is enough; a second would ask for feedback
    // twice. If no route is found yet, the flag stays down and the next build tries again.
    if (popsWatched_) return;
    Route* route = ModalRoute::of(context);
    if (!route) return;
    popsWatched_ = true;
    route->popped()
        .then([this, alive = alive_](const std::any&) {
          // The page must still be mounted at this moment, because afterPop reads its context and
          // providers.
          if (*alive && mounted()) afterPop();
        })
        .ignore();
  }

  // Once the page has gone, once per installation a conversation of four questions or more asks
  // how the chat went, over the screen the user returned to.
  void afterPop() {
    // Collects from the page everything the dialog will need, since the page may be gone by the
    // time it is shown.
    BuildContext& context = this->context();
    const auto key = std::optional<std::string>(widget().noteId);
    const CrossNoteChatState s = ref().read(crossNoteChatSessionProvider(key));
    std::int64_t questions = 0;
    // Only the user's messages count as questions: five questions with five answers give 5, not
    // 10.
    for (const auto& m : s.messages) questions += m.role == "user" ? 1 : 0;
    // The root navigator is taken, not the page's nearest one, so the dialog can appear over the
    // screen underneath.
    NavigatorState* root = &Navigator::of(context, true);
    ChatFeedbackTexts texts = chatFeedbackTexts(chatText(context));
    auto alive = alive_;
    auto& feedback = ref().read(chatFeedbackControllerProvider.notifier());
    // Captures only the navigator and the texts, so it can run after the page has been disposed.
    auto showDialog = [root, texts = std::move(texts)]() -> Future<ChatFeedbackOutcome> {
      // Shared between the dialog, which is handed it, and the handler below, which reads it when
      // the dialog closes without an outcome.
      auto reasonsShown = std::make_shared<bool>(false);
      // The dialog opens from a timer, after this function has returned its future; the completer
      // carries the outcome across.
      auto done = std::make_shared<Completer<ChatFeedbackOutcome>>();
      // After the page's own frame has gone, once its leaving transition is over.
      Timer::run(kChatFeedbackDelay, [root, texts, reasonsShown, done] {
        root->pushTyped<ChatFeedbackOutcome>(std::make_shared<DialogRoute>(
                                                 [texts, reasonsShown](BuildContext&) -> WidgetPtr {
                                                   return ChatFeedbackDialog(texts, reasonsShown);
                                                 },
                                                 DialogArgs{}))
            .then([reasonsShown, done](const std::optional<ChatFeedbackOutcome>& outcome) {
              if (outcome) {
                done->complete(*outcome);
              } else {
                // Closed beside the dialog: on the reasons that still counts as a bad answer.
                done->complete(*reasonsShown ? ChatFeedbackOutcome::bad() : ChatFeedbackOutcome::dismissed());
              }
            })
            .ignore();
      });
      return done->future();
    };
    // The controller decides whether to ask and calls showDialog itself. It gets the alive flag as
    // a function, so it can look at the current value whenever it needs to.
    feedback
        .showFeedbackDialogIfNeeded([alive] { return *alive; }, widget().noteId, widget().inputKind, questions,
                                    std::move(showDialog))
        .ignore();
  }

  ChatScrollFollower follower_;
  Timer keyboardTimer_;
  std::shared_ptr<LoggingService> logging_;
  std::int64_t openedAtMs_ = 0;
  // Refreshed by each build for the closing event.
  std::int64_t messageCount_ = 0;
  bool menuOpen_ = false;
  bool popsWatched_ = false;
  std::shared_ptr<SingleNote> live_;
  // Returned by addListener and called in dispose; it is empty if the live note could not be
  // followed.
  std::function<void()> stopListening_;
  // Copied into the page's delayed callbacks, which test it before they use this object.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

}  // namespace tess::app
