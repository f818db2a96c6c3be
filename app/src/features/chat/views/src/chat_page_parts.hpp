/*
 * Gives the chat pages their common building blocks, as functions that turn state and callbacks
 * into widgets and as two stateful widgets for what changes while it is open. Tap handlers run
 * long after a build, so they capture copies of the data and pointers to the navigator or router
 * found earlier. Dialogs answer through the navigator: a button pops with a value, and the
 * dialog's future passes it to the caller. An export runs on by itself after its sheet has closed
 * and reports through the log.
 */
#pragma once
// What the chat pages share: logging and the answer's tap, buttons, sheets and their questions,
// the peek of a cited note, the top bar, the list that follows the conversation, the feedback
// dialog and the share and export choices.
#include "tess/app/features/chat/views/chat_pages.hpp"

#include "chat_widgets.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/chat_events.hpp"
#include "tess/app/core/logging/events/cross_note_chat_events.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/platform/app_actions.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"
#include "tess/app/features/templates/template_config.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/notes/share/export_actions.hpp"
#include "tess/app/features/tools/note_tools.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/features/chat/chat_export.hpp"
#include "tess/app/features/chat/chat_feedback.hpp"
#include "tess/app/features/chat/cross_note_backfill.hpp"
#include "tess/app/features/chat/cross_note_chat_session.hpp"
#include "tess/app/features/chat/note_chat_actions.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include <algorithm>
#include <any>
#include <fstream>
#include <map>

#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/selection.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/app/core/markdown/markdown_body_widget.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/router.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace chat_style;

namespace {

constexpr const char* kChatFeedbackAnimation = "assets/lottie/customer_feedback.json";
constexpr Duration kChatFeedbackDelay = std::chrono::milliseconds(400);

// Logging must not disturb the page that asks for it: without a service nothing happens, a
// standard exception while reading or logging is dropped, and nobody waits for the future.
void chatLog(WidgetRef& ref, const LoggingEvent& event) {
  try {
    if (auto logging = ref.read(loggingServiceProvider)) logging->logEvent(event).ignore();
  } catch (const std::exception&) {
  }
}

// A light tap when an answer has just finished.
void tapWhenAnswered(WidgetRef& ref, const std::optional<std::string>& key) {
  ref.listen(crossNoteChatSessionProvider(key), [](const CrossNoteChatState* before, const CrossNoteChatState& now) {
    // An answer has finished when the previous state was streaming, this one is not, and the last
    // message is the assistant's. A stream that ends without such a message gives no tap, and
    // neither does a notification that has no earlier state.
    if (before && before->streamingMessage && !now.streamingMessage && !now.messages.empty() &&
        now.messages.back().role == "assistant") {
      AppHaptics::tap();
    }
  });
}

// A filled button: accent with white text when `primary`, surface colour with ink text otherwise.
// The palette entries are read through `value()`, so both branches of each choice are plain
// colours and the button keeps those of the moment it was built.
WidgetPtr chatButton(const std::string& label, bool primary, std::function<void()> onTap) {
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.alignment = Alignment::center(),
                           .padding = EdgeInsets::symmetric(16, 12),
                           .decoration = BoxDecoration{.color = primary ? accentFill : surface.value(), .borderRadius = BorderRadius::circular(12)},
                           .child = Text(label, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                    .color = primary ? Color(0xFFFFFFFF) : ink.value()}})})});
}

// A small round outlined button with an icon; `label` is read out for it.
WidgetPtr chatRoundIconButton(const std::string& key, const std::string& icon, const std::string& label, std::function<void()> onTap) {
  // The key sits on the circle, not on the gesture detector around it. `icon` is a bare file name:
  // `copy` becomes `assets/icons/phosphor/regular/copy.svg`.
  return GestureDetector({.onTap = std::move(onTap),
                          .child = Container({.key = ValueKey(key),
                                              .alignment = Alignment::center(),
                                              .decoration = BoxDecoration{.color = card, .border = Border::all(1, line),
                                                                          .shape = BoxShape::circle},
                                              .width = 36,
                                              .height = 36,
                                              .child = Icon(IconData{"assets/icons/phosphor/regular/" + icon + ".svg"},
                                                            {.size = 18, .color = ink, .semanticLabel = label})})});
}

// The chat's sheets: the route under a sheet is painted in the sheet's own card colour (it shows at
// the rounded corners), light or dark as the page it opens over.
SheetArgs chatSheetArgs(bool scrollControlled = true) {
  // `card` is resolved now, so the colour is that of the brightness in force when the sheet is
  // opened.
  SheetArgs args;
  args.isScrollControlled = scrollControlled;
  args.backgroundColor = card.value();
  return args;
}

// A question with a confirm and a cancel button; true only for confirm.
Future<bool> askChatQuestion(BuildContext& context, std::string title, std::string message, std::string confirm,
                             std::string cancel) {
  // The builder runs after this function has returned, so it copies the texts. Both buttons pop
  // with a plain bool, the type the dialog was asked for; a dialog closed in another way yields no
  // value, and the `then` below turns that into false. Callers thus need no third case.
  return showDialog<bool>(context,
                          [=](BuildContext& c) -> WidgetPtr {
                            page_palette::followPageBrightness(c);
                            auto& nav = Navigator::of(c, true);
                            NavigatorState* n = &nav;
                            return Center(Container(
                                {.padding = EdgeInsets::all(20),
                                 .decoration = BoxDecoration{.color = card, .borderRadius = BorderRadius::circular(18)},
                                 .maxWidth = 320,
                                 .child = Column({.mainAxisSize = MainAxisSize::min,
                                                  .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                  .spacing = 12,
                                                  .children = {Text(title, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w700, .color = ink}}),
                                                               Text(message, {.style = TextStyle{.fontSize = 14, .color = muted}}),
                                                               chatButton(confirm, true, [n] { n->pop(std::any(true)); }),
                                                               chatButton(cancel, false, [n] { n->pop(std::any(false)); })}})}));
                          })
      .then([](const std::optional<bool>& answer) { return answer.value_or(false); });
}

// The peek sheet of a cited note: the cached citation while the note loads, then the note's title
// and the transcript passage at the cited moment; its button opens the note there.
class ChatSourcePeek : public StatefulWidget {
 public:
  ChatSourcePeek(NoteTapTarget target, std::optional<CrossNoteChatCitationPeek> cached, Router* router)
      : StatefulWidget(Key()), target(std::move(target)), cached(std::move(cached)), router(router) {}
  std::unique_ptr<StateBase> createState() const override;
  NoteTapTarget target;
  // What the conversation already knew of the note; handed on until the note has loaded, and also
  // when it could not be.
  std::optional<CrossNoteChatCitationPeek> cached;
  // Not owned, and null when the page had no router; the button then closes the sheet without
  // going anywhere.
  Router* router;
};

// Loads the note once when the sheet opens. `loaded_` and `note_` together tell three stages
// apart: not loaded, loaded with a note, and loaded without one, which covers both a note that
// doesn't exist and a failed request.
class ChatSourcePeekState : public State<ChatSourcePeek> {
 public:
  void initState() override {
    // The callbacks capture this copy, so they can tell that the sheet has closed even after the
    // state is gone.
    auto alive = alive_;
    try {
      ProviderScope::containerOf(context())
          .read(notesRepositoryProvider)
          ->getNote(widget().target.noteId)
          .then([this, alive](const std::optional<Note>& note) {
            if (!*alive) return;
            loaded_ = true;
            note_ = note;
            setState();
          })
          .catchError([this, alive](std::exception_ptr) {
            // A failure ends the loading without a note, so the view reports it as not found
            // rather than loading on.
            if (!*alive) return;
            loaded_ = true;
            setState();
          })
          .ignore();
    } catch (const std::exception&) {
      // No `setState` here: this is still `initState`, and the first build reads the flag anyway.
      loaded_ = true;
    }
  }
  void dispose() override { *alive_ = false; }

  WidgetPtr build(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& w = widget();
    NavigatorState* nav = &Navigator::of(context);
    ChatSourcePeekView view;
    view.peek = w.cached;
    view.loaded = loaded_;
    view.notFound = loaded_ && !note_;
    if (loaded_ && note_) {
      // The note's present title takes the place of the cached one; a note without a title gives
      // an empty text.
      view.peek = CrossNoteChatCitationPeek{"notes", w.target.noteId, std::nullopt, note_->title.value_or(""), "", std::nullopt};
      view.subtitle = chatLocaleDateText(note_->updatedAt.toLocal(), "yMMMd");
      // A passage can be looked up just for a citation with a moment; without one the view gets
      // title and date.
      if (w.target.timeSec) {
        bool speakers = false;
        try {
          speakers = readFlag(ProviderScope::containerOf(context), AppFlags::speakerDiarizationEnabled);
        } catch (const std::exception&) {
        }
        view.quote = resolveQuoteForNote(*note_, speakers, *w.target.timeSec, w.target.chunkId.has_value());
      }
      // Name and colour are both derived from the passage's speaker, so a passage without one gets
      // neither.
      if (view.quote && view.quote->speaker) {
        view.speakerLabel = SpeakerColors::displayName(*view.quote->speaker, view.quote->speakerName,
                                                       chatText(context).diarization_speakerPrefix());
        view.speakerColour = SpeakerColors::getColor(*view.quote->speaker);
      }
    }
    Router* router = w.router;
    const NoteTapTarget link = w.target;
    return ChatSourcePeekSheet(
        context, view,
        [this, nav, router, link] {
          // The note page opens its transcript at the link's moment.
          try {
            // Set before the route is pushed, so the moment is already waiting when the note page
            // opens.
            if (link.timeSec) {
              ProviderScope::containerOf(this->context()).read(noteDetailRequestedTranscriptTimeSecProvider.notifier()).setState(link.timeSec);
            }
          } catch (const std::exception&) {
          }
          // Fetched before the pop, because the sheet's context is on its way out afterwards. The
          // container belongs to the surrounding scope and is used for logging once the sheet has
          // been closed.
          ProviderContainer* container = nullptr;
          try {
            container = &ProviderScope::containerOf(this->context());
          } catch (const std::exception&) {
          }
          // The sheet goes first, then the note is pushed: the other way round the pop could take
          // the note page away again.
          nav->pop();
          if (container) {
            try {
              if (auto logging = container->read(loggingServiceProvider))
                logging->logEvent(NoteEvents::noteDetailArrived(link.noteId, NoteDetailArrivalSource::chatCitation)).ignore();
            } catch (const std::exception&) {
            }
          }
          // The page opens its transcript for the cited chunk.
          std::any extra;
          // The receiver must ask for exactly this map type, since `std::any` gives a value back
          // for its own type alone; without a chunk `extra` stays empty. For a note `n1` the path
          // is `/home/note/n1`.
          if (link.chunkId) extra = std::map<std::string, std::string>{{"chunkId", *link.chunkId}};
          if (router) router->push("/home/note/" + link.noteId, std::move(extra)).ignore();
        },
        [nav] { nav->pop(); });
  }

 private:
  bool loaded_ = false;
  std::optional<Note> note_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Placed after the state class, because `make_unique` needs its full definition.
std::unique_ptr<StateBase> ChatSourcePeek::createState() const { return std::make_unique<ChatSourcePeekState>(); }

// Opens the cited note's peek sheet.
void openSourcePeek(BuildContext& context, const NoteTapTarget& target, std::optional<CrossNoteChatCitationPeek> peek) {
  // The router is looked up from the page's context, outside the sheet, and may be missing; the
  // peek still opens then.
  Router* router = nullptr;
  try {
    router = &Router::of(context);
  } catch (const std::exception&) {
  }
  showModalBottomSheet<bool>(context, [target, peek, router](BuildContext&) -> WidgetPtr { return ChatSourcePeek(target, peek, router); },
                             chatSheetArgs())
      .ignore();
}

// The cache is keyed by kind and id, for instance `notes:n1`. The entry is returned as a copy, so
// it stays valid when the state is replaced; a note that is not in the cache gives none.
std::optional<CrossNoteChatCitationPeek> citedNote(const CrossNoteChatState& s, const std::string& noteId) {
  auto it = s.citationCache.find("notes:" + noteId);
  if (it == s.citationCache.end()) return std::nullopt;
  return it->second;
}

// `leading` may be null and then takes no room. The title fills what the buttons leave and is
// centred in that space, so buttons of unequal width on the two sides shift it off the middle of
// the bar.
WidgetPtr chatTopBar(WidgetPtr leading, const std::string& title, WidgetList trailing) {
  WidgetList row;
  if (leading) row.push_back(leading);
  row.push_back(Expanded(Text(title, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = ink},
                                      .textAlign = TextAlign::center,
                                      .maxLines = 1,
                                      .overflow = TextOverflow::ellipsis})));
  for (auto& t : trailing) row.push_back(t);
  return Container({.padding = EdgeInsets::symmetric(12, 10),
                    .decoration = BoxDecoration{.color = page, .border = Border{.bottom = BorderSide{1, line}}},
                    .child = Row({.spacing = 8, .children = row})});
}

// Keeps the list at its end while the conversation grows.
class ChatScrollFollower {
 public:
  // To be called with each new state. Scrolls when the conversation differs from the last call, so
  // a rebuild that brings no new text leaves the reader's position alone.
  void follow(const CrossNoteChatState& s) {
    // One number stands for the whole state. Three messages and 20 streamed bytes give 300021;
    // when that answer becomes the fourth message the value is 400000. The added 1 sets a stream
    // that is still empty apart from no stream at all.
    const std::size_t size = s.messages.size() * 100000 + (s.streamingMessage ? s.streamingMessage->content.size() + 1 : 0);
    if (size == last_) return;
    last_ = size;
    ScrollController* c = &controller;
    // Posted instead of called here, so that the list can take in the new content first. If no
    // list is attached by then, nothing is scrolled; 1e9 lies far past the end of a chat and so
    // aims at its end.
    EventLoop::current().post([c] {
      if (c->hasClients()) c->animateTo(1e9, 240);
    });
  }
  ScrollController controller;

 private:
  // An empty conversation also has size 0, so it starts without a scroll.
  std::size_t last_ = 0;
};

// The dialog's texts, in the interface's language.
struct ChatFeedbackTexts {
  std::string title, description, good, bad, badTitle, badSubtitle, placeholder, skip;
  // Shown in this order; the tapped pair goes into the outcome whole, reason and label together.
  std::vector<std::pair<ChatBadFeedbackReason, std::string>> reasons;
};

ChatFeedbackTexts chatFeedbackTexts(const AppLocalizations& l) {
  // The values are matched by position with the members of `ChatFeedbackTexts`. Eight of them are
  // strings, so a swapped pair would still compile and show the wrong text.
  return {l.chat_feedback_title(),
          l.chat_feedback_description(),
          l.chat_feedback_good(),
          l.chat_feedback_bad(),
          l.chat_feedback_bad_title(),
          l.chat_feedback_bad_subtitle(),
          l.chat_feedback_bad_text_placeholder(),
          l.chat_feedback_skip(),
          {{ChatBadFeedbackReason::wrongLanguage, l.chat_feedback_bad_reason_wrongLanguage()},
           {ChatBadFeedbackReason::inaccurate, l.chat_feedback_bad_reason_inaccurate()},
           {ChatBadFeedbackReason::tooVague, l.chat_feedback_bad_reason_tooVague()},
           {ChatBadFeedbackReason::didntUnderstand, l.chat_feedback_bad_reason_didntUnderstand()},
           {ChatBadFeedbackReason::other, l.chat_feedback_bad_reason_other()}}};
}

// How the chat went: good or bad, then for bad the closest reason or the user's own words. The
// dialog closes with a ChatFeedbackOutcome; closed otherwise, `reasonsShown` tells the caller
// whether that happened on the reasons (a bad answer without reason) or before (dismissed).
class ChatFeedbackDialog : public StatefulWidget {
 public:
  ChatFeedbackDialog(ChatFeedbackTexts texts, std::shared_ptr<bool> reasonsShown)
      : StatefulWidget(Key()), texts(std::move(texts)), reasonsShown(std::move(reasonsShown)) {}
  std::unique_ptr<StateBase> createState() const override;
  ChatFeedbackTexts texts;
  // Must not be null, and starts as false for the dialog to open on its first step. It is shared
  // with the caller, who can read it after the dialog has closed, when the state is gone.
  std::shared_ptr<bool> reasonsShown;
};

// Shows two steps in one dialog. The step is not a member: it is the shared `reasonsShown`, read
// on each build, so what is on screen and what the caller later reads can't differ. The good
// button closes at once, while the bad one moves on to the reasons.
class ChatFeedbackDialogState : public State<ChatFeedbackDialog> {
 public:
  WidgetPtr build(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& w = widget();
    NavigatorState* nav = &Navigator::of(context, true);
    const bool reasons = *w.reasonsShown;
    auto close = [nav](ChatFeedbackOutcome outcome) { nav->pop(std::any(std::move(outcome))); };
    WidgetList column;
    if (!reasons) {
      auto shown = w.reasonsShown;
      auto feedbackButton = [](const std::string& emoji, const std::string& label, bool primary, std::function<void()> onTap) {
        return GestureDetector(
            {.onTap = std::move(onTap),
             .child = Container({.alignment = Alignment::center(),
                                 .padding = EdgeInsets::symmetric(12, 14),
                                 .decoration = BoxDecoration{.color = primary ? accentFill : surface.value(), .borderRadius = BorderRadius::circular(14)},
                                 .child = Column({.mainAxisSize = MainAxisSize::min,
                                                  .spacing = 4,
                                                  .children = {Text(emoji, {.style = TextStyle{.fontSize = 30}}),
                                                               Text(label, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                                               .color = primary ? Color(0xFFFFFFFF) : ink.value()}})}})})});
      };
      column = {Center(SizedBox({.width = 120, .height = 120, .child = LottieAnimation(kChatFeedbackAnimation)})),
                Text(w.texts.title, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w700, .color = ink},
                                     .textAlign = TextAlign::center}),
                Text(w.texts.description, {.style = TextStyle{.fontSize = 14, .color = muted}, .textAlign = TextAlign::center}),
                Row({.spacing = 12,
                     .children = {Expanded(feedbackButton("\xF0\x9F\x91\x8E", w.texts.bad, false,
                                                          [this, shown] {
                                                            *shown = true;
                                                            setState();
                                                          })),
                                  Expanded(feedbackButton("\xF0\x9F\x91\x8D", w.texts.good, true,
                                                          [close] { close(ChatFeedbackOutcome::good()); }))}})};
    } else {
      column = {Text(w.texts.badTitle, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w700, .color = ink},
                                        .textAlign = TextAlign::center}),
                Text(w.texts.badSubtitle, {.style = TextStyle{.fontSize = 14, .color = muted}, .textAlign = TextAlign::center})};
      for (const auto& reason : w.texts.reasons) {
        column.push_back(GestureDetector(
            {.onTap = [close, reason] { close(ChatFeedbackOutcome::bad(reason)); },
             .child = Container({.padding = EdgeInsets::symmetric(14, 12),
                                 .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(12)},
                                 .child = Row({.children = {Expanded(Text(reason.second, {.style = TextStyle{.fontSize = 15, .color = ink}})),
                                                            Icon(IconData{"assets/icons/phosphor/regular/caret-right.svg"},
                                                                 {.size = 16, .color = muted})}})})}));
      }
      // Own words: sent only while something but blanks was typed.
      const std::string words = chatTrim(text_.text());
      auto send = [close, this] {
        // Read again when sending, so the handler takes the text as it is at that moment and not
        // as it was at the build. With nothing but blanks, neither the keyboard's send key nor the
        // button closes the dialog.
        const std::string typed = chatTrim(text_.text());
        if (!typed.empty()) close(ChatFeedbackOutcome::bad(std::nullopt, typed));
      };
      // `onChanged` rebuilds after a change to the text, which is what lets the send button change
      // its opacity. The keyboard's send key and the button share one handler.
      column.push_back(Row({.crossAxisAlignment = CrossAxisAlignment::center,
                            .spacing = 8,
                            .children = {Expanded(Container({.padding = EdgeInsets::symmetric(12, 8),
                                                             .decoration = BoxDecoration{.color = surface,
                                                                                         .border = Border::all(1, line),
                                                                                         .borderRadius = BorderRadius::circular(12)},
                                                             .child = TextField({.key = ValueKey("chat-feedback-text"),
                                                                                 .controller = &text_,
                                                                                 .decoration = InputDecoration{.hintText = w.texts.placeholder,
                                                                                                               .hintStyle = TextStyle{.color = page_palette::fieldHint}},
                                                                                 .style = TextStyle{.fontSize = 15, .color = ink},
                                                                                 .maxLines = 4,
                                                                                 .minLines = 1,
                                                                                 .textInputAction = TextInputAction::send,
                                                                                 .maxLength = static_cast<int>(kChatFeedbackTextLimit),
                                                                                 .onChanged = [this](const std::string&) { setState(); },
                                                                                 .onSubmitted = [send](const std::string&) { send(); }})})),
                                         GestureDetector({.onTap = send,
                                                          .child = Opacity(words.empty() ? 0.5 : 1.0,
                                                                           Container({.key = ValueKey("chat-feedback-send"),
                                                                                      .alignment = Alignment::center(),
                                                                                      .decoration = BoxDecoration{.color = accentFill, .shape = BoxShape::circle},
                                                                                      .width = 40,
                                                                                      .height = 40,
                                                                                      .child = Icon(IconData{"assets/icons/phosphor/bold/arrow-up.svg"},
                                                                                                    {.size = 18, .color = Color(0xFFFFFFFF)})}))})}}));
      // Skipping still counts as a bad answer, with neither reason nor words.
      column.push_back(GestureDetector({.onTap = [close] { close(ChatFeedbackOutcome::bad()); },
                                        .child = Container({.alignment = Alignment::center(),
                                                            .padding = EdgeInsets::symmetric(8, 8),
                                                            .child = Text(w.texts.skip, {.style = TextStyle{.fontSize = 14, .color = muted}})})}));
    }
    // The switcher animates when the key of its child changes. The two steps have different keys
    // and so change over within 180 ms, while rebuilds from typing keep the key and update in
    // place.
    return Center(Container({.padding = EdgeInsets::all(20),
                             .decoration = BoxDecoration{.color = card, .borderRadius = BorderRadius::circular(18)},
                             .maxWidth = 340,
                             .child = AnimatedSwitcher(std::chrono::milliseconds(180),
                                                       Column({.key = ValueKey(reasons ? "chat-feedback-reasons" : "chat-feedback-sentiment"),
                                                               .mainAxisSize = MainAxisSize::min,
                                                               .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                               .spacing = 12,
                                                               .children = column}))}));
  }
  void dispose() override { text_.dispose(); }

 private:
  // Lives in the state, so the typed text survives the rebuild that follows each change.
  TextEditingController text_;
};

std::unique_ptr<StateBase> ChatFeedbackDialog::createState() const { return std::make_unique<ChatFeedbackDialogState>(); }

// The open question: its title, message, cancel and confirm, and for a question that keeps the
// input a field whose message is sent instead of an answer.
WidgetPtr ChatConfirmationCard(const ChatPendingConfirmation& q, ChatPendingConfirmationController* questions,
                               std::function<Future<bool>(std::string)> send, bool canSend, const std::string& refineHint) {
  // The two buttons complete the pending question through its controller; the card itself has no
  // state and closes nothing. `questions` isn't owned and has to outlive the card's handlers.
  WidgetList column{Text(q.title, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w700, .color = ink}}),
                    Text(q.message, {.style = TextStyle{.fontSize = 14, .color = muted}}),
                    Row({.spacing = 12,
                         .children = {Expanded(chatButton(q.cancelLabel, false, [questions] { questions->resolve(false); })),
                                      Expanded(chatButton(q.confirmLabel, true, [questions] { questions->resolve(true); }))}})};
  // A message typed here goes to `send` and not to `resolve`, so the card itself gives the
  // question no answer. `canSend` governs the field alone and leaves the two buttons usable.
  if (q.keepInputVisible) {
    column.push_back(ChatInput({.key = ValueKey("chat-refine-input"), .enabled = canSend, .hint = refineHint, .onSend = std::move(send)}));
  }
  return Container({.key = ValueKey("chat-confirmation"),
                    .padding = EdgeInsets::all(16),
                    .decoration = BoxDecoration{.color = surface, .border = Border{.top = BorderSide{1, line}}},
                    .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 10, .children = column})});
}

// Shares the conversation in one format; the success is logged only when the share completed.
Future<void> shareChatAs(ChatExportFormat format, std::vector<CrossNoteChatMessageView> messages,
                         std::optional<std::string> title, std::string noteId, std::shared_ptr<const NoteShareServices> s,
                         std::optional<std::string> language) {
  // This is a coroutine that goes on after its caller has returned, so the messages, the title and
  // the services are taken by value and live in its frame across the waits.
  const char* name = chatExportFormatName(format);
  // Logged before anything is made, so an export that later fails, is dismissed or turns out empty
  // still counts as initiated.
  s->log(ChatEvents::exportInitiated(noteId, name, static_cast<std::int64_t>(messages.size())));
  // Filled in the handler below and logged after it, so the outcome is reported in one place: an
  // error, a completed share, or nothing for any other end of the share.
  std::optional<std::string> error;
  bool completed = false;
  try {
    const DateTime now = DateTime::now();
    ShareRequest request;
    if (format == ChatExportFormat::pdf) {
      const std::string text = exportChatForPdf(messages, title, now);
      // An empty export ends here, without a file, a share or a further log entry.
      if (text.empty()) co_return;
      // Making the PDF may take 30 seconds at most; running over fails like the other errors and
      // ends up in the handler.
      auto making = s->markdownToPdf(language, text, title, PdfPageFormat::a4).timeout(std::chrono::seconds(30));
      const std::string bytes = co_await making;
      const auto file = s->temporaryDirectory() / chatExportFileName(title, s->nowMillis());
      // Binary mode writes the PDF bytes unchanged on platforms that would otherwise translate
      // line ends.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.close();
      // Checked after `close`, which flushes: a failed open, write or flush leaves the stream in a
      // failed state, so this one test covers all three and keeps an incomplete file from being
      // shared.
      if (!out) throw std::runtime_error("The PDF could not be written");
      request.files.push_back({file.string(), "application/pdf"});
    } else {
      const std::string text = format == ChatExportFormat::markdown ? exportChatAsMarkdown(messages, title, now)
                                                                    : exportChatAsPlainText(messages, title, now);
      if (text.empty()) co_return;
      request.text = text;
    }
    auto sharing = s->share(std::move(request));
    completed = co_await sharing == ShareOutcome::success;
  } catch (...) {
    error = errorText(std::current_exception());
  }
  if (error) {
    s->log(ChatEvents::exportError(noteId, name, *error));
  } else if (completed) {
    s->log(ChatEvents::exportCompleted(noteId, name));
  }
}

// The export choices: plain text, Markdown, PDF.
WidgetPtr ChatShareSheet(BuildContext& context, std::vector<CrossNoteChatMessageView> messages, std::optional<std::string> title,
                         std::string noteId, std::shared_ptr<const NoteShareServices> services) {
  page_palette::followPageBrightness(context);
  const auto& l = chatText(context);
  NavigatorState* nav = &Navigator::of(context);
  // The first two characters of the locale name serve as the language: `en_US` gives `en`, and
  // `de` stays `de`. It matters for the PDF, the one format that passes it on.
  const std::optional<std::string> language = std::string(l.localeName()).substr(0, 2);
  // Captures by reference because it is called just within this function. The tap handler inside
  // it outlives the call and so copies what it uses.
  auto tile = [&](const std::string& name, const std::string& description, const char* icon, ChatExportFormat format) {
    return NoteToolsBottomSheetTile(
        {.key = ValueKey(std::string("chat-export-") + chatExportFormatName(format)),
         .title = name,
         .subtitle = description,
         .icon = icon,
         .trailing = Icon(IconData{"assets/icons/phosphor/regular/caret-right.svg"}, {.size = 18, .color = muted}),
         .onTap = [nav, format, messages, title, noteId, services, language] {
           // The sheet closes first and the export runs on without it; its future is ignored since
           // `shareChatAs` logs failures itself.
           nav->pop();
           shareChatAs(format, messages, title, noteId, services, language).ignore();
         }});
  };
  const double width = MediaQuery::maybeOf(context) ? MediaQuery::of(context).size.width : 390.0;
  return Container({.padding = EdgeInsets::fromLTRB(20, 16, 20, 28),
                    .decoration = BoxDecoration{.color = card, .borderRadius = BorderRadius::vertical(20, 0)},
                    .width = width,
                    .child = Column({.mainAxisSize = MainAxisSize::min,
                                     .crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .spacing = 10,
                                     .children = {Center(Container({.decoration = BoxDecoration{.color = line, .borderRadius = BorderRadius::circular(2)},
                                                                    .width = 36,
                                                                    .height = 4})),
                                                  Row({.children = {Expanded(Text(l.chat_exportTitle(),
                                                                                  {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700, .color = ink}})),
                                                                    ChatHeaderButton("\xE2\x9C\x95", [nav] { nav->pop(); })}}),
                                                  tile(l.chat_exportPlainText(), l.chat_exportPlainTextDesc(), "file-text", ChatExportFormat::plainText),
                                                  tile(l.chat_exportMarkdown(), l.chat_exportMarkdownDesc(), "code", ChatExportFormat::markdown),
                                                  tile(l.chat_exportPdf(), l.chat_exportPdfDesc(), "file-pdf", ChatExportFormat::pdf)}})});
}

}  // namespace

}  // namespace tess::app
