/*
 * Makes up an account of folders and notes from one seed, then writes it to a document store in
 * batches. makeSeedDocuments draws its random choices from a single Writer, passed by reference
 * through makeNote to the helpers for transcripts, summaries and attendees. The order of draws
 * therefore decides the whole result: adding, removing or moving one changes what is generated
 * after it. Folders come before notes because a note may take a folder's id and subject.
 * Generating touches no store; writeSeedDocuments takes the finished list and commits it.
 */
#include "note_seed.hpp"

#include "tess/backend/document_db.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <random>
#include <string_view>

namespace tess::bench {

using nlohmann::json;

namespace {

constexpr const char* kNotesDatabase = "velmoro";
constexpr int kBatch = 500;              // the store's largest commit
// Times are whole microseconds in 64 bits. An hour is 3,600,000,000, already too big for a 32-bit
// int, so the unit constants carry the wide type into every product.
constexpr std::int64_t kSecond = 1'000'000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;

// One subject a person takes notes about: what its titles, people and talk are made of.
struct Topic {
  // Names the folder and also starts a podcast's title, as in "Work Weekly".
  std::string_view folder;
  // makeNote picks a title with the fixed range 0 to 3, so a change of this size must be made
  // there too.
  std::array<std::string_view, 4> titles;
  std::array<std::string_view, 8> things;
  std::array<std::string_view, 4> actions;
};

// The position in this table is the topic number kept in folderTopics, and folders take topics
// from the front: three folders means Work, Clients and Lectures. The colour list in
// makeSeedDocuments is indexed by the same number, so a ninth topic needs a ninth colour.
const std::array<Topic, 8> kTopics = {{
    {"Work",
     {"Weekly team sync", "Sprint planning", "Roadmap review with Priya", "Quarterly planning"},
     {"release", "onboarding flow", "budget", "hiring plan", "dashboard", "customer feedback", "launch date", "support queue"},
     {"ship", "review", "prioritise", "follow up on"}},
    {"Clients",
     {"Call with Northwind", "Kick-off with the Baxter account", "Contract renewal call", "Demo for Lumen Foods"},
     {"proposal", "pricing", "timeline", "contract", "integration", "invoice", "pilot", "renewal"},
     {"send", "confirm", "draft", "schedule"}},
    {"Lectures",
     {"Cell biology lecture 7", "Microeconomics: market failure", "Intro to statistics", "Organic chemistry review"},
     {"mitochondria", "enzyme", "supply curve", "externality", "confidence interval", "sample size", "reaction", "exam"},
     {"revise", "read about", "practise", "summarise"}},
    {"Interviews",
     {"Interview: product designer", "Interview: backend engineer", "User interview #12", "Candidate debrief"},
     {"portfolio", "system design", "references", "salary range", "take-home task", "research findings", "pain points", "offer"},
     {"score", "share", "discuss", "check"}},
    {"Personal",
     {"Voice memo", "Ideas for the garden", "Trip planning: Lisbon", "Doctor's appointment"},
     {"flights", "hotel", "tomatoes", "compost", "prescription", "blood test", "museum", "budget"},
     {"book", "buy", "call about", "remember"}},
    {"Learning",
     {"Podcast notes", "How transformers work", "Book notes: Deep Work", "Negotiation masterclass"},
     {"attention", "habit", "focus", "embedding", "anchor price", "concession", "model", "chapter"},
     {"try", "look up", "apply", "write about"}},
    {"Health",
     {"Physio session", "Nutrition consult", "Sleep coaching call", "Running plan review"},
     {"stretching", "protein", "sleep schedule", "heart rate", "knee", "training load", "recovery", "caffeine"},
     {"track", "reduce", "increase", "check"}},
    {"Side project",
     {"App idea brainstorm", "Landing page review", "Pricing experiment", "Launch checklist"},
     {"landing page", "waitlist", "pricing page", "newsletter", "domain", "logo", "analytics", "beta testers"},
     {"set up", "test", "write", "finish"}},
}};

constexpr std::array<std::string_view, 10> kPeople = {"Priya", "Tom", "Ana", "Marcus", "Lena", "Jonas", "Sofia", "David", "Mei", "Omar"};
constexpr std::array<std::string_view, 5> kWhen = {"by Friday", "next week", "before the launch", "tomorrow", "this month"};

// Sentences of talk; {p} a person, {t} and {u} things of the topic, {a} an action, {w} a time.
constexpr std::array<std::string_view, 24> kSpoken = {
    "Okay, so let's get started with the {t}.",
    "{p}, can you give us a quick update on the {t}?",
    "I think we should {a} the {t} {w}.",
    "The main problem with the {t} is that nobody really owns it right now.",
    "Right, and that ties into the {u} as well.",
    "So what I'm hearing is that the {t} is blocked on the {u}.",
    "Let me just pull up the numbers for the {t}.",
    "We looked at this last time and the {u} was the bigger risk.",
    "Honestly, I'm not sure the {t} is worth it unless we can {a} the {u}.",
    "Yeah, that makes sense to me.",
    "Can we come back to the {u} at the end?",
    "{p} mentioned that the {t} went better than expected.",
    "The key thing to remember is how the {t} affects the {u}.",
    "If you think about it, the {t} is really just a question of time.",
    "I'll {a} the {t} and send everyone a short summary.",
    "Does anyone have questions about the {u}?",
    "So the short version is: {a} the {t}, then look at the {u}.",
    "Um, I think the second option for the {t} is cheaper.",
    "That's a good point, {p}.",
    "We should probably write that down before we forget the {u}.",
    "There are three parts to the {t}, and the first one is the {u}.",
    "Let's make sure {p} is in the loop on the {t}.",
    "Okay, I think that covers the {t} for today.",
    "Great, thanks everyone, talk soon.",
};

// Bullets for a summary's key points, with the same slots as kSpoken.
constexpr std::array<std::string_view, 6> kPoints = {
    "The {t} is on track; the remaining risk is the {u}.",
    "{p} will {a} the {t} {w}.",
    "Agreed to revisit the {u} once the {t} is settled.",
    "The group preferred the cheaper option for the {t}.",
    "Open question: who owns the {u} going forward?",
    "Key idea: the {t} depends directly on the {u}.",
};

// Holds the random state and turns it into numbers, ids and sentences. Pass it by reference: a
// copy would repeat the draws of its source. The standard fixes the engine's sequence but leaves
// the distributions' method to the library, so a seed may give other documents under another
// standard library.
class Writer {
 public:
  explicit Writer(std::uint64_t seed) : rng_(seed) {}

  // Both ends are included, and lo must not exceed hi.
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  template <class List>
  std::string pick(const List& list) {
    // The list must not be empty, since its last index would then be -1 and the range upside down.
    return std::string(list[static_cast<std::size_t>(between(0, static_cast<int>(list.size()) - 1))]);
  }
  std::string hex(int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < digits; ++i) out += kHex[between(0, 15)];
    return out;
  }
  std::string id() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    // Index 61 is the last of the 62 letters and digits; 62 would be the string's closing null.
    // With 20 characters a repeated id is too unlikely to check for.
    for (int i = 0; i < 20; ++i) out += kChars[between(0, 61)];
    return out;
  }

  // A template with its slots filled from the topic.
  std::string fill(std::string_view pattern, const Topic& topic) {
    std::string out;
    // Drawn once per sentence, so a repeated {t} names the same thing, and drawn even if the
    // pattern has neither slot. The two draws are independent and may match. People, actions and
    // times are drawn afresh at each slot.
    std::string t = pick(topic.things), u = pick(topic.things);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      // The length test comes first so that the closing brace is never looked for past the end.
      // For "{t}" at 0 the letter is at 1 and the brace at 2; skipping two more plus the loop's
      // own step resumes at 3. An unknown letter between braces adds nothing to the text.
      if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
        char slot = pattern[i + 1];
        if (slot == 'p') out += pick(kPeople);
        if (slot == 't') out += t;
        if (slot == 'u') out += u;
        if (slot == 'a') out += pick(topic.actions);
        if (slot == 'w') out += pick(kWhen);
        i += 2;
      } else {
        out += pattern[i];
      }
    }
    // Patterns may open with a slot whose words are lower case: "{a} the {t}" filled with "ship"
    // and "budget" becomes "Ship the budget".
    if (!out.empty() && out.front() >= 'a' && out.front() <= 'z') out.front() = static_cast<char>(out.front() - 'a' + 'A');
    return out;
  }

 private:
  std::mt19937_64 rng_;
};

json ts(std::int64_t micros) { return backend::timestampValue(micros); }

// Wraps one output's data with its state and times. The state is fixed because makeNote builds
// outputs only for notes that did not fail.
json envelope(json data, std::int64_t createdMicros, std::int64_t updatedMicros) {
  json e = json::object();
  e["data"] = std::move(data);
  e["state"] = "COMPLETED";
  e["created_at"] = ts(createdMicros);
  e["updated_at"] = ts(updatedMicros);
  return e;
}

// About 140 spoken words a minute, in segments of a few sentences.
json transcript(Writer& w, const Topic& topic, int seconds, const std::string& audioUrl) {
  json segments = json::array();
  double at = 0;
  // Whole-number arithmetic: 60 seconds gives 140 words. The floor of 40 acts only below 18
  // seconds, while the shortest length makeNote passes is 60.
  const int words = std::max(40, seconds * 140 / 60);
  int said = 0;
  // Checked between whole segments, so the talk may run past the target by part of the last one.
  // Each segment has at least one word, which guarantees the loop ends.
  while (said < words) {
    std::string text;
    int sentences = w.between(1, 3);
    for (int s = 0; s < sentences; ++s) {
      if (s) text += ' ';
      text += w.fill(kSpoken[static_cast<std::size_t>(w.between(0, static_cast<int>(kSpoken.size()) - 1))], topic);
    }
    // Sentences are joined by single spaces, so spaces plus one is the word count. 28 words last
    // 28 * 60 / 140 = 12 seconds.
    int count = static_cast<int>(std::count(text.begin(), text.end(), ' ')) + 1;
    double length = count * 60.0 / 140.0;
    json segment = json::object();
    segment["start"] = at;
    segment["end"] = at + length;
    segment["text"] = text;
    segments.push_back(std::move(segment));
    // Leaves a 0.4 second pause: after a first segment of 12 seconds the next starts at 12.4.
    at += length + 0.4;
    said += count;
  }
  json data = json::object();
  data["language"] = "en";
  data["segments"] = std::move(segments);
  data["audio_url"] = audioUrl;
  // The requested length, not the end of the last segment; pauses and the final overshoot make the
  // two differ.
  data["audio_duration_seconds"] = seconds;
  data["stt_provider"] = "local";
  data["stt_model"] = "default";
  data["was_fallback"] = false;
  return data;
}

// Builds Markdown in three parts: title and introduction, key points, and unticked action items.
// Each fill call draws its own things, so lines share the topic but not necessarily the same
// subject.
std::string summaryText(Writer& w, const Topic& topic, const std::string& title) {
  std::string text = "## " + title + "\n\n";
  text += w.fill("A conversation about the {t}, with most of the time spent on the {u}. ", topic);
  text += w.fill("{p} led the discussion and the group agreed on next steps.", topic) + "\n\n## Key points\n\n";
  int points = w.between(3, 7);
  for (int i = 0; i < points; ++i) text += "- " + w.fill(kPoints[static_cast<std::size_t>(w.between(0, static_cast<int>(kPoints.size()) - 1))], topic) + "\n";
  text += "\n## Action items\n\n";
  int actions = w.between(1, 4);
  for (int i = 0; i < actions; ++i) text += "- [ ] " + w.fill("{p}: {a} the {t} {w}", topic) + "\n";
  return text;
}

json attendees(Writer& w) {
  json list = json::array();
  int n = w.between(2, 5);
  for (int i = 0; i < n; ++i) {
    std::string name = w.pick(kPeople);
    std::string lower = name;
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The first attendee always accepts, without a draw. Names are picked independently, so one
    // person, and the address made from the name, can appear twice.
    list.push_back(json{{"email", lower + "@example.com"}, {"display_name", name}, {"response_status", i == 0 ? "accepted" : w.pick(std::array<std::string_view, 3>{"accepted", "tentative", "needsAction"})}});
  }
  return list;
}

// Which kind of note, about as often as people make them.
std::string kindFor(Writer& w) {
  // The limits are running totals, giving shares of 52, 15, 12, 10, 6 and 5 percent. A new kind
  // also needs its own branch in makeNote, where the last else treats what remains as a podcast.
  int r = w.between(1, 100);
  if (r <= 52) return "audio_recording";
  if (r <= 67) return "meeting_recording";
  if (r <= 79) return "youtube_video_link";
  if (r <= 89) return "document";
  if (r <= 95) return "text";
  return "podcast_episode";
}

// Length of what was recorded or watched: mostly short, some long.
int secondsFor(Writer& w, const std::string& kind) {
  if (kind == "meeting_recording") return w.between(15, 60) * 60 + w.between(0, 59);
  if (kind == "podcast_episode") return w.between(25, 75) * 60 + w.between(0, 59);
  if (kind == "youtube_video_link") return w.between(4, 40) * 60 + w.between(0, 59);
  // Half last 1 to 8 minutes, four in ten 10 to 35, and one in ten 45 to 70, each plus up to 59
  // seconds. Documents and typed text come here too, but makeNote gives their transcripts a length
  // of its own.
  int r = w.between(1, 10);
  if (r <= 5) return w.between(1, 8) * 60 + w.between(0, 59);
  if (r <= 9) return w.between(10, 35) * 60 + w.between(0, 59);
  return w.between(45, 70) * 60 + w.between(0, 59);
}

// folderIds and folderTopics run in parallel: the same index gives a folder's id and its row in
// kTopics. created is in microseconds.
json makeNote(Writer& w, const SeedOptions& o, const std::string& id, std::int64_t created, const std::vector<std::string>& folderIds,
              const std::vector<int>& folderTopics) {
  // A note in a folder is about that folder's subject; the others about any subject.
  std::optional<std::size_t> folder;
  // The empty test must come first, as there is no valid index to draw. It also skips the 40
  // percent draw, so having no folders changes the later random sequence.
  if (!folderIds.empty() && w.chance(0.4)) folder = static_cast<std::size_t>(w.between(0, static_cast<int>(folderIds.size()) - 1));
  const Topic& topic = kTopics[folder ? static_cast<std::size_t>(folderTopics[*folder]) : static_cast<std::size_t>(w.between(0, static_cast<int>(kTopics.size()) - 1))];
  const std::string kind = kindFor(w);
  const int seconds = secondsFor(w, kind);
  std::string title = std::string(topic.titles[static_cast<std::size_t>(w.between(0, 3))]);

  json input = json::object();
  input["type"] = kind;
  // The same object path as a recording's external_path, with its slashes written as %2F. It is
  // built for every kind because every transcript carries it.
  std::string audioUrl = "http://127.0.0.1/storage/v0/b/tessivane-local.appspot.com/o/raw-audio-uploads%2F" + o.uid + "%2F" + id + "%2Faudio.m4a";
  if (kind == "audio_recording") {
    input["local_path"] = "recording_" + std::to_string(created / kSecond) + ".m4a";
    input["external_path"] = "raw-audio-uploads/" + o.uid + "/" + id + "/audio.m4a";
    input["duration_seconds"] = seconds;
    input["is_recording"] = true;
  } else if (kind == "meeting_recording") {
    input["external_path"] = audioUrl;
    input["title"] = title;
    input["meeting_url"] = "https://meet.google.com/" + w.hex(3) + "-" + w.hex(4) + "-" + w.hex(3);
    // Meetings and podcasts keep their length under "duration", recordings and videos under
    // "duration_seconds"; both are in seconds.
    input["duration"] = seconds;
    input["attendees"] = attendees(w);
  } else if (kind == "youtube_video_link") {
    input["video_url"] = "https://www.youtube.com/watch?v=" + w.id().substr(0, 11);
    input["duration_seconds"] = seconds;
  } else if (kind == "document") {
    const std::string file = title + ".pdf";
    input["local_path"] = "imports/" + file;
    input["external_path"] = "document-uploads/" + o.uid + "/" + id + "/" + file;
    input["contentType"] = "application/pdf";
    // Drawn in units of 1024 bytes and stored in bytes, from 81,920 to 4,096,000.
    input["size"] = w.between(80, 4000) * 1024;
    input["fileName"] = file;
  } else if (kind == "text") {
    std::string content;
    // Index 22 stops one short of the end of kSpoken and leaves out the closing goodbye. Adding or
    // reordering sentences there changes which one is left out.
    for (int i = 0, n = w.between(4, 12); i < n; ++i) content += (i ? " " : "") + w.fill(kSpoken[static_cast<std::size_t>(w.between(0, 22))], topic);
    input["content"] = content;
  } else {
    input["external_path"] = "https://podcasts.example.com/episodes/" + w.hex(8) + ".mp3";
    input["title"] = title;
    input["podcast_title"] = std::string(topic.folder) + " Weekly";
    input["author"] = w.pick(kPeople);
    input["duration"] = seconds;
  }

  // Most notes finished; a few failed and carry no outputs.
  const bool failed = w.chance(0.03);
  const std::int64_t done = created + w.between(1, 6) * kMinute;
  json outputs = json::object();
  if (!failed) {
    // Documents and typed text are read, not heard: their transcript is shorter.
    const int heard = kind == "document" || kind == "text" ? w.between(2, 10) * 60 : seconds;
    outputs["TRANSCRIPT"] = envelope(transcript(w, topic, heard, audioUrl), created, done);
    json summary = json::object();
    summary["language"] = "en";
    summary["summary"] = summaryText(w, topic, title);
    summary["llm_provider"] = "local";
    summary["llm_model"] = "default";
    outputs["SUMMARY"] = envelope(std::move(summary), created, done);
    // Only meetings reach the draw, and about half of them get a to-do list, dated from when the
    // transcript and summary were done.
    if (kind == "meeting_recording" && w.chance(0.5)) {
      json todos = json::array();
      for (int i = 0, n = w.between(2, 6); i < n; ++i) {
        todos.push_back(json{{"id", "todo-" + std::to_string(i)}, {"task", w.fill("{a} the {t}", topic)}, {"completed", w.chance(0.4)}, {"priority", "medium"}});
      }
      outputs["TODOLIST"] = envelope(json{{"todo_items", std::move(todos)}, {"language", "en"}}, done, done + kMinute);
    }
  }

  json note = json::object();
  note["id"] = id;
  note["user_id"] = o.uid;
  note["state"] = failed ? "ERROR" : "COMPLETED";
  note["title"] = title;
  note["input"] = std::move(input);
  // A default json is null, so the key is present on finished notes too. folder_id below does the
  // same for a note outside any folder.
  note["error"] = failed ? json("Transcription failed") : json();
  note["outputs"] = std::move(outputs);
  note["lang"] = "en";
  note["is_meeting_recording"] = kind == "meeting_recording";
  note["is_favorite"] = w.chance(0.08);
  note["folder_id"] = folder ? json(folderIds[*folder]) : json();
  note["is_processing_error"] = failed;
  if (failed) note["processing_error_type"] = "transcriptionFailed";
  note["shared_with_emails"] = w.chance(0.05) ? json::array({"colleague@example.com"}) : json::array();
  note["summary_length"] = "medium";
  note["created_at"] = ts(created);
  // A failed note was last touched one minute after creation; a finished one when its transcript
  // and summary were done.
  note["updated_at"] = ts(failed ? created + kMinute : done);
  return note;
}

}  // namespace

// The time comes from the options, not the clock, so equal options repeat the same documents
// within one build. Folders come first in the list, then notes.
std::vector<SeedDocument> makeSeedDocuments(const SeedOptions& o) {
  Writer w(o.seed);
  std::vector<SeedDocument> docs;
  const std::int64_t now = o.nowMicros;
  // Folders, each about one subject, made over the first weeks.
  std::vector<std::string> folderIds;
  std::vector<int> folderTopics;
  // Limits the request to the topics on hand: 12 becomes 8, and a negative number becomes 0.
  const int folders = std::clamp(o.folders, 0, static_cast<int>(kTopics.size()));
  for (int i = 0; i < folders; ++i) {
    std::string id = w.id();
    folderIds.push_back(id);
    folderTopics.push_back(i);
    json folder = json::object();
    folder["id"] = id;
    folder["user_id"] = o.uid;
    folder["name"] = std::string(kTopics[static_cast<std::size_t>(i)].folder);
    folder["color"] = std::array<std::string, 8>{"tomato", "amber", "grass", "teal", "blue", "violet", "plum", "pink"}[static_cast<std::size_t>(i)];
    // Folders are five days apart: the first is made 720 days before now, the eighth 685.
    const std::int64_t made = now - (720 - i * 5) * 24 * kHour;
    folder["created_at"] = ts(made);
    folder["updated_at"] = ts(made);
    docs.push_back({"folders/" + id, std::move(folder)});
  }
  // Notes, newest first, about 18 hours apart on average: a thousand notes span two years.
  std::int64_t created = now - w.between(5, 90) * kMinute;
  for (int i = 0; i < o.notes; ++i) {
    std::string id = w.id();
    json note = makeNote(w, o, id, created, folderIds, folderTopics);
    // markerEvery is tested before the remainder, which would otherwise divide by zero. The newest
    // note, number 0, is always among the marked: with 3, notes 0, 3, 6 and so on.
    if (!o.marker.empty() && o.markerEvery > 0 && i % o.markerEvery == 0) {
      note["title"] = (note["title"].is_string() ? note["title"].get<std::string>() + " " : std::string()) + o.marker;
    }
    docs.push_back({"notes/" + id, std::move(note)});
    // Steps back by at least an hour and at most 34 hours 59 minutes, so no two notes share a
    // creation time.
    created -= w.between(1, 34) * kHour + w.between(0, 59) * kMinute;
  }
  return docs;
}

// Returns how many documents were handed to commit. Each batch is a separate commit, so an
// exception part way comes after earlier batches have already gone in.
int writeSeedDocuments(backend::DocumentDb& db, const std::vector<SeedDocument>& documents) {
  int written = 0;
  // 1,203 documents go out as 500, 500 and 203; an empty list makes no commit and returns 0.
  for (std::size_t start = 0; start < documents.size(); start += kBatch) {
    std::vector<backend::DocumentWrite> writes;
    for (std::size_t i = start; i < std::min(documents.size(), start + kBatch); ++i) {
      backend::DocumentWrite write;
      write.kind = backend::DocumentWrite::Kind::set;
      write.path = documents[i].path;
      // Copied, since the list is const and stays whole for the caller.
      write.data = documents[i].data;
      writes.push_back(std::move(write));
    }
    db.commit(kNotesDatabase, writes);
    written += static_cast<int>(writes.size());
  }
  return written;
}

}  // namespace tess::bench
