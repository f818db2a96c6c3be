// The tool-ready watch over a fake live stream: one subscription per note, events in mark order,
// failures dropped silently, read-aloud by its audio address.
#include "tess/app/features/notes/outputs/note_tool_ready.hpp"

#include <gtest/gtest.h>

#include "outputs_test_support.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/stream.hpp"

namespace tess::app {
namespace {

using namespace outputs_testing;
using S = NoteOutputState;
using T = NoteOutputType;

// Puts the ready controller on a fake loop with one stream per note id, so a test can mark kinds,
// push a whole note and compare what was announced. An event on a stream reaches the controller
// only when the loop runs, which is why deliver does both. A note's stream comes into being with
// its first watch, so a mark that opens a watch has to come before any delivery. The count of
// subscriptions, the awaited kinds and the stream's listener then show whether the watch is still
// open.
struct Harness {
  FakeEventLoop loop;
  std::optional<Note> loaded;
  // Entries stay after a watch ends, so a test can still ask whether the stream has a listener,
  // and a later watch of the same id gets the same stream controller.
  std::map<std::string, StreamController<Note>> streams;
  int subscriptions = 0;
  std::vector<std::pair<std::string, NoteToolKind>> heard;
  // Declared last so that it is destroyed first, while the loop, the streams and the members its
  // callbacks use still exist.
  std::unique_ptr<NoteToolReadyController> controller;

  Harness() {
    NoteToolReadyController::Dependencies deps;
    // The id is ignored: any note asked for is `loaded`, which is empty unless a test sets it, so
    // a mark normally has to watch.
    deps.currentNote = [this](const std::string&) { return loaded; };
    deps.watchNote = [this](const std::string& id) {
      ++subscriptions;
      return streams.try_emplace(id, true).first->second.stream();
    };
    controller = std::make_unique<NoteToolReadyController>(std::move(deps));
    controller->listen([this](const auto&, const auto& next) { heard.emplace_back(next->noteId, next->kind); });
  }
  void deliver(const Note& n) {
    // at() throws if nothing has watched this note yet.
    streams.at(n.id).add(n);
    loop.runPending();
  }
};

TEST(NoteToolReadyTest, AKindAlreadyReadyOnTheLoadedNoteIsNotWatched) {
  Harness h;
  h.loaded = noteWith({{T::quiz, S::completed}});
  h.controller->markInitiated("n1", NoteToolKind::quiz);
  EXPECT_FALSE(h.controller->isWatching("n1"));
  EXPECT_EQ(h.subscriptions, 0);
  EXPECT_EQ(h.controller->state(), nullptr);
}

TEST(NoteToolReadyTest, KindsOfOneNoteShareAWatchAndAreAnnouncedInMarkOrder) {
  Harness h;
  h.controller->markInitiated("n1", NoteToolKind::quiz);
  h.controller->markInitiated("n1", NoteToolKind::flashcards);
  // Marking quiz again adds no second entry and does not move it behind flashcards.
  h.controller->markInitiated("n1", NoteToolKind::quiz);
  EXPECT_EQ(h.subscriptions, 1);
  EXPECT_EQ(h.controller->awaitedKinds("n1"), (std::vector<NoteToolKind>{NoteToolKind::quiz, NoteToolKind::flashcards}));

  h.deliver(noteWith({{T::quiz, S::processing}, {T::flashcards, S::processing}}));
  EXPECT_TRUE(h.heard.empty());
  // Both kinds finish in one delivery, so only the order of the marks can decide which is
  // announced first.
  h.deliver(noteWith({{T::quiz, S::completed}, {T::flashcards, S::completed}}));
  using P = std::pair<std::string, NoteToolKind>;
  EXPECT_EQ(h.heard, (std::vector<P>{{"n1", NoteToolKind::quiz}, {"n1", NoteToolKind::flashcards}}));
  EXPECT_FALSE(h.controller->isWatching("n1"));
  EXPECT_FALSE(h.streams.at("n1").hasListener());

  // A later mark watches again and may announce the same kind again; events differ by identity.
  auto first = h.controller->state();
  h.controller->markInitiated("n1", NoteToolKind::quiz);
  h.deliver(noteWith({{T::quiz, S::completed}}));
  EXPECT_EQ(h.heard.size(), 3u);
  EXPECT_NE(h.controller->state(), first);
}

TEST(NoteToolReadyTest, OneReadyKindLeavesTheWatchOpenForTheOther) {
  Harness h;
  h.controller->markInitiated("n1", NoteToolKind::email);
  h.controller->markInitiated("n1", NoteToolKind::todolist);
  h.deliver(noteWith({{T::email, S::completed}}));  // the to-do list is missing: still awaited
  EXPECT_EQ(h.heard.size(), 1u);
  EXPECT_EQ(h.controller->awaitedKinds("n1"), std::vector<NoteToolKind>{NoteToolKind::todolist});
  EXPECT_TRUE(h.streams.at("n1").hasListener());
}

TEST(NoteToolReadyTest, AFailedOutputEndsItsWaitSilently) {
  Harness h;
  h.controller->markInitiated("n1", NoteToolKind::keynotes);
  h.deliver(noteWith({{T::keynotes, S::error}}));
  EXPECT_TRUE(h.heard.empty());
  EXPECT_FALSE(h.controller->isWatching("n1"));
  EXPECT_FALSE(h.streams.at("n1").hasListener());
}

TEST(NoteToolReadyTest, ReadAloudIsReadyByItsAudioAddress) {
  struct Case {
    const char* name;
    Note note;
    bool announced;
    bool watching;
  };
  Note readAloud = noteWith({{T::summary, S::completed}});
  // The state is processing on purpose: the address alone makes read-aloud ready.
  readAloud.outputs.set(T::readAloud, envelope(S::processing, {{"source_output_type", "SUMMARY"}, {"audio_url", "https://x/a.mp3"}}));
  Note viaSummary = noteWith({});
  // This note has no read-aloud output at all; the address inside the summary is enough.
  viaSummary.outputs.set(T::summary, envelope(S::completed, {{"summary", "s"}, {"audio_url", "https://x/s.mp3"}}));
  Note emptyAddress = noteWith({{T::summary, S::completed}});
  emptyAddress.outputs.set(T::readAloud, envelope(S::processing, {{"source_output_type", "SUMMARY"}, {"audio_url", ""}}));
  Note summaryFailed = noteWith({{T::summary, S::error}});
  Note ownFailure = noteWith({{T::summary, S::completed}, {T::readAloud, S::error}});
  const Case cases[] = {
      {"read-aloud address, whatever its state", readAloud, true, false},
      {"summary address", viaSummary, true, false},
      {"empty address keeps waiting", emptyAddress, false, true},
      {"summary failed", summaryFailed, false, false},
      {"read-aloud failed", ownFailure, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.controller->markInitiated("n1", NoteToolKind::readAloud);
    h.deliver(c.note);
    // The two flags are checked apart because silence has two meanings: a failure is unannounced
    // and unwatched, an empty address unannounced but still watched.
    EXPECT_EQ(h.heard.size(), c.announced ? 1u : 0u);
    EXPECT_EQ(h.controller->isWatching("n1"), c.watching);
  }
}

TEST(NoteToolReadyTest, AFailedStreamDropsItsWatch) {
  Harness h;
  h.controller->markInitiated("n1", NoteToolKind::quiz);
  h.streams.at("n1").addError(std::runtime_error("permission-denied"));
  h.loop.runPending();
  EXPECT_FALSE(h.controller->isWatching("n1"));
  // The error must have cleared the awaited kind too, or this mark would count as a duplicate and
  // the total would stay at 1 instead of 2.
  h.controller->markInitiated("n1", NoteToolKind::quiz);
  EXPECT_EQ(h.subscriptions, 2);
}

TEST(NoteToolReadyTest, KindNamesAndIndexOrder) {
  EXPECT_EQ(static_cast<int>(NoteToolKind::readAloud), 7);
  EXPECT_EQ(memberName(NoteToolKind::summaryPodcast), "summaryPodcast");
  EXPECT_EQ(toString(NoteToolKind::readAloud), "NoteToolKind.readAloud");
}

}  // namespace
}  // namespace tess::app
