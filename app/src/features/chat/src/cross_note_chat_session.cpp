/*
 * Runs one chat conversation, either across notes or tied to the note in scope_, and publishes
 * every change of it through setState. A turn goes from sendMessage through the consent gate to
 * the SSE service's stream. onEvent folds the events into the state, and "done", the stream's end
 * or its failure closes the turn and passes the collected note actions to runCollectedActions.
 * hydrateLatestSession and loadSession fill the state from a stored session instead. Code that
 * resumes after a co_await has to check disposed_ and mounted() again, and generation_ tells a
 * running restore that its result is out of date.
 */
#include "tess/app/features/chat/cross_note_chat_session.hpp"

#include <algorithm>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/events/chat_events.hpp"
#include "tess/app/core/logging/events/cross_note_chat_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/platform/data_protection_consent.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/chat/cross_note_chat_sse_service.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/runtime/timer.hpp"

namespace tess::app {

using ordered_json = nlohmann::ordered_json;

namespace {

constexpr const char* kChatSessionLog = "[CrossNoteChatSession] ";

std::int64_t nowMs() { return DateTime::now().millisecondsSinceEpoch(); }

CrossNoteChatMessageView chatMessage(std::string role, std::string content, DateTime at, bool streaming = false) {
  return CrossNoteChatMessageView{std::move(role), std::move(content), at, streaming, {}};
}

// The messages of a fetched session, read from the session reply; a present key of the
// wrong type fails the whole fetch.
struct FetchedChatSession {
  std::string sessionId;
  std::vector<CrossNoteChatMessageView> messages;
};

// Returns nullopt when the reply has no session id, which callers treat as "no such session". A
// missing or null message list is different: it gives a session with no messages.
std::optional<FetchedChatSession> readFetchedSession(const ordered_json& data) {
  if (!data.is_object()) throw std::invalid_argument("getCrossNoteChatSession: the reply is not an object");
  auto sid = data.find("sessionId");
  if (sid == data.end() || sid->is_null()) return std::nullopt;
  if (!sid->is_string()) throw std::invalid_argument("getCrossNoteChatSession: \"sessionId\" is not a string");
  FetchedChatSession out{sid->get<std::string>(), {}};
  auto messages = data.find("messages");
  if (messages == data.end() || messages->is_null()) return out;
  if (!messages->is_array()) throw std::invalid_argument("getCrossNoteChatSession: \"messages\" is not a list");
  for (const auto& m : *messages) {
    if (!m.is_object()) continue;
    // Tells an absent value from a malformed one: missing or null gives nullopt, while another
    // type throws and so discards the messages already read.
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = m.find(key);
      if (it == m.end() || it->is_null()) return std::nullopt;
      if (!it->is_string()) throw std::invalid_argument(std::string("getCrossNoteChatSession: \"") + key + "\" is not a string");
      return it->get<std::string>();
    };
    auto role = text("role");
    auto content = text("content");
    auto created = text("createdAt");
    // The filter runs after all three reads, so a non-string "createdAt" fails the fetch even on a
    // message that would be skipped here for its role.
    if (!role || (*role != "user" && *role != "assistant") || !content) continue;
    // An absent, empty or unparsable time doesn't drop the message; it is shown with the current
    // time instead.
    std::optional<DateTime> at = created && !created->empty() ? tryParseIso8601(*created) : std::nullopt;
    out.messages.push_back(chatMessage(*role, *content, at ? at->toLocal() : DateTime::now()));
  }
  return out;
}

// The arguments are taken by value because the coroutine outlives the call: references to a
// caller's temporaries could dangle once it suspends.
Future<std::optional<FetchedChatSession>> fetchChatSession(std::shared_ptr<cloud::Functions> functions, std::string sessionId) {
  ordered_json request;
  request["sessionId"] = sessionId;
  auto awaited = functions->call("getCrossNoteChatSession", request);
  ordered_json data = co_await awaited;
  co_return readFetchedSession(data);
}

// A provider that throws counts as signed out, so callers need no error path of their own.
bool signedIn(Ref& ref) {
  try {
    auto auth = ref.read(firebaseAuthProvider);
    return auth && auth->currentUser().has_value();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Falls back to the English texts when the locale notifier can't be read, so that a label can
// still be built during a turn.
std::shared_ptr<const AppLocalizations> chatLocalizations(Ref& ref) {
  try {
    return std::shared_ptr<const AppLocalizations>(ref.read(localeNotifierProvider.notifier()).getAppLocalizations());
  } catch (const std::exception&) {
    return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en")));
  }
}

// Picks the first listed session that belongs to this note, trusting the order of the list.
// Entries without a usable id, from another surface or for another note are passed over.
std::optional<std::string> selectResumableSessionId(const std::optional<std::string>& clearedSessionId,
                                                    const std::string& noteId, const ordered_json& sessions) {
  if (!sessions.is_array()) return std::nullopt;
  for (const auto& e : sessions) {
    if (!e.is_object()) continue;
    auto sid = e.find("sessionId");
    if (sid == e.end() || sid->is_null()) continue;
    if (!sid->is_string()) throw std::invalid_argument("listCrossNoteChatSessions: \"sessionId\" is not a string");
    if (sid->get_ref<const std::string&>().empty()) continue;
    auto surface = e.find("surface");
    auto scope = e.find("scopeNoteId");
    if (surface == e.end() || !surface->is_string() || surface->get<std::string>() != "note") continue;
    if (scope == e.end() || !scope->is_string() || scope->get<std::string>() != noteId) continue;
    const std::string id = sid->get<std::string>();
    // A cleared session ends the search instead of being skipped. With "s2" cleared and the note's
    // sessions listed as s2, s1, the result is nullopt and not s1; otherwise a reset would bring
    // back an older conversation.
    if (clearedSessionId && *clearedSessionId == id) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

// May run more than once on the same object; started_ keeps the dispose hook from being registered
// again, while the returned state is a new one for the same scope.
CrossNoteChatState CrossNoteChatSession::build() {
  if (!started_) {
    started_ = true;
    // The conversation across notes lives for the whole run; a note's ends with its last viewer.
    if (!scope_) ref().keepAlive();
    // The hook holds a weak pointer so that registering it doesn't keep the session alive.
    std::weak_ptr<state_detail::NotifierBase> weak = weak_from_this();
    ref().onDispose([weak] {
      if (auto self = std::static_pointer_cast<CrossNoteChatSession>(weak.lock())) {
        self->disposed_ = true;
        self->cancelStream();
      }
    });
  }
  return CrossNoteChatState(scope_);
}

// Logging is best effort: a missing service or a throwing provider must not break the turn that is
// being logged.
void CrossNoteChatSession::logEvent(const LoggingEvent& event) {
  try {
    if (auto logging = ref().read(loggingServiceProvider)) logging->logEvent(event).ignore();
  } catch (const std::exception&) {
  }
}

// Does not wait for the cancel to complete. sendMessage awaits it instead, because it opens a new
// stream straight afterwards.
void CrossNoteChatSession::cancelStream() {
  if (subscription_) {
    subscription_->cancel().ignore();
    subscription_.reset();
  }
}

// Returns true once the user's message has been added to the conversation, even if the stream then
// fails; that failure shows up in lastError. False means the text was blank, consent was not
// given, a turn was already running or the session is gone, and nothing was added.
Future<bool> CrossNoteChatSession::sendMessage(std::string text) {
  // Keeps the object alive while the coroutine is suspended; without it, the members used after a
  // co_await could belong to a destroyed session.
  auto self = std::static_pointer_cast<CrossNoteChatSession>(shared_from_this());
  if (disposed_ || !mounted() || state().isStreaming) co_return false;
  const std::string message = chatTrim(text);
  if (message.empty()) co_return false;
  bool consent = false;
  try {
    auto gate = ref().read(chatConsentGateProvider);
    auto awaitedConsent = gate(ref());
    consent = co_await awaitedConsent;
  } catch (...) {
    // An error while asking counts as a refusal, so no message leaves without an explicit yes.
    consent = false;
  }
  // Everything is checked again because the session may have been disposed, or another send may
  // have started its turn, while the consent request was open.
  if (!consent || disposed_ || !mounted() || state().isStreaming) co_return false;

  CrossNoteChatState next = state();
  // Sending wins over a restore still in progress: the new generation makes restore drop its
  // result instead of replacing the conversation being started.
  if (next.isHydrating) {
    ++generation_;
    next.isHydrating = false;
  }
  const DateTime now = DateTime::now();
  const std::optional<std::string> previousSession = next.sessionId;
  devLog(std::string(kChatSessionLog) + "sendMessage previousSessionId=" + previousSession.value_or("null") +
         " messageCount=" + std::to_string(next.messages.size()));
  pendingActions_.clear();
  pendingSummarySave_.reset();
  next.messages.push_back(chatMessage("user", message, now));
  // The answer grows in streamingMessage, outside messages, until finalizeTurn or onStreamFailed
  // settles it. It starts empty so that the first text event has something to append to.
  next.streamingMessage = chatMessage("assistant", "", now, true);
  next.isStreaming = true;
  next.activeToolActivity.reset();
  next.lastError.reset();
  setState(next);
  // The count logged is that of the messages before this one: with four earlier messages the list
  // now holds five, and 4 is sent.
  logEvent(CrossNoteChatEvents::sent(previousSession.value_or(""), message,
                                     static_cast<std::int64_t>(next.messages.size()) - 1));
  turnStartMs_ = nowMs();
  toolCallCount_ = 0;
  turnDone_ = false;

  // A turn closed by "done" leaves its subscription here until the stream itself ends, so an old
  // one may still exist. It is moved out before the wait, which leaves the member free.
  // isStreaming is already set, so a second send during the wait is turned away.
  if (subscription_) {
    auto previous = std::move(*subscription_);
    subscription_.reset();
    auto awaitedCancel = previous.cancel();
    co_await awaitedCancel;
    if (disposed_ || !mounted()) co_return true;
  }
  std::weak_ptr<state_detail::NotifierBase> weak = weak_from_this();
  // Callbacks reach the session through this check, so events that arrive after disposal are
  // dropped instead of touching a dead notifier.
  auto lock = [weak]() -> std::shared_ptr<CrossNoteChatSession> {
    auto s = std::static_pointer_cast<CrossNoteChatSession>(weak.lock());
    return s && !s->disposed_ && s->mounted() ? s : nullptr;
  };
  try {
    auto service = ref().read(crossNoteChatSseServiceProvider);
    // A note's conversation passes a client tool set and its note id; the conversation across
    // notes passes neither. previousSession lets the server continue the same session, and is
    // empty on a first turn.
    auto events = service->sendMessage(scope_ ? std::optional<std::string>("mobileV1") : std::nullopt, message, scope_,
                                       previousSession);
    subscription_ = events.listen(
        [lock](CrossNoteChatEvent e) {
          if (auto s = lock()) s->onEvent(e);
        },
        [lock](std::exception_ptr error) {
          if (auto s = lock()) s->onStreamFailed(error);
        },
        [lock] {
          if (auto s = lock()) s->onStreamEnded();
        },
        true);
  } catch (...) {
    // A stream that can't even be opened takes the same path as one that breaks later, which
    // clears isStreaming; otherwise further sends would be refused.
    onStreamFailed(std::current_exception());
  }
  co_return true;
}

std::string CrossNoteChatSession::activityLabel(const std::string& toolName, const std::optional<ordered_json>& args) {
  auto l = chatLocalizations(ref());
  if (toolName == "searchNotes") {
    if (args && args->is_object()) {
      auto q = args->find("query");
      if (q != args->end() && q->is_string()) {
        const std::string query = chatTrim(q->get<std::string>());
        // The query is quoted in the label when it has 1 to 60 UTF-16 units after trimming. One of
        // 61 units, or a blank one, gets the general search label.
        const auto units = chatUtf16Length(query);
        if (units >= 1 && units <= 60) return l->crossNoteChat_activitySearchingForQuery(query);
      }
    }
    return l->crossNoteChat_activitySearching();
  }
  if (toolName == "fetchNoteTranscript") return l->crossNoteChat_activityReading();
  if (toolName == "lookup.query") return l->crossNoteChat_activityVerifying();
  return l->crossNoteChat_activityThinking();
}

void CrossNoteChatSession::attachVocabulary(const ordered_json& payload) {
  std::vector<std::string> terms;
  // For a non-object payload, find is not called and the end iterator stands in; the condition
  // below then tests the type again before it looks at the iterator.
  auto list = payload.is_object() ? payload.find("terms") : payload.end();
  if (payload.is_object() && list != payload.end() && list->is_array()) {
    for (const auto& t : *list) {
      if (!t.is_string()) continue;
      std::string term = chatTrim(t.get<std::string>());
      if (!term.empty()) terms.push_back(std::move(term));
    }
  }
  // Suggestions belong to the answer being streamed, so those that arrive with no such answer are
  // dropped. A later set replaces the earlier one instead of adding to it.
  if (terms.empty() || !state().streamingMessage) return;
  CrossNoteChatState next = state();
  next.streamingMessage->vocabularySuggestions = terms;
  setState(next);
  logEvent(CrossNoteChatEvents::vocabularySuggested(next.sessionId.value_or(""), static_cast<std::int64_t>(terms.size())));
}

// Works on a copy of the state and publishes it after the change, so an event that returns early
// leaves the visible state untouched. Event types not listed here are ignored.
void CrossNoteChatSession::onEvent(const CrossNoteChatEvent& e) {
  CrossNoteChatState next = state();
  if (e.type == "session") {
    devLog(std::string(kChatSessionLog) + "received session event sid=" + e.sessionId.value_or("null") +
           " currentStateSessionId=" + next.sessionId.value_or("null"));
    // A repeated event with the current id does nothing, so "opened" is logged when the id changes
    // and not on every turn.
    if (e.sessionId && e.sessionId != next.sessionId) {
      next.sessionId = e.sessionId;
      setState(next);
      logEvent(CrossNoteChatEvents::opened(*e.sessionId, static_cast<std::int64_t>(next.messages.size())));
    }
  } else if (e.type == "text") {
    const std::string delta = e.delta.value_or("");
    if (delta.empty() || !next.streamingMessage) return;
    next.streamingMessage->content += delta;
    // Text arriving means the tool step is over, so its label gives way to the answer.
    next.activeToolActivity.reset();
    setState(next);
  } else if (e.type == "tool_call") {
    ++toolCallCount_;
    const std::string name = e.name.value_or("unknown");
    next.activeToolActivity = CrossNoteToolActivity{name, activityLabel(name, e.args), e.args, std::nullopt};
    setState(next);
    logEvent(CrossNoteChatEvents::toolCall(next.sessionId.value_or(""), name));
  } else if (e.type == "tool_result") {
    if (!next.activeToolActivity) return;
    next.activeToolActivity->resultSummary = e.resultSummary;
    setState(next);
  } else if (e.type == "tool_call_pending") {
    // Shows the activity like "tool_call" does, but neither adds to toolCallCount_ nor logs a
    // call.
    const std::string name = e.toolName.value_or("unknown");
    next.activeToolActivity = CrossNoteToolActivity{name, activityLabel(name, e.payload), e.payload, std::nullopt};
    setState(next);
  } else if (e.type == "tool_call_result") {
    next.activeToolActivity.reset();
    setState(next);
    // Note actions are collected here and run after the turn has closed, when it is known whether
    // the answer was finished. Ordinary actions keep their order of arrival; a later summary save
    // replaces an earlier one.
    if (auto d = NoteChatDirective::fromToolResult(e.toolName, e.outputs)) {
      if (d->kind == NoteChatDirectiveKind::saveSummary) {
        pendingSummarySave_ = *d;
      } else {
        pendingActions_.push_back(*d);
      }
    }
  } else if (e.type == "status") {
    if (!e.phase || !e.label) return;
    next.phaseStatus = CrossNoteChatPhaseStatus{*e.phase, *e.label};
    setState(next);
  } else if (e.type == "citation_ready") {
    if (!e.corpusId || !e.itemId) return;
    // The key joins both ids, so corpus "a" and item "7" are stored under "a:7", and a second
    // event for the same pair overwrites the first.
    next.citationCache[*e.corpusId + ":" + *e.itemId] = CrossNoteChatCitationPeek{
        *e.corpusId, *e.itemId, e.chunkId, e.title.value_or(""), e.snippet.value_or(""), e.metadata};
    setState(next);
  } else if (e.type == "side_effect") {
    if (!e.kind) return;
    if (*e.kind == "vocabulary_suggested") return attachVocabulary(e.payload.value_or(ordered_json::object()));
    next.lastSideEffect = CrossNoteChatSideEffect{*e.kind, e.payload.value_or(ordered_json::object()), DateTime::now()};
    setState(next);
  } else if (e.type == "error") {
    // Records the message without ending the turn: isStreaming stays set until "done", the
    // stream's end or its failure.
    next.lastError = e.message;
    setState(next);
  } else if (e.type == "done") {
    // Ignores a "done" for a turn that is no longer running; without this, a repeated one would
    // log the answer again.
    if (!next.isStreaming) return;
    std::optional<std::string> streamed;
    // Taken before the final content replaces the streamed text, because runCollectedActions
    // receives the text as it was streamed.
    if (next.streamingMessage) streamed = next.streamingMessage->content;
    next.phaseStatus.reset();
    if (e.content && !e.content->empty() && next.streamingMessage) next.streamingMessage->content = *e.content;
    // Must be published before finalizeTurn, which reads the state afresh and would otherwise miss
    // the final content.
    setState(next);
    turnDone_ = true;
    finalizeTurn(std::nullopt);
    runCollectedActions(streamed, true);
  }
}

// Moves the streamed answer into messages and ends the turn. The fallback is used when no text has
// arrived: an empty answer with a fallback becomes the fallback, "Hel" is kept as "Hel", and an
// empty answer without a fallback is added empty. For a fallback the logged length stays 0, since
// the server sent no text.
void CrossNoteChatSession::finalizeTurn(const std::optional<std::string>& fallback) {
  CrossNoteChatState next = state();
  std::optional<CrossNoteChatMessageView> final;
  std::int64_t length = 0;
  if ((!next.streamingMessage || next.streamingMessage->content.empty()) && fallback) {
    final = chatMessage("assistant", *fallback, DateTime::now());
  } else if (next.streamingMessage) {
    final = *next.streamingMessage;
    final->isStreaming = false;
    length = chatUtf16Length(final->content);
  }
  if (final) next.messages.push_back(*final);
  next.streamingMessage.reset();
  next.activeToolActivity.reset();
  next.isStreaming = false;
  setState(next);
  logEvent(CrossNoteChatEvents::received(next.sessionId.value_or(""), length, nowMs() - turnStartMs_, toolCallCount_));
}

// Reached when the stream closes without an error. If the turn is still open, "done" never came:
// partial text is kept as the answer, and the notice below is added when there is none.
void CrossNoteChatSession::onStreamEnded() {
  subscription_.reset();
  if (!state().isStreaming) return;  // finalised by "done" already
  std::optional<std::string> streamed;
  if (state().streamingMessage) streamed = state().streamingMessage->content;
  finalizeTurn(std::string("Stream ended unexpectedly."));
  runCollectedActions(streamed, false);
}

// Unlike a plain end, a failure discards the partial answer and puts the error in lastError. The
// error is recorded even when no turn is open.
void CrossNoteChatSession::onStreamFailed(std::exception_ptr error) {
  subscription_.reset();
  const std::string text = errorText(error);
  if (state().isStreaming) {
    CrossNoteChatState next = state();
    next.isStreaming = false;
    next.streamingMessage.reset();
    next.activeToolActivity.reset();
    next.lastError = text;
    setState(next);
  }
  recordError(error, StackTrace{}, "cross-note chat stream");
  logEvent(CrossNoteChatEvents::errored(state().sessionId.value_or(""), text));
  // Note actions collected before the break still run; the summary save does not.
  runCollectedActions(std::nullopt, false);
}

void CrossNoteChatSession::runCollectedActions(std::optional<std::string> rewrittenSummaryText, bool endedWithDone) {
  // The collected actions are taken out of the members before anything runs, so a second call for
  // the same turn finds nothing. A moved-from optional still holds a value, hence the explicit
  // reset.
  auto actions = std::move(pendingActions_);
  pendingActions_.clear();
  auto summarySave = std::move(pendingSummarySave_);
  pendingSummarySave_.reset();
  // An answer cut short is never offered as the note's summary: the save needs a finished answer.
  if (!endedWithDone) {
    summarySave.reset();
    rewrittenSummaryText.reset();
  }
  // Actions need a note to act on, so those of a conversation across notes are dropped here.
  if (!scope_ || (actions.empty() && !summarySave)) return;
  CrossNoteChatState next = state();
  if (!next.messages.empty() && next.messages.back().role == "assistant") {
    // Ties the records to the answer that caused them by its position in messages; popLastTurn
    // relies on this index to remove them along with the turn. After a failed turn the last
    // message is the user's, so no records are added although the actions run.
    const int index = static_cast<int>(next.messages.size()) - 1;
    bool added = false;
    for (const auto& d : actions) {
      if (!noteChatDirectiveRecordMade(d.kind)) continue;
      next.toolActions.push_back(std::make_shared<const ChatToolActionRecord>(
          ChatToolActionRecord{noteChatDirectiveLabel(d.kind), d.args, DateTime::now(), index}));
      added = true;
    }
    if (added) setState(next);
  }
  try {
    auto factory = ref().read(noteChatDirectiveExecutorFactoryProvider);
    if (auto runner = factory ? factory(ref(), *scope_) : nullptr) {
      // Errors are caught twice on purpose: catchError sees those raised while the actions run,
      // the outer catch those thrown while the runner is looked up or started.
      runner->run(std::move(actions), true, std::move(summarySave), std::move(rewrittenSummaryText))
          .catchError([](std::exception_ptr e) { recordError(e, StackTrace{}, "Chat note actions"); })
          .ignore();
    }
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "Chat note actions");
  }
}

// Rebuilds the directive from a stored record by putting the "noteActions." prefix back before its
// function name, then runs it again. It adds no new record, and does nothing outside a note or
// when the name is not recognised.
void CrossNoteChatSession::replayDirective(const ChatToolActionRecord& record) {
  if (!scope_) return;
  auto d = NoteChatDirective::fromToolResult("noteActions." + record.functionName, record.args);
  if (!d) return;
  try {
    auto factory = ref().read(noteChatDirectiveExecutorFactoryProvider);
    if (auto runner = factory ? factory(ref(), *scope_) : nullptr) {
      runner->run({*d}, false, std::nullopt, std::nullopt)
          .catchError([](std::exception_ptr e) { recordError(e, StackTrace{}, "Chat note actions"); })
          .ignore();
    }
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "Chat note actions");
  }
}

// Changes the local copy of the message and sends nothing. Blank text and an index out of range
// are ignored, so a message can't be emptied this way.
void CrossNoteChatSession::editMessageAt(int index, std::string text) {
  const std::string t = chatTrim(text);
  if (t.empty() || index < 0 || index >= static_cast<int>(state().messages.size())) return;
  CrossNoteChatState next = state();
  next.messages[static_cast<std::size_t>(index)].content = t;
  setState(next);
}

// Removes the last question with everything after it and returns the question's text. For user,
// assistant, user, assistant, userIndex is 2: messages 2 and 3 go, as do action records with
// messageIndex 2 or more, and records of message 1 stay. Returns nullopt and changes nothing
// during a turn or when the last message is not an answer.
std::optional<std::string> CrossNoteChatSession::popLastTurn() {
  const auto& s = state();
  if (s.isStreaming || s.messages.empty() || s.messages.back().role != "assistant") return std::nullopt;
  int userIndex = -1;
  for (int i = static_cast<int>(s.messages.size()) - 1; i >= 0; --i) {
    if (s.messages[static_cast<std::size_t>(i)].role == "user") {
      userIndex = i;
      break;
    }
  }
  if (userIndex < 0) return std::nullopt;
  CrossNoteChatState next = s;
  std::string text = next.messages[static_cast<std::size_t>(userIndex)].content;
  next.messages.erase(next.messages.begin() + userIndex, next.messages.end());
  std::erase_if(next.toolActions, [&](const ChatToolActionRecordPtr& r) { return r->messageIndex >= userIndex; });
  setState(next);
  return text;
}

// Starts an empty conversation. The id is read first because the new state no longer has it, and
// the generation is raised so that a restore in progress can't put the old messages back.
void CrossNoteChatSession::resetSession() {
  const std::optional<std::string> sid = state().sessionId;
  ++generation_;
  cancelStream();
  pendingActions_.clear();
  pendingSummarySave_.reset();
  if (scope_ && sid) {
    try {
      // Remembering the cleared id is what makes selectResumableSessionId leave this session alone
      // at the next hydration. A failure to store it doesn't stop the reset.
      if (auto prefs = ref().read(sharedPrefsServiceProvider)) prefs->setNoteChatClearedSessionId(*scope_, *sid).ignore();
    } catch (const std::exception&) {
    }
  }
  setState(CrossNoteChatState(scope_));
  if (sid) logEvent(CrossNoteChatEvents::reset(*sid));
}

// Restores a note's latest conversation into an empty session; it does nothing if messages exist,
// a turn is running or another hydration has not finished. Errors are recorded and not thrown, and
// the user is left with an empty chat.
Future<void> CrossNoteChatSession::hydrateLatestSession() {
  auto self = std::static_pointer_cast<CrossNoteChatSession>(shared_from_this());
  if (disposed_ || !mounted() || !scope_ || !state().messages.empty() || state().isStreaming || hydrationRunning_) co_return;
  const int generation = ++generation_;
  if (!signedIn(ref())) co_return;
  hydrationRunning_ = true;
  {
    CrossNoteChatState next = state();
    next.isHydrating = true;
    setState(next);
  }
  std::exception_ptr failure;
  bool timedOut = false;
  try {
    auto awaitedRestore = restore(generation, *scope_).timeout(kHydrationTimeout);
    co_await awaitedRestore;
  } catch (const TimeoutException&) {
    timedOut = true;
  } catch (...) {
    failure = std::current_exception();
  }
  hydrationRunning_ = false;
  if (timedOut) {
    // The timeout ends the wait, but restore may still be running; a new generation makes it
    // discard a late reply. If the number has already moved on, the restore is stale anyway.
    if (generation_ == generation) ++generation_;
    devLog(std::string(kChatSessionLog) + "hydrate timed out; starting fresh");
  } else if (failure) {
    recordError(failure, StackTrace{}, "Cross-note chat session hydration");
  }
  // sendMessage or restore may have cleared the flag already; in that case no further state is
  // published.
  if (!disposed_ && mounted() && state().isHydrating) {
    CrossNoteChatState next = state();
    next.isHydrating = false;
    setState(next);
  }
}

// Throws on malformed replies, which hydrateLatestSession records. The generation is the one its
// caller was given, and it is compared again after both server calls.
Future<void> CrossNoteChatSession::restore(int generation, std::string noteId) {
  auto self = std::static_pointer_cast<CrossNoteChatSession>(shared_from_this());
  std::optional<std::string> cleared;
  try {
    // If the cleared id can't be read, the restore goes on as if nothing had been cleared.
    if (auto prefs = ref().read(sharedPrefsServiceProvider)) cleared = prefs->getNoteChatClearedSessionId(noteId);
  } catch (const std::exception&) {
  }
  auto functions = ref().read(callableFunctionsProvider);
  ordered_json request;
  request["includeScoped"] = true;
  auto awaitedList = functions->call("listCrossNoteChatSessions", request);
  ordered_json list = co_await awaitedList;
  if (disposed_ || !mounted() || generation_ != generation) co_return;
  if (!list.is_object()) throw std::invalid_argument("listCrossNoteChatSessions: the reply is not an object");
  auto sessions = list.find("sessions");
  if (sessions == list.end() || sessions->is_null()) co_return;
  if (!sessions->is_array()) throw std::invalid_argument("listCrossNoteChatSessions: \"sessions\" is not a list");
  if (sessions->empty()) co_return;
  auto chosen = selectResumableSessionId(cleared, noteId, *sessions);
  if (!chosen) co_return;
  auto awaitedFetch = fetchChatSession(functions, *chosen);
  auto fetched = co_await awaitedFetch;
  if (disposed_ || !mounted() || !fetched) co_return;
  if (fetched->messages.empty() || generation_ != generation) co_return;
  // What the user has done in the meantime takes precedence over the stored conversation.
  if (!state().messages.empty() || state().isStreaming) co_return;
  CrossNoteChatState next = state();
  next.sessionId = fetched->sessionId;
  next.messages = fetched->messages;
  next.isHydrating = false;
  setState(next);
  const auto count = static_cast<std::int64_t>(fetched->messages.size());
  logEvent(CrossNoteChatEvents::opened(fetched->sessionId, count));
  logEvent(ChatEvents::historyRestored(noteId, count));
}

// Replaces the conversation with a stored one. The running stream is cancelled before the fetch so
// that its events can't mix with the loaded messages; if the fetch brings no session, the messages
// already shown stay.
Future<void> CrossNoteChatSession::loadSession(std::string sessionId) {
  auto self = std::static_pointer_cast<CrossNoteChatSession>(shared_from_this());
  // Read before the load begins, so that a later failure closes the turn cancelled here and leaves
  // the state alone if there was none.
  const bool turnInFlight = state().isStreaming;
  cancelStream();
  // A turn whose stream was cancelled here ends as a failed turn unless the load replaces the
  // conversation: it never stays streaming.
  auto endCancelledTurn = [this, turnInFlight](const std::optional<std::string>& error) {
    if (!turnInFlight || disposed_ || !mounted() || !state().isStreaming) return;
    CrossNoteChatState next = state();
    next.isStreaming = false;
    next.streamingMessage.reset();
    next.activeToolActivity.reset();
    if (error) next.lastError = error;
    setState(next);
    pendingActions_.clear();
    pendingSummarySave_.reset();
  };
  if (!signedIn(ref())) {
    endCancelledTurn(std::nullopt);
    co_return;
  }
  try {
    auto awaitedFetch = fetchChatSession(ref().read(callableFunctionsProvider), sessionId);
    auto fetched = co_await awaitedFetch;
    if (disposed_ || !mounted()) co_return;
    if (!fetched) {
      endCancelledTurn(std::nullopt);
      co_return;
    }
    pendingActions_.clear();
    pendingSummarySave_.reset();
    // Built from the scope instead of the current state: action records, citations and errors of
    // the old conversation would not fit the new messages.
    CrossNoteChatState next(scope_);
    next.sessionId = fetched->sessionId;
    next.messages = fetched->messages;
    setState(next);
    logEvent(CrossNoteChatEvents::opened(fetched->sessionId, static_cast<std::int64_t>(fetched->messages.size())));
  } catch (...) {
    auto error = std::current_exception();
    recordError(error, StackTrace{}, "Cross-note chat loadSession(" + sessionId + ")");
    endCancelledTurn(errorText(error));
  }
}

// Tolerant where restore is strict: a malformed reply gives an empty list, and an entry without a
// string id or a readable time is skipped, so one bad entry doesn't hide the rest.
std::vector<CrossNoteChatHistoryItem> readCrossNoteChatHistory(const ordered_json& reply) {
  std::vector<CrossNoteChatHistoryItem> out;
  if (!reply.is_object()) return out;
  auto sessions = reply.find("sessions");
  if (sessions == reply.end() || !sessions->is_array()) return out;
  for (const auto& e : *sessions) {
    if (!e.is_object()) continue;
    auto sid = e.find("sessionId");
    auto updated = e.find("updatedAt");
    if (sid == e.end() || !sid->is_string() || updated == e.end() || !updated->is_string()) continue;
    auto at = tryParseIso8601(updated->get<std::string>());
    if (!at) continue;
    CrossNoteChatHistoryItem item{sid->get<std::string>(), "\xE2\x80\xA6", 0, *at};
    // A blank title keeps the placeholder. Trimming serves the test alone; the title itself is
    // stored as received.
    if (auto t = e.find("title"); t != e.end() && t->is_string() && !chatTrim(t->get<std::string>()).empty()) {
      item.title = t->get<std::string>();
    }
    if (auto n = e.find("messageCount"); n != e.end() && n->is_number()) {
      // A count sent as a floating-point number is cut to a whole one, so 3.0 becomes 3. Without a
      // numeric count the item shows 0.
      item.messageCount = n->is_number_float() ? static_cast<std::int64_t>(n->get<double>()) : n->get<std::int64_t>();
    }
    out.push_back(std::move(item));
  }
  return out;
}

// When signed out or without a functions client it answers with an empty list and makes no call.
// Unlike restore, it does not ask for scoped sessions to be included.
Future<std::vector<CrossNoteChatHistoryItem>> fetchCrossNoteChatHistory(const std::shared_ptr<cloud::Auth>& auth,
                                                                        const std::shared_ptr<cloud::Functions>& functions) {
  if (!auth || !auth->currentUser() || !functions) return Future<std::vector<CrossNoteChatHistoryItem>>::value({});
  return functions
      ->call("listCrossNoteChatSessions", ordered_json())
      .then([](const ordered_json& reply) { return readCrossNoteChatHistory(reply); });
}

// The key is the note id, and notifiers are kept per key; an empty key stands for the conversation
// across notes, which build keeps alive.
const ProviderFamily<NotifierProvider<CrossNoteChatSession>, std::optional<std::string>> crossNoteChatSessionProvider =
    NotifierProvider<CrossNoteChatSession>::autoDisposeFamily<std::optional<std::string>>(
        [](const std::optional<std::string>& key) { return std::make_shared<CrossNoteChatSession>(key); },
        {.name = "crossNoteChatSessionProvider"});

const Provider<ChatConsentGate> chatConsentGateProvider(
    [](Ref&) -> ChatConsentGate {
      // The provider yields a function, so consent is requested when a message is sent and not
      // when the provider is first read.
      return [](Ref& ref) {
        return ref.read(dataProtectionConsentServiceProvider)->requestConsentOnRootNavigator("cross_note_chat");
      };
    },
    {.name = "chatConsentGateProvider"});

}  // namespace tess::app
