#include "tess/app/features/chat/views/chat_pages.hpp"

#include "chat_widgets.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/chat_events.hpp"
#include "tess/app/core/logging/events/cross_note_chat_events.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/features/notes/detail/note_detail_page.hpp"
#include "tess/app/features/templates/summary_templates_store.hpp"
#include "tess/app/features/notes/outputs/live_notes.hpp"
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
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/router.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace chat_style;

namespace {

constexpr const char* kChatFeedbackAnimation = "assets/lottie/customer_feedback.json";
constexpr Duration kChatFeedbackDelay = std::chrono::milliseconds(400);

void chatLog(WidgetRef& ref, const LoggingEvent& event) {
  try {
    if (auto logging = ref.read(loggingServiceProvider)) logging->logEvent(event).ignore();
  } catch (const std::exception&) {
  }
}

// A light tap when an answer has just finished.
void tapWhenAnswered(WidgetRef& ref, const std::optional<std::string>& key) {
  ref.listen(crossNoteChatSessionProvider(key), [](const CrossNoteChatState* before, const CrossNoteChatState& now) {
    if (before && before->streamingMessage && !now.streamingMessage && !now.messages.empty() &&
        now.messages.back().role == "assistant") {
      AppHaptics::tap();
    }
  });
}

WidgetPtr chatButton(const std::string& label, bool primary, std::function<void()> onTap) {
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.alignment = Alignment::center(),
                           .padding = EdgeInsets::symmetric(16, 12),
                           .decoration = BoxDecoration{.color = primary ? accentFill : surface.value(), .borderRadius = BorderRadius::circular(12)},
                           .child = Text(label, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                    .color = primary ? Color(0xFFFFFFFF) : ink.value()}})})});
}

// The chat's sheets: the route under a sheet is painted in the sheet's own card colour (it shows at
// the rounded corners), light or dark as the page it opens over.
SheetArgs chatSheetArgs(bool scrollControlled = true) {
  SheetArgs args;
  args.isScrollControlled = scrollControlled;
  args.backgroundColor = card.value();
  return args;
}

// A question with a confirm and a cancel button; true only for confirm.
Future<bool> askChatQuestion(BuildContext& context, std::string title, std::string message, std::string confirm,
                             std::string cancel) {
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
  std::optional<CrossNoteChatCitationPeek> cached;
  Router* router;
};

class ChatSourcePeekState : public State<ChatSourcePeek> {
 public:
  void initState() override {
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
            if (!*alive) return;
            loaded_ = true;
            setState();
          })
          .ignore();
    } catch (const std::exception&) {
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
      view.peek = CrossNoteChatCitationPeek{"notes", w.target.noteId, std::nullopt, note_->title.value_or(""), "", std::nullopt};
      view.subtitle = format(note_->updatedAt.toLocal(), "MMM d, y");
      if (w.target.timeSec) {
        bool speakers = false;
        try {
          speakers = readFlag(ProviderScope::containerOf(context), AppFlags::speakerDiarizationEnabled);
        } catch (const std::exception&) {
        }
        view.quote = resolveQuoteForNote(*note_, speakers, *w.target.timeSec, w.target.chunkId.has_value());
      }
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
            if (link.timeSec) {
              ProviderScope::containerOf(this->context()).read(noteDetailRequestedTranscriptTimeSecProvider.notifier()).setState(link.timeSec);
            }
          } catch (const std::exception&) {
          }
          nav->pop();
          // The page opens its transcript for the cited chunk.
          std::any extra;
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

std::unique_ptr<StateBase> ChatSourcePeek::createState() const { return std::make_unique<ChatSourcePeekState>(); }

// Opens the cited note's peek sheet.
void openSourcePeek(BuildContext& context, const NoteTapTarget& target, std::optional<CrossNoteChatCitationPeek> peek) {
  Router* router = nullptr;
  try {
    router = &Router::of(context);
  } catch (const std::exception&) {
  }
  showModalBottomSheet<bool>(context, [target, peek, router](BuildContext&) -> WidgetPtr { return ChatSourcePeek(target, peek, router); },
                             chatSheetArgs())
      .ignore();
}

std::optional<CrossNoteChatCitationPeek> citedNote(const CrossNoteChatState& s, const std::string& noteId) {
  auto it = s.citationCache.find("notes:" + noteId);
  if (it == s.citationCache.end()) return std::nullopt;
  return it->second;
}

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
  void follow(const CrossNoteChatState& s) {
    const std::size_t size = s.messages.size() * 100000 + (s.streamingMessage ? s.streamingMessage->content.size() + 1 : 0);
    if (size == last_) return;
    last_ = size;
    ScrollController* c = &controller;
    EventLoop::current().post([c] {
      if (c->hasClients()) c->animateTo(1e9, 240);
    });
  }
  ScrollController controller;

 private:
  std::size_t last_ = 0;
};

// The dialog's texts, in the interface's language.
struct ChatFeedbackTexts {
  std::string title, description, good, bad, badTitle, badSubtitle, placeholder, skip;
  std::vector<std::pair<ChatBadFeedbackReason, std::string>> reasons;
};

ChatFeedbackTexts chatFeedbackTexts(const AppLocalizations& l) {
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
  std::shared_ptr<bool> reasonsShown;
};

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
        const std::string typed = chatTrim(text_.text());
        if (!typed.empty()) close(ChatFeedbackOutcome::bad(std::nullopt, typed));
      };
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
      column.push_back(GestureDetector({.onTap = [close] { close(ChatFeedbackOutcome::bad()); },
                                        .child = Container({.alignment = Alignment::center(),
                                                            .padding = EdgeInsets::symmetric(8, 8),
                                                            .child = Text(w.texts.skip, {.style = TextStyle{.fontSize = 14, .color = muted}})})}));
    }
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
  TextEditingController text_;
};

std::unique_ptr<StateBase> ChatFeedbackDialog::createState() const { return std::make_unique<ChatFeedbackDialogState>(); }

// The open question: its title, message, cancel and confirm, and for a question that keeps the
// input a field whose message is sent instead of an answer.
WidgetPtr ChatConfirmationCard(const ChatPendingConfirmation& q, ChatPendingConfirmationController* questions,
                               std::function<Future<bool>(std::string)> send, bool canSend, const std::string& refineHint) {
  WidgetList column{Text(q.title, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w700, .color = ink}}),
                    Text(q.message, {.style = TextStyle{.fontSize = 14, .color = muted}}),
                    Row({.spacing = 12,
                         .children = {Expanded(chatButton(q.cancelLabel, false, [questions] { questions->resolve(false); })),
                                      Expanded(chatButton(q.confirmLabel, true, [questions] { questions->resolve(true); }))}})};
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
  const char* name = chatExportFormatName(format);
  s->log(ChatEvents::exportInitiated(noteId, name, static_cast<std::int64_t>(messages.size())));
  std::optional<std::string> error;
  bool completed = false;
  try {
    const DateTime now = DateTime::now();
    ShareRequest request;
    if (format == ChatExportFormat::pdf) {
      const std::string text = exportChatForPdf(messages, title, now);
      if (text.empty()) co_return;
      auto making = s->markdownToPdf(language, text, title, PdfPageFormat::a4).timeout(std::chrono::seconds(30));
      const std::string bytes = co_await making;
      const auto file = s->temporaryDirectory() / chatExportFileName(title, s->nowMillis());
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.close();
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
  const std::optional<std::string> language = std::string(l.localeName()).substr(0, 2);
  auto tile = [&](const std::string& name, const std::string& description, const char* icon, ChatExportFormat format) {
    return NoteToolsBottomSheetTile(
        {.key = ValueKey(std::string("chat-export-") + chatExportFormatName(format)),
         .title = name,
         .subtitle = description,
         .icon = icon,
         .trailing = Icon(IconData{"assets/icons/phosphor/regular/caret-right.svg"}, {.size = 18, .color = muted}),
         .onTap = [nav, format, messages, title, noteId, services, language] {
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

// ---- the chat with one note ----

class NoteChatPageState : public ConsumerState<NoteChatPage> {
 public:
  void initState() override {
    // The note's latest conversation comes back unless the user cleared it.
    auto key = std::optional<std::string>(widget().noteId);
    auto alive = alive_;
    openedAtMs_ = DateTime::now().millisecondsSinceEpoch();
    EventLoop::current().post([this, alive, key] {
      if (!*alive) return;
      try {
        logging_ = ref().read(loggingServiceProvider);
      } catch (const std::exception&) {
      }
      if (logging_) logging_->logEvent(ChatEvents::opened(widget().noteId, widget().inputKind)).ignore();
      ref().read(crossNoteChatSessionProvider(key).notifier()).hydrateLatestSession().ignore();
    });
  }
  void dispose() override {
    *alive_ = false;
    keyboardTimer_.cancel();
    if (logging_) {
      logging_->logEvent(ChatEvents::closed(widget().noteId, DateTime::now().millisecondsSinceEpoch() - openedAtMs_, messageCount_))
          .ignore();
    }
    ConsumerState<NoteChatPage>::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = chatText(context);
    const auto key = std::optional<std::string>(widget().noteId);
    const CrossNoteChatState s = ref().watch(crossNoteChatSessionProvider(key));
    tapWhenAnswered(ref(), key);
    auto& session = ref().read(crossNoteChatSessionProvider(key).notifier());
    CrossNoteChatSession* sp = &session;
    BuildContext* ctx = &context;
    follower_.follow(s);
    messageCount_ = static_cast<std::int64_t>(s.messages.size());

    std::string title = widget().title.value_or("");
    title = chatTrim(title);
    if (title.empty()) title = l.chat_title();
    auto back = ChatHeaderButton("\xE2\x80\xB9", [this, ctx] { leave(*ctx); });
    auto share = ChatHeaderButton(l.chat_menu_shareChat(), [this] { shareConversation(); });
    auto clear = ChatHeaderButton(l.chat_menuClearHistory(), [this, sp, ctx, &l, count = static_cast<std::int64_t>(s.messages.size())] {
      askChatQuestion(*ctx, l.chat_clearConfirmTitle(), l.chat_clearConfirmMessage(), l.chat_clearConfirmButton(),
                      l.noteOptions_cancel())
          .then([sp, logging = logging_, noteId = widget().noteId, count](bool yes) {
            if (!yes) return;
            sp->resetSession();
            if (logging) logging->logEvent(ChatEvents::cleared(noteId, count)).ignore();
          })
          .ignore();
    });

    // The last settled answer regenerates and shares; an answer that carried note actions replays them.
    auto onShare = [this] { shareConversation(); };
    auto onAddToNote = [this](std::string text) { addToNote(std::move(text)).ignore(); };
    auto onReplaceTranscript = [this](std::string text) { replaceTranscript(std::move(text)).ignore(); };
    // The note as the note page underneath holds it, when it does.
    const std::optional<Note> current = currentNote();
    bool speakerFlag = false;
    try {
      speakerFlag = watchFlag(ref(), AppFlags::speakerDiarizationEnabled);
    } catch (const std::exception&) {
    }
    const bool canReplace = noteChatCanReplaceTranscript(current ? &*current : nullptr, speakerFlag);
    auto callbacksFor = [ctx, s, sp, onShare, onAddToNote, onReplaceTranscript, canReplace](int index) {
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
        auto& container = ProviderScope::containerOf(*ctx);
        container.read(noteDetailRequestedTabProvider.notifier()).setState(1);
        container.read(noteDetailRequestedTranscriptTimeSecProvider.notifier()).setState(seconds);
        Navigator::of(*ctx).pop();
      };
      const bool lastSettled = !s.isStreaming && index == static_cast<int>(s.messages.size()) - 1 && index >= 0 &&
                               s.messages[static_cast<std::size_t>(index)].role == "assistant";
      if (lastSettled) {
        c.onRegenerate = [sp] {
          if (auto question = sp->popLastTurn()) sp->sendMessage(*question).ignore();
        };
        c.onShare = onShare;
      }
      for (const auto& record : s.toolActions) {
        if (record->messageIndex != index) continue;
        c.onReplayToolAction = [sp, records = s.toolActions, index] {
          for (const auto& r : records) {
            if (r->messageIndex == index) sp->replayDirective(*r);
          }
        };
        break;
      }
      return c;
    };
    // An open question of the note's actions takes the input's place until it is answered.
    const ChatPendingConfirmationPtr question = ref().watch(chatPendingConfirmationControllerProvider(widget().noteId));
    ChatPendingConfirmationController* questions = &ref().read(chatPendingConfirmationControllerProvider(widget().noteId).notifier());
    // Sending answers an open question with no first.
    auto send = [sp, questions](std::string text) {
      questions->resolve(false);
      return sp->sendMessage(std::move(text));
    };

    WidgetPtr body;
    const bool empty = s.messages.empty() && !s.streamingMessage;
    if (s.isHydrating) {
      body = Center(SizedBox({.width = 28, .height = 28, .child = CircularProgressIndicator()}));
    } else if (empty) {
      body = ChatEmptyState(l.chat_emptyTitle(), l.chat_emptySubtitle(), emptyActionRows(context));
    } else {
      body = ChatMessageList(context, s, callbacksFor, &follower_.controller);
    }
    return Container({.color = page,
                      .child = SafeArea({.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .children = {chatTopBar(back, title, {share, clear}), Expanded(body),
                                                    question ? ChatConfirmationCard(*question, questions, send, !s.isStreaming, l.chat_refineHint())
                                                             : WidgetPtr(Column({.mainAxisSize = MainAxisSize::min,
                                                                                 .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                                 .children = {ChatProgressStrip(s, true), ChatErrorText(s.lastError),
                                                              // The quick prompts while nothing has been asked.
                                                              empty && !s.isHydrating
                                                                  ? ChatPromptRow(orderedNoteChatSuggestions(l, widget().inputKind),
                                                                                  [send](const std::string& p) { send(p).ignore(); }, 98, 74)
                                                                  : WidgetPtr(SizedBox::shrink()),
                                                                                              ChatInput({.key = ValueKey("note-chat-input"),
                                                                                                         .enabled = !s.isStreaming,
                                                                                                         .hint = l.crossNoteChat_inputHint(),
                                                                                                         .onSend = send,
                                                                                                         .onFocus = [this] { scrollForKeyboard(); }})}}))}})})});
  }

 private:
  // Appends an answer to the note's summary, once the user agreed.
  // Once the keyboard has settled, the conversation's end is brought above it.
  void scrollForKeyboard() {
    keyboardTimer_.cancel();
    auto alive = alive_;
    keyboardTimer_ = Timer::run(std::chrono::milliseconds(300), [this, alive] {
      if (!*alive) return;
      ScrollController& list = follower_.controller;
      if (list.hasClients()) list.animateTo(list.position().maxScrollExtent, 220);
    });
  }

  std::optional<Note> currentNote() {
    try {
      if (auto family = ref().read(singleNoteFamilyProvider)) return loadedNote(*family, widget().noteId);
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }

  // Shortcuts back to the note page, which then does what the row asks: the summary's length and
  // tools once the summary is complete, the templates once they are known.
  WidgetList emptyActionRows(BuildContext& context) {
    const auto& l = chatText(context);
    BuildContext* ctx = &context;
    auto row = [ctx](const std::string& icon, const std::string& label, NoteDetailSummaryAction action) {
      return ChatEmptyActionRow(icon, label, [ctx, action] {
        auto* container = &ProviderScope::containerOf(*ctx);
        Navigator::of(*ctx).pop();
        EventLoop::current().post([container, action] {
          container->read(noteDetailRequestedSummaryActionProvider.notifier()).setState(action);
        });
      });
    };
    const bool summary = widget().summaryCompleted.value_or(false);
    // The catalogue always holds the built-in template; the row goes only for an empty one.
    bool templates = false;
    try {
      if (auto store = ref().read(summaryTemplatesStoreProvider)) {
        store->ensureStarted();
        auto catalog = store->catalog();
        templates = !catalog || !catalog->all().empty();
      }
    } catch (const std::exception&) {
    }
    WidgetList rows;
    if (summary) rows.push_back(row("ruler", l.chat_emptyAction_changeLength(), NoteDetailSummaryAction::changeLength));
    if (templates) rows.push_back(row("squares-four", l.chat_emptyAction_applyTemplate(), NoteDetailSummaryAction::applyTemplate));
    if (summary) rows.push_back(row("magic-wand", l.chat_emptyAction_createFromSummary(), NoteDetailSummaryAction::openTools));
    return rows;
  }

  Future<void> addToNote(std::string text) {
    auto alive = alive_;
    auto l = chatLocalizations(ref().read(crossNoteChatSessionProvider(std::optional<std::string>(widget().noteId)).notifier()).ref());
    auto& questions = ref().read(chatPendingConfirmationControllerProvider(widget().noteId).notifier());
    auto asked = questions.request(l->chat_addToNote_confirm_title(), l->chat_addToNote_confirm_message(),
                                   l->chat_addToNote_confirm_action(), l->noteOptions_cancel());
    if (!co_await asked || !*alive) co_return;
    auto repository = ref().read(notesRepositoryProvider);
    auto banners = ref().read(globalNotificationManagerProvider);
    const std::string noteId = widget().noteId;
    bool saved = false;
    try {
      auto loading = repository->getNote(noteId);
      auto note = co_await loading;
      std::string current;
      if (note) {
        if (const BaseOutputData* summary = note->outputFor(NoteOutputType::summary); summary && summary->data) {
          const auto& data = summary->data->get();
          if (data.is_object() && data.contains("summary") && data["summary"].is_string()) current = data["summary"].get<std::string>();
        }
      }
      auto saving = repository->updateNoteSummary(noteId, summaryWithAnswer(current, text));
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
    if (trimmed.empty()) co_return;
    auto alive = alive_;
    auto l = chatLocalizations(ref().read(crossNoteChatSessionProvider(std::optional<std::string>(widget().noteId)).notifier()).ref());
    auto& questions = ref().read(chatPendingConfirmationControllerProvider(widget().noteId).notifier());
    auto asked = questions.request(l->chat_replaceTranscript_confirm_title(), l->chat_replaceTranscript_confirm_message(),
                                   l->chat_replaceTranscript_confirm_action(), l->noteOptions_cancel());
    if (!co_await asked || !*alive) co_return;
    auto repository = ref().read(notesRepositoryProvider);
    auto banners = ref().read(globalNotificationManagerProvider);
    bool saved = false;
    try {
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
    std::vector<CrossNoteChatMessageView> messages = s.messages;
    if (s.streamingMessage) messages.push_back(*s.streamingMessage);
    if (messages.empty()) {
      try {
        ref().read(globalNotificationManagerProvider)->showError(chatText(context()).chat_emptyExport());
      } catch (const std::exception&) {
      }
      return;
    }
    auto services = ref().read(noteShareServicesProvider);
    showModalBottomSheet<bool>(context(),
                               [messages, title = widget().title, noteId = widget().noteId, services](BuildContext& c) -> WidgetPtr {
                                 return ChatShareSheet(c, messages, title, noteId, services);
                               },
                               chatSheetArgs())
        .ignore();
  }

  // Leaving: the page goes, then, once per installation, a conversation of four questions or more
  // asks how the chat went, over the screen the user returned to.
  void leave(BuildContext& context) {
    const auto key = std::optional<std::string>(widget().noteId);
    const CrossNoteChatState s = ref().read(crossNoteChatSessionProvider(key));
    std::int64_t questions = 0;
    for (const auto& m : s.messages) questions += m.role == "user" ? 1 : 0;
    NavigatorState* root = &Navigator::of(context, true);
    ChatFeedbackTexts texts = chatFeedbackTexts(chatText(context));
    auto alive = alive_;
    auto& feedback = ref().read(chatFeedbackControllerProvider.notifier());
    Navigator::of(context).pop();
    auto showDialog = [root, texts = std::move(texts)]() -> Future<ChatFeedbackOutcome> {
      auto reasonsShown = std::make_shared<bool>(false);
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
    feedback
        .showFeedbackDialogIfNeeded([alive] { return *alive; }, widget().noteId, widget().inputKind, questions,
                                    std::move(showDialog))
        .ignore();
  }

  ChatScrollFollower follower_;
  Timer keyboardTimer_;
  std::shared_ptr<LoggingService> logging_;
  std::int64_t openedAtMs_ = 0;
  std::int64_t messageCount_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---- the chat across notes ----

struct CrossNoteSurface {
  CrossNoteChatState state;
  CrossNoteChatSession* session;
};

CrossNoteSurface crossNoteSurface(WidgetRef& ref) {
  const auto key = std::optional<std::string>();
  return {ref.watch(crossNoteChatSessionProvider(key)), &ref.read(crossNoteChatSessionProvider(key).notifier())};
}

// The chat across notes can go to the conversation a memory or a past chat came from.
struct ChatSourceJump {
  std::function<void(std::string sessionId, long long turn)> goToSource;
  std::optional<int> highlighted;
};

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
  const bool hasSource = t.sessionId && t.turn;
  auto go = jump.goToSource;
  openQuotePeek(context, l.crossNoteChat_memoryPeekTitle(), t.quote,
                hasSource ? l.crossNoteChat_memoryPeekDescription() : l.crossNoteChat_memoryPeekNoSource(),
                hasSource ? std::optional<std::string>(l.crossNoteChat_memoryPeekOpenConversation()) : std::nullopt,
                [t, go] {
                  if (go && t.sessionId && t.turn) go(*t.sessionId, *t.turn);
                });
}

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
  if (s.state.messages.empty() && !s.state.streamingMessage) {
    return CrossNoteChatEmptyState(l.crossNoteChat_emptyTitle(), l.crossNoteChat_emptySubtitle(),
                                   {l.crossNoteChat_suggestion1(), l.crossNoteChat_suggestion2(), l.crossNoteChat_suggestion3(),
                                    l.crossNoteChat_suggestion4()},
                                   [sp](const std::string& p) { sp->sendMessage(p).ignore(); });
  }
  BuildContext* ctx = &context;
  CrossNoteChatState state = s.state;
  return ChatMessageList(
      context, s.state,
      [ctx, state, jump](int) {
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
      if (before && before->lastSideEffect && before->lastSideEffect->receivedAt == now.lastSideEffect->receivedAt) return;
      try {
        ProviderScope::containerOf(*ctx).read(globalNotificationManagerProvider)->showSuccess(chatText(*ctx).crossNoteChat_memoryRemembered());
      } catch (const std::exception&) {
      }
    });
    // The notes are prepared once: the page starts it by itself, and covers the chat until done.
    const auto backfill = ref().watch(crossNoteBackfillStateProvider);
    const bool known = backfill.hasValue();
    const bool ready = !known || backfill.value().status == CrossNoteBackfillStatus::done;
    if (known && backfill.value().status == CrossNoteBackfillStatus::idle && !backfillStarted_) {
      backfillStarted_ = true;
      auto alive = alive_;
      BuildContext* c = &context;
      auto& notifier = ref().read(crossNoteChatSessionProvider(std::nullopt).notifier());
      startCrossNoteBackfill(notifier.ref())
          .then([alive, c](const std::optional<BackfillResult>& result) {
            if (*alive && !result) Navigator::of(*c).pop();  // no consent: the page goes
          })
          .ignore();
    }
    BuildContext* ctx = &context;
    CrossNoteChatSession* sp = s.session;
    WidgetList trailing{ChatHeaderButton(l.crossNoteChat_historyTitle(), [ctx] { Router::of(*ctx).push("/cross-note-chat-history").ignore(); })};
    if (s.state.sessionId || !s.state.messages.empty()) {
      trailing.push_back(ChatHeaderButton(l.crossNoteChat_resetLabel(), [ctx, sp] { confirmNewChat(*ctx, sp); }));
    }
    auto back = ChatHeaderButton("\xE2\x80\xB9", [ctx] { Navigator::of(*ctx).pop(); });
    ChatSourceJump jump;
    jump.highlighted = highlighted_;
    const std::optional<std::string> shownSession = s.state.sessionId;
    jump.goToSource = [this, alive = alive_, sp, shownSession](std::string sessionId, long long turn) {
      goToSource(alive, sp, shownSession, std::move(sessionId), turn).ignore();
    };
    if (!highlighted_) follower_.follow(s.state);
    bringHighlightIntoView(s.state.messages.size());
    WidgetPtr body = crossNoteBody(context, s, &follower_.controller, jump);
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
                            : ChatPulsingSparkle(accent));
    column.push_back(Text(failed ? l.crossNoteChat_backfillFailedTitle() : l.crossNoteChat_backfillTitle(),
                          {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = ink}, .textAlign = TextAlign::center}));
    column.push_back(Text(failed ? l.crossNoteChat_backfillFailedBody() : l.crossNoteChat_backfillSubtitle(),
                          {.style = TextStyle{.fontSize = 14, .color = muted}, .textAlign = TextAlign::center}));
    if (b.status == CrossNoteBackfillStatus::running) {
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
              if (!r) return;
              devLog("[CrossNoteChatBackfillOverlay] backfill ok: total=" + std::to_string(r->total) + " embedded=" +
                     std::to_string(r->embedded) + " skipped=" + std::to_string(r->skipped) + " failed=" + std::to_string(r->failed));
            })
            .catchError([](std::exception_ptr e) {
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
    jumps_ = 0;
    if (shown != sessionId) {
      try {
        auto loading = session->loadSession(sessionId);
        co_await loading;
      } catch (const std::exception&) {
        // The conversation on screen stays.
      }
    }
    if (!*alive) co_return;
    setState([&] { highlighted_ = static_cast<int>(turn); });
  }

  // The list's items are laid out by the page, so the highlighted one is brought into view by its
  // share of the list; the highlight goes 1800 ms later, or after three jumps without a list.
  void bringHighlightIntoView(std::size_t count) {
    if (!highlighted_ || count == 0) return;
    const std::pair<int, std::size_t> now{*highlighted_, count};
    if (jumpedFor_ == now) return;
    jumpedFor_ = now;
    auto alive = alive_;
    EventLoop::current().post([this, alive, now] {
      if (!*alive || highlighted_ != now.first) return;
      ScrollController& list = follower_.controller;
      if (!list.hasClients()) {
        if (++jumps_ >= 3) {
          setState([&] { highlighted_.reset(); });
          jumps_ = 0;
        } else {
          jumpedFor_.reset();
          bringHighlightIntoView(now.second);
        }
        return;
      }
      const int n = static_cast<int>(now.second);
      const int p = std::clamp(now.first, 0, n - 1);
      const double fraction = n <= 1 ? 0.0 : static_cast<double>(p) / (n - 1);
      list.animateTo(fraction * list.position().maxScrollExtent, 320);
      highlightTimer_.cancel();
      highlightTimer_ = Timer::run(std::chrono::milliseconds(1800), [this, alive, now] {
        if (!*alive || highlighted_ != now.first) return;
        setState([&] { highlighted_.reset(); });
        jumps_ = 0;
      });
    });
  }

  ChatScrollFollower follower_;
  std::optional<int> highlighted_;
  std::optional<std::pair<int, std::size_t>> jumpedFor_;
  int jumps_ = 0;
  Timer highlightTimer_;
  bool backfillStarted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The past conversations; a tap reopens one in the conversation across notes. The page's rows
// give the date and time with the message count, the sheet's the long date; while the sheet opens
// one, that row shows a spinner and the others are dimmed, and no row takes taps.
struct ChatHistoryRows {
  bool sheet = false;
  std::optional<std::string> opening;
  std::function<void(const std::string&)> onOpen;
};

WidgetPtr chatHistoryList(BuildContext& context, const std::optional<std::vector<CrossNoteChatHistoryItem>>& items,
                          bool failed, const ChatHistoryRows& rows) {
  const auto& l = chatText(context);
  if (failed) return Center(Text(l.crossNoteChat_errorGeneric(), {.style = TextStyle{.fontSize = 14, .color = chat_style::error}}));
  if (!items) return Center(SizedBox({.width = 28, .height = 28, .child = CircularProgressIndicator()}));
  if (items->empty()) {
    if (!rows.sheet) return Center(Text(l.crossNoteChat_historyEmpty(), {.style = TextStyle{.fontSize = 14, .color = muted}}));
    return Center(Column(
        {.mainAxisSize = MainAxisSize::min,
         .spacing = 10,
         .children = {Container({.alignment = Alignment::center(),
                                 .decoration = BoxDecoration{.color = accentSoft, .shape = BoxShape::circle},
                                 .width = 56,
                                 .height = 56,
                                 .child = Text("\xE2\x8F\xB1", {.style = TextStyle{.fontSize = 24, .color = accent}})}),
                      Text(l.smartChat_historyEmptyTitle(), {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w700, .color = ink}}),
                      Text(l.smartChat_historyEmptyBody(), {.style = TextStyle{.fontSize = 14, .color = muted},
                                                            .textAlign = TextAlign::center})}}));
  }
  WidgetList list;
  for (const auto& item : *items) {
    const std::string id = item.sessionId;
    const DateTime at = item.updatedAt.toLocal();
    const std::string when = rows.sheet ? format(at, "MMMM d, y")
                                        : format(at, "MMM d, y HH:mm") + " \xC2\xB7 " + std::to_string(item.messageCount);
    const bool isOpening = rows.opening == id;
    WidgetPtr trailing = isOpening ? WidgetPtr(SizedBox({.width = 16, .height = 16, .child = CircularProgressIndicator()}))
                                   : WidgetPtr(Text("\xE2\x80\xBA", {.style = TextStyle{.fontSize = 20, .color = muted}}));
    WidgetPtr row = Container(
        {.key = ValueKey("chat-history-" + id),
         .padding = EdgeInsets::symmetric(16, 14),
         .decoration = BoxDecoration{.border = Border{.bottom = BorderSide{1, line}}},
         .child = Row({.spacing = 10,
                       .children = {Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                     .spacing = 4,
                                                     .children = {Text(item.title, {.style = TextStyle{.fontSize = 15,
                                                                                                       .fontWeight = FontWeight::w600,
                                                                                                       .color = ink},
                                                                                    .maxLines = rows.sheet ? 1 : 2,
                                                                                    .overflow = TextOverflow::ellipsis}),
                                                                  Text(when, {.style = TextStyle{.fontSize = 12, .color = muted}})}})),
                                    trailing}})});
    if (rows.opening) {
      if (!isOpening) row = Opacity(0.4, row);
      list.push_back(row);
      continue;
    }
    auto onOpen = rows.onOpen;
    list.push_back(GestureDetector({.onTap = [onOpen, id] { onOpen(id); }, .child = row}));
  }
  return ListView(list);
}

template <class W>
class ChatHistoryLoader : public ConsumerState<W> {
 protected:
  void load() {
    auto alive = alive_;
    auto& container = ProviderScope::containerOf(this->context());
    fetchCrossNoteChatHistory(container.read(firebaseAuthProvider), container.read(callableFunctionsProvider))
        .then([this, alive](std::vector<CrossNoteChatHistoryItem> items) {
          if (!*alive) return;
          items_ = std::move(items);
          this->setState();
        })
        .catchError([this, alive](std::exception_ptr e) {
          recordError(e, StackTrace{}, "Cross-note chat history");
          if (!*alive) return;
          failed_ = true;
          this->setState();
        })
        .ignore();
  }
  void dispose() override {
    *alive_ = false;
    ConsumerState<W>::dispose();
  }
  std::optional<std::vector<CrossNoteChatHistoryItem>> items_;
  bool failed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class CrossNoteChatHistoryPageState : public ChatHistoryLoader<CrossNoteChatHistoryPage> {
 public:
  void initState() override { load(); }
  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = chatText(context);
    BuildContext* ctx = &context;
    auto& session = ref().read(crossNoteChatSessionProvider(std::nullopt).notifier());
    CrossNoteChatSession* sp = &session;
    auto back = ChatHeaderButton("\xE2\x80\xB9", [ctx] { Navigator::of(*ctx).pop(); });
    return Container({.color = page,
                      .child = SafeArea({.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .children = {chatTopBar(back, l.crossNoteChat_historyTitle(), {}),
                                                    Expanded(chatHistoryList(
                                                        context, items_, failed_,
                                                        {.onOpen = [sp, nav = &Navigator::of(context), alive = alive_](const std::string& id) {
                                                          // The page closes once the conversation is back.
                                                          sp->loadSession(id)
                                                              .whenComplete([nav, alive] {
                                                                if (*alive) nav->pop();
                                                              })
                                                              .ignore();
                                                        }}))}})})});
  }
};

// The history as a sheet over the smart chat tab.
class SmartChatHistorySheet : public StatefulWidget {
 public:
  SmartChatHistorySheet() : StatefulWidget(Key()) {}
  std::unique_ptr<StateBase> createState() const override;
};

class SmartChatHistorySheetState : public ChatHistoryLoader<SmartChatHistorySheet> {
 public:
  void initState() override { load(); }
  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = chatText(context);
    NavigatorState* nav = &Navigator::of(context);
    CrossNoteChatSession* sp = &ref().read(crossNoteChatSessionProvider(std::nullopt).notifier());
    const bool measured = MediaQuery::maybeOf(context) != nullptr;
    const double width = measured ? MediaQuery::of(context).size.width : 390.0;
    const double height = (measured ? MediaQuery::of(context).size.height : 800.0) * 0.6;
    return Container({.padding = EdgeInsets::fromLTRB(0, 12, 0, 20),
                      .decoration = BoxDecoration{.color = card, .borderRadius = BorderRadius::vertical(20, 0)},
                      .width = width,
                      .height = height,
                      .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .children = {chatTopBar(nullptr, l.smartChat_historyTitle(),
                                                               {ChatHeaderButton("\xE2\x9C\x95", [nav] { nav->pop(); })}),
                                                    Expanded(chatHistoryList(
                                                        context, items_, failed_,
                                                        {.sheet = true,
                                                         .opening = opening_,
                                                         .onOpen = [this, sp, nav, alive = alive_](const std::string& id) {
                                                           setState([&] { opening_ = id; });
                                                           // Closed once opened, or when opening fails.
                                                           sp->loadSession(id)
                                                               .whenComplete([nav, alive] {
                                                                 if (*alive) nav->pop();
                                                               })
                                                               .ignore();
                                                         }}))}})});
  }

 private:
  std::optional<std::string> opening_;
};

std::unique_ptr<StateBase> SmartChatHistorySheet::createState() const { return std::make_unique<SmartChatHistorySheetState>(); }

class SmartChatTabState : public ConsumerState<SmartChatTabView> {
 public:
  void dispose() override {
    *alive_ = false;
    ConsumerState<SmartChatTabView>::dispose();
  }
  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = chatText(context);
    auto s = crossNoteSurface(ref());
    follower_.follow(s.state);
    BuildContext* ctx = &context;
    CrossNoteChatSession* sp = s.session;
    WidgetRef* r = &ref();
    WidgetList header{Expanded(Text(l.smartChat_title(), {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = ink}}))};
    if (!s.state.messages.empty() || s.state.streamingMessage) {
      header.push_back(ChatHeaderButton(l.crossNoteChat_resetLabel(), [ctx, sp, r] {
        chatLog(*r, CrossNoteChatEvents::smartChatNewChatTapped());
        confirmNewChat(*ctx, sp);
      }));
    }
    header.push_back(ChatHeaderButton(l.crossNoteChat_historyTitle(), [ctx, r] {
      chatLog(*r, CrossNoteChatEvents::smartChatHistoryOpened());
      showModalBottomSheet<bool>(*ctx, [](BuildContext&) -> WidgetPtr { return SmartChatHistorySheet(); },
                                 chatSheetArgs())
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
    auto prepare = [this, r](bool fromPreEnable) {
      if (busy_) return;
      if (fromPreEnable) {
        chatLog(*r, CrossNoteChatEvents::smartChatPrepareCtaTapped());
        try {
          r->read(sharedPrefsServiceProvider)->setSmartChatPendingReadyNotif(true).ignore();
        } catch (const std::exception&) {
        }
      }
      busy_ = true;
      setState();
      auto alive = alive_;
      auto& notifier = r->read(crossNoteChatSessionProvider(std::nullopt).notifier());
      startCrossNoteBackfill(notifier.ref())
          .then([this, alive](const std::optional<BackfillResult>&) {
            if (!*alive) return;
            busy_ = false;
            setState();
          })
          .catchError([this, alive](std::exception_ptr) {
            if (!*alive) return;
            busy_ = false;
            setState();
          })
          .ignore();
    };
    auto prepareButton = [&](bool fromPreEnable) {
      return chatButton(busy_ ? "\xE2\x80\xA6" : l.smartChat_preEnableCta(), true, [prepare, fromPreEnable] { prepare(fromPreEnable); });
    };
    if (b.status == CrossNoteBackfillStatus::idle) {
      WidgetList bullets;
      for (const auto& t : {l.smartChat_preEnableBullet1(), l.smartChat_preEnableBullet2(), l.smartChat_preEnableBullet3()}) {
        bullets.push_back(Text("\xE2\x9C\x93  " + t, {.style = TextStyle{.fontSize = 15, .color = ink}}));
      }
      column.push_back(Expanded(smartChatPreparing(context, l.smartChat_preEnableTitle(), l.smartChat_preEnableSubtitle(), bullets,
                                                   prepareButton(true))));
      return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
    }
    if (b.status == CrossNoteBackfillStatus::running) {
      if (!progressViewed_) {
        progressViewed_ = true;
        chatLog(*r, CrossNoteChatEvents::smartChatProgressViewed());
      }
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
      column.push_back(Expanded(smartChatPreparing(context, l.smartChat_failTitle(), l.smartChat_failBody(), {}, prepareButton(false))));
      return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
    }
    column.push_back(Expanded(crossNoteBody(context, s, &follower_.controller)));
    column.push_back(ChatProgressStrip(s.state, false));
    column.push_back(ChatInput({.key = ValueKey("smart-chat-input"),
                                .enabled = !s.state.isStreaming,
                                .hint = l.crossNoteChat_inputHint(),
                                .onSend = [sp](std::string t) { return sp->sendMessage(std::move(t)); }}));
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
  }

 private:
  ChatScrollFollower follower_;
  bool progressViewed_ = false;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> NoteChatPage::createState() const { return std::make_unique<NoteChatPageState>(); }
std::unique_ptr<StateBase> CrossNoteChatPage::createState() const { return std::make_unique<CrossNoteChatPageState>(); }
std::unique_ptr<StateBase> SmartChatTabView::createState() const { return std::make_unique<SmartChatTabState>(); }
std::unique_ptr<StateBase> CrossNoteChatHistoryPage::createState() const {
  return std::make_unique<CrossNoteChatHistoryPageState>();
}

}  // namespace tess::app
