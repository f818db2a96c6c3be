/*
 * Carries out, for one note, the directives that came with a chat answer.
 * NoteChatDirectiveExecutor::run reads the hooks, texts, logger and question controller into a
 * ChatRunRefs, then hands over to a coroutine that takes the directives one by one and offers to
 * save a summary last. A question is put as the state of a per-note controller, and the coroutine
 * waits on its future until resolve, a newer question or disposal answers it. The hooks in
 * NoteChatActions do the real work, and each is tested before it is called.
 */
#include "tess/app/features/chat/note_chat_actions.hpp"

#include <algorithm>
#include <chrono>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/chat_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/chat/cross_note_chat_session.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {

// ---- questions ----

ChatPendingConfirmationPtr ChatPendingConfirmationController::build() {
  // A repeated build on the same object must not register the dispose hook a second time.
  if (!started_) {
    started_ = true;
    // The callback holds only a weak pointer, so registering it does not keep the controller
    // alive.
    std::weak_ptr<state_detail::NotifierBase> weak = weak_from_this();
    // Leaving the page answers an open question with no.
    ref().onDispose([weak] {
      // A failed lock stays null through the cast, so the check that follows covers a controller
      // that is already gone.
      auto self = std::static_pointer_cast<ChatPendingConfirmationController>(weak.lock());
      if (!self) return;
      try {
        // A run may be suspended on this future; without an answer here it would wait forever. The
        // isCompleted test keeps an answered question from being completed twice.
        if (auto open = self->state(); open && !open->completer->isCompleted()) open->completer->complete(false);
      } catch (const std::exception&) {
      }
    });
  }
  return nullptr;
}

// Puts a question and returns the future of its answer. One question is open at a time: a newer
// one answers the older with no and takes its place.
Future<bool> ChatPendingConfirmationController::request(std::string title, std::string message, std::string confirmLabel,
                                                        std::string cancelLabel, bool keepInputVisible) {
  // An unmounted controller can show nothing, so the caller gets a finished no instead of a future
  // that nobody completes.
  if (!mounted()) return Future<bool>::value(false);
  // Must come before setState, which drops the state's hold on the old question; its asker would
  // then never be answered.
  if (auto open = state(); open && !open->completer->isCompleted()) open->completer->complete(false);
  // The local pointer keeps the question alive past setState, so its future can still be returned
  // even if the state has already been replaced.
  auto question = std::make_shared<ChatPendingConfirmation>(ChatPendingConfirmation{
      std::move(title), std::move(message), std::move(confirmLabel), std::move(cancelLabel),
      std::make_shared<Completer<bool>>(), keepInputVisible});
  setState(question);
  return question->completer->future();
}

Future<bool> ChatPendingConfirmationController::requestNavigate() {
  // Checked here as well as in request, because the texts are read through ref() first.
  if (!mounted()) return Future<bool>::value(false);
  auto l = chatLocalizations(ref());
  return request(l->chat_navigateConfirm_title(), l->chat_navigateConfirm_message(), l->chat_navigateConfirm_action(),
                 l->noteOptions_cancel());
}

// Answers the open question and takes it off the state. A second call, such as from a double tap,
// finds no question and does nothing.
void ChatPendingConfirmationController::resolve(bool answer) {
  if (!mounted()) return;
  auto open = state();
  if (!open) return;
  // Cleared before completing: if the waiting code goes on at once and asks something new, a later
  // clear would wipe out that new question.
  setState(nullptr);
  if (!open->completer->isCompleted()) open->completer->complete(answer);
}

// Keyed by note id, so a question on one note neither replaces nor answers one on another note.
const ProviderFamily<NotifierProvider<ChatPendingConfirmationController>, std::string>
    chatPendingConfirmationControllerProvider =
        NotifierProvider<ChatPendingConfirmationController>::autoDisposeFamily<std::string>(
            [](const std::string& noteId) { return std::make_shared<ChatPendingConfirmationController>(noteId); },
            {.name = "chatPendingConfirmationControllerProvider"});

const Provider<NoteChatDirectiveExecutorFactory> noteChatDirectiveExecutorFactoryProvider(
    [](Ref&) {
      // The provider's own Ref goes unused; the executor works with the Ref that the caller hands
      // to the factory.
      return NoteChatDirectiveExecutorFactory([](Ref& ref, const std::string& noteId) -> std::shared_ptr<NoteChatDirectiveRunner> {
        return std::make_shared<NoteChatDirectiveExecutor>(ref, noteId);
      });
    },
    {.name = "noteChatDirectiveExecutorFactoryProvider"});

// The value is default-constructed, so code that uses the hooks has to test each of them before
// the call.
const Provider<NoteChatActions> noteChatActionsProvider([](Ref&) { return NoteChatActions{}; },
                                                        {.name = "noteChatActionsProvider"});

// ---- the executor ----

namespace {

// What one run reads once, before it carries out anything.
struct ChatRunRefs {
  NoteChatActions actions;
  std::shared_ptr<LoggingService> logging;
  std::shared_ptr<const AppLocalizations> l10n;
  // Holding the controller keeps the object alive during the run, even after its provider is
  // disposed; its mounted() checks then answer no. Null when it could not be read, which also
  // counts as no.
  std::shared_ptr<ChatPendingConfirmationController> questions;
  // The note as the run found it: its input kind, or none while it was not loaded.
  std::optional<std::string> noteInputType;

  // The event's future is not awaited, so slow or failing logging does not hold up a directive.
  void log(const LoggingEvent& e) const {
    if (logging) logging->logEvent(e).ignore();
  }
  Future<bool> ask(std::string title, std::string message, std::string confirm, bool keepInput = false) const {
    if (!questions) return Future<bool>::value(false);
    return questions->request(std::move(title), std::move(message), std::move(confirm), l10n->noteOptions_cancel(), keepInput);
  }
  Future<bool> askNavigate() const { return questions ? questions->requestNavigate() : Future<bool>::value(false); }
};

// Maps the name in a directive to the key of an output. The two tables differ: "quiz" can be
// generated but not exported, "summary" the other way round, and "keynotes" gives "KEYNOTE" in
// both. Names must match exactly; for others the result is empty and the caller drops the
// directive.
std::optional<std::string> outputKindOf(const std::optional<std::string>& name, bool forExport) {
  if (!name) return std::nullopt;
  static const std::vector<std::pair<const char*, const char*>> generated{
      {"quiz", "QUIZ"}, {"flashcards", "FLASHCARDS"}, {"keynotes", "KEYNOTE"},
      {"todolist", "TODOLIST"}, {"email", "EMAIL"}, {"diarization", "DIARIZATION"}};
  static const std::vector<std::pair<const char*, const char*>> exported{
      {"summary", "SUMMARY"}, {"transcript", "TRANSCRIPT"}, {"keynotes", "KEYNOTE"}, {"todolist", "TODOLIST"}, {"email", "EMAIL"}};
  // Both tables have the same type, so the conditional picks one by reference and copies neither.
  for (const auto& [k, v] : forExport ? exported : generated) {
    if (*name == k) return std::string(v);
  }
  return std::nullopt;
}

// The recorded and streamed notes get the message on their transcript; typed and document notes
// are made anew.
bool hasSpokenSource(const std::optional<std::string>& inputType) {
  static const std::vector<std::string> spoken{"audio_recording", "meeting_recording", "youtube_video_link", "video_link",
                                               "podcast_episode"};
  // A note that was not loaded has no input type and counts as not spoken, so it gets the document
  // wording.
  return inputType && std::find(spoken.begin(), spoken.end(), *inputType) != spoken.end();
}

// The parameters are taken by value because they must live in the coroutine's frame across each
// wait; the references below point into that frame. What is thrown and not caught here reaches
// runDirectives.
Future<void> runOneDirective(ChatRunRefs refs, std::string noteId, NoteChatDirective d, bool confirm) {
  // Logged before any check, so a directive that is later declined or lacks its arguments still
  // leaves this event.
  refs.log(ChatEvents::toolCallTriggered(noteId, noteChatDirectiveLabel(d.kind), d.args));
  const auto& a = refs.actions;
  switch (d.kind) {
    case NoteChatDirectiveKind::navigate: {
      auto destination = d.destination();
      if (!destination) co_return;
      if (confirm) {
        auto asked = refs.askNavigate();
        if (!co_await asked) co_return;
      }
      // Comes after the question, so a declined navigation leaves only the triggered event.
      refs.log(ChatEvents::toolNavigationExecuted(noteId, *destination));
      if (a.showNote) a.showNote(noteId, *destination);
      co_return;
    }
    case NoteChatDirectiveKind::generate: {
      auto kind = outputKindOf(d.outputType(), false);
      if (!kind || !a.startGeneration) co_return;
      bool started = false;
      try {
        auto awaited = a.startGeneration(noteId, *kind);
        started = co_await awaited;
      } catch (...) {
        // An exception counts as "not started" and ends in the same banner, so runDirectives does
        // not see it.
        started = false;
      }
      if (!started && a.banner) a.banner(refs.l10n->note_somethingWentWrong(), true);
      co_return;
    }
    case NoteChatDirectiveKind::exportNote: {
      auto content = d.content();
      auto kind = outputKindOf(content, true);
      // The input kind only tells whether the note was loaded when the run began; its value plays
      // no part in the export.
      if (!kind || !refs.noteInputType) co_return;
      if (confirm) {
        auto asked = refs.askNavigate();
        if (!co_await asked) co_return;
      }
      // content can be dereferenced because kind is set only when content was.
      refs.log(ChatEvents::toolExportExecuted(noteId, *content));
      if (a.showNote) a.showNote(noteId, *content);
      // The output's screen first, then its share sheet over it.
      auto settle = Future<void>::delayed(std::chrono::milliseconds(300));
      co_await settle;
      if (a.shareOutput) a.shareOutput(noteId, *kind);
      co_return;
    }
    case NoteChatDirectiveKind::generateTemplate:
    case NoteChatDirectiveKind::navigateTemplate:
    case NoteChatDirectiveKind::applyTemplate: {
      // The three template kinds share one outcome: the id is logged, as empty text if missing,
      // and the summary is shown.
      refs.log(ChatEvents::toolTemplateApplied(noteId, chatTrim(d.templateId().value_or(""))));
      if (a.showNote) a.showNote(noteId, "summary");
      co_return;
    }
    case NoteChatDirectiveKind::openFaq: {
      if (confirm) {
        auto asked = refs.askNavigate();
        if (!co_await asked) co_return;
      }
      refs.log(ChatEvents::toolFaqPageOpened(noteId));
      if (a.openFaq) a.openFaq();
      co_return;
    }
    case NoteChatDirectiveKind::translate: {
      auto language = d.language();
      auto target = d.target();
      if (!language || !target) co_return;
      // Every target other than this text means the whole note.
      const bool transcriptOnly = *target == "transcript_only";
      const auto& l = *refs.l10n;
      // Without the hook the question shows the bare language value from the directive.
      const std::string name = a.languageName ? a.languageName(*language) : *language;
      // Asked whatever confirm says. The wording depends on the target and, for the whole note, on
      // whether its source was spoken.
      auto asked = transcriptOnly ? refs.ask(l.transcript_translate_confirm_title(name), l.transcript_translate_confirm_message(),
                                             l.transcript_translate_confirm_action())
                                  : refs.ask(l.note_language_confirm_title(name),
                                             hasSpokenSource(refs.noteInputType) ? l.note_language_confirm_message()
                                                                                 : l.note_language_confirm_message_document(),
                                             l.note_language_confirm_action());
      // A no given by disposal or by a newer question is logged as a cancellation too.
      if (!co_await asked) {
        refs.log(ChatEvents::toolTranslationCancelled(noteId, *language, *target));
        co_return;
      }
      // Stays false when the hook is not set, which then counts as a failed translation.
      bool done = false;
      if (a.translate) {
        try {
          auto awaited = a.translate(noteId, *language, transcriptOnly);
          done = co_await awaited;
        } catch (...) {
          done = false;
        }
      }
      // Reported as a success only when it succeeded; the transcript's translation tells its own
      // outcome.
      if (done) {
        refs.log(ChatEvents::toolTranslationExecuted(noteId, *language, *target));
      } else if (!transcriptOnly && a.banner) {
        a.banner(l.note_somethingWentWrong(), true);
      }
      co_return;
    }
    // Nothing happens here for a save; runDirectives receives it as a separate argument and
    // handles it after the list.
    case NoteChatDirectiveKind::saveSummary:
    case NoteChatDirectiveKind::unknown:
      co_return;
  }
}

// Each directive is awaited before the next starts. Run side by side, the question of one would
// answer that of another with no.
Future<void> runDirectives(ChatRunRefs refs, std::string noteId, std::vector<NoteChatDirective> directives, bool confirm,
                           std::optional<NoteChatDirective> saveSummary, std::optional<std::string> text) {
  for (auto& d : directives) {
    try {
      auto one = runOneDirective(refs, noteId, d, confirm);
      co_await one;
    } catch (...) {
      // A failing directive is reported and the loop goes on, so the later ones and the summary
      // still get their turn.
      recordError(std::current_exception(), StackTrace{}, "Chat note action");
    }
  }
  if (!saveSummary) co_return;
  const std::string summary = chatTrim(text.value_or(""));
  // Text that is missing or empty after trimming ends the run without a question.
  if (summary.empty()) co_return;
  const auto& l = *refs.l10n;
  // The last argument keeps the input visible while this question is open.
  auto asked = refs.ask(l.chat_saveSummary_confirm_title(), l.chat_saveSummary_confirm_message(),
                        l.chat_saveSummary_confirm_action(), true);
  if (!co_await asked) co_return;
  bool saved = false;
  if (refs.actions.saveSummary) {
    try {
      auto awaited = refs.actions.saveSummary(noteId, summary);
      saved = co_await awaited;
    } catch (...) {
      saved = false;
    }
  }
  // The outcome is shown either way, with the second argument true for a failure. An unset save
  // hook counts as one.
  if (refs.actions.banner) refs.actions.banner(saved ? l.chat_summarySaved() : l.chat_summarySaveFailed(), !saved);
}

}  // namespace

// Not a coroutine itself: everything taken from ref_ is read here, before the first wait. The
// coroutine gets copies and touches neither ref_ nor this, so the executor may go away while a
// question is open.
Future<void> NoteChatDirectiveExecutor::run(std::vector<NoteChatDirective> directives, bool confirm,
                                            std::optional<NoteChatDirective> saveSummary,
                                            std::optional<std::string> rewrittenSummaryText) {
  ChatRunRefs refs;
  try {
    refs.actions = ref_.read(noteChatActionsProvider);
  } catch (const std::exception&) {
  }
  try {
    refs.logging = ref_.read(loggingServiceProvider);
  } catch (const std::exception&) {
  }
  // Later steps use the texts without a null check, so unlike the reads around it this one lets an
  // exception through to the caller.
  refs.l10n = chatLocalizations(ref_);
  // Read once, so a change of the note during the run is not seen by later directives.
  if (refs.actions.noteInputType) refs.noteInputType = refs.actions.noteInputType(noteId_);
  try {
    auto& questions = ref_.read(chatPendingConfirmationControllerProvider(noteId_).notifier());
    refs.questions = std::static_pointer_cast<ChatPendingConfirmationController>(questions.shared_from_this());
  } catch (const std::exception&) {
  }
  return runDirectives(std::move(refs), noteId_, std::move(directives), confirm, std::move(saveSummary),
                       std::move(rewrittenSummaryText));
}

}  // namespace tess::app
