/*
 * Covers reading text aloud from end to end: parsing the voice list, estimating the wait, choosing
 * the card, requesting the audio and naming the voice and the shared file. The controller tests
 * put a fake cloud function and a fake event loop behind the real service class, so a request
 * stays pending until the loop is run. What the controller does to the outside is recorded through
 * the callbacks in its dependencies, which write into locals declared before it.
 */
#include <gtest/gtest.h>

#include "tess/app/features/notes/detail/read_aloud.hpp"
#include "tess/app/core/note_models/audio_payloads.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/logging/logging_event.hpp"

namespace tess::app {
namespace {

using nlohmann::json;

TEST(ReadAloudVoices, ThePickerShowsNamesAndHttpsSamples) {
  // The list may sit under "voices", as here, or be the bare array, as further down. The first
  // voice has a padded id, a blank name and a padded upper-case language, to show what parsing
  // evens out.
  auto voices = ReadAloudVoicesConfig::parse(json{{"voices",
                                                  {{{"id", " ava "}, {"name", "  "}, {"gender", "Female"},
                                                    {"languages",
                                                     {{{"lang", " EN "}, {"url", "https://x/en1"}},
                                                      {{"lang", "fr"}, {"url", "https://x/fr"}},
                                                      {{"lang", "de"}, {"url", "http://x/de"}}}}},
                                                   {{"id", "leo"}, {"name", "Leo"}, {"gender", "female"},
                                                    {"languages", {{{"lang", "fr"}, {"url", "https://x/fr"}}}}}}}});
  ASSERT_EQ(voices.size(), 2u);
  // A blank name gives way to the id, trimmed of its spaces.
  EXPECT_EQ(readAloudVoiceName(voices[0]), "ava");
  // The gender has to match in exact case: "Female" does not count, "female" does.
  EXPECT_FALSE(readAloudVoiceIsFemale(voices[0]));
  EXPECT_TRUE(readAloudVoiceIsFemale(voices[1]));
  // "en-US" finds the sample listed as " EN ": the region, the case and the spaces do not matter.
  EXPECT_EQ(readAloudSampleUrl(voices[0], "en-US"), "https://x/en1");
  EXPECT_EQ(readAloudSampleUrl(voices[0], "de"), "https://x/en1");  // a plain http sample is not taken
  // This voice has neither German nor English, so its one French sample is used.
  EXPECT_EQ(readAloudSampleUrl(voices[1], "de"), "https://x/fr");
  EXPECT_EQ(readAloudVoiceInitial(voices[1]), "L");
  // Without the language nor English, the first sample as the configuration lists it.
  auto listed = ReadAloudVoicesConfig::parse(json::array({{{"id", "mia"},
                                                           {"languages",
                                                            {{{"lang", "pt"}, {"url", "https://x/pt"}},
                                                             {{"lang", "fr"}, {"url", "https://x/fr"}}}}}}));
  EXPECT_EQ(readAloudSampleUrl(listed[0], "de"), "https://x/pt");
  // An id that is no longer listed still resolves to a voice; only an empty list gives none.
  EXPECT_EQ(resolveReadAloudVoice(std::string("gone"), voices)->id, "ava");
  EXPECT_EQ(resolveReadAloudVoice(std::string("leo"), voices)->id, "leo");
  EXPECT_FALSE(resolveReadAloudVoice(std::nullopt, {}));
}

TEST(ReadAloudEstimate, AnchorsCapAndCountdown) {
  struct Case {
    long long length;
    int seconds;
  } cases[] = {{-5, 15}, {0, 15}, {500, 20}, {2000, 33}, {8000, 75}, {10000, 89}, {30000, 180}};
  // Negative lengths count as 0 and give the floor of 15. From 8000 to 10000 the estimate grows by
  // 14 s, or 7 s per thousand; at that rate 30000 would take 89 + 140 = 229 s, so the 180 is the
  // cap.
  for (const auto& c : cases) EXPECT_EQ(ReadAloudTimeEstimator::estimateGenerationSeconds(c.length), c.seconds) << c.length;
  using std::chrono::seconds;
  EXPECT_EQ(ReadAloudTimeEstimator::remainingSecondsForDisplay(seconds(0), 40), 40);
  // The display moves in steps of five: 40 - 12 = 28 shows as 30, and 40 - 36 = 4 shows as 5.
  EXPECT_EQ(ReadAloudTimeEstimator::remainingSecondsForDisplay(seconds(12), 40), 30);
  EXPECT_EQ(ReadAloudTimeEstimator::remainingSecondsForDisplay(seconds(36), 40), 5);
  // A wait that has run past its estimate stays at 5 and does not reach zero.
  EXPECT_EQ(ReadAloudTimeEstimator::remainingSecondsForDisplay(seconds(100), 40), 5);
  EXPECT_EQ(ReadAloudTimeEstimator::remainingSecondsForDisplay(std::chrono::milliseconds(1900), 75), 75);
}

TEST(ReadAloudCard, ChoiceFollowsAudioRequestsAndRights) {
  Note note;
  EXPECT_EQ(chooseReadAloudCard(note, false, false, false), ReadAloudCardKind::offer);
  // The last flag alone takes the offer away, but it does not hide a generation in progress, as
  // the next check shows.
  EXPECT_EQ(chooseReadAloudCard(note, false, false, true), ReadAloudCardKind::nothing);
  EXPECT_EQ(chooseReadAloudCard(note, true, false, true), ReadAloudCardKind::generating);
  EXPECT_EQ(chooseReadAloudCard(note, false, true, false), ReadAloudCardKind::generating);
  note.isSampleNote = true;
  // On a sample note without audio even a running generation shows nothing.
  EXPECT_EQ(chooseReadAloudCard(note, true, true, false), ReadAloudCardKind::nothing);
  BaseOutputData aloud;
  aloud.state = NoteOutputState::completed;
  aloud.data = SharedJson(nlohmann::ordered_json{{"audio_url", "https://x/a.mp3"}, {"source_output_type", "SUMMARY"}});
  note.outputs.set(NoteOutputType::readAloud, aloud);
  EXPECT_EQ(readAloudAudioUrl(note), "https://x/a.mp3");
  // The note is still marked as a sample here and the last flag is set, yet finished audio
  // outranks both and the player appears.
  EXPECT_EQ(chooseReadAloudCard(note, false, false, true), ReadAloudCardKind::player);

}

}  // namespace
}  // namespace tess::app

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

TEST(ReadAloudController, OneRequestPerNoteAndAFailureIsSaidAndDropsAutoPlay) {
  FakeEventLoop loop;
  auto fake = std::make_shared<cloud::FakeFunctions>();
  int calls = 0;
  bool succeed = true;
  fake->on("requestReadAloud", [&](const Json&) {
    ++calls;
    // The failure is an ordinary reply with success set to false, not an exception from the
    // function.
    return succeed ? Json{{"success", true}} : Json{{"success", false}, {"error", "busy"}};
  });
  std::vector<std::string> banners;
  ReadAloudController::Dependencies deps;
  deps.functions = std::make_shared<const FirebaseFunctionsService>(fake, FunctionsLocale{"en", ""}, [] { return "1.0.0"; },
                                                                     [](std::exception_ptr, const std::string&, Json) {});
  deps.showError = [&](const std::string& m) { banners.push_back(m); };
  ReadAloudController controller(std::move(deps));
  int changes = 0;
  const int token = controller.addListener([&] { ++changes; });

  auto first = controller.requestGeneration("n1", "Failed");
  // The first request is still pending because the loop has not run, so this one must not reach
  // the function: calls ends at 1.
  auto second = controller.requestGeneration("n1", "Failed");
  EXPECT_TRUE(controller.isGenerating("n1"));
  loop.runPending();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(controller.isGenerating("n1"));
  // The start time outlives the request, although the note no longer counts as generating.
  EXPECT_TRUE(controller.generationStartedAt("n1"));
  // Auto-play is granted once per request: the first call takes it and the second finds nothing.
  EXPECT_TRUE(controller.consumeAutoPlay("n1"));
  EXPECT_FALSE(controller.consumeAutoPlay("n1"));
  // Two notifications in all, across both calls and both reads of the auto-play mark.
  EXPECT_EQ(changes, 2);

  succeed = false;
  // With the listener gone the count has to stay at 2 through the failing request.
  controller.removeListener(token);
  controller.requestGeneration("n1", "Failed").ignore();
  loop.runPending();
  // The banner carries the text the caller passed in, not the function's own "busy".
  EXPECT_EQ(banners, std::vector<std::string>{"Failed"});
  EXPECT_FALSE(controller.consumeAutoPlay("n1"));
  EXPECT_EQ(changes, 2);
}

TEST(ReadAloudController, AnAcceptedRequestIsWatchedUntilItsAudioIsMadeAndNamesTheChosenVoice) {
  FakeEventLoop loop;
  auto fake = std::make_shared<cloud::FakeFunctions>();
  std::vector<Json> sent;
  fake->on("requestReadAloud", [&](const Json& args) {
    sent.push_back(args);
    return Json{{"success", true}};
  });
  std::vector<std::string> events;
  std::function<void(std::optional<NoteOutputState>)> deliver;
  int watches = 0, stops = 0;
  ReadAloudController::Dependencies deps;
  deps.functions = std::make_shared<const FirebaseFunctionsService>(fake, FunctionsLocale{"en", ""}, [] { return "1.0.0"; },
                                                                     [](std::exception_ptr, const std::string&, Json) {});
  deps.logEvent = [&](const LoggingEvent& e) { events.push_back(e.name()); };
  // This fake calls back before it has returned its stop function, so the controller hears a state
  // while it is still setting up the watch.
  deps.watchReadAloudState = [&](const std::string&, std::function<void(std::optional<NoteOutputState>)> onState) {
    ++watches;
    deliver = onState;
    deliver(NoteOutputState::completed);  // the older audio: where the watch starts from
    return std::function<void()>([&] { ++stops; });
  };
  deps.selectedVoice = [] { return Future<std::optional<std::string>>::value(std::optional<std::string>("leo")); };
  {
    ReadAloudController controller(std::move(deps));
    controller.requestGeneration("n1", "Failed").ignore();
    loop.runPending();
    // An assertion and not an expectation, because the next check indexes the first element.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value("voiceId", ""), "leo") << "a request without a voice takes the user's chosen one";
    EXPECT_EQ(watches, 1);
    // The repeated state must not count twice, and only a completed that follows processing means
    // new audio.
    deliver(NoteOutputState::processing);
    deliver(NoteOutputState::processing);
    deliver(NoteOutputState::completed);
    loop.elapse(std::chrono::milliseconds(1));
    // Completed was delivered twice, once at the start of the watch and once at the end, but only
    // the second is a success.
    EXPECT_EQ(std::count(events.begin(), events.end(), "tts_generation_succeeded"), 1);
    EXPECT_EQ(stops, 1) << "the watch ends once the audio is made";
  }
}

TEST(ReadAloudPlayer, ThePillNamesTheAudiosVoiceAndTheShareFileIsSafe) {
  std::vector<ReadAloudVoice> voices{{.id = "leo"}, {.id = "ava"}, {.id = "mia"}};
  EXPECT_EQ(shownReadAloudVoice(std::string("mia"), std::string("leo"), voices)->id, "mia");
  // The order is the audio's own voice, then the user's choice, then a default; an id that is not
  // listed is passed over.
  EXPECT_EQ(shownReadAloudVoice(std::string("gone"), std::string("leo"), voices)->id, "leo");
  // The default is not simply the first entry: "ava" stands second in this list.
  EXPECT_EQ(shownReadAloudVoice(std::nullopt, std::nullopt, voices)->id, "ava");
  EXPECT_FALSE(shownReadAloudVoice(std::string("mia"), std::nullopt, {}));
  EXPECT_EQ(readAloudShareFileName(std::string("Team sync"), "Read Aloud"), "Team_sync_Read_Aloud.mp3");
  // A blank title counts as no title, and both become "note".
  EXPECT_EQ(readAloudShareFileName(std::string("   "), "Read Aloud"), "note_Read_Aloud.mp3");
  EXPECT_EQ(readAloudShareFileName(std::nullopt, ""), "note_Read_Aloud.mp3");
}

}  // namespace
}  // namespace tess::app
