/*
 * Gives people other than the owner access to a note and renders its public web page. Access rests
 * on three fields of the note: its owner's id, the list of invited addresses and the switch of its
 * web link. Invitations and approved requests both end in the address list, while the link works
 * apart from it. Requests are documents of their own, and their number is copied onto the note, so
 * it is recounted after a request is made or resolved. The callables keep no state between calls:
 * they read the note, check access, then commit.
 */
#include "tess/backend/functions/sharing_functions.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "function_support.hpp"
#include "tess/backend/api_error.hpp"
#include "tess/backend/functions/note_functions.hpp"
#include "tess/backend/server.hpp"
#include "tess/runtime/markdown_budget.hpp"

namespace tess::backend {

namespace {

using namespace fn;

constexpr const char* kRequests = "note_access_requests";
constexpr const char* kSharedVideos = "shared_videos";

std::string lower(std::string s) {
  // The lambda takes unsigned char because tolower is undefined for negative values. Addresses are
  // compared byte for byte elsewhere, so both sides must have passed through here.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}


// The caller's address, when the sign-in verified it; shared access goes by verified addresses only.
std::string verifiedEmail(const Caller& caller) { return caller.emailVerified ? lower(caller.email) : std::string(); }

bool plausibleEmail(const std::string& email) {
  auto at = email.find('@');
  return email.size() <= 254 && at != std::string::npos && at > 0 && email.find('.', at) != std::string::npos &&
         email.back() != '.' && email.find_first_of(" \t\r\n,;<>\"") == std::string::npos;
}

std::string requiredEmail(const json& data, const char* key) {
  // Lowered before it is checked and stored, so that it can equal the lowered address
  // verifiedEmail returns.
  std::string email = lower(requiredText(data, key, std::string(key) + " is required"));
  if (!plausibleEmail(email)) throw ApiError("invalid-argument", "The e-mail address is not valid");
  return email;
}

json sharedEmails(const json& note) {
  // A missing field or one of another type counts as an empty list, so callers can iterate and
  // append without checking.
  const json v = note.value("shared_with_emails", json::array());
  return v.is_array() ? v : json::array();
}

bool sharedWith(const json& note, const std::string& email) {
  // A caller without a verified address arrives here as ""; an empty entry in the list must not
  // match them.
  if (email.empty()) return false;
  json emails = sharedEmails(note);
  return std::find(emails.begin(), emails.end(), email) != emails.end();
}

Document existingNote(DocumentDb& docs, const std::string& noteId) {
  // Looks only at existence. Whether the caller may see or change the note is for the calling
  // function to decide.
  auto note = docs.get(kNotesDatabase, notePath(noteId));
  if (!note) throw ApiError("not-found", "Note not found");
  return *note;
}



json outputData(const json& note, const char* key) {
  const json outputs = note.value("outputs", json::object());
  if (!outputs.is_object()) return nullptr;
  const json envelope = outputs.value(key, json::object());
  // An output counts only once its state is COMPLETED; in any other state it reads as null, the
  // same as one that is absent.
  if (!envelope.is_object() || textField(envelope, "state") != "COMPLETED") return nullptr;
  const json data = envelope.value("data", json());
  // The result is an object or null, so callers test is_object() before they look inside.
  return data.is_object() ? callableValue(data) : json();
}

// ---- previews ----

json preview(const Document& note, const std::string& accessLevel, bool ownedByViewer) {
  const json& d = note.data;
  json input = json::object();
  const json stored = d.value("input", json::object());
  for (const auto& [from, to] : {std::pair{"video_url", "url"}, std::pair{"source_url", "url"}, std::pair{"external_path", "url"},
                                 std::pair{"image_url", "image_url"}, std::pair{"publish_date", "publish_date"}}) {
    // The first non-empty source wins: with both video_url and source_url set, "url" holds
    // video_url. The order of the pairs above is therefore the order of preference.
    if (!input.contains(to) && !textField(stored, from).empty()) input[to] = textField(stored, from);
  }
  json outputs = json::object();
  // This list decides which outputs a preview carries; an output not named here, such as
  // DIARIZATION, stays out.
  for (const auto& [key, name] : {std::pair{"SUMMARY", "summary"}, std::pair{"TRANSCRIPT", "transcript"},
                                  std::pair{"FLASHCARDS", "flashcards"}, std::pair{"QUIZ", "quiz"}}) {
    json data = outputData(d, key);
    if (data.is_object()) outputs[name] = std::move(data);
  }
  json p = json::object();
  // Takes what follows the first slash: a path "<collection>/n1" gives "n1".
  p["id"] = note.path.substr(note.path.find('/') + 1);
  p["title"] = textField(d, "title");
  if (d.contains("created_at")) p["created_at"] = callableValue(d["created_at"]);
  if (d.contains("updated_at")) p["updated_at"] = callableValue(d["updated_at"]);
  p["shared_url_view_count"] = d.value("shared_url_view_count", json(0));
  p["input"] = std::move(input);
  p["outputs"] = std::move(outputs);
  p["ownedByViewer"] = ownedByViewer;
  p["accessLevel"] = accessLevel;
  return p;
}

// The note behind a shared video, or none.
std::optional<Document> sharedVideoNote(DocumentDb& docs, const std::string& videoId) {
  // The id becomes part of a document path, so its form is checked before the lookup.
  if (!isDocumentId(videoId)) throw ApiError("invalid-argument", "videoId must be a video id");
  auto entry = docs.get(kNotesDatabase, std::string(kSharedVideos) + "/" + videoId);
  if (!entry) return std::nullopt;
  auto note = docs.get(kNotesDatabase, notePath(textField(entry->data, "note_id")));
  // The video's entry stays in place when a link is switched off, so the note's own flag has to be
  // checked at each use. Only the boolean true counts; a missing flag reads as off.
  if (!note || note->data.value("shared_url_active", json(false)) != json(true)) return std::nullopt;
  return note;
}

// A shared note's preview: the owner and invited viewers see it always, anyone else only while
// its web link is on. Views by others are counted.
json getNote(Server& server, const Caller& caller, const json& data) {
  json noteId = optionalText(data, "noteId");
  json videoId = optionalText(data, "videoId");
  DocumentDb& docs = server.documents();
  std::optional<Document> note;
  // When both ids are given, noteId decides and videoId is ignored.
  if (!noteId.is_null()) {
    std::string id = noteId.get<std::string>();
    if (!isDocumentId(id)) throw ApiError("invalid-argument", "noteId must be a document id");
    note = docs.get(kNotesDatabase, notePath(id));
  } else if (!videoId.is_null()) {
    note = sharedVideoNote(docs, videoId.get<std::string>());
  } else {
    throw ApiError("invalid-argument", "noteId or videoId is required");
  }
  // A missing note, an archived one and one the caller may not see all give the same answer, which
  // does not tell whether the note exists.
  if (!note || textField(note->data, "state") == "ARCHIVED") throw ApiError("not-found", "This note is no longer available");
  const bool owner = textField(note->data, "user_id") == caller.uid;
  // An address the sign-in did not verify comes back empty and so never counts as invited.
  const bool invited = sharedWith(note->data, verifiedEmail(caller));
  const bool publicLink = note->data.value("shared_url_active", json(false)) == json(true);
  if (!owner && !invited && !publicLink) throw ApiError("not-found", "This note is no longer available");
  if (!owner) {
    DocumentWrite w{DocumentWrite::Kind::update, note->path,
                    json{{"shared_url_view_count", note->data.value("shared_url_view_count", json(0)).get<std::int64_t>() + 1}}, false, true};
    docs.commit(kNotesDatabase, {w});
  }
  // The preview is built from the note as read above, so its view count does not include this
  // view. An invited caller is "viewer" even when the link is public, because that test comes
  // first.
  return json{{"success", true}, {"data", preview(*note, owner ? "owner" : invited ? "viewer" : "public", owner)}};
}

// A copy of a shared video note in the caller's account, outputs included.
json importNote(Server& server, const Caller& caller, const json& data) {
  json videoId = optionalText(data, "videoId");
  if (videoId.is_null()) throw ApiError("invalid-argument", "videoId is required");
  // The video lookup requires the link to be on, so a note whose link is off cannot be imported.
  auto source = sharedVideoNote(server.documents(), videoId.get<std::string>());
  if (!source) throw ApiError("not-found", "This note is no longer available");
  json copy = json::object();
  copy["user_id"] = caller.uid;
  copy["state"] = "COMPLETED";
  // Only these fields are taken over. The source's link, view count and request count stay behind,
  // so the copy starts unshared.
  for (const char* key : {"title", "input", "outputs", "lang", "lang_source", "duration"}) {
    if (source->data.contains(key)) copy[key] = source->data[key];
  }
  copy["error"] = nullptr;
  copy["is_favorite"] = false;
  copy["folder_id"] = nullptr;
  copy["is_processing_error"] = false;
  copy["is_meeting_recording"] = false;
  copy["shared_with_emails"] = json::array();
  copy["imported_from"] = source->path.substr(source->path.find('/') + 1);
  // The copy is dated by its import, not by the source note, and so sorts as a new note.
  copy["created_at"] = serverTimestamp();
  copy["updated_at"] = serverTimestamp();
  const std::string id = createWithNewId([&](const std::string& fresh) {
    // The id is known only inside the callback, so it is written into the copy here, just before
    // the commit.
    copy["id"] = fresh;
    server.documents().commit(kNotesDatabase, {DocumentWrite{DocumentWrite::Kind::set, notePath(fresh), copy, false, false}});
    return fresh;
  });
  return json{{"success", true}, {"note_id", id}};
}

// ---- access requests ----

std::string requestPath(const std::string& noteId, const std::string& uid) {
  // Both ids are joined into one path, so both are checked. A user has one request document per
  // note, and asking again overwrites it.
  if (!isDocumentId(noteId) || !isDocumentId(uid)) throw ApiError("invalid-argument", "Invalid note or user id");
  return std::string(kRequests) + "/" + noteId + "_" + uid;
}

// The note carries how many access requests wait for its owner (the share button's badge and
// the share sheet's placeholders).
void refreshPendingCount(DocumentDb& docs, const std::string& noteId) {
  json query{{"collection", kRequests},
             {"where", json::array({json{{"field", "note_id"}, {"op", "=="}, {"value", noteId}},
                                    json{{"field", "status"}, {"op", "=="}, {"value", "pending"}}})}};
  // Counting afresh, rather than adding or subtracting one, lets a wrong number correct itself at
  // the next change. The request's own commit must come first, or the count would miss it.
  const auto pending = static_cast<std::int64_t>(docs.query(kNotesDatabase, query).size());
  docs.commit(kNotesDatabase, {DocumentWrite{DocumentWrite::Kind::update, notePath(noteId),
                                             json{{"pending_access_request_count", pending}}, false, true}});
}

json requestNoteAccess(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  Document note = existingNote(server.documents(), noteId);
  const std::string email = verifiedEmail(caller);
  // Tested before the address is required, so an owner without a verified address still gets this
  // answer and not an error.
  if (textField(note.data, "user_id") == caller.uid || sharedWith(note.data, email)) {
    return json{{"success", true}, {"status", "already_has_access"}};
  }
  // Approval adds an address to the note, so a request without one could not be granted.
  if (email.empty()) throw ApiError("failed-precondition", "Sign in with an e-mail address to ask for access");
  // The status is set to pending whatever it was before, so asking again after a dismissal reopens
  // the request.
  json request{{"note_id", noteId}, {"owner_id", textField(note.data, "user_id")}, {"requesterUid", caller.uid},
               {"requesterEmail", email}, {"status", "pending"}, {"created_at", serverTimestamp()}};
  auto profile = server.documents().get("velmoro", "users/" + caller.uid);
  // The name is left out when the profile has none, and listNoteAccessRequests leaves it out in
  // turn.
  if (profile && !textField(profile->data, "name").empty()) request["requesterName"] = textField(profile->data, "name");
  server.documents().commit(kNotesDatabase, {DocumentWrite{DocumentWrite::Kind::set, requestPath(noteId, caller.uid), request}});
  refreshPendingCount(server.documents(), noteId);
  return json{{"success", true}, {"status", "pending"}};
}

json listNoteAccessRequests(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  // Called for its check that the caller owns the note; the returned note is not used.
  ownedNote(server.documents(), caller, noteId);
  json query{{"collection", kRequests},
             {"where", json::array({json{{"field", "note_id"}, {"op", "=="}, {"value", noteId}},
                                    json{{"field", "status"}, {"op", "=="}, {"value", "pending"}}})}};
  json requests = json::array();
  for (const Document& d : server.documents().query(kNotesDatabase, query)) {
    json entry{{"requesterUid", textField(d.data, "requesterUid")}, {"requesterEmail", textField(d.data, "requesterEmail")}};
    if (!textField(d.data, "requesterName").empty()) entry["requesterName"] = textField(d.data, "requesterName");
    requests.push_back(std::move(entry));
  }
  return json{{"success", true}, {"requests", requests}};
}

void addEmail(DocumentDb& docs, const Document& note, const std::string& email) {
  json emails = sharedEmails(note.data);
  // Inviting the same address twice leaves one entry. The whole list is written back from the note
  // passed in, so that note should be freshly read, and the address must already be in lower case.
  if (std::find(emails.begin(), emails.end(), email) == emails.end()) emails.push_back(email);
  docs.commit(kNotesDatabase, {stampedUpdate(note.path, json{{"shared_with_emails", emails}})});
}

void removeEmail(DocumentDb& docs, const Document& note, const std::string& email) {
  json emails = sharedEmails(note.data);
  // Removes each copy of the address; one that is not in the list leaves it unchanged and is no
  // error.
  emails.erase(std::remove(emails.begin(), emails.end(), email), emails.end());
  docs.commit(kNotesDatabase, {stampedUpdate(note.path, json{{"shared_with_emails", emails}})});
}

json resolveNoteAccessRequest(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  std::string requester = requiredId(data, "requesterUid");
  std::string action = requiredText(data, "action", "action is required");
  // An unknown action is refused before anything is read, so further down anything but "approve"
  // means "dismiss".
  if (action != "approve" && action != "dismiss") throw ApiError("invalid-argument", "action must be approve or dismiss");
  Document note = ownedNote(server.documents(), caller, noteId);
  auto request = server.documents().get(kNotesDatabase, requestPath(noteId, requester));
  // Only a pending request can be resolved; a second approve or dismiss ends here.
  if (!request || textField(request->data, "status") != "pending") throw ApiError("not-found", "The request is no longer open");
  // Access is granted before the request is closed. If the second commit fails, the request is
  // still pending and can be approved again, and addEmail does not add the address twice. The
  // address comes from the stored request, not from the call.
  if (action == "approve") addEmail(server.documents(), note, textField(request->data, "requesterEmail"));
  server.documents().commit(kNotesDatabase, {DocumentWrite{DocumentWrite::Kind::update, request->path,
                                                           json{{"status", action == "approve" ? "approved" : "dismissed"},
                                                                {"resolved_at", serverTimestamp()}},
                                                           false, true}});
  // Runs after the status change, so the request just resolved is no longer counted.
  refreshPendingCount(server.documents(), noteId);
  return json{{"success", true}, {"action", action}};
}

// ---- invitations ----

// The link of a shared note: the page the back end serves at "/s/<id>", a form the app opens.
std::string sharedNoteLink(Server& server, const std::string& noteId) { return server.url() + "/s/" + noteId; }

json shareNoteWithUser(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  std::string email = requiredEmail(data, "email");
  Document note = ownedNote(server.documents(), caller, noteId);
  // requiredEmail has already lowered the other side, so only the caller's address needs it here.
  if (email == lower(caller.email)) throw ApiError("invalid-argument", "You cannot share a note with yourself");
  // Inviting someone again succeeds but sends no second mail.
  const bool already = sharedWith(note.data, email);
  addEmail(server.documents(), note, email);
  if (!already) {
    auto profile = server.documents().get("velmoro", "users/" + caller.uid);
    std::string from = profile ? textField(profile->data, "name") : std::string();
    // The sender is named by the profile's name, else by their address, else as "Someone".
    if (from.empty()) from = caller.email.empty() ? "Someone" : caller.email;
    // A title is put in quotes and an empty one becomes "a note", so the sentence in the mail
    // reads well either way.
    const std::string title = textField(note.data, "title").empty() ? "a note" : "\"" + textField(note.data, "title") + "\"";
    // Sent only after addEmail has committed, so a failed invitation sends no mail.
    server.sendMail(json{{"to", email},
                         {"subject", from + " shared a note with you"},
                         {"text", from + " shared " + title + " with you. Open Tessivane and find it under Shared with me."},
                         {"link", sharedNoteLink(server, noteId)}});
  }
  return ok();
}

json unshareNoteWithUser(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  std::string email = requiredEmail(data, "email");
  // Unsharing with an address that was not invited also answers ok.
  removeEmail(server.documents(), ownedNote(server.documents(), caller, noteId), email);
  return ok();
}

json leaveSharedNote(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  Document note = existingNote(server.documents(), noteId);
  const std::string email = verifiedEmail(caller);
  // Ownership is not asked for, since invited people remove themselves here. Without a verified
  // address sharedWith is false, and the answer is "not-found".
  if (!sharedWith(note.data, email)) throw ApiError("not-found", "This note is not shared with you");
  removeEmail(server.documents(), note, email);
  return ok();
}

std::vector<Document> notesSharedWith(Server& server, const Caller& caller) {
  const std::string email = verifiedEmail(caller);
  // With no verified address nothing can be shared with the caller, so the query is not made.
  if (email.empty()) return {};
  json query{{"collection", kNotesCollection}, {"where", json::array({json{{"field", "shared_with_emails"}, {"op", "array-contains"}, {"value", email}}})}};
  std::vector<Document> out;
  for (Document& d : server.documents().query(kNotesDatabase, query)) {
    // The query does not look at the state, so archived notes are dropped here.
    if (textField(d.data, "state") != "ARCHIVED" && sharedWith(d.data, email)) out.push_back(std::move(d));
  }
  return out;
}


// Newest first, a page at a time; the cursor is the last card's note id.
json listSharedNotes(Server& server, const Caller& caller, const json& data) {
  json limitArg = optionalInteger(data, "limit");
  // No limit means 50; other values are brought into 1 to 100, so 0 becomes 1 and 500 becomes 100.
  const std::int64_t limit = std::clamp<std::int64_t>(limitArg.is_null() ? 50 : limitArg.get<std::int64_t>(), 1, 100);
  json cursor = optionalText(data, "cursor");
  // Each page reads and sorts all notes shared with the caller; the limit shortens only the reply.
  std::vector<Document> notes = notesSharedWith(server, caller);
  std::stable_sort(notes.begin(), notes.end(), [](const Document& a, const Document& b) { return createdMicros(a) > createdMicros(b); });
  std::size_t start = 0;
  if (!cursor.is_null()) {
    // Of five notes n1 to n5 with limit 2, the first page ends at n2 and returns it as the cursor;
    // the next call finds it at index 1 and starts at 2.
    auto it = std::find_if(notes.begin(), notes.end(), [&](const Document& d) { return d.path == notePath(cursor.get<std::string>()); });
    // A cursor no longer in the list, say because the note was unshared meanwhile, gives an empty
    // page without nextCursor, which ends the listing.
    start = it == notes.end() ? notes.size() : static_cast<std::size_t>(it - notes.begin()) + 1;
  }
  json cards = json::array();
  std::size_t i = start;
  for (; i < notes.size() && cards.size() < static_cast<std::size_t>(limit); ++i) {
    const json& d = notes[i].data;
    const json input = d.value("input", json::object());
    json card{{"id", notes[i].path.substr(notes[i].path.find('/') + 1)}, {"user_id", textField(d, "user_id")}, {"state", textField(d, "state")}};
    if (!textField(d, "title").empty()) card["title"] = textField(d, "title");
    if (!textField(input, "type").empty()) card["input_type"] = textField(input, "type");
    if (d.contains("created_at")) card["created_at"] = callableValue(d["created_at"]);
    if (d.contains("updated_at")) card["updated_at"] = callableValue(d["updated_at"]);
    // A fixed value: the mark stored in the note is its owner's, not the viewer's.
    card["is_favorite"] = false;
    card["is_processing_error"] = d.value("is_processing_error", json(false));
    if (!textField(d, "processing_error_type").empty()) card["processing_error_type"] = textField(d, "processing_error_type");
    if (!textField(d, "lang").empty()) card["lang"] = textField(d, "lang");
    card["role"] = "viewer";
    if (!textField(input, "contentType").empty()) card["content_type"] = textField(input, "contentType");
    if (!textField(input, "image_url").empty()) card["thumbnail_url"] = textField(input, "image_url");
    if (!textField(input, "publish_date").empty()) card["publish_date"] = textField(input, "publish_date");
    cards.push_back(std::move(card));
  }
  json reply{{"cards", cards}};
  // i is at least 1 here: notes remain and the limit is at least 1, so the loop took at least one
  // card. The key is absent on the last page.
  if (i < notes.size()) reply["nextCursor"] = notes[i - 1].path.substr(notes[i - 1].path.find('/') + 1);
  return reply;
}

json getNoteForViewer(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  Document note = existingNote(server.documents(), noteId);
  const bool owner = textField(note.data, "user_id") == caller.uid;
  // A web link that is on does not count here; the caller must own the note or be invited by a
  // verified address.
  if (!owner && !sharedWith(note.data, verifiedEmail(caller))) throw ApiError("permission-denied", "You do not have access to this note");
  json stored = callableValue(note.data);
  // Set after the stored fields are copied, so the id from the request wins over any "id" stored
  // in the note.
  stored["id"] = noteId;
  return json{{"note", stored}, {"role", owner ? "owner" : "viewer"}, {"canEditContent", owner}};
}

// Labels of the people who shared notes with the caller: their name, and their address.
json resolveSharedNoteOwners(Server& server, const Caller& caller) {
  json labels = json::object();
  json emails = json::object();
  for (const Document& d : notesSharedWith(server, caller)) {
    const std::string owner = textField(d.data, "user_id");
    // An owner of several shared notes is looked up once. The id goes into a document path below,
    // so one of the wrong form is skipped first.
    if (!isDocumentId(owner) || labels.contains(owner)) continue;
    auto profile = server.documents().get("velmoro", "users/" + owner);
    const json p = profile ? profile->data : json::object();
    // A missing profile or name still gives a label, while an address is added only when known;
    // emails can therefore hold fewer owners than labels.
    labels[owner] = textField(p, "name").empty() ? "Someone" : textField(p, "name");
    if (!textField(p, "email").empty()) emails[owner] = textField(p, "email");
  }
  return json{{"labels", labels}, {"emails", emails}};
}

// ---- web links ----

std::string videoIdOf(const std::string& url) {
  // The markers are tried in this order, and one followed by no usable character passes on to the
  // next. From "watch?v=ab_1&t=5" the id is "ab_1", as "&" ends it.
  for (const char* marker : {"v=", "youtu.be/", "/shorts/", "/embed/"}) {
    auto at = url.find(marker);
    if (at == std::string::npos) continue;
    std::string id;
    for (std::size_t i = at + std::string(marker).size(); i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '-' || url[i] == '_'); ++i) {
      id += url[i];
    }
    if (!id.empty()) return id;
  }
  return "";
}

json webUrlCreate(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  Document note = ownedNote(server.documents(), caller, noteId);
  std::string url = textField(note.data, "shared_url");
  // A link handed out before links took the app's form is given again in that form.
  if (url.empty() || url.find("/web/notes/") != std::string::npos) url = sharedNoteLink(server, noteId);
  // Creating a link that exists already keeps its address and switches it on again.
  std::vector<DocumentWrite> writes{DocumentWrite{DocumentWrite::Kind::update, note.path,
                                                  json{{"shared_url", url}, {"shared_url_active", true}, {"updated_at", serverTimestamp()}},
                                                  false, true}};
  const json input = note.data.value("input", json::object());
  if (textField(input, "type") == "youtube_video_link") {
    std::string video = videoIdOf(textField(input, "video_url"));
    // An address without a recognisable video id still gets its web link, only no entry by video.
    if (isDocumentId(video)) {
      // There is one entry per video, so when two notes of the same video are shared, the one
      // shared last is found by its video id.
      writes.push_back(DocumentWrite{DocumentWrite::Kind::set, std::string(kSharedVideos) + "/" + video,
                                     json{{"note_id", noteId}, {"user_id", caller.uid}, {"updated_at", serverTimestamp()}}});
    }
  }
  // One commit carries the link and the video's entry together.
  server.documents().commit(kNotesDatabase, writes);
  return json{{"url", url}, {"success", true}};
}

json webUrlUpdateActive(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  json active = optionalBool(data, "active");
  // Absent has to be told apart from false here, since false is a valid request to switch the link
  // off.
  if (active.is_null()) throw ApiError("invalid-argument", "active must be a boolean");
  Document note = ownedNote(server.documents(), caller, noteId);
  // webNote also demands a stored link, so a flag without one would show no page.
  if (textField(note.data, "shared_url").empty()) throw ApiError("failed-precondition", "The note has no web link yet");
  // Only the flag changes. The address stays on the note, so switching on again revives the same
  // link.
  updateNote(server.documents(), noteId, json{{"shared_url_active", active}});
  return json{{"success", true}, {"active", active}};
}

// ---- the web app's page of a shared note ----

std::string escapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Each input character is replaced once and the output is not scanned again, so "<&" becomes
    // "&lt;&amp;" with nothing escaped twice. Both kinds of quote are covered, so the result also
    // fits inside a quoted attribute.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A web page shows a summary within the Markdown bounds every renderer keeps
// (tess/runtime/markdown_budget.hpp), checked before anything renders; a page of more than the
// page bound once rendered is not sent either.
constexpr std::size_t kMaxPageBytes = MarkdownBounds{}.maxPageBytes;

std::string pageLimitText(MarkdownLimit limit) {
  return std::string(limit == MarkdownLimit::size ? "a page shows summaries of " : "a page shows ") + markdownLimitText(limit);
}

// A summary's Markdown as HTML, GitHub's tables, strike-through and task lists included. The
// renderer's safe mode is kept: raw HTML in the note becomes a comment and links to "javascript:"
// and the like are dropped. Callers check the text against the bounds first.
std::string summaryHtml(const std::string& markdown) {
  static std::once_flag registered;
  // Registration is global to the process; call_once keeps pages rendered at the same time on
  // several threads from running it twice.
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  // The deleters free the parser and, below, the document even when building a string throws.
  std::unique_ptr<cmark_parser, void (*)(cmark_parser*)> parser(cmark_parser_new(CMARK_OPT_DEFAULT), cmark_parser_free);
  // Extensions must be attached before any text is fed, or their syntax would be parsed as plain
  // Markdown. One the library does not know is skipped.
  for (const char* name : {"table", "strikethrough", "tasklist", "autolink"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser.get(), ext);
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, void (*)(cmark_node*)> document(cmark_parser_finish(parser.get()), cmark_node_free);
  // Passing CMARK_OPT_UNSAFE here would let the note's raw HTML through to the page. The extension
  // list belongs to the parser, which must therefore still be alive.
  char* html = cmark_render_html(document.get(), CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser.get()));
  std::string out = html ? html : "";
  // The library returns an allocated C buffer, which is copied into the string first and then
  // freed here.
  std::free(html);
  return out;
}

constexpr const char* kWebPageStyle =
    "<style>body{font-family:system-ui,sans-serif;max-width:46rem;margin:2rem auto;padding:0 1rem;color:#1c1b1f}"
    "h1{font-size:1.6rem}h2.part{font-size:1.1rem;margin-top:2rem;color:#555}.text{line-height:1.5}"
    "table{border-collapse:collapse}td,th{border:1px solid #ddd;padding:.3rem .5rem}"
    ".meta{color:#777;font-size:.9rem}</style>";

// A speaker as the note names them: the given name, else "Speaker <n + 1>" for "SPEAKER_<n>",
// else the id.
std::string speakerLabel(const json& segment) {
  std::string name = textField(segment, "speakerName");
  const auto b = name.find_first_not_of(" \t\r\n");
  // Cuts white space at both ends: "  Ann " has b = 2 and its last letter at 4, so 4 - 2 + 1 = 3
  // characters remain. A name of blanks alone counts as none.
  if (b != std::string::npos) return name.substr(b, name.find_last_not_of(" \t\r\n") - b + 1);
  const std::string id = textField(segment, "speaker");
  // "SPEAKER_00" becomes "Speaker 1". The length bounds allow one to eight digits: at least one
  // because stoll throws on empty text, and few enough that the number cannot overflow.
  if (id.rfind("SPEAKER_", 0) == 0 && id.size() > 8 && id.size() < 17 &&
      std::all_of(id.begin() + 8, id.end(), [](unsigned char c) { return std::isdigit(c); }))
    return "Speaker " + std::to_string(std::stoll(id.substr(8)) + 1);
  return id;
}

// The same page and status serve a malformed id, a missing or archived note and a link that is
// off, so the reply does not tell them apart.
WebPage missingWebNote() {
  return WebPage{404, std::string("<!doctype html><meta charset=utf-8><title>Tessivane</title>") + kWebPageStyle +
                          "<h1>This note is not available</h1><p class=meta>The link may have been switched off.</p>"};
}

// The page of a note whose link is on.
std::string sharedNotePageHtml(const json& note) {
  // The title is the note's own text, so it is escaped at both places it is inserted below.
  const std::string title = textField(note, "title").empty() ? "Untitled note" : textField(note, "title");
  std::string html = "<!doctype html><meta charset=utf-8><meta name=viewport content=\"width=device-width\"><title>" +
                     escapeHtml(title) + " - Tessivane</title>" + kWebPageStyle + "<h1>" + escapeHtml(title) +
                     "</h1><p class=meta>Shared via Tessivane &middot; view only</p>";
  // A part too costly to show gives its place to a line that says which limit it passed.
  auto limited = [](const std::string& id, const std::string& what, const std::string& limit) {
    return "<p class=meta id=" + id + ">This " + what + " is too large to show on the web: " + escapeHtml(limit) +
           ". Open the note in Tessivane to read it.</p>";
  };
  const json summary = outputData(note, "SUMMARY");
  if (summary.is_object() && !textField(summary, "summary").empty()) {
    // The bounds are checked before the parser runs, so text beyond them costs no rendering.
    const CheckedMarkdown markdown = checkMarkdown(textField(summary, "summary"));
    std::optional<std::string> limit;
    if (markdown.limit) limit = pageLimitText(*markdown.limit);
    std::string rendered;
    if (!limit) rendered = summaryHtml(markdown.text);
    // A second check, because Markdown within the bounds can still grow past the page limit once
    // its tags are added.
    if (!limit && rendered.size() > kMaxPageBytes) limit = pageLimitText(MarkdownLimit::pageSize);
    // The rendered summary goes in unescaped because it is already HTML; escaping it would show
    // the tags as text.
    html += "<h2 class=part>Summary</h2>" + (limit ? limited("summary-limit", "summary", *limit)
                                                   : "<div class=text id=summary>" + rendered + "</div>");
  }
  // The transcript as the note shows it: by speaker (edited lines, speakers' names) when it has them.
  json transcript = outputData(note, "DIARIZATION");
  // is_object() comes first because value() throws on null, which outputData returns for an output
  // that is not there. An empty list of speaker segments also falls back to the plain transcript.
  const bool bySpeaker = transcript.is_object() && transcript.value("segments", json()).is_array() && !transcript["segments"].empty();
  if (!bySpeaker) transcript = outputData(note, "TRANSCRIPT");
  if (transcript.is_object() && transcript.value("segments", json()).is_array()) {
    std::string lines;
    bool cut = false;
    for (const json& segment : transcript["segments"]) {
      // Segments without text are skipped, so a transcript made only of them leaves no heading
      // either.
      if (!segment.is_object() || textField(segment, "text").empty()) continue;
      const std::string speaker = bySpeaker ? "<strong>" + escapeHtml(speakerLabel(segment)) + "</strong>: " : "";
      lines += "<p>" + speaker + escapeHtml(textField(segment, "text")) + "</p>";
      // The page so far counts too, so a long summary leaves less room for the transcript. Once
      // the bound is passed, the notice replaces the whole transcript and no part of it is shown.
      if (html.size() + lines.size() > kMaxPageBytes) {
        cut = true;
        break;
      }
    }
    if (cut)
      html += "<h2 class=part>Transcript</h2>" + limited("transcript-limit", "transcript", pageLimitText(MarkdownLimit::pageSize));
    else if (!lines.empty())
      html += "<h2 class=part>Transcript</h2><div class=text id=transcript>" + lines + "</div>";
  }
  return html;
}

// The note behind a web link, when its page may be shown. It follows the document store's rule
// for a shared link: only a note whose link exists and is switched on, and that is not deleted.
std::optional<Document> webNote(Server& server, const std::string& noteId) {
  // The id comes from the visited address, so its form is checked before it becomes a path.
  if (!isDocumentId(noteId)) return std::nullopt;
  auto note = server.documents().get(kNotesDatabase, notePath(noteId));
  // All of these are needed: a flag without a link, or a link on an archived note, shows nothing.
  if (!note || textField(note->data, "state") == "ARCHIVED" || textField(note->data, "shared_url").empty() ||
      note->data.value("shared_url_active", json(false)) != json(true))
    return std::nullopt;
  return note;
}

// The read-only page behind a note's web link; anything but a note that may be shown shows
// nothing of the note, not even whether it exists.
WebPage sharedNoteWebPage(Server& server, const std::string& noteId) {
  auto note = webNote(server, noteId);
  // Checked again at each visit, so switching the link off takes effect at the next one.
  if (!note) return missingWebNote();
  return WebPage{200, sharedNotePageHtml(note->data)};
}

// The version of a note's page: the note's own (its every write changes it); the link is checked
// at every visit.
std::string sharedNoteWebVersion(Server& server, const std::string& noteId) {
  auto note = webNote(server, noteId);
  // Times 5 and 9 give "5.9". The creation time sets a note apart from a later one under the same
  // id, and an empty text means there is no page to show.
  return note ? std::to_string(note->createTime) + "." + std::to_string(note->updateTime) : std::string();
}
}  // namespace

void registerSharingFunctions(Server& server) {
  // The lambdas hold this bare pointer, so the server must outlive the callbacks registered here.
  Server* s = &server;
  server.registerCallable("getNote", [s](const Caller& c, const json& d) { return getNote(*s, c, d); });
  server.registerCallable("importNote", [s](const Caller& c, const json& d) { return importNote(*s, c, d); });
  server.registerCallable("requestNoteAccess", [s](const Caller& c, const json& d) { return requestNoteAccess(*s, c, d); });
  server.registerCallable("listNoteAccessRequests", [s](const Caller& c, const json& d) { return listNoteAccessRequests(*s, c, d); });
  server.registerCallable("resolveNoteAccessRequest", [s](const Caller& c, const json& d) { return resolveNoteAccessRequest(*s, c, d); });
  server.registerCallable("shareNoteWithUser", [s](const Caller& c, const json& d) { return shareNoteWithUser(*s, c, d); });
  server.registerCallable("unshareNoteWithUser", [s](const Caller& c, const json& d) { return unshareNoteWithUser(*s, c, d); });
  server.registerCallable("leaveSharedNote", [s](const Caller& c, const json& d) { return leaveSharedNote(*s, c, d); });
  server.registerCallable("listSharedNotes", [s](const Caller& c, const json& d) { return listSharedNotes(*s, c, d); });
  server.registerCallable("getNoteForViewer", [s](const Caller& c, const json& d) { return getNoteForViewer(*s, c, d); });
  server.registerCallable("resolveSharedNoteOwners", [s](const Caller& c, const json&) { return resolveSharedNoteOwners(*s, c); });
  server.registerCallable("webUrlCreate", [s](const Caller& c, const json& d) { return webUrlCreate(*s, c, d); });
  server.registerCallable("webUrlUpdateActive", [s](const Caller& c, const json& d) { return webUrlUpdateActive(*s, c, d); });
  // The two callbacks give the page and its version. Both decide through webNote, so they agree on
  // which notes can be seen.
  server.registerWebPage(
      "notes", [s](const std::string& noteId) { return sharedNoteWebPage(*s, noteId); },
      [s](const std::string& noteId) { return sharedNoteWebVersion(*s, noteId); });
}

}  // namespace tess::backend
