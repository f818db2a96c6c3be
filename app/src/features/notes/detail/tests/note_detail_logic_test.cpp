/*
 * Checks the decisions behind the note page as functions of a note and a few flags, without
 * building any widget: the opening tab, the face shown, loading and error texts, the active
 * output, and the prompts due once a note is ready. Most tests run a table of named cases through
 * one function, with notes from the shared fixture changed in a single respect. The prompt
 * functions at the end also carry state from one call to the next, so those calls are
 * order-dependent.
 */
#include "tess/app/features/notes/detail/note_detail_logic.hpp"

#include <gtest/gtest.h>

#include "note_detail_fixture.hpp"
#include "tess/app/features/notes/detail/ready_prompts.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {
namespace {

using namespace detail_testing;

const AppLocalizations& en() {
  // The static pointer keeps the texts alive for the whole run, so the returned reference stays
  // valid across tests.
  static auto l = lookupAppLocalizations(LocaleTag("en"));
  return *l;
}

TEST(SummaryWords, AsciiRule) {
  // Punctuation and apostrophes split words: Hello, world, It, s, 5, o and clock make 7.
  EXPECT_EQ(summaryWordCount("Hello, world! It's 5 o'clock"), 7);
  EXPECT_EQ(summaryWordCount("naïve café"), 3);  // "na", "ve", "caf"
  // The limit is exclusive: 19 words count as short, 20 do not.
  EXPECT_TRUE(isShortSummary(words(19)));
  EXPECT_FALSE(isShortSummary(words(20)));
}

TEST(InitialTab, DeepTargetsVariantAndRequests) {
  const Note sound = completedRecording();
  Note sample = sound;
  sample.isSampleNote = true;
  const Note shortSummary = completedRecording(words(19));
  // This text note is completed but has a one-word summary and a two-letter transcript, so it
  // opens on the transcript even though nothing requested that tab.
  Note shortText = inState(NoteState::completed, NoteInput::Text{});
  shortText.outputs.set(NoteOutputType::summary, output(NoteOutputState::completed, Json{{"summary", "x"}}));
  shortText.outputs.set(NoteOutputType::transcript, output(NoteOutputState::completed, transcriptOf({"hi"})));

  struct Case {
    // The name goes into the failure trace. The flag chosen is true in just the cases that open
    // tab 1, while cleared tells whether the pending tab request was used up.
    const char* name;
    InitialTabInputs in;
    int tab;
    bool chosen;
    bool cleared;
  };
  // The rows go from the strongest reason to the weakest. A chunk target beats a pending request
  // for tab 0 and leaves that request in place, whereas opening by the requested tab consumes it.
  // The transcript variant needs a passed note that is not a sample; otherwise the length of the
  // summary decides. The inputs hold pointers, so the notes above must outlive this table.
  const Case cases[] = {
      {"chunk keeps a pending tab 0", {.chunkId = "c1", .requestedTab = 0}, 1, true, false},
      {"requested time", {.requestedTimeSec = 12.5}, 1, true, false},
      {"requested tab before opening", {.requestedTab = 1}, 1, true, true},
      {"transcript variant, sound recording", {.passedNote = &sound, .variant = NoteDetailTabVariant::transcript}, 1, true, false},
      {"transcript variant, sample note", {.passedNote = &sample, .variant = NoteDetailTabVariant::transcript}, 0, false, false},
      {"variant without a passed note", {.variant = NoteDetailTabVariant::transcript}, 0, false, false},
      {"19-word summary", {.passedNote = &shortSummary}, 1, true, false},
      {"40-word summary", {.passedNote = &sound}, 0, false, false},
      {"text note too short", {.passedNote = &shortText}, 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = chooseInitialTab(c.in);
    EXPECT_EQ(r.tab, c.tab);
    EXPECT_EQ(r.transcriptChosenAtStart, c.chosen);
    EXPECT_EQ(r.clearRequestedTab, c.cleared);
  }
}

TEST(Faces, FollowTheLiveNote) {
  const Note done = completedRecording();
  const Note processing = inState(NoteState::processing);
  Note archived = done;
  archived.state = NoteState::archived;
  // A note that failed in processing keeps the note face, so its error is shown there and the page
  // is not left.
  Note failed = inState(NoteState::error);
  failed.isProcessingError = true;

  EXPECT_EQ(resolveNoteDetailFace({.isLoading = true}), NoteDetailFace::plainLoading);
  // While loading, a passed note that is still processing is enough for the interstitial; without
  // one, or with the interstitial disabled, the plain loading face is used.
  EXPECT_EQ(resolveNoteDetailFace({.isLoading = true, .passed = &processing}), NoteDetailFace::interstitial);
  EXPECT_EQ(resolveNoteDetailFace({.isLoading = true, .passed = &processing, .interstitialEnabled = false}),
            NoteDetailFace::plainLoading);
  EXPECT_EQ(resolveNoteDetailFace({.isLoading = false, .failed = true}), NoteDetailFace::leave);
  EXPECT_EQ(resolveNoteDetailFace({.isLoading = false, .live = &archived}), NoteDetailFace::leave);
  // Archiving normally closes the page, but not while the page itself is doing the archiving. Only
  // leaving is ruled out here; the exact face is left open.
  EXPECT_NE(resolveNoteDetailFace({.isLoading = false, .live = &archived, .selfArchiving = true}), NoteDetailFace::leave);
  EXPECT_EQ(resolveNoteDetailFace({.isLoading = false, .live = &processing}), NoteDetailFace::interstitial);
  EXPECT_EQ(resolveNoteDetailFace({.isLoading = false, .live = &failed}), NoteDetailFace::note);
  EXPECT_EQ(resolveNoteDetailFace({.isLoading = false, .live = &done}), NoteDetailFace::note);
}

TEST(LoadingView, StagesAndTexts) {
  const Note uploading = inState(NoteState::uploading);
  const Note processing = inState(NoteState::processing, NoteInput::MeetingRecording{});
  // The state says completed but no output exists yet, which is what the creating stage stands
  // for.
  const Note creating = inState(NoteState::completed);
  EXPECT_EQ(resolveLoadingStage(uploading, false), LoadingStage::uploading);  // uploaded elsewhere
  EXPECT_EQ(resolveLoadingStage(processing, false), LoadingStage::processing);
  // The flag outranks the note's own state: with it set, a note marked as processing still shows
  // as uploading.
  EXPECT_EQ(resolveLoadingStage(processing, true), LoadingStage::uploading);
  EXPECT_EQ(resolveLoadingStage(creating, false), LoadingStage::creating);

  EXPECT_EQ(loadingTitle(LoadingStage::processing, processing, en()), "Processing your meeting...");
  EXPECT_EQ(loadingTitle(LoadingStage::processing, inState(NoteState::processing, NoteInput::Text{}), en()),
            "Processing your text...");
  EXPECT_EQ(loadingTitle(LoadingStage::creating, creating, en()), "Creating your summary and transcript...");
  // The remaining time appears in the creating stage alone. There the almost-done flag wins over
  // the 40 seconds, and an estimate of 0 gives an empty line, not "~0 seconds".
  EXPECT_EQ(loadingSubtitle(LoadingStage::processing, false, 40, en()), "");
  EXPECT_EQ(loadingSubtitle(LoadingStage::creating, false, 40, en()), "Time remaining: ~40 seconds");
  EXPECT_EQ(loadingSubtitle(LoadingStage::creating, true, 40, en()), "Almost done...");
  EXPECT_EQ(loadingSubtitle(LoadingStage::creating, false, 0, en()), "");
  // Megabytes are counted as 1048576 bytes: 1572864 / 1048576 is 1.5 and 12582912 / 1048576 is
  // 12.0.
  EXPECT_EQ(uploadByteLine(1572864, 12582912), "1.5 MB / 12.0 MB");
}

TEST(OutputProcessing, RotationAndNoOutputLine) {
  auto summary = outputProcessingMessages(NoteOutputType::summary, en());
  // Stops the test on a wrong size, because the lines below index into the list.
  ASSERT_EQ(summary.size(), 4u);
  EXPECT_EQ(nextRotatingMessage(summary, summary[1]), summary[2]);
  EXPECT_EQ(nextRotatingMessage(summary, "Almost there..."), summary[0]);
  // A message that is not in the list restarts the rotation at the first entry, so a text left
  // over from another list cannot stall it.
  EXPECT_EQ(nextRotatingMessage(summary, "stale text"), summary[0]);
  EXPECT_EQ(noOutputText(NoteOutputType::todolist, en()), "No todolist data available");
}

TEST(ErrorState, ClassificationTitlesAndRetry) {
  // This note has only an error text and no processing type, so its class has to be found from the
  // words. The copy below keeps the text but adds a type, and the type wins.
  Note network = inState(NoteState::error);
  network.error = "Connection refused";
  Note largeNetwork = network;
  largeNetwork.isProcessingError = true;
  largeNetwork.processingErrorType = ProcessingErrorType::fileTooLarge;
  // The note is completed and has no error set; it counts as failed purely because its transcript
  // is "hi".
  Note tooShort = completedRecording();
  tooShort.outputs.set(NoteOutputType::transcript, output(NoteOutputState::completed, transcriptOf({"hi"})));
  // Takes the input by value and moves it into the note, giving a failed note whose type and kind
  // vary independently.
  auto typed = [](ProcessingErrorType t, NoteInput input) {
    Note n = inState(NoteState::error, std::move(input));
    n.isProcessingError = true;
    n.processingErrorType = t;
    return n;
  };
  const Note podcast = typed(ProcessingErrorType::transcriptionFailed, NoteInput::PodcastEpisode{});
  // The upper-case extension checks that a video file is recognised whatever the case of its name.
  const Note movFile =
      typed(ProcessingErrorType::noSpeechDetected, NoteInput::AudioRecording{.localPath = "x/clip.MOV", .isRecording = false});
  const Note m4aFile =
      typed(ProcessingErrorType::noSpeechDetected, NoteInput::AudioRecording{.localPath = "x/a.m4a", .isRecording = false});
  const Note recorded =
      typed(ProcessingErrorType::noSpeechDetected, NoteInput::AudioRecording{.localPath = "x/a.m4a", .isRecording = true});
  const Note textNote = typed(ProcessingErrorType::audioTooShort, NoteInput::Text{});

  struct Case {
    const char* name;
    // A reference, so the notes above have to live until the loop is done.
    const Note& note;
    const char* title;
    const char* type;
    bool audioRelated;
  };
  // The type string is the enum member's name when a processing type is set, and a separate
  // snake_case name when the problem was inferred. Audio-related follows the kind of note too: the
  // text note has audioTooShort and still gives false.
  const Case cases[] = {
      {"network text", network, "Connection Issue", "network_error", false},
      {"type decides over text", largeNetwork, "File Too Large", "fileTooLarge", false},
      {"too short", tooShort, "Insufficient Content", "transcript_too_short", true},
      {"podcast", podcast, "Episode Processing Error", "transcriptionFailed", false},
      {"text note", textNote, "Recording Too Short", "audioTooShort", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NoteErrorTexts::getErrorPageTitle(c.note, en()), c.title);
    EXPECT_EQ(NoteErrorTexts::getErrorTypeString(c.note), c.type);
    EXPECT_EQ(NoteErrorTexts::isAudioRelatedError(c.note), c.audioRelated);
  }
  // One error type gives three warnings: for an imported video, an imported audio file and an
  // in-app recording. The last two share the same path, so isRecording makes the difference.
  EXPECT_EQ(NoteErrorTexts::getWarningMessage(movFile, en()), en().noteError_warning_noSpeechDetected_video());
  EXPECT_EQ(NoteErrorTexts::getWarningMessage(m4aFile, en()), en().noteError_warning_noSpeechDetected_audioFile());
  EXPECT_EQ(NoteErrorTexts::getWarningMessage(recorded, en()), en().noteError_warning_noSpeechDetected());

  // The flag swaps the advice specific to the kind for the general one: false offers another
  // episode with the broadcast icon, true a plain "Try Again" with the arrow.
  EXPECT_EQ(NoteErrorTexts::getRetryLabel(podcast, false, en()), "Try Different Episode");
  EXPECT_EQ(NoteErrorTexts::getRetryIcon(podcast, false), "assets/icons/phosphor/regular/broadcast.svg");
  EXPECT_EQ(NoteErrorTexts::getRetryLabel(podcast, true, en()), "Try Again");
  EXPECT_EQ(NoteErrorTexts::getRetryIcon(podcast, true), "assets/icons/phosphor/regular/arrow-clockwise.svg");
  // A timed-out upload of a recording still on the device: retry the upload, with the kind's icon.
  Note timedOut = typed(ProcessingErrorType::uploadTimeout, NoteInput::AudioRecording{.localPath = "x/a.m4a", .isRecording = true});
  EXPECT_EQ(NoteErrorTexts::getRetryLabel(timedOut, false, en()), "Retry Upload");
  EXPECT_EQ(NoteErrorTexts::getRetryIcon(timedOut, false), "assets/icons/phosphor/regular/microphone.svg");
}

TEST(SummaryTab, PartFollowsTheSummaryOutput) {
  Note n = completedRecording();
  EXPECT_EQ(resolveSummaryPart(n), SummaryPart::summary);
  // An empty summary in the data means that the text is still being written. The next step keeps
  // the same state but drops the data, and the result becomes noOutput, so the state alone does
  // not decide.
  n.outputs.set(NoteOutputType::summary, output(NoteOutputState::processing, Json{{"summary", ""}}));
  EXPECT_EQ(resolveSummaryPart(n), SummaryPart::processing);
  n.outputs.set(NoteOutputType::summary, output(NoteOutputState::processing));
  EXPECT_EQ(resolveSummaryPart(n), SummaryPart::noOutput);
  EXPECT_EQ(viewErrorType(completedRecording()), std::nullopt);
}

TEST(ReadyPrompts, RatingCheckFollowsTheNoteState) {
  // One hour in microseconds, the unit of the creation time and of now.
  constexpr std::int64_t hour = 3'600'000'000LL;
  const std::int64_t now = 1000 * hour;
  // Despite its name, the lambda takes microseconds, so callers multiply by hour. That allows an
  // age of 24 * hour - 1, one microsecond short of a day.
  auto madeHoursAgo = [&](Note n, std::int64_t micros) {
    n.createdAt = DateTime::fromMicrosecondsSinceEpoch(now - micros);
    return n;
  };
  Note failed = inState(NoteState::error);
  failed.isProcessingError = true;
  Note tooShort = completedRecording();
  tooShort.outputs.set(NoteOutputType::transcript, output(NoteOutputState::completed, transcriptOf({"hi"})));
  // This pair differs in which side lags: here the note is done and its summary is not, below it
  // is the reverse. Both must wait.
  Note summaryMaking = completedRecording();
  summaryMaking.outputs.set(NoteOutputType::summary, output(NoteOutputState::processing));
  Note noteMaking = completedRecording();
  noteMaking.state = NoteState::processing;
  using S = RatingCheckStep;
  struct Case {
    const char* name;
    Note note;
    bool flag;
    S step;
  };
  // Failures count as a negative signal only when less than 24 hours old, whether the prompt is on
  // or off; at exactly 24 hours the check just ends. A successful note has no such limit: at 100
  // hours it still asks when the prompt is on. A completed note with too short a transcript is
  // treated like a failure.
  const Case cases[] = {
      {"still processing", madeHoursAgo(inState(NoteState::processing), hour), true, S::wait},
      {"note done, summary still made", madeHoursAgo(summaryMaking, hour), true, S::wait},
      {"summary done, note still processing", madeHoursAgo(noteMaking, hour), true, S::wait},
      {"finished, prompt off", madeHoursAgo(completedRecording(), hour), false, S::end},
      {"finished, prompt on", madeHoursAgo(completedRecording(), 100 * hour), true, S::requestAtMilestone},
      {"failed 2 hours after it was made", madeHoursAgo(failed, 2 * hour), false, S::recordNegativeSignal},
      {"failed just under a day after", madeHoursAgo(failed, 24 * hour - 1), true, S::recordNegativeSignal},
      {"failed a whole day after", madeHoursAgo(failed, 24 * hour), true, S::end},
      {"failed 30 hours after", madeHoursAgo(failed, 30 * hour), true, S::end},
      {"transcript too short, new", madeHoursAgo(tooShort, hour), true, S::recordNegativeSignal},
  };
  for (const auto& c : cases) EXPECT_EQ(ratingCheckStep(c.note, c.flag, now), c.step) << c.name;
}

// On the second tab the speaker view counts as shown only when it is on screen and its separation
// finished with at least one segment, for a note whose audio allows it, with separation switched on.
TEST(ActiveOutput, TheSpeakerViewCountsOnlyWhenItsSeparationFinished) {
  const Json segments = Json{{"segments", Json::array({Json{{"speaker", "SPEAKER_0"}, {"text", "Hi"}, {"start", 0}, {"end", 1}}})},
                             {"language", "en"}};
  // The podcast has an audio address, which the recording further down lacks; both carry the same
  // finished separation, so the address explains their different results.
  Note podcast = completedRecording(words(40), NoteInput::PodcastEpisode{.audioUrl = "https://pods.example/ep.mp3"});
  podcast.outputs.set(NoteOutputType::diarization, output(NoteOutputState::completed, segments));
  // The separation finished but found nobody speaking, so the plain transcript has to take its
  // place.
  Note empty = podcast;
  empty.outputs.set(NoteOutputType::diarization, output(NoteOutputState::completed, Json{{"segments", Json::array()}}));
  Note local = completedRecording();  // a recording only on the device
  local.outputs.set(NoteOutputType::diarization, output(NoteOutputState::completed, segments));
  // After the summary row, the speaker view wins when every condition holds, and each later row
  // breaks one of them and falls back to the transcript.
  struct Case {
    const char* what;
    const Note* note;
    int tab;
    bool flag, shown;
    NoteOutputType want;
  } cases[] = {
      {"the summary tab", &podcast, 0, true, true, NoteOutputType::summary},
      {"the finished speaker view", &podcast, 1, true, true, NoteOutputType::diarization},
      {"the plain transcript chosen", &podcast, 1, true, false, NoteOutputType::transcript},
      {"separation switched off", &podcast, 1, false, true, NoteOutputType::transcript},
      {"no segment", &empty, 1, true, true, NoteOutputType::transcript},
      {"audio only on the device", &local, 1, true, true, NoteOutputType::transcript},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(activeOutputType(*c.note, c.tab, c.flag, c.shown), c.want) << c.what;
    // The text reported for the tab follows the output actually active, not the tab number, since
    // the second tab can mean either transcript or diarization.
    EXPECT_EQ(activeOutputTabText(c.want), c.want == NoteOutputType::summary       ? "summary"
                                           : c.want == NoteOutputType::diarization ? "diarization"
                                                                                   : "transcript");
  }
}

}  // namespace
TEST(ReadyPrompts, WidgetTutorialWaitsForTheRatingCheckAndBothAreTakenOnce) {
  // The two recordings differ only in isRecording; the widget tutorial is offered for the in-app
  // one and not for the import.
  Note imported = completedRecording("", NoteInput::AudioRecording{.localPath = "a.m4a", .isRecording = false});
  Note recording = completedRecording("", NoteInput::AudioRecording{.localPath = "a.m4a", .isRecording = true});
  Note sample = recording;
  sample.isSampleNote = true;
  // The widget and tools fields hold what the first call should start; the second call's result is
  // worked out from them.
  struct Case {
    const char* name;
    Note note;
    bool ratingEnded;
    bool widget;
    bool tools;
  } cases[] = {
      {"in-app recording still processing", recording, false, false, true},
      {"in-app recording ready", recording, true, true, true},
      {"imported audio ready", imported, true, false, true},
      {"text note ready", completedRecording("", NoteInput::Text{}), true, false, true},
      {"sample note", sample, true, true, false},
  };
  for (const auto& c : cases) {
    // A fresh pending state for each case, shared by both calls below, since taking a prompt marks
    // it as used there.
    ReadyPromptsPending pending;
    const ReadyPromptSteps first = takeReadyPrompts(c.note, c.ratingEnded, pending);
    EXPECT_EQ(first.widgetTutorial, c.widget) << c.name;
    EXPECT_EQ(first.noteToolsIntro, c.tools) << c.name;
    // The second call plays a later snapshot in which the rating check has ended. For the
    // recording still processing, the first call gives only the tools intro and this one gives the
    // widget tutorial.
    const ReadyPromptSteps again = takeReadyPrompts(c.note, true, pending);
    // A prompt that was not due yet may come with a later snapshot; a started one never again.
    EXPECT_EQ(again.widgetTutorial, !c.widget && !c.ratingEnded && c.note.input.as<NoteInput::AudioRecording>() != nullptr)
        << c.name;
    // The intro does not wait for the rating check, so it is settled by the first call. The sample
    // note, refused at first, does not get it later either.
    EXPECT_FALSE(again.noteToolsIntro) << c.name;
  }
}

}  // namespace tess::app
