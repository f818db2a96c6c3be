/*
 * Reads notes from the document store, or from the back-end functions service for shared notes and
 * search, and sends note changes through that service rather than writing documents itself. A
 * stored document becomes ordered JSON in noteMapFromStored and then a Note; paged lists are
 * gathered by readPage. A next-page fetch must repeat the query of the list it continues, because
 * its cursor is the last document id of the page before. Edits reduce the service's answer to a
 * RepositoryResponse. The object holds shared pointers and optional hooks, so callbacks that may
 * outlive it keep a copy.
 */
#include "tess/app/features/notes/repositories/notes_repository.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/utils/firestore_utils.hpp"
#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/app/core/note_models/shared_note_card.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/features/notes/repositories/note_paths.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/document_store.hpp"

namespace tess::app {

using OJson = nlohmann::ordered_json;

namespace {

// Limits the one-shot list reads and getNoteFromServer. getNote and the page fetches run without
// it.
constexpr auto kReadTimeout = std::chrono::seconds(15);
constexpr auto kSampleCountTimeout = std::chrono::seconds(3);

// Joins the states for error reports: two states give "A, B", none gives an empty string.
std::string statesText(const std::vector<NoteState>& states) {
  std::string out;
  for (NoteState s : states) {
    if (!out.empty()) out += ", ";
    out += std::string(wireString(s));
  }
  return out;
}

// The array operand of an "in" filter, in the same wire strings the documents store.
nlohmann::json stateValues(const std::vector<NoteState>& states) {
  nlohmann::json values = nlohmann::json::array();
  for (NoteState s : states) values.push_back(std::string(wireString(s)));
  return values;
}

std::string notePath(const std::string& id) { return "notes/" + id; }

// Throws where isSafeDocumentId says no. getNote and getNoteFromServer test the id themselves
// instead, because they answer a bad id with an empty result.
void requireSafeId(const std::string& id) {
  if (!isSafeDocumentId(id)) throw std::invalid_argument("Invalid note id: \"" + id + "\"");
}

// Query bounds must be in the store's own timestamp form to compare with fields such as
// created_at, so times are converted here, at microsecond precision.
nlohmann::json timestampOf(DateTime t) {
  return cloud::Timestamp::fromTimePoint(std::chrono::system_clock::time_point(
                                             std::chrono::microseconds(t.microsecondsSinceEpoch)))
      .toValue();
}

// The documents of a query result read as a page; unreadable documents are skipped and
// reported when guarded, else the failure reaches the caller.
NotesPage readPage(const cloud::QuerySnapshot& snapshot, bool guarded) {
  NotesPage page;
  // Counts what the store returned, not what could be read. With 11 documents and one skipped,
  // rawCount is 11 while notes holds 10, so a caller can still tell that the page was full.
  page.rawCount = snapshot.docs.size();
  for (const auto& doc : snapshot.docs) {
    if (!guarded) {
      page.notes.push_back(noteFromSnapshot(doc));
      continue;
    }
    try {
      page.notes.push_back(noteFromSnapshot(doc));
    } catch (...) {
      // The document id is reported because the note itself could not be built.
      recordError(std::current_exception(), StackTrace{}, "NotesRepository: skipped unparseable note",
                  OJson{{"Note ID", doc.id}});
    }
  }
  // Taken from the raw documents, so a skipped note at the end still moves the cursor on. An empty
  // result leaves the id unset.
  if (!snapshot.docs.empty()) page.lastDocumentId = snapshot.docs.back().id;
  return page;
}

// Carries over the verdict and the error text alone. Callers that need errorCode or the
// translation flags add them to the result afterwards.
RepositoryResponse fromOperation(const NoteOperationResponse& r) {
  RepositoryResponse out;
  out.success = r.success;
  out.error = r.error;
  return out;
}

// An exception_ptr shows its type only when thrown again, hence the rethrow inside the try. The
// pointer must not be null. An error of another type gives false, whatever its text.
bool isFirestoreCode(std::exception_ptr error, std::string_view code) {
  try {
    std::rethrow_exception(error);
  } catch (const cloud::FirestoreException& e) {
    return e.code() == code;
  } catch (...) {
    return false;
  }
}

// The name handed to the cooldown hook in createNote. A type without a case here is passed on as
// "unknown".
std::string noteTypeName(NoteType type) {
  switch (type) {
    case NoteType::audioRecording: return "audioRecording";
    case NoteType::youtubeVideoLink: return "youtubeVideoLink";
    case NoteType::videoLink: return "videoLink";
    case NoteType::document: return "document";
    case NoteType::text: return "text";
    case NoteType::podcastEpisode: return "podcastEpisode";
    case NoteType::meetingRecording: return "meetingRecording";
    default: return "unknown";
  }
}

// Strips ASCII white space at both ends and keeps it inside: for "  a b " the first kept index is
// 2 and the last is 4, so 3 characters remain. Text of white space alone gives an empty string,
// which must be handled first because find_first_not_of then has no position to return.
std::string trimmedText(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

// The states a normal note list shows; archived notes are not among them. Lists, countNotes and
// the to-do query share this one vector, so a state added here changes them together. It is built
// on first use and lives until the program ends, so the reference stays valid.
const std::vector<NoteState>& listedNoteStates() {
  static const std::vector<NoteState> states{NoteState::completed, NoteState::uploading, NoteState::processing,
                                             NoteState::error};
  return states;
}

namespace {

// Decodes one character at a time and rejects what noteMapFromStored must not copy as it stands.
// Empty text is valid.
bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t point = 0;
    // The lead byte gives the length and the first bits. E2 82 AC is three bytes long: 0x2 from
    // the lead, then 0x82, then 0x20AC as each following byte adds six bits. A stray continuation
    // byte matches no case and fails.
    if ((c & 0xE0) == 0xC0) length = 2, point = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) length = 3, point = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) length = 4, point = c & 0x07;
    else return false;
    // A character cut off at the end of the text fails here, before the loop would read past it.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast is indexed by length and holds the smallest code point that needs that many bytes. C0
    // 80 decodes to 0, below 0x80, and is refused as overlong.
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

// Rebuilds a stored value, at any depth, as the ordered JSON the model readers take.
// FolderRepository uses it for folders too, so a change here affects both kinds of document.
OJson noteMapFromStored(const nlohmann::json& stored) {
  if (stored.is_object()) {
    // A timestamp is an object whose single key is "$ts": {"$ts": {"seconds": 5, "nanos": 7}}
    // becomes {"_seconds": 5, "_nanoseconds": 7}. The size check keeps a map that merely has such
    // a key among others as a plain map. A missing part counts as 0.
    if (stored.size() == 1 && stored.contains("$ts") && stored["$ts"].is_object()) {
      const auto& ts = stored["$ts"];
      return OJson{{"_seconds", ts.value("seconds", std::int64_t{0})}, {"_nanoseconds", ts.value("nanos", std::int64_t{0})}};
    }
    OJson out = OJson::object();
    for (auto it = stored.begin(); it != stored.end(); ++it) out[it.key()] = noteMapFromStored(it.value());
    return out;
  }
  if (stored.is_array()) {
    OJson out = OJson::array();
    for (const auto& e : stored) out.push_back(noteMapFromStored(e));
    return out;
  }
  // Scalars keep their kind. Strings and finite numbers are copied as they are; the rest (and a
  // string that is not UTF-8, which fails here as it always has) go through their JSON text.
  switch (stored.type()) {
    case nlohmann::json::value_t::null: return nullptr;
    case nlohmann::json::value_t::boolean: return stored.get<bool>();
    case nlohmann::json::value_t::number_integer: {
      // Read from text, a number without a sign is unsigned.
      const auto value = stored.get<std::int64_t>();
      // So a stored signed 5 comes out as unsigned 5, while -5 stays signed.
      if (value >= 0) return static_cast<std::uint64_t>(value);
      return value;
    }
    case nlohmann::json::value_t::number_unsigned: return stored.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float: {
      const double value = stored.get<double>();
      // NaN and the infinities have no JSON form; dump writes them as null, so they come out as
      // null below.
      if (std::isfinite(value)) return value;
      break;
    }
    case nlohmann::json::value_t::string: {
      const auto& text = stored.get_ref<const std::string&>();
      if (isValidUtf8(text)) return text;
      break;
    }
    default: break;
  }
  // Reached by the values the switch did not return. For a string that is not UTF-8, dump throws,
  // and that exception is what readPage catches when guarded.
  return OJson::parse(stored.dump());
}

Note noteFromSnapshot(const cloud::DocumentSnapshot& snapshot) {
  // A missing document is passed on as a null map, so Note::fromFirestore decides what happens.
  // Callers that want an empty result test exists first.
  if (!snapshot.exists) return Note::fromFirestore(snapshot.id, nullptr);
  OJson map = noteMapFromStored(snapshot.data());
  return Note::fromFirestore(snapshot.id, &map);
}

NotesRepository::NotesRepository(std::shared_ptr<cloud::DocumentStore> documents,
                                 std::shared_ptr<const FirebaseFunctionsService> functions,
                                 EditRightRecorder recordEditRight, LimitCooldownHook armLimitCooldown)
    : documents_(std::move(documents)),
      functions_(std::move(functions)),
      recordEditRight_(std::move(recordEditRight)),
      armLimitCooldown_(std::move(armLimitCooldown)) {}

// ---------------------------------------------------------------- reads

cloud::Query NotesRepository::getBaseQuery(const std::string& userId, const std::vector<NoteState>& states,
                                           std::int64_t limit, const std::optional<std::string>& folderId,
                                           bool isFavorites, SortMode sortMode) const {
  // Shared by the live list, its next pages and the one-shot reads, which keeps their filters and
  // order the same. The folder and favorite filters add up when both are given. Without a folder
  // id, notes from all folders match.
  cloud::Query q("notes");
  q.where("user_id", "==", userId);
  q.where("state", "in", stateValues(states));
  if (isFavorites) q.where("is_favorite", "==", true);
  if (folderId) q.where("folder_id", "==", *folderId);
  q.limit(limit);
  // The flag means descending: recent gives newest first, and the other mode gives oldest first,
  // as getNotesCreatedAfter needs.
  q.orderBy("created_at", sortMode == SortMode::recent);
  return q;
}

Stream<NotesPage> NotesRepository::watchNotesPage(const std::optional<std::string>& folderId, std::int64_t limit,
                                                  const std::vector<NoteState>& states, const std::string& userId,
                                                  bool isFavorites) const {
  // Built up front and copied into the error handler, which can run long after the arguments are
  // gone.
  OJson extra{{"User ID", userId},
              {"States", statesText(states)},
              {"Limit", limit},
              {"Is Favorites", isFavorites},
              {"Folder ID", folderId ? OJson(*folderId) : OJson()},
              {"Sort Mode", "recent"}};
  return documents_->watchQuery(getBaseQuery(userId, states, limit, folderId, isFavorites))
      .map([](const cloud::QuerySnapshot& s) { return readPage(s, true); })
      .handleError([extra](std::exception_ptr e) {
        recordStreamErrorUnlessSignOutRace(e, StackTrace{}, "NotesRepository.watchNotesByStates", extra);
        // Recording does not consume the error; the listener still receives it.
        std::rethrow_exception(e);
      });
}

Stream<std::vector<Note>> NotesRepository::watchNotesByStates(std::int64_t limit, const std::vector<NoteState>& states,
                                                              const std::string& userId) const {
  // Errors are already recorded in watchNotesPage, so no second handler is added here.
  return watchNotesPage(std::nullopt, limit, states, userId).map([](const NotesPage& p) { return p.notes; });
}

// Fetches the page that follows a given document. The cursor has to be a snapshot, not an id, so
// the document is read first and the query runs second. The query must have the same filters and
// order as the list that supplied the id, or the page would not join up with it.
Future<NotesPage> NotesRepository::pageAfter(cloud::Query query, const std::string& lastDocumentId, bool guarded) const {
  requireSafeId(lastDocumentId);
  // The coroutine keeps its own pointer to the store, so it does not need the repository after it
  // suspends. The id is a reference and is likewise used only before the first suspension; keep it
  // that way, or copy it.
  auto docs = documents_;
  cloud::DocumentSnapshot last = co_await docs->get(notePath(lastDocumentId));
  query.startAfterDocument(last);
  cloud::QuerySnapshot snapshot = co_await docs->getQuery(query);
  co_return readPage(snapshot, guarded);
}

Future<NotesPage> NotesRepository::fetchNextPage(const std::optional<std::string>& folderId, bool isFavorites,
                                                 const std::string& lastDocumentId, std::int64_t limit,
                                                 const std::vector<NoteState>& states, const std::string& userId) const {
  OJson extra{{"User ID", userId},
              {"States", statesText(states)},
              {"Last Document ID", lastDocumentId},
              {"Limit", limit},
              {"Is Favorites", isFavorites},
              {"Folder ID", folderId ? OJson(*folderId) : OJson()},
              {"Sort Mode", "recent"}};
  // The call is wrapped in sync so that an exception thrown while it starts can reach catchError
  // as a failed future, and a refused id is recorded like any other failure.
  return Future<NotesPage>::sync([&] {
           return pageAfter(getBaseQuery(userId, states, limit, folderId, isFavorites), lastDocumentId, true);
         })
      .catchError([extra](std::exception_ptr e) -> NotesPage {
        recordError(e, StackTrace{}, "NotesRepository.fetchNextPage", extra);
        std::rethrow_exception(e);
      });
}

Future<std::vector<Note>> NotesRepository::getNotesByStates(std::int64_t limit, const std::vector<NoteState>& states,
                                                            const std::string& userId) const {
  // Unlike getNote, a failure or a timeout reaches the caller here.
  return documents_->getQuery(getBaseQuery(userId, states, limit))
      .timeout(kReadTimeout)
      .then([](const cloud::QuerySnapshot& s) { return readPage(s, true).notes; });
}

Future<std::vector<Note>> NotesRepository::getNotesCreatedAfter(DateTime time, const std::vector<NoteState>& states,
                                                                const std::string& userId) const {
  cloud::Query q = getBaseQuery(userId, states, 10, std::nullopt, false, SortMode::oldest);
  // The cursor value stands for created_at, the query's one sort field, so adding another sort
  // field would change its meaning. The start is inclusive: a note created exactly at the given
  // time is returned. At most 10 notes come back, oldest first.
  q.startAt({timestampOf(time)});
  return documents_->getQuery(q).timeout(kReadTimeout).then([](const cloud::QuerySnapshot& s) {
    return readPage(s, true).notes;
  });
}

Future<std::optional<Note>> NotesRepository::getNote(const std::string& noteId) const {
  // The id becomes part of a path, where a slash would point at another document, so a bad id is
  // answered without a read.
  if (!isSafeDocumentId(noteId)) return Future<std::optional<Note>>::value(std::nullopt);
  return documents_->get(notePath(noteId))
      .then([](const cloud::DocumentSnapshot& s) -> std::optional<Note> {
        if (!s.exists) return std::nullopt;
        return noteFromSnapshot(s);
      })
      .catchError([](std::exception_ptr) -> std::optional<Note> { return std::nullopt; });
}

Future<std::optional<Note>> NotesRepository::getNoteFromServer(const std::string& noteId) const {
  if (!isSafeDocumentId(noteId)) return Future<std::optional<Note>>::value(std::nullopt);
  // Asks the server explicitly, so a cached copy does not answer. With the time limit and the
  // catch below, this future ends in a note or in nothing, which the folder moves rely on.
  return documents_->get(notePath(noteId), cloud::Source::server)
      .timeout(kReadTimeout)
      .then([](const cloud::DocumentSnapshot& s) -> std::optional<Note> {
        if (!s.exists) return std::nullopt;
        return noteFromSnapshot(s);
      })
      .catchError([](std::exception_ptr) -> std::optional<Note> { return std::nullopt; });
}

// Follows one note, and falls back to a single fetch through the back end when direct reading is
// denied. Nothing is watched until someone listens. Errors about one snapshot leave the stream
// open; an error of the watch itself ends it, after the fallback if there is one.
Stream<Note> NotesRepository::watchNote(const std::string& noteId) const {
  StreamController<Note> out;
  if (!isSafeDocumentId(noteId)) {
    out.addError(std::invalid_argument("Invalid note id: \"" + noteId + "\""));
    out.close().ignore();
    return out.stream();
  }
  auto docs = documents_;
  // A copy of the repository, so the fallback still works if the original is released while the
  // stream is in use.
  auto functionsHolder = std::make_shared<NotesRepository>(*this);
  // Shared by the listen, error and cancel callbacks. It stays empty until listen returns, which
  // is why each use checks it first.
  auto sub = std::make_shared<std::optional<StreamSubscription<cloud::DocumentSnapshot>>>();
  out.onListen([out, docs, noteId, sub, functionsHolder]() mutable {
    *sub = docs->watchDocument(notePath(noteId))
               .listen(
                   [out, noteId](cloud::DocumentSnapshot s) mutable {
                     if (!s.exists) {
                       // Absent from the cache does not mean deleted, as the server's answer may
                       // still bring the note. Only an absence not served from the cache is
                       // reported.
                       if (s.fromCache) return;
                       out.addError(std::runtime_error("Note " + noteId + " no longer exists"));
                       return;
                     }
                     try {
                       // A note that cannot be read becomes an error event, and a later readable
                       // version can still arrive on the same stream.
                       out.add(noteFromSnapshot(s));
                     } catch (...) {
                       out.addError(std::current_exception());
                     }
                   },
                   [out, noteId, sub, functionsHolder](std::exception_ptr e) mutable {
                     if (*sub) (*sub)->cancel();
                     // The store refuses a direct read, so the note is asked for through the back
                     // end. This gives one value and then closes: later changes to such a note do
                     // not arrive here. If the fetch fails, its error is passed on and the stream
                     // closes too.
                     if (isFirestoreCode(e, "permission-denied")) {
                       functionsHolder->getSharedNoteForViewer(noteId)
                           .then([out](const Note& n) mutable {
                             out.add(n);
                             out.close().ignore();
                           })
                           .catchError([out](std::exception_ptr err) mutable {
                             out.addError(err);
                             out.close().ignore();
                           })
                           .ignore();
                       return;
                     }
                     // The denied case returned above, so it is not recorded here;
                     // getSharedNoteForViewer records its own failures.
                     recordError(e, StackTrace{}, "NotesRepository.watchNote", OJson{{"Note ID", noteId}});
                     out.addError(e);
                     out.close().ignore();
                   },
                   [out]() mutable { out.close().ignore(); }, false);
  });
  // Stops the store's watch when the listener leaves.
  out.onCancel([sub] {
    if (*sub) (*sub)->cancel();
  });
  return out.stream();
}

void SharedNoteEditRights::setRight(const std::string& noteId, bool mayEdit) {
  auto it = rights_.find(noteId);
  // An unchanged right does not call the listener. A first false is still stored and announced,
  // since a note not yet in the map differs from one known to be read-only.
  if (it != rights_.end() && it->second == mayEdit) return;
  rights_[noteId] = mayEdit;
  if (listener_) listener_(rights_);
}

Future<Note> NotesRepository::getSharedNoteForViewer(const std::string& noteId) const {
  auto recorder = recordEditRight_;
  std::string id = noteId;
  return functions_->getNoteForViewer(noteId)
      .then([recorder, id](const GetNoteForViewerResponse& r) {
        // The right is recorded before the note is handed on, so whoever receives the note can
        // already look it up. The hook may be empty.
        if (recorder) recorder(id, r.canEditContent);
        return r.note;
      })
      .catchError([id](std::exception_ptr e) -> Note {
        recordError(e, StackTrace{}, "NotesRepository.getSharedNoteForViewer", OJson{{"Note ID", id}});
        std::rethrow_exception(e);
      });
}

Future<std::vector<Note>> NotesRepository::fetchSharedNotes() const {
  return functions_->listSharedNotes()
      .then([](const ListSharedNotesResponse& r) {
        std::vector<Note> notes;
        for (const auto& card : r.cards) {
          Note n = card.toNote();
          // Archived notes are dropped after the fetch, so the result can be shorter than the list
          // the back end sent.
          if (n.state != NoteState::archived) notes.push_back(std::move(n));
        }
        return notes;
      })
      .catchError([](std::exception_ptr e) -> std::vector<Note> {
        recordError(e, StackTrace{}, "NotesRepository.fetchSharedNotes", OJson{{"Limit", sharedNotesLimit}});
        std::rethrow_exception(e);
      });
}

Future<RepositoryResponse> NotesRepository::leaveSharedNote(const std::string& noteId) const {
  return functions_->leaveSharedNote(noteId).then(fromOperation);
}

Future<std::int64_t> NotesRepository::countNotes(const std::string& userId, const std::optional<std::string>& folderId,
                                                 bool isFavorites) const {
  // Uses the filters of getBaseQuery with the listed states, but no limit or order, so the count
  // covers the whole list and not one page. Keep the two in step, or the number will not match
  // what is shown.
  cloud::Query q("notes");
  q.where("user_id", "==", userId);
  q.where("state", "in", stateValues(listedNoteStates()));
  if (isFavorites) q.where("is_favorite", "==", true);
  if (folderId) q.where("folder_id", "==", *folderId);
  return documents_->count(q);
}

Future<std::int64_t> NotesRepository::getTodayNoteCount(const std::string& userId) const {
  const std::int64_t nowMicros = DateTime::now().microsecondsSinceEpoch;
  constexpr std::int64_t dayMicros = 86'400'000'000;
  // Start of the current day in UTC, not in the user's time zone. At 90,000,000,000 microseconds
  // (25 hours) the remainder is 3,600,000,000, which gives 86,400,000,000. Adding a day before the
  // second remainder keeps it from being negative for times before 1970.
  std::int64_t midnight = nowMicros - ((nowMicros % dayMicros) + dayMicros) % dayMicros;
  cloud::Query q("notes");
  q.where("user_id", "==", userId);
  // There is no state filter, so archived notes count as well.
  q.where("created_at", ">=", timestampOf(DateTime::fromMicrosecondsSinceEpoch(midnight, true)));
  return documents_->count(q);
}

Future<std::int64_t> NotesRepository::getRecentNoteCount(const std::string& userId, std::int64_t minutes) const {
  // A sliding window rather than a calendar day: 5 minutes go back 300,000,000 microseconds from
  // now. As in getTodayNoteCount, notes of every state count.
  const std::int64_t since = DateTime::now().microsecondsSinceEpoch - minutes * 60'000'000;
  cloud::Query q("notes");
  q.where("user_id", "==", userId);
  q.where("created_at", ">=", timestampOf(DateTime::fromMicrosecondsSinceEpoch(since, true)));
  return documents_->count(q);
}

Future<bool> NotesRepository::hasNonSampleNotes(const std::string& userId) const {
  cloud::Query all("notes");
  all.where("user_id", "==", userId);
  cloud::Query samples("notes");
  samples.where("user_id", "==", userId);
  samples.where("is_sample_note", "==", true);
  // The order matters, because the callback takes counts[0] as all notes and counts[1] as samples.
  // With 3 and 1 the answer is true; with 1 and 1, or 0 and 0, it is false. A failure or timeout
  // reaches the caller instead of giving an answer.
  return wait(std::vector<Future<std::int64_t>>{documents_->count(all), documents_->count(samples)})
      .timeout(kSampleCountTimeout)
      .then([](const std::vector<std::int64_t>& counts) { return counts[1] < counts[0]; });
}

Future<std::optional<Note>> NotesRepository::getSampleNote(const std::string& userId) const {
  cloud::Query q("notes");
  q.where("user_id", "==", userId);
  q.where("is_sample_note", "==", true);
  q.limit(1);
  std::string uid = userId;
  return documents_->getQuery(q)
      .then([](const cloud::QuerySnapshot& s) -> std::optional<Note> {
        if (s.docs.empty()) return std::nullopt;
        return noteFromSnapshot(s.docs.front());
      })
      .catchError([uid](std::exception_ptr e) -> std::optional<Note> {
        recordError(e, StackTrace{}, "NotesRepository.getSampleNote", OJson{{"User ID", uid}});
        // The failure is recorded, then answered as if there were no sample note.
        return std::nullopt;
      });
}

namespace {
// Shared by the live list and its next pages. The cutoff is worked out from the clock each time a
// query is built, so a later page can have a slightly later cutoff than the first.
cloud::Query recentlyDeletedQuery(const std::string& userId, std::int64_t limit) {
  const std::int64_t since = DateTime::now().microsecondsSinceEpoch -
                             std::chrono::duration_cast<std::chrono::microseconds>(NotesRepository::recentlyDeletedWindow).count();
  cloud::Query q("notes");
  q.where("user_id", "==", userId);
  q.where("state", "==", "ARCHIVED");
  q.where("archived_at", ">=", timestampOf(DateTime::fromMicrosecondsSinceEpoch(since, true)));
  q.orderBy("archived_at", true);
  q.limit(limit);
  return q;
}

// Notes whose to-do output is completed, newest first, without archived ones. The live list and
// its next pages both use it, so the cursor fits.
cloud::Query todolistQuery(const std::string& userId, std::int64_t limit) {
  cloud::Query q("notes");
  q.where("user_id", "==", userId);
  q.where("outputs.TODOLIST.state", "==", "COMPLETED");
  q.where("state", "in", stateValues(listedNoteStates()));
  q.orderBy("created_at", true);
  q.limit(limit);
  return q;
}
}  // namespace

Stream<std::vector<Note>> NotesRepository::watchRecentlyDeletedNotes(const std::string& userId, std::int64_t limit) const {
  return documents_->watchQuery(recentlyDeletedQuery(userId, limit)).map([](const cloud::QuerySnapshot& s) {
    // Unguarded: one note that cannot be read fails the whole page instead of being skipped.
    return readPage(s, false).notes;
  });
}

Future<NotesPage> NotesRepository::fetchRecentlyDeletedNextPage(const std::string& lastDocumentId, std::int64_t limit,
                                                                const std::string& userId) const {
  return Future<NotesPage>::sync([&] { return pageAfter(recentlyDeletedQuery(userId, limit), lastDocumentId, false); });
}

// Passes on good pages and keeps errors away from the listener. Both a failed read and an error of
// the watch are recorded only, so the listener simply keeps the last page it received.
Stream<NotesPage> NotesRepository::watchNotesWithTodolist(std::int64_t limit, const std::string& userId) const {
  OJson extra{{"User ID", userId}, {"Limit", limit}};
  StreamController<NotesPage> out;
  auto source = documents_->watchQuery(todolistQuery(userId, limit));
  auto sub = std::make_shared<std::optional<StreamSubscription<cloud::QuerySnapshot>>>();
  out.onListen([out, source, sub, extra]() mutable {
    *sub = source.listen(
        [out](cloud::QuerySnapshot s) mutable {
          try {
            // Read unguarded, so one unreadable note withholds the whole snapshot rather than
            // giving a shorter page.
            out.add(readPage(s, false));
          } catch (...) {
            recordError(std::current_exception(), StackTrace{}, "NotesRepository.watchNotesWithTodolist");
          }
        },
        [extra](std::exception_ptr e) {
          recordStreamErrorUnlessSignOutRace(e, StackTrace{}, "NotesRepository.watchNotesWithTodolist", extra);
        });
  });
  out.onCancel([sub] {
    if (*sub) (*sub)->cancel();
  });
  return out.stream();
}

Future<NotesPage> NotesRepository::fetchNotesWithTodolistNextPage(const std::string& lastDocumentId, std::int64_t limit,
                                                                  const std::string& userId) const {
  OJson extra{{"User ID", userId}, {"Last Document ID", lastDocumentId}, {"Limit", limit}};
  // Unlike the live list, a failure here is recorded and also reaches the caller.
  return Future<NotesPage>::sync([&] { return pageAfter(todolistQuery(userId, limit), lastDocumentId, false); })
      .catchError([extra](std::exception_ptr e) -> NotesPage {
        recordError(e, StackTrace{}, "NotesRepository.fetchNotesWithTodolistNextPage", extra);
        std::rethrow_exception(e);
      });
}

// Searches through the back end. Failures are turned into a result with error set, so callers
// check that field instead of catching an exception.
Future<SearchNotesResult> NotesRepository::searchNotes(const SearchNotesArgs& args) const {
  SearchNotesRequest request;
  request.query = args.query;
  request.types = args.types;
  request.offset = args.offset;
  request.sortBy = args.sortBy;
  // Dates are sent in UTC; an absent one leaves that side of the range open in the request.
  if (args.startDate) request.startDate = args.startDate->toUtc();
  if (args.endDate) request.endDate = args.endDate->toUtc();
  std::string typesText;
  if (args.types) {
    // Text for the error report alone; the request carries the list itself.
    for (const auto& t : *args.types) typesText += (typesText.empty() ? "" : ", ") + t;
  }
  OJson extra{{"Query", args.query},
              {"Types", args.types ? OJson(typesText) : OJson()},
              {"Limit", searchPageSize},
              {"Offset", args.offset}};
  return Future<SearchNotesResponse>::sync([&] { return functions_->searchNotes(request); })
      .then([](const SearchNotesResponse& r) {
        SearchNotesResult out;
        if (!r.success) {
          // A refusal without a text still sets error, otherwise it would look like a search that
          // found nothing.
          out.error = r.error.value_or("Unknown error");
          return out;
        }
        // If one result cannot be read, the exception goes to catchError and the whole search
        // becomes an error.
        for (const auto& map : r.notes) out.notes.push_back(Note::fromMap(map));
        out.total = r.total;
        out.hasMore = r.hasMore;
        return out;
      })
      .catchError([extra](std::exception_ptr e) {
        recordError(e, StackTrace{}, "NotesRepository.searchNotes", extra);
        SearchNotesResult out;
        out.error = errorText(e);
        return out;
      });
}

// ---------------------------------------------------------------- writes

Future<RepositoryResponse> NotesRepository::updateNoteState(const std::string& noteId, NoteState state,
                                                            std::optional<std::string> error,
                                                            std::optional<ProcessingErrorType> processingErrorType) const {
  return functions_->updateNoteState(noteId, state, std::move(error), processingErrorType).then(fromOperation);
}

Future<RepositoryResponse> NotesRepository::moveNoteToFolder(const std::string& noteId, const std::string& folderId) const {
  // The callback needs the repository after this call has returned, so it keeps a copy.
  auto self = std::make_shared<NotesRepository>(*this);
  std::string id = noteId;
  return functions_->moveNoteToFolder(noteId, folderId).then([self, id](const NoteOperationResponse& r) {
    RepositoryResponse out = fromOperation(r);
    if (!out.success) return Future<RepositoryResponse>::value(out);
    // After a successful move the note is read from the server before the future completes. The
    // note itself is ignored, and as getNoteFromServer answers failures with an empty value, a
    // failed read cannot turn the successful move into an error. It can delay the answer by up to
    // the read timeout.
    return self->getNoteFromServer(id).then([out](const std::optional<Note>&) { return out; });
  });
}

Future<RepositoryResponse> NotesRepository::removeNoteFromFolder(const std::string& noteId) const {
  auto self = std::make_shared<NotesRepository>(*this);
  std::string id = noteId;
  return functions_->removeNoteFromFolder(noteId).then([self, id](const NoteOperationResponse& r) {
    RepositoryResponse out = fromOperation(r);
    // A refused change is returned at once, without the server read.
    if (!out.success) return Future<RepositoryResponse>::value(out);
    return self->getNoteFromServer(id).then([out](const std::optional<Note>&) { return out; });
  });
}

Future<RepositoryResponse> NotesRepository::customizeSummary(const std::string& noteId, SummaryLength length) const {
  return functions_->customizeSummary(noteId, length).then(fromOperation);
}

Future<RepositoryResponse> NotesRepository::translateTranscript(bool force, const std::string& language,
                                                                const std::string& noteId) const {
  // The service takes the note id first, while this method takes it last. Both are strings, so
  // swapping id and language would still compile.
  return functions_->translateTranscript(noteId, language, force).then([](const NoteOperationResponse& r) {
    RepositoryResponse out = fromOperation(r);
    out.errorCode = r.errorCode;  // a language the back end cannot translate into is told as such
    out.alreadyInTargetLanguage = r.alreadyInTargetLanguage;
    return out;
  });
}

Future<RepositoryResponse> NotesRepository::translateDiarization(bool force, const std::string& language,
                                                                 const std::string& noteId) const {
  return functions_->translateDiarization(noteId, language, force).then([](const NoteOperationResponse& r) {
    RepositoryResponse out = fromOperation(r);
    out.errorCode = r.errorCode;
    // Tells the caller whether the back end used its fallback; the transcript translation does not
    // report this.
    out.usedFallback = r.usedFallback;
    out.alreadyInTargetLanguage = r.alreadyInTargetLanguage;
    return out;
  });
}

Future<RepositoryResponse> NotesRepository::updateTranscriptionLanguage(const std::string& language,
                                                                        const std::string& noteId) const {
  return functions_->updateTranscriptionLanguage(noteId, language).then([](const NoteOperationResponse& r) {
    RepositoryResponse out = fromOperation(r);
    out.errorCode = r.errorCode;  // as for translateTranscript
    return out;
  });
}

Future<RepositoryResponse> NotesRepository::updateNoteTodolist(const std::vector<TodolistItem>& items,
                                                               const std::string& noteId) const {
  return functions_->updateNoteTodolist(items, noteId).then(fromOperation);
}

Future<RepositoryResponse> NotesRepository::updateNoteSummary(const std::string& noteId, const std::string& summary) const {
  // Trimmed before sending, so a summary of white space alone is sent as an empty string.
  return functions_->updateNoteSummary(noteId, trimmedText(summary)).then(fromOperation);
}

Future<RepositoryResponse> NotesRepository::updateNoteTranscript(const std::string& noteId,
                                                                 const std::vector<TranscriptionSegment>& segments) const {
  return functions_->updateNoteTranscript(noteId, segments).then(fromOperation);
}

Future<RepositoryResponse> NotesRepository::updateNoteDiarization(const std::string& noteId,
                                                                  const std::vector<DiarizationSegment>& segments) const {
  return functions_->updateNoteDiarization(noteId, segments).then(fromOperation);
}

Future<RepositoryResponse> NotesRepository::updateNoteKeynotes(const std::string& content, const std::string& noteId) const {
  return functions_->updateNoteKeynotes(content, noteId).then(fromOperation);
}

Future<RepositoryResponse> NotesRepository::updateNoteEmail(const std::string& body, const std::string& noteId,
                                                            const std::vector<std::string>& recipients,
                                                            const std::string& subject) const {
  return functions_->updateNoteEmail(body, noteId, recipients, subject).then(fromOperation);
}

Future<RepositoryResponse> NotesRepository::updateNoteTitle(const std::string& noteId, const std::string& title) const {
  // Trimmed in the same way as the summary.
  return functions_->updateNoteTitle(noteId, trimmedText(title)).then(fromOperation);
}

Future<RepositoryResponse> NotesRepository::setNoteFavoriteStatus(bool isFavorite, const std::string& noteId) const {
  // The argument order is turned round here: the service expects the id first.
  return functions_->setNoteFavoriteStatus(noteId, isFavorite).then(fromOperation);
}

Future<RepositoryResponse> NotesRepository::archiveNote(const std::string& noteId) const {
  return functions_->archiveNote(noteId).then(fromOperation);
}

Future<RepositoryResponse> NotesRepository::restoreNote(const std::string& noteId) const {
  return functions_->restoreNote(noteId).then(fromOperation);
}

Future<RepositoryResponse> NotesRepository::permanentlyDeleteNote(const std::string& noteId) const {
  return functions_->permanentlyDeleteNote(noteId).then(fromOperation);
}

Future<RepositoryResponse> NotesRepository::emptyRecentlyDeleted() const {
  return functions_->emptyRecentlyDeleted().then(fromOperation);
}

Future<NoteOperationResponse> NotesRepository::shareNoteWithUser(const std::string& noteId, const std::string& email) const {
  // Sharing and web link calls hand back the service's own response, so fields that
  // RepositoryResponse lacks are not lost.
  return functions_->shareNoteWithUser(noteId, email);
}

Future<NoteOperationResponse> NotesRepository::unshareNoteWithUser(const std::string& noteId, const std::string& email) const {
  return functions_->unshareNoteWithUser(noteId, email);
}

Future<CreateWebUrlResponse> NotesRepository::createWebUrl(const std::string& noteId, const std::string& userId) const {
  return functions_->createWebUrl(noteId, userId);
}

Future<UpdateWebUrlActiveResponse> NotesRepository::updateWebUrlActive(const std::string& noteId, bool active) const {
  return functions_->updateWebUrlActive(noteId, active);
}

// ---------------------------------------------------------------- creation

Future<RepositoryResponse> NotesRepository::createNote(const std::string& content, NoteType type, const std::string& lang,
                                                       const CreateNoteOptions& options) const {
  // Copies the options field by field into the service's input. A new option has no effect until
  // it is added here too. The title is not part of this input and goes to the service as its own
  // argument.
  CreateNoteInputs in;
  in.content = content;
  in.lang = lang;
  in.contentType = options.contentType;
  in.durationSeconds = options.durationSeconds;
  in.fileName = options.fileName;
  in.isMeetingRecording = options.isMeetingRecording;
  in.isRecording = options.isRecording;
  in.langSource = options.langSource;
  in.localPath = options.localPath;
  in.size = options.size;
  in.source = options.source;
  in.sourcePlatform = options.sourcePlatform;
  in.sourceUrl = options.sourceUrl;
  in.sttLanguage = options.sttLanguage;
  in.useAudioOnlyStreams = options.useAudioOnlyStreams;
  in.videoUrl = options.videoUrl;
  auto hook = armLimitCooldown_;
  std::string typeName = noteTypeName(type);
  return functions_->createNote(options.noteTitle, type, in).then([hook, typeName](const NoteCreationResponse& r) {
    // Called for every refused creation, whatever the error code, so the hook itself must decide
    // which codes matter. It runs before the caller gets the response. A future that fails with an
    // exception does not reach it.
    if (!r.success && hook) hook(r.errorCode, r.waitMinutes, typeName);
    RepositoryResponse out;
    out.success = r.success;
    out.error = r.error;
    out.errorCode = r.errorCode;
    out.noteId = r.noteId;
    out.waitMinutes = r.waitMinutes;
    return out;
  });
}

// ---------------------------------------------------------------- providers

const Provider<std::shared_ptr<cloud::DocumentStore>> notesDocumentStoreProvider(
    [](Ref&) -> std::shared_ptr<cloud::DocumentStore> {
      // There is no usable default: reading this provider before the app root has overridden it
      // throws, so a missing binding shows at the first use.
      throw std::logic_error("notesDocumentStoreProvider: the app root binds the document store");
    },
    {.name = "notesDocumentStoreProvider"});

const Provider<std::shared_ptr<SharedNoteEditRights>> sharedNoteEditRightsProvider(
    [](Ref&) { return std::make_shared<SharedNoteEditRights>(); }, {.name = "sharedNoteEditRightsProvider"});

// Empty by default, which createNote checks for, so the repository works without a cooldown.
const Provider<LimitCooldownHook> limitCooldownHookProvider([](Ref&) { return LimitCooldownHook{}; },
                                                             {.name = "limitCooldownHookProvider"});

const Provider<std::shared_ptr<const NotesRepository>> notesRepositoryProvider =
    Provider<std::shared_ptr<const NotesRepository>>::autoDispose(
        [](Ref& ref) -> std::shared_ptr<const NotesRepository> {
          // Held weakly so that the repository does not keep the rights alive. Copies of the
          // repository, such as the one in watchNote, can answer late; if the rights are gone by
          // then, the update is dropped.
          std::weak_ptr<SharedNoteEditRights> rights = ref.watch(sharedNoteEditRightsProvider);
          return std::make_shared<const NotesRepository>(
              ref.watch(notesDocumentStoreProvider), ref.watch(firebaseFunctionsProvider),
              [rights](const std::string& noteId, bool mayEdit) {
                if (auto r = rights.lock()) r->setRight(noteId, mayEdit);
              },
              ref.watch(limitCooldownHookProvider));
        },
        {.name = "notesRepositoryProvider"});

}  // namespace tess::app
