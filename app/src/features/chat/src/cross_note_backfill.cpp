/*
 * Starts the chat backfill and reports its progress. Progress comes from the signed-in user's
 * document, which a stream provider parses afresh on every snapshot, while the start call goes
 * through the chat service and returns its own totals. The two paths share no state here.
 */
#include "tess/app/features/chat/cross_note_backfill.hpp"

#include <cmath>
#include <stdexcept>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/cross_note_chat_events.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/chat/cross_note_chat_session.hpp"
#include "tess/app/features/chat/cross_note_chat_sse_service.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"

namespace tess::app {

// Rounds to the nearest whole percent and holds the result within 0..100: 1 of 3 gives 33 and 5 of
// 4 gives 100. A total of zero or less gives 0, which also avoids the division. Failed items play
// no part unless done includes them.
int CrossNoteBackfillState::percentComplete() const {
  if (total <= 0) return 0;
  const double p = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  return static_cast<int>(std::round(std::clamp(p, 0.0, 100.0)));
}

// A null pointer, a non-object or a missing "backfillProgress" yields the default state. Fields of
// the wrong type throw instead.
CrossNoteBackfillState parseBackfillProgress(const nlohmann::json* data) {
  CrossNoteBackfillState s;
  if (!data || !data->is_object()) return s;
  auto progress = data->find("backfillProgress");
  if (progress == data->end() || !progress->is_object()) return s;
  if (auto st = progress->find("status"); st != progress->end() && !st->is_null()) {
    // A status of another type is a snapshot that cannot be read (the views keep what they had).
    if (!st->is_string()) throw std::invalid_argument("backfillProgress: \"status\" is not text");
    const std::string v = st->get<std::string>();
    // Unknown text falls back to idle, so a new status value does not break parsing.
    s.status = v == "running" ? CrossNoteBackfillStatus::running
               : v == "done"  ? CrossNoteBackfillStatus::done
               : v == "failed" ? CrossNoteBackfillStatus::failed
                               : CrossNoteBackfillStatus::idle;
  }
  auto count = [&](const char* key) -> std::int64_t {
    auto it = progress->find(key);
    if (it == progress->end() || it->is_null()) return 0;
    if (!it->is_number()) throw std::invalid_argument(std::string("backfillProgress: \"") + key + "\" is not a number");
    return it->is_number_float() ? static_cast<std::int64_t>(std::trunc(it->get<double>())) : it->get<std::int64_t>();
  };
  s.total = count("total");
  s.done = count("done");
  s.failed = count("failed");
  return s;
}

const StreamProvider<CrossNoteBackfillState> crossNoteBackfillStateProvider = StreamProvider<CrossNoteBackfillState>::autoDispose(
    [](Ref ref) -> Stream<CrossNoteBackfillState> {
      auto auth = ref.watch(firebaseAuthProvider);
      auto user = auth ? auth->currentUser() : std::nullopt;
      // Without a user there is no document to watch, so the stream carries one default state and
      // closes.
      if (!user) {
        StreamController<CrossNoteBackfillState> single;
        single.add(CrossNoteBackfillState{});
        single.close().ignore();
        return single.stream();
      }
      return ref.watch(notesDocumentStoreProvider)->watchDocument("users/" + user->uid).map(
          [](const cloud::DocumentSnapshot& snap) {
            // A document that does not exist is passed on as null, which parses to the default
            // state.
            return parseBackfillProgress(snap.exists && snap.dataPtr ? snap.dataPtr.get() : nullptr);
          });
    },
    {.name = "crossNoteBackfillStateProvider"});

// The result has three outcomes: nullopt when consent was not given, the totals on success, and an
// exception when the backfill fails.
Future<std::optional<BackfillResult>> startCrossNoteBackfill(Ref ref) {
  auto gate = ref.read(chatConsentGateProvider);
  auto asked = gate(ref);
  // Consent comes before everything else, so a refusal neither logs a trigger nor contacts the
  // service.
  if (!co_await asked) co_return std::nullopt;
  std::shared_ptr<LoggingService> logging;
  try {
    logging = ref.read(loggingServiceProvider);
  } catch (const std::exception&) {
  }
  auto log = [&](const LoggingEvent& e) {
    if (logging) logging->logEvent(e).ignore();
  };
  log(CrossNoteChatEvents::backfillTriggered());
  std::exception_ptr failure;
  BackfillResult result;
  try {
    auto awaited = ref.read(crossNoteChatSseServiceProvider)->startBackfill();
    result = co_await awaited;
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure is recorded and logged before being rethrown, so the caller still has to handle
  // it.
  if (failure) {
    recordError(failure, StackTrace{}, "Cross-note chat backfill failed");
    log(CrossNoteChatEvents::backfillErrored(errorText(failure)));
    std::rethrow_exception(failure);
  }
  log(CrossNoteChatEvents::backfillSucceeded(result.total, result.embedded, result.skipped, result.failed, result.durationMs));
  co_return result;
}

}  // namespace tess::app
