// The processing trackers' windows and events, the first-note state and the creation milestones.
#include "tess/app/features/notes/outputs/note_trackers.hpp"

#include <gtest/gtest.h>

#include "outputs_test_support.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app {
namespace {

using namespace outputs_testing;
using OJson = nlohmann::ordered_json;

// Feeds note snapshots and counts to the code that decides which analytics events to send, and
// checks both the events and what is remembered to stop repeats. The tracker tests stamp notes a
// given number of microseconds before this fixed time and pass the same time to trackNote, so the
// edges of a window are exact and independent of the real clock. A Sink gathers the events for
// inspection. The milestone tests work through futures instead, so each runs its fake loop before
// it takes the result.
constexpr std::int64_t kNow = 1'800'000'000'000'000;
// In microseconds, like the stamps. 120 of these are 7,200,000,000, which does not fit in 32 bits,
// hence the 64-bit type.
constexpr std::int64_t kMinute = 60'000'000;

struct Sink {
  std::vector<LoggingEvent> events;
  // The returned function holds a pointer to this Sink, so the Sink must stay in place and outlive
  // the tracker that was given it.
  EventSink fn() {
    return [this](const LoggingEvent& e) { events.push_back(e); };
  }
  // The result is const, so operator[] may only be used with a key that is present; ask for a
  // missing one with contains.
  const OJson& params(std::size_t i = 0) const { return *events.at(i).parameters(); }
};

// The note is created 120 minutes before kNow and its transcript updated `updatedAgo` before kNow,
// so the time between them is 120 minutes less `updatedAgo`.
Note withTranscript(NoteOutputState state, OJson data, std::int64_t updatedAgo, std::optional<std::string> error = {}) {
  Note n = noteWith({});
  n.createdAt = DateTime::fromMicrosecondsSinceEpoch(kNow - 120 * kMinute);
  BaseOutputData t = envelope(state, std::move(data));
  t.updatedAt = DateTime::fromMicrosecondsSinceEpoch(kNow - updatedAgo);
  t.error = std::move(error);
  n.outputs.set(NoteOutputType::transcript, t);
  return n;
}

OJson segments(std::initializer_list<const char*> texts, std::optional<std::string> language = "en") {
  // Made an array explicitly so that a call without texts yields an empty list and not null.
  OJson list = OJson::array();
  for (const char* t : texts) list.push_back(OJson{{"start", 0}, {"end", 1}, {"text", t}});
  OJson d{{"segments", list}};
  // Without a language the key is left out altogether, which is what the fallback test needs.
  if (language) d["language"] = *language;
  return d;
}

TEST(NoteTranscriptionTrackerTest, OneEventPerNoteForARecentTranscript) {
  struct Case {
    const char* name;
    Note note;
    std::optional<std::string> event;
    bool recorded;
  };
  // The 59 and 61 minute rows lie on either side of the age limit. Four words count as a completed
  // transcription, two as no speech.
  const Case cases[] = {
      {"completed 59 minutes ago", withTranscript(NoteOutputState::completed, segments({"we ship in May"}), 59 * kMinute),
       "transcription_completed", true},
      {"completed 61 minutes ago", withTranscript(NoteOutputState::completed, segments({"we ship in May"}), 61 * kMinute),
       std::nullopt, false},
      {"two words", withTranscript(NoteOutputState::completed, segments({"hello there"}), kMinute), "transcription_no_speech", true},
      {"still processing", withTranscript(NoteOutputState::processing, segments({}), kMinute), std::nullopt, false},
      {"failed", withTranscript(NoteOutputState::error, OJson(), kMinute), "transcription_failed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink;
    NoteTranscriptionTracker tracker(sink.fn());
    tracker.trackNote(c.note, kNow);
    // The second identical call must add nothing, whether the first one reported the note or
    // passed over it.
    tracker.trackNote(c.note, kNow);
    EXPECT_EQ(sink.events.size(), c.event ? 1u : 0u);
    if (c.event) {
      EXPECT_EQ(sink.events[0].name(), *c.event);
    }
    // A note passed over, for its age or because it is unfinished, is not recorded as reported.
    EXPECT_EQ(tracker.reported("n1"), c.recorded);
  }
}

TEST(NoteTranscriptionTrackerTest, FallbackTexts) {
  Sink sink;
  // Each call gets a new tracker because the three notes share one id, and a single tracker would
  // report only the first. The sink is shared, so the indexes below follow the order of the calls.
  NoteTranscriptionTracker(sink.fn()).trackNote(
      withTranscript(NoteOutputState::completed, segments({"one two three"}, std::nullopt), kMinute), kNow);
  NoteTranscriptionTracker(sink.fn()).trackNote(
      withTranscript(NoteOutputState::completed, segments({"one"}, std::nullopt), kMinute), kNow);
  NoteTranscriptionTracker(sink.fn()).trackNote(withTranscript(NoteOutputState::error, OJson(), kMinute), kNow);
  ASSERT_EQ(sink.events.size(), 3u);
  EXPECT_EQ(sink.params(0)["language"], "unknown");
  EXPECT_EQ(sink.params(0)["total_words"], 3);
  // For a transcript without speech a missing language drops the parameter, where the completed
  // event above says "unknown".
  EXPECT_FALSE(sink.params(1).contains("detected_language"));
  EXPECT_EQ(sink.params(2)["error"], "Unknown error");
  // Created 120 minutes and updated 1 minute before kNow: 119 minutes, or 7140 seconds.
  EXPECT_DOUBLE_EQ(sink.params(2)["processing_duration_secs"].get<double>(), 119 * 60.0);
}

// The two ages are independent, so a test can also place the summary before its transcript.
Note withSummary(std::int64_t summaryAgo, std::int64_t transcriptAgo) {
  Note n = withTranscript(NoteOutputState::completed, segments({"a long enough transcript for the summary to stand on"}),
                          transcriptAgo);
  BaseOutputData s = envelope(NoteOutputState::completed, OJson{{"summary", "The team agreed."}});
  s.updatedAt = DateTime::fromMicrosecondsSinceEpoch(kNow - summaryAgo);
  n.outputs.set(NoteOutputType::summary, s);
  return n;
}

TEST(NoteSummaryTrackerTest, WindowOfFiveMinutesAndTheTranscriptGap) {
  Sink sink;
  NoteSummaryTracker tracker(sink.fn());
  // Being turned down for age does not use up the note: the same tracker reports the same id in
  // the next call.
  tracker.trackNote(withSummary(5 * kMinute + 1'000'000, kMinute * 6), kNow);  // 5 min 1 s: too old
  EXPECT_TRUE(sink.events.empty());
  // The limit itself is still inside the window. The transcript is 302.5 s old and the summary 300
  // s, which gives the gap of 2.5 s expected below.
  tracker.trackNote(withSummary(5 * kMinute, 5 * kMinute + 2'500'000), kNow);  // exactly 5 min
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].name(), "summary_completed");
  EXPECT_DOUBLE_EQ(sink.params()["from_transcript_secs"].get<double>(), 2.5);
  EXPECT_EQ(sink.params()["total_words"], 3);
  tracker.trackNote(withSummary(0, 0), kNow);
  EXPECT_EQ(sink.events.size(), 1u);  // once per note

  Sink other;
  // The summary is 60 s old and the transcript 0 s, so the plain difference would be -60; it is
  // reported as 0.
  NoteSummaryTracker(other.fn()).trackNote(withSummary(kMinute, 0), kNow);  // summary stamped before its transcript
  EXPECT_DOUBLE_EQ(other.params()["from_transcript_secs"].get<double>(), 0.0);
  Note failed = withSummary(0, 0);
  // Both outputs are completed and recent, so this flag on the note is the only thing that holds
  // the event back.
  failed.isProcessingError = true;
  Sink none;
  NoteSummaryTracker(none.fn()).trackNote(failed, kNow);
  EXPECT_TRUE(none.events.empty());
}

TEST(FirstNoteStateTest, TheFirstOwnNoteOnly) {
  Note sample = noteWith({}, "sample_note_id");
  sample.isSampleNote = true;
  const std::vector<Note> one{sample, noteWith({}, "A")};
  const std::vector<Note> two{sample, noteWith({}, "A"), noteWith({}, "B")};
  struct Case {
    const char* name;
    std::string id;
    // Holds the flag, the stored id and a pointer to the note list, where null stands for a list
    // that is still loading.
    FirstNoteStateInputs in;
    // `store` is expected only when the answer came from the list and no id was stored yet.
    bool first, store;
  };
  // A stored id settles the answer without the list: A remains the first note although `two` holds
  // two own notes. Without one, the note must be the only own note, and the sample is not counted.
  const Case cases[] = {
      {"flag off, even with a stored id", "A", {false, "A", &one}, false, false},
      {"stored id", "A", {true, "A", &two}, true, false},
      {"stored id of another note", "B", {true, "A", &one}, false, false},
      {"only own note", "A", {true, std::nullopt, &one}, true, true},
      {"a second own note", "A", {true, std::nullopt, &two}, false, false},
      {"list loading", "A", {true, std::nullopt, nullptr}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FirstNoteState s = isFirstNoteErrorState(c.id, c.in);
    EXPECT_EQ(s.isFirstNote, c.first);
    EXPECT_EQ(s.storeId, c.store);
  }
  EXPECT_TRUE(sampleNoteCreateFirstNoteCtaEligible({}));
  EXPECT_TRUE(sampleNoteCreateFirstNoteCtaEligible({sample}));
  EXPECT_FALSE(sampleNoteCreateFirstNoteCtaEligible(one));
}

TEST(NoteCreationMilestoneTest, EventsAndMarksByCount) {
  struct Case {
    std::int64_t n;
    bool firstDone;
    std::vector<std::string> events;
    std::vector<std::string> marked;
  };
  // An event is logged only when the count is exactly 1 or 2, but each milestone already passed
  // and not yet reported is marked. A count of 5 therefore marks both silently, so neither can be
  // logged late.
  const Case cases[] = {
      {1, false, {"first_note_creation"}, {"first"}},
      {2, false, {"second_note_creation"}, {"first", "second"}},
      {2, true, {"second_note_creation"}, {"second"}},
      {5, false, {}, {"first", "second"}},
      {0, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    FakeEventLoop loop;
    std::vector<std::string> events, marked;
    NoteCreationMilestoneController::Dependencies d;
    d.flagOn = [] { return true; };
    d.userId = [] { return std::optional<std::string>("u1"); };
    d.isReported = [&](const std::string& m, const std::string&) { return m == "first" && c.firstDone; };
    d.markReported = [&](const std::string& m, const std::string&) {
      marked.push_back(m);
      return Future<void>::value();
    };
    d.notesCreated = [&] { return Future<std::int64_t>::value(c.n); };
    d.logEvent = [&](const LoggingEvent& e) { events.push_back(e.name()); };
    // The temporary controller is destroyed at the end of this statement, before the loop runs, so
    // its pending work must not depend on the object.
    auto done = NoteCreationMilestoneController(d).reportIfMilestoneReached();
    loop.runPending();
    done.get();
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(marked, c.marked);
  }
}

TEST(NoteCreationMilestoneTest, AFailedCountWritesNothing) {
  FakeEventLoop loop;
  int marks = 0;
  NoteCreationMilestoneController::Dependencies d;
  d.flagOn = [] { return true; };
  d.userId = [] { return std::optional<std::string>("u1"); };
  d.isReported = [](const std::string&, const std::string&) { return false; };
  d.markReported = [&](const std::string&, const std::string&) {
    ++marks;
    return Future<void>::value();
  };
  d.notesCreated = [] { return Future<std::int64_t>::error(std::make_exception_ptr(std::runtime_error("offline"))); };
  d.logEvent = [](const LoggingEvent&) {};
  auto done = NoteCreationMilestoneController(d).reportIfMilestoneReached();
  loop.runPending();
  // get() would rethrow a failure, so this line also checks that the failed count is absorbed by
  // the controller.
  done.get();
  EXPECT_EQ(marks, 0);
}

// The app's controller: the signed-in user's marks in the preferences, from the count the back end
// reports; a failed count leaves them for the next creation.
TEST(NoteCreationMilestoneTest, TheAppsControllerMarksTheUsersMilestonesFromTheBackEndsCount) {
  FakeEventLoop loop;
  auto auth = std::make_shared<cloud::FakeAuth>();
  auth->setUser(cloud::User{.uid = "u1"});
  auto functions = std::make_shared<cloud::FakeFunctions>();
  nlohmann::ordered_json reply = {{"success", false}, {"error", "busy"}};
  // The reply is captured by reference, so assigning to it later changes what the next call
  // receives.
  functions->on("getUsageStats", [&](const nlohmann::ordered_json&) { return reply; });
  auto prefs = std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current());
  ProviderContainer c({firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
                       callableFunctionsProvider.overrideWithValue(std::static_pointer_cast<cloud::Functions>(functions)),
                       sharedPrefsServiceProvider.overrideWithValue(prefs)});
  c.read(authNotifierProvider.notifier()).initialize().ignore();
  // The sign-in has to settle here, because the controller takes the user's id from it.
  loop.runPending();
  ASSERT_TRUE(c.read(authNotifierProvider).has_value());
  auto report = [&] {
    auto done = c.read(noteCreationMilestoneControllerProvider)->reportIfMilestoneReached();
    loop.runPending();
    done.get();
  };
  report();
  // The back end answered with success false, which must count as a failed count and not as zero
  // or more notes.
  EXPECT_FALSE(prefs->getNoteCreationMilestoneReported("first", "u1"));
  reply = {{"success", true}, {"notes_created", 2}};
  report();
  EXPECT_TRUE(prefs->getNoteCreationMilestoneReported("first", "u1"));
  EXPECT_TRUE(prefs->getNoteCreationMilestoneReported("second", "u1"));
  ASSERT_FALSE(functions->calls().empty());
  EXPECT_EQ(functions->calls().back().data["userId"], "u1");
  // Both marked: no more fetches.
  const auto fetched = functions->calls().size();
  report();
  EXPECT_EQ(functions->calls().size(), fetched);
}

}  // namespace
}  // namespace tess::app
