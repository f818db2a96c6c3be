/*
 * Registers the callables an app uses on a note's outputs: starting or redoing one, translating
 * it, saving the user's edits, and managing speakers. Handlers check their arguments, then load
 * the note through ownedNote or readyNote, then write dotted field paths with updateNote, so a
 * refused request leaves the note as it was. Work that takes time goes to the OutputProcessor,
 * mostly through startOutput, which marks the envelope "PROCESSING" and answers without waiting
 * for the result. Edits bypass the processor: replaceData and writeSegments store what the user
 * sent. Translation is the one deferred call, where the processor's callback gives the answer.
 */
#include "tess/backend/functions/output_functions.hpp"

#include <algorithm>
#include <limits>
#include <cctype>
#include <stdexcept>
#include <string_view>

#include "function_support.hpp"
#include "tess/backend/api_error.hpp"
#include "tess/backend/functions/note_functions.hpp"
#include "tess/backend/functions/summary_templates.hpp"
#include "tess/backend/server.hpp"

namespace tess::backend {

// Ignores the request. registerOutputFunctions falls back on this processor when it is given none.
void PendingOutputProcessor::outputRequested(const Caller&, const OutputRequest&) {}

namespace {

using namespace fn;

// A note whose content is processed; outputs are asked for only then.
Document readyNote(DocumentDb& docs, const Caller& caller, const std::string& noteId) {
  Document note = ownedNote(docs, caller, noteId);
  // A missing state becomes null, which fails the string test and reads as "not ready" instead of
  // raising a JSON type error from get.
  const json state = note.data.value("state", json());
  if (!state.is_string() || state.get<std::string>() != "COMPLETED") {
    throw ApiError("failed-precondition", "The note is not ready yet");
  }
  return note;
}

// Gives the note's outputs as a map in every case: a missing field or one of another type becomes
// an empty map. Callers may therefore use value and contains on the result without a type check of
// their own.
json outputsOf(const Document& note) {
  const json outputs = note.data.value("outputs", json::object());
  return outputs.is_object() ? outputs : json::object();
}

// The output's data map, or an empty map.
json outputData(const Document& note, const std::string& key) {
  const json outputs = outputsOf(note);
  const json envelope = outputs.value(key, json::object());
  // Each level is checked before the next lookup, because value() throws on JSON that is not an
  // object.
  if (!envelope.is_object()) return json::object();
  const json data = envelope.value("data", json::object());
  return data.is_object() ? data : json::object();
}

// Whether a dotted field path names a map in the document.
bool hasField(const json& document, const std::string& fieldPath) {
  // Walks one key per turn. For "outputs.SUMMARY" it looks up "outputs", moves start past the dot,
  // then looks up "SUMMARY" and stops because no dot is left.
  const json* at = &document;
  std::size_t start = 0;
  while (start <= fieldPath.size()) {
    auto dot = fieldPath.find('.', start);
    std::string key = fieldPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!at->is_object() || !at->contains(key)) return false;
    at = &(*at)[key];
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // The last value must itself be a map. An envelope path holding null or a string counts as
  // absent, so startOutput gives it a creation time.
  return at->is_object();
}

// Marks an envelope "PROCESSING" (keeping its data, so the old content stays readable) and hands
// the request on.
json startOutput(Server& server, OutputProcessor& processor, const Caller& caller, const std::string& noteId,
                 const std::string& fieldPath, OutputRequest request, json alsoWrite = json::object()) {
  // The note is checked before any field is built, so a note that is not ready throws with nothing
  // written and nothing requested.
  Document note = readyNote(server.documents(), caller, noteId);
  json fields = std::move(alsoWrite);
  // These keys are full dotted paths, not a nested map, which is what leaves the envelope's data
  // in place. Any error left by an earlier run is removed in the same update.
  fields[fieldPath + ".state"] = "PROCESSING";
  fields[fieldPath + ".error"] = deleteField();
  fields[fieldPath + ".updated_at"] = serverTimestamp();
  // Stamped only for a new envelope, so doing an output again keeps its first creation time and
  // moves only updated_at.
  if (!hasField(note.data, fieldPath)) fields[fieldPath + ".created_at"] = serverTimestamp();
  request.noteId = noteId;
  // The note is written when the processor runs this callback. The callback refers to locals of
  // this function and moves the fields out, so it is good for a single run, and only until
  // outputRequestedWith returns.
  processor.outputRequestedWith(caller, request, [&] { updateNote(server.documents(), noteId, std::move(fields)); });
  return ok();
}

// Starts an output that needs no options. The key comes from the table in registerOutputFunctions
// and not from the request, so a caller cannot steer the field path that is built from it.
json startKind(Server& server, OutputProcessor& processor, const Caller& caller, const json& data, const std::string& key) {
  std::string noteId = requiredId(data, "noteId");
  return startOutput(server, processor, caller, noteId, "outputs." + key, OutputRequest{noteId, key, json::object()});
}

// The argument name is a parameter because callers differ: customizeSummary reads "summaryLength"
// and requestTemplateSummary reads "length". The error text names whichever was asked for.
std::string summaryLength(const json& data, const char* key) {
  std::string length = requiredText(data, key, std::string(key) + " is required");
  if (length != "short" && length != "medium" && length != "long") {
    throw ApiError("invalid-argument", std::string(key) + " must be short, medium or long");
  }
  return length;
}

// Makes the summary anew at the chosen length. The length travels in the request's options and is
// not written to the note here.
json customizeSummary(Server& server, OutputProcessor& processor, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  std::string length = summaryLength(data, "summaryLength");
  return startOutput(server, processor, caller, noteId, "outputs.SUMMARY",
                     OutputRequest{noteId, "SUMMARY", json{{"summaryLength", length}}});
}

// Re-lays the note's summary: in the sections of the named template (seeded, or one of the
// caller's own), or, without a template id, as the ordinary summary. The new summary names the
// template it was laid out by in "applied_template_id".
json requestTemplateSummary(Server& server, OutputProcessor& processor, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  json templateId = optionalText(data, "applied_template_id");
  std::string length = summaryLength(data, "length");
  // The option is called "summaryLength" here too, although the argument is "length", so the
  // processor gets the same option name from both summary calls.
  json options{{"summaryLength", length}};
  if (!templateId.is_null() && !isDocumentId(templateId.get<std::string>()))
    throw ApiError("invalid-argument", "applied_template_id must be a document id");
  // "auto_format" is handled like a missing id: neither templateId nor templateSections is set,
  // which asks for the ordinary summary.
  if (!templateId.is_null() && templateId.get<std::string>() != "auto_format") {
    std::vector<std::string> keys;
    // A missing list and an empty one both leave keys empty, so enabledSections cannot tell the
    // two apart.
    json sections = optionalTextList(data, "enabled_section_keys");
    if (sections.is_array())
      for (const auto& k : sections) keys.push_back(k.get<std::string>());
    auto spec = findSummaryTemplate(server.documents(), caller.uid, templateId.get<std::string>());
    // An unknown template is refused before startOutput runs, so the current summary is not marked
    // as processing.
    if (!spec) throw ApiError("not-found", "No such summary template");
    options["templateId"] = spec->id;
    json laid = json::array();
    // The key and title of each section are copied into the request, so it carries the layout as
    // it stood when the call was made.
    for (const auto& s : enabledSections(*spec, keys)) laid.push_back(json{{"key", s.key}, {"title", s.title}});
    options["templateSections"] = std::move(laid);
  }
  return startOutput(server, processor, caller, noteId, "outputs.SUMMARY",
                     OutputRequest{noteId, "SUMMARY", std::move(options)});
}

// Checks the form of a code, not whether such a language exists: at most 16 characters, made of
// letters, digits, '-' and '_'. "pt-BR" passes and "pt BR" is refused. Support for the language is
// asked of the processor later.
std::string languageCode(const json& data) {
  std::string language = requiredText(data, "language", "language is required");
  const bool valid = language.size() <= 16 && std::all_of(language.begin(), language.end(), [](unsigned char c) {
                       return std::isalnum(c) || c == '-' || c == '_';
                     });
  if (!valid) throw ApiError("invalid-argument", "language must be a language code");
  return language;
}

// The language of a note's transcript ("" when it names none).
std::string transcriptLanguage(const Document& note) { return textField(outputData(note, "TRANSCRIPT"), "language"); }

// Builds the error and leaves the throw to the caller. An empty source is shown as "en", in line
// with mainLanguage, which also reads a missing language as English.
ApiError unsupportedPair(const std::string& from, const std::string& to) {
  return ApiError("unimplemented", "Translation from " + (from.empty() ? std::string("en") : from) + " to " + to +
                                       " is not supported");
}

// The main part of a language code, lower case ("pt_BR" and "PT-br" give "pt"; "" gives "en").
std::string mainLanguage(const std::string& code) {
  // Everything after the first separator is dropped, so "zh-Hans" and "zh-Hant" both give "zh".
  // Comparisons made through this function treat such variants as one language.
  std::string out;
  for (char c : code) {
    if (c == '_' || c == '-') break;
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out.empty() ? "en" : out;
}

// Whether a note is made from speech (a recording, a meeting, a video or a podcast episode): one
// that is typed or read from a document has no speech to transcribe anew.
bool spoken(const Document& note) {
  // A note without an input map, or without a type in it, gives an empty type and so counts as not
  // spoken.
  const json input = note.data.value("input", json::object());
  const std::string type = input.is_object() ? textField(input, "type") : std::string();
  return type == "audio_recording" || type == "meeting_recording" || type == "youtube_video_link" || type == "podcast_episode" ||
         type == "video_link";
}

// The note's language. Back to the language its transcript is in, the transcript stays as it is
// (with the user's edits) and the summary is made anew from it. For a language the translator
// reaches from the transcript's, the note keeps its transcript and its summary is made anew in
// that language (text outputs follow the note's language): the app tells the user the transcript
// stays unchanged. Speech in any other language the recogniser has is transcribed anew in it;
// otherwise the change is refused before anything is written, and the note keeps its outputs.
json updateTranscriptionLanguage(Server& server, OutputProcessor& processor, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  std::string language = languageCode(data);
  // Read here to choose the branch; startOutput loads and checks the note again before it writes.
  Document note = readyNote(server.documents(), caller, noteId);
  // Passed to startOutput as extra fields, so the language and the "PROCESSING" state go out in
  // one update. A refused change never reaches that update and leaves the old language in place.
  json langFields{{"lang", language}, {"lang_source", "user_picked"}};
  // Only main parts are compared. With an "en-US" transcript, a request for "en-GB" takes this
  // branch, yet the note's lang becomes the full "en-GB". A transcript that names no language
  // counts as English.
  if (mainLanguage(language) == mainLanguage(transcriptLanguage(note))) {
    return startOutput(server, processor, caller, noteId, "outputs.SUMMARY", OutputRequest{noteId, "SUMMARY", json::object()},
                       std::move(langFields));
  }
  // Tried before transcribing anew, even for spoken notes, because this way keeps the transcript
  // and the user's edits to it.
  if (processor.translates(transcriptLanguage(note), language))
    return startOutput(server, processor, caller, noteId, "outputs.SUMMARY", OutputRequest{noteId, "SUMMARY", json::object()},
                       std::move(langFields));
  // The one branch that redoes the transcript. It passes the language in the options, while the
  // two summary branches send none.
  if (spoken(note) && processor.transcribes(language)) {
    return startOutput(server, processor, caller, noteId, "outputs.TRANSCRIPT",
                       OutputRequest{noteId, "TRANSCRIPT", json{{"language", language}}}, std::move(langFields));
  }
  throw unsupportedPair(transcriptLanguage(note), language);
}

// A translation into the language the output is already in answers at once; a pair the
// translator lacks is refused before anything is written; otherwise the answer comes once the
// translation is queued, and the translation reaches the note slice by slice.
void translate(Server& server, OutputProcessor& processor, const Caller& caller, const json& data, const std::string& key,
               CallableReply reply) {
  // Exactly one outcome per call: a direct reply, an exception thrown while reply is still unused,
  // or reply handed over to the processor. New branches must return after replying, or the caller
  // would be answered twice.
  std::string noteId = requiredId(data, "noteId");
  std::string language = languageCode(data);
  json force = optionalBool(data, "forceTranslate");
  // A missing flag counts as false. When it is true, all the shortcuts below are skipped and the
  // translation is queued even if the note already holds one in that language.
  const bool forced = force.is_boolean() && force.get<bool>();
  Document note = readyNote(server.documents(), caller, noteId);
  const json payload = outputData(note, key);
  // A translation still arriving slice by slice, and its language.
  const json progress = payload.value("translation_progress", json());
  const bool arriving = progress.is_object() && textField(progress, "state") == "PROCESSING";
  // Back to the output's own language: the translation goes (one still arriving ends), and the
  // output reads as it was written (with the user's edits).
  if (!forced && mainLanguage(textField(payload, "language")) == mainLanguage(language) &&
      ((payload.contains("translated_language") &&
        mainLanguage(textField(payload, "translated_language")) != mainLanguage(language)) ||
       arriving)) {
    // Reached, for example, with an "en" output translated to "fr" and a request for "en-GB": the
    // main parts "en" agree and "fr" differs. The processor is told before the fields are deleted,
    // since a slice stored after the deletion would bring translated content back.
    processor.translationWithdrawn(noteId, key);
    // Removes only what the translation added. The output's own content and its state are not part
    // of this update.
    updateNote(server.documents(), noteId,
               json{{"outputs." + key + ".data.translated_segments", deleteField()},
                    {"outputs." + key + ".data.translated_language", deleteField()},
                    {"outputs." + key + ".data.translation_progress", deleteField()},
                    {"outputs." + key + ".updated_at", serverTimestamp()}});
    reply(ok(), nullptr);
    return;
  }
  // The same translation asked again while it arrives: the caller follows the one running.
  if (!forced && arriving && textField(progress, "language") == language) {
    // Here the codes are compared whole, not by main part: while "pt" is arriving, a request for
    // "pt-BR" does not join it and goes on to the checks below.
    reply(ok(), nullptr);
    return;
  }
  // Also a comparison of whole codes. A missing language field gives null, which never equals the
  // requested string, so an output without a language is not reported as already translated.
  if (!forced && (payload.value("language", json()) == language || payload.value("translated_language", json()) == language)) {
    reply(json{{"success", true}, {"alreadyInTargetLanguage", true}}, nullptr);
    return;
  }
  const std::string from = textField(payload, "language");
  // Must come before outputAwaited, which takes reply away: up to here a refusal can still be
  // thrown to the caller.
  if (!processor.translates(from, language)) throw unsupportedPair(from, language);
  // The callback owns reply from here on, so this function must not use it again. A set exception
  // pointer is passed on with a null result, and an empty one answers ok. Unlike startOutput,
  // nothing here marks the envelope as processing.
  processor.outputAwaited(caller, OutputRequest{noteId, key, json{{"language", language}, {"forceTranslate", forced}}},
                          [reply = std::move(reply)](std::exception_ptr error) { reply(error ? json() : ok(), error); });
}

// ---- edits ----

void replaceData(Server& server, const std::string& noteId, const std::string& key, json dataFields) {
  // Turns each entry into a path of its own, so data fields that are not named stay as they are.
  // For key "SUMMARY" and field "summary" the path is "outputs.SUMMARY.data.summary". Field names
  // must not contain a dot, as it would be read as a further level.
  json fields = json::object();
  for (auto it = dataFields.begin(); it != dataFields.end(); ++it) fields["outputs." + key + ".data." + it.key()] = it.value();
  // A saved edit is complete content, so the envelope reads as finished whatever state it had
  // before.
  fields["outputs." + key + ".state"] = "COMPLETED";
  fields["outputs." + key + ".updated_at"] = serverTimestamp();
  updateNote(server.documents(), noteId, std::move(fields));
}

// Checks the shape only: a list whose elements are all maps. What the maps hold is stored as sent,
// and an empty list passes.
json mapList(const json& data, const char* key) {
  const json* v = argument(data, key);
  if (!v || !v->is_array()) throw ApiError("invalid-argument", std::string(key) + " must be a list");
  for (const json& e : *v) {
    if (!e.is_object()) throw ApiError("invalid-argument", std::string(key) + " must be a list of maps");
  }
  return *v;
}

json updateSummary(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  json summary = optionalText(data, "summary");
  if (summary.is_null()) throw ApiError("invalid-argument", "summary must be a string");
  // Called for its refusal alone; the note it returns is not needed. It has to precede
  // replaceData, which checks no ownership itself. As this is not readyNote, edits do not require
  // the note to be "COMPLETED".
  ownedNote(server.documents(), caller, noteId);
  replaceData(server, noteId, "SUMMARY", json{{"summary", summary}});
  return ok();
}

// Shared by the transcript and the speaker-separated output. The list sent replaces the stored one
// whole, so the app must send all segments and not just the changed ones.
json updateSegments(Server& server, const Caller& caller, const json& data, const std::string& key) {
  std::string noteId = requiredId(data, "noteId");
  json segments = mapList(data, "segments");
  ownedNote(server.documents(), caller, noteId);
  replaceData(server, noteId, key, json{{"segments", segments}});
  return ok();
}

// Replaces the whole to-do list, so an item left out of the request is gone from the note.
json updateTodolist(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  json items = mapList(data, "todo_items");
  ownedNote(server.documents(), caller, noteId);
  replaceData(server, noteId, "TODOLIST", json{{"todo_items", items}});
  return ok();
}

json updateKeynote(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  json content = optionalText(data, "content");
  if (content.is_null()) throw ApiError("invalid-argument", "content must be a string");
  ownedNote(server.documents(), caller, noteId);
  replaceData(server, noteId, "KEYNOTE", json{{"content", content}});
  return ok();
}

json updateEmail(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  json body = optionalText(data, "body");
  json subject = optionalText(data, "subject");
  json recipients = optionalTextList(data, "recipients");
  // All three fields are needed even if only one changed, so the stored subject, body and
  // recipients always come from the same edit.
  if (body.is_null() || subject.is_null() || recipients.is_null()) {
    throw ApiError("invalid-argument", "body, subject and recipients are required");
  }
  ownedNote(server.documents(), caller, noteId);
  replaceData(server, noteId, "EMAIL", json{{"subject", subject}, {"body", body}, {"recipients", recipients}});
  return ok();
}

// ---- speakers ----

std::string speakerId(const json& data, const char* key) {
  // Checks presence and length only, not whether a segment has this speaker. A merge or
  // reassignment may therefore name a speaker that is new to the note.
  std::string id = requiredText(data, key, std::string(key) + " is required");
  if (id.size() > 64) throw ApiError("invalid-argument", std::string(key) + " is too long");
  return id;
}

// The speaker-separated segments of the note; "failed-precondition" when it has none.
json diarizationSegments(const Document& note) {
  // The result is a copy. Changes made to it reach the note only through writeSegments.
  json segments = outputData(note, "DIARIZATION").value("segments", json());
  if (!segments.is_array()) throw ApiError("failed-precondition", "The note has no speakers yet");
  return segments;
}

// Stores the full list, so callers must pass every segment, including those they left alone.
// Unlike replaceData it does not touch the envelope's state.
void writeSegments(Server& server, const std::string& noteId, json segments) {
  updateNote(server.documents(), noteId,
             json{{"outputs.DIARIZATION.data.segments", std::move(segments)}, {"outputs.DIARIZATION.updated_at", serverTimestamp()}});
}

std::size_t segmentIndex(const json& data, const json& segments) {
  json index = optionalInteger(data, "segmentIndex");
  // Compared as signed numbers, since a negative index turned into size_t first would become a
  // huge one. Three segments allow 0 to 2, and an empty list allows no index at all.
  if (index.is_null() || index.get<std::int64_t>() < 0 || index.get<std::int64_t>() >= static_cast<std::int64_t>(segments.size())) {
    throw ApiError("invalid-argument", "segmentIndex is out of range");
  }
  return static_cast<std::size_t>(index.get<std::int64_t>());
}

// "SPEAKER_" and one more than the highest number of the ids of that form (from -1), at least two digits.
std::string nextSpeakerId(const json& segments) {
  constexpr std::string_view prefix = "SPEAKER_";
  // Starting at -1 makes the first number 0: with no matching ids the result is "SPEAKER_00". With
  // "SPEAKER_00" and "SPEAKER_07" the highest is 7 and the result "SPEAKER_08"; after 99 comes
  // "SPEAKER_100".
  long long highest = -1;
  for (const json& s : segments) {
    if (!s.is_object() || !s.contains("speaker") || !s["speaker"].is_string()) continue;
    const std::string& id = s["speaker"].get_ref<const std::string&>();
    if (id.rfind(prefix, 0) != 0) continue;
    const std::string rest = id.substr(prefix.size());
    // Digits are checked first because stoll alone would accept a sign, leading spaces or trailing
    // text, reading "7x" as 7.
    if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) continue;
    try {
      // An id whose successor would not fit is out of range like one that does not fit itself.
      const long long n = std::stoll(rest);
      // Leaving out the largest value keeps highest + 1 below from overflowing.
      if (n < std::numeric_limits<long long>::max()) highest = std::max(highest, n);
    } catch (const std::out_of_range&) {
    }
  }
  std::string number = std::to_string(highest + 1);
  if (number.size() < 2) number.insert(0, 2 - number.size(), '0');
  return std::string(prefix) + number;
}

// Gives the name to every segment of the speaker and leaves the ids alone. If no segment matches,
// the list is written back with its content unchanged.
json updateSpeakerName(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  std::string speaker = speakerId(data, "speakerId");
  json name = optionalText(data, "speakerName");
  if (name.is_null()) throw ApiError("invalid-argument", "speakerName must be a string");
  json segments = diarizationSegments(ownedNote(server.documents(), caller, noteId));
  for (json& s : segments) {
    if (s.is_object() && s.value("speaker", json()) == speaker) s["speakerName"] = name;
  }
  writeSegments(server, noteId, std::move(segments));
  return ok();
}

json mergeSpeakers(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  json ids = optionalTextList(data, "speakerIdsToMerge");
  if (ids.is_null() || ids.empty()) throw ApiError("invalid-argument", "speakerIdsToMerge must name speakers");
  std::string target = speakerId(data, "targetSpeakerId");
  json newName = optionalText(data, "newSpeakerName");
  json segments = diarizationSegments(ownedNote(server.documents(), caller, noteId));
  // The name is chosen in order: the new name from the request, then the one on the first target
  // segment that has a speakerName field, then none.
  json targetName = newName;
  if (targetName.is_null()) {
    // This search must finish before segments are relabelled; afterwards a merged speaker's old
    // name could be taken for the target's.
    for (const json& s : segments) {
      if (s.is_object() && s.value("speaker", json()) == target && s.contains("speakerName")) {
        targetName = s["speakerName"];
        break;
      }
    }
  }
  for (json& s : segments) {
    if (!s.is_object()) continue;
    const json speaker = s.value("speaker", json());
    // The target's own segments are included, so they take the chosen name as well. Merging
    // "SPEAKER_01" into "SPEAKER_00" as "Host" leaves the segments of both as "SPEAKER_00" named
    // "Host".
    if (speaker == target || std::find(ids.begin(), ids.end(), speaker) != ids.end()) {
      s["speaker"] = target;
      if (targetName.is_null()) {
        // With no name for the target, the old names are removed; otherwise merged segments would
        // share an id but still show different names.
        s.erase("speakerName");
      } else {
        s["speakerName"] = targetName;
      }
    }
  }
  writeSegments(server, noteId, std::move(segments));
  return ok();
}

json reassignSegmentSpeaker(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  std::string speaker = speakerId(data, "newSpeakerId");
  json segments = diarizationSegments(ownedNote(server.documents(), caller, noteId));
  std::size_t index = segmentIndex(data, segments);
  json name;
  // Looks for the new speaker's name while the segment still has its old id. Changed first, the
  // segment could match itself and supply its former speaker's name.
  for (const json& s : segments) {
    if (s.is_object() && s.value("speaker", json()) == speaker && s.contains("speakerName")) {
      name = s["speakerName"];
      break;
    }
  }
  json& segment = segments[index];
  if (!segment.is_object()) throw ApiError("failed-precondition", "The segment cannot be changed");
  segment["speaker"] = speaker;
  if (name.is_null()) {
    // The new speaker has no name in this note, so the former speaker's name must not stay on the
    // segment.
    segment.erase("speakerName");
  } else {
    segment["speakerName"] = name;
  }
  writeSegments(server, noteId, std::move(segments));
  return ok();
}

json updateSegmentSpeakerName(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  json name = optionalText(data, "speakerName");
  if (name.is_null()) throw ApiError("invalid-argument", "speakerName must be a string");
  json segments = diarizationSegments(ownedNote(server.documents(), caller, noteId));
  std::size_t index = segmentIndex(data, segments);
  if (!segments[index].is_object()) throw ApiError("failed-precondition", "The segment cannot be changed");
  json& segment = segments[index];
  // A copy, so it can be compared across the list. Segments without a speaker all give null and
  // are counted together as one speaker.
  const json oldSpeaker = segment.value("speaker", json());
  // The count includes the segment itself, so 1 means it is the speaker's only one and keeps its
  // id. If "SPEAKER_00" has three segments and "SPEAKER_01" is the highest id, naming one of the
  // three moves it to "SPEAKER_02" and leaves the other two as they were.
  const auto shared = std::count_if(segments.begin(), segments.end(),
                                    [&](const json& s) { return s.is_object() && s.value("speaker", json()) == oldSpeaker; });
  // A speaker with other segments keeps them: this one is split off to a speaker of its own.
  if (shared > 1) segment["speaker"] = nextSpeakerId(segments);
  segment["speakerName"] = name;
  writeSegments(server, noteId, std::move(segments));
  return ok();
}

// ---- read-aloud and more learning content ----

json requestReadAloud(Server& server, OutputProcessor& processor, const Caller& caller, const json& data) {
  // A missing source means the same as "SUMMARY", the only one accepted. The voice is added to the
  // options only when the request names one, which leaves the default to the processor.
  std::string noteId = requiredId(data, "noteId");
  json source = optionalText(data, "sourceOutputType");
  if (!source.is_null() && source != "SUMMARY") throw ApiError("invalid-argument", "sourceOutputType must be SUMMARY");
  json options{{"sourceOutputType", "SUMMARY"}};
  json voice = optionalText(data, "voiceId");
  if (!voice.is_null()) options["voiceId"] = voice;
  return startOutput(server, processor, caller, noteId, "outputs.READ_ALOUD", OutputRequest{noteId, "READ_ALOUD", std::move(options)});
}

// The new items are written by the output step; the reply counts what the note holds now.
json generateMore(Server& server, OutputProcessor& processor, const Caller& caller, const json& data, const std::string& key,
                  const char* listKey, const char* newKey, const char* totalKey) {
  std::string noteId = requiredId(data, "noteId");
  json count = optionalInteger(data, "count");
  // Without a count 5 items are asked for; otherwise the number is pulled into 1 to 20, so 0
  // becomes 1 and 50 becomes 20 without an error.
  const std::int64_t wanted = count.is_null() ? 5 : std::clamp<std::int64_t>(count.get<std::int64_t>(), 1, 20);
  Document note = readyNote(server.documents(), caller, noteId);
  const json items = outputData(note, key).value(listKey, json::array());
  // Tests for the envelope, not for items: an output that exists but holds an empty list passes,
  // and the total in the reply is then 0.
  if (!outputsOf(note).contains(key)) throw ApiError("failed-precondition", "Generate the first items before asking for more");
  // Goes straight to the processor and not through startOutput, so this function writes nothing to
  // the note and its existing items stay as they are.
  processor.outputRequested(caller, OutputRequest{noteId, key, json{{"count", wanted}, {"more", true}}});
  // The new count is 0 because nothing has been made yet when the reply is sent. A quiz with 10
  // questions answers 0 new and 10 in total, whatever count was asked for.
  return json{{"success", true}, {newKey, 0}, {totalKey, items.is_array() ? items.size() : 0}};
}

// Needs neither a note nor a caller. The reply holds the same seeded templates for every locale,
// and templates of the caller's own are not in it.
json getSummaryTemplates(const json& data) {
  optionalText(data, "locale");
  return json{{"success", true}, {"templates", seededSummaryTemplates()}};
}

}  // namespace

// Handlers hold the server by plain pointer and the processor by shared pointer. The processor
// thus lives as long as any handler using it, while the server must outlive the handlers
// registered on it.
void registerOutputFunctions(Server& server, std::shared_ptr<OutputProcessor> processor) {
  if (!processor) processor = std::make_shared<PendingOutputProcessor>();
  Server* s = &server;
  auto p = processor;
  const std::pair<const char*, const char*> starts[] = {
      {"startDiarizationGeneration", "DIARIZATION"}, {"startEmailGeneration", "EMAIL"},
      {"startFlashcardGeneration", "FLASHCARDS"},    {"startKeynoteGeneration", "KEYNOTE"},
      {"startQuizGeneration", "QUIZ"},               {"startTodolistGeneration", "TODOLIST"},
      {"startSummaryPodcastGeneration", "SUMMARY_PODCAST"},
  };
  for (const auto& [name, key] : starts) {
    // Each handler captures its own string, as it runs long after this loop has ended.
    std::string outputKey = key;
    server.registerCallable(name, [s, p, outputKey](const Caller& c, const json& d) { return startKind(*s, *p, c, d, outputKey); });
  }
  server.registerCallable("customizeSummary", [s, p](const Caller& c, const json& d) { return customizeSummary(*s, *p, c, d); });
  server.registerCallable("requestTemplateSummaryV2", [s, p](const Caller& c, const json& d) { return requestTemplateSummary(*s, *p, c, d); });
  server.registerCallable("getSummaryTemplatesV2", [](const Caller&, const json& d) { return getSummaryTemplates(d); });
  server.registerCallable("updateTranscriptionLanguage",
                          [s, p](const Caller& c, const json& d) { return updateTranscriptionLanguage(*s, *p, c, d); });
  // The app allows a translation 300 s; the server answers before that.
  constexpr double kTranslationDeadlineSeconds = 280;
  for (const char* key : {"TRANSCRIPT", "DIARIZATION"}) {
    std::string outputKey = key;
    // Deferred because the handler may return before there is an answer; it gets the reply object
    // and passes it on to translate. The callables registered with registerCallable return their
    // answer directly.
    server.registerDeferredCallable(
        outputKey == "TRANSCRIPT" ? "translateTranscript" : "translateDiarization",
        [s, p, outputKey](const Caller& c, const json& d, CallableReply reply) { translate(*s, *p, c, d, outputKey, std::move(reply)); },
        kTranslationDeadlineSeconds);
  }
  // The edit and speaker handlers capture only the server: they change the stored note and start
  // no processing, so an edited transcript does not by itself lead to a new summary.
  server.registerCallable("updateNoteSummary", [s](const Caller& c, const json& d) { return updateSummary(*s, c, d); });
  server.registerCallable("updateNoteTranscript", [s](const Caller& c, const json& d) { return updateSegments(*s, c, d, "TRANSCRIPT"); });
  server.registerCallable("updateNoteDiarization", [s](const Caller& c, const json& d) { return updateSegments(*s, c, d, "DIARIZATION"); });
  server.registerCallable("updateNoteTodolist", [s](const Caller& c, const json& d) { return updateTodolist(*s, c, d); });
  server.registerCallable("updateNoteKeynote", [s](const Caller& c, const json& d) { return updateKeynote(*s, c, d); });
  server.registerCallable("updateNoteEmail", [s](const Caller& c, const json& d) { return updateEmail(*s, c, d); });
  server.registerCallable("updateSpeakerName", [s](const Caller& c, const json& d) { return updateSpeakerName(*s, c, d); });
  server.registerCallable("mergeSpeakers", [s](const Caller& c, const json& d) { return mergeSpeakers(*s, c, d); });
  server.registerCallable("reassignSegmentSpeaker", [s](const Caller& c, const json& d) { return reassignSegmentSpeaker(*s, c, d); });
  server.registerCallable("updateSegmentSpeakerName", [s](const Caller& c, const json& d) { return updateSegmentSpeakerName(*s, c, d); });
  server.registerCallable("requestReadAloud", [s, p](const Caller& c, const json& d) { return requestReadAloud(*s, *p, c, d); });
  // The last three names are the list to count within the output's data and the two count fields
  // in the reply. They differ between quiz and flashcards, while generateMore stays the same.
  server.registerCallable("generateMoreQuizQuestions", [s, p](const Caller& c, const json& d) {
    return generateMore(*s, *p, c, d, "QUIZ", "quiz_questions", "new_questions_count", "total_questions_count");
  });
  server.registerCallable("generateMoreFlashcards", [s, p](const Caller& c, const json& d) {
    return generateMore(*s, *p, c, d, "FLASHCARDS", "flashcards", "new_flashcards_count", "total_flashcards_count");
  });
}

}  // namespace tess::backend
