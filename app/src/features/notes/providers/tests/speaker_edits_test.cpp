// Speaker edits: shown on the live note at once, sent with the back end's arguments, and gone
// again when the back end refuses them or the call fails.
#include "notes_test_support.hpp"

#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/cloud/functions.hpp"

namespace tess::app::test {
namespace {

nlohmann::json diarized() {
  return {{"DIARIZATION",
           {{"state", "COMPLETED"},
            {"data",
             {{"language", "en"},
              {"segments",
               {{{"speaker", "SPEAKER_0"}, {"text", "a"}, {"start", 0}, {"end", 1}},
                {{"speaker", "SPEAKER_1"}, {"text", "b"}, {"start", 1}, {"end", 2}},
                {{"speaker", "SPEAKER_1"}, {"speakerName", "Bea"}, {"text", "c"}, {"start", 2}, {"end", 3}},
                {{"speaker", "SPEAKER_2"}, {"text", "d"}, {"start", 3}, {"end", 4}}}}}}}}};
}

class SpeakerEditsTest : public NotesFixture {
 protected:
  SpeakerEditsTest() {
    putNote("n1", noteDoc("u1", "COMPLETED", 10, {{"outputs", diarized()}}));
    handle_ = family_.watch("n1");
    loop_.runPending();
  }
  // "speaker/name" per segment as the live note shows it.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    const auto data = diarizationData(*handle_->state().note->outputFor(NoteOutputType::diarization));
    for (const auto& s : data->segments)
      out.push_back(s.speaker + "/" + s.speakerName.value_or("-"));
    return out;
  }
  using V = std::vector<std::string>;
  const V stored{"SPEAKER_0/-", "SPEAKER_1/-", "SPEAKER_1/Bea", "SPEAKER_2/-"};

  std::optional<std::string> uid_ = "u1";
  SingleNoteFamily family_{SingleNote::Dependencies{[this] { return repo_; }, [this] { return uid_; }}};
  std::shared_ptr<SingleNote> handle_;
  SpeakerEdits edits() { return SpeakerEdits(handle_, service_); }
};

TEST_F(SpeakerEditsTest, OptimisticEditsAndTheirArguments) {
  answer("mergeSpeakers", {{"success", true}});
  answer("reassignSegmentSpeaker", {{"success", true}});
  auto merged = edits().mergeSpeakers({"SPEAKER_2", "SPEAKER_0"}, "SPEAKER_0", "Ann");
  EXPECT_EQ(shown(), (V{"SPEAKER_0/Ann", "SPEAKER_1/-", "SPEAKER_1/Bea", "SPEAKER_0/Ann"}));
  // The segment takes the first set name of its new speaker.
  auto moved = edits().reassignSegmentSpeaker(0, "SPEAKER_1");
  EXPECT_EQ(shown(), (V{"SPEAKER_1/Bea", "SPEAKER_1/-", "SPEAKER_1/Bea", "SPEAKER_0/Ann"}));
  // An index out of range changes nothing.
  handle_->reassignSegmentSpeakerOptimistically(4, "SPEAKER_0");
  handle_->reassignSegmentSpeakerOptimistically(-1, "SPEAKER_0");
  EXPECT_EQ(shown(), (V{"SPEAKER_1/Bea", "SPEAKER_1/-", "SPEAKER_1/Bea", "SPEAKER_0/Ann"}));
  EXPECT_TRUE(settle(merged));
  EXPECT_TRUE(settle(moved));
  const auto& calls = fake_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].data["speakerIdsToMerge"], nlohmann::ordered_json({"SPEAKER_2", "SPEAKER_0"}));
  EXPECT_EQ(calls[0].data["targetSpeakerId"], "SPEAKER_0");
  EXPECT_EQ(calls[0].data["newSpeakerName"], "Ann");
  EXPECT_EQ(calls[1].data["segmentIndex"], 0);
  EXPECT_EQ(calls[1].data["newSpeakerId"], "SPEAKER_1");
}

TEST_F(SpeakerEditsTest, ARefusedOrFailedCallRevertsTheEdit) {
  answer("mergeSpeakers", {{"success", false}, {"error", "not yours"}});
  fake_->on("updateSpeakerName", [](const nlohmann::ordered_json&) -> nlohmann::ordered_json {
    throw cloud::FunctionsException("permission-denied", "not yours");
  });
  auto merged = edits().mergeSpeakers({"SPEAKER_1", "SPEAKER_2"}, "SPEAKER_2", std::nullopt);
  EXPECT_EQ(shown(), (V{"SPEAKER_0/-", "SPEAKER_2/-", "SPEAKER_2/-", "SPEAKER_2/-"}));
  EXPECT_FALSE(settle(merged));
  EXPECT_EQ(shown(), stored);

  auto renamed = edits().renameSpeaker("SPEAKER_0", "Zed");
  EXPECT_EQ(shown().front(), "SPEAKER_0/Zed");
  EXPECT_FALSE(settle(renamed));
  EXPECT_EQ(shown(), stored);
  // Each failure is the edit's own (with its arguments) and the screen's; a refusal without a
  // reason gets the edit's fallback text.
  EXPECT_EQ(contexts(), (V{"Speaker merge failed", "Speaker auto-merge (rename) failed in UI", "Speaker name update failed",
                           "Speaker rename failed in UI"}));
  const auto& merge = crash_->reports[0];
  EXPECT_NE(merge.message.find("not yours"), std::string::npos) << merge.message;
  const std::string info = [&] {
    std::string all;
    for (const auto& line : merge.information) all += line + "\n";
    return all;
  }();
  EXPECT_NE(info.find("SPEAKER_1,SPEAKER_2"), std::string::npos) << info;
  EXPECT_NE(info.find("mergeSpeakers"), std::string::npos) << info;

  answer("reassignSegmentSpeaker", {{"success", false}});
  EXPECT_FALSE(settle(edits().reassignSegmentSpeaker(1, "SPEAKER_0")));
  EXPECT_EQ(crash_->reports.at(4).context, "Segment speaker reassign failed");
  EXPECT_NE(crash_->reports.at(4).message.find("Failed to reassign segment speaker"), std::string::npos);
  EXPECT_EQ(shown(), stored);

  // The rename asked from one line's sheet for all of the speaker's lines is that sheet's failure.
  EXPECT_FALSE(settle(edits().renameSpeakerOfEveryLine("SPEAKER_0", "Zed")));
  EXPECT_EQ(shown(), stored);
  EXPECT_EQ(crash_->reports.at(6).context, "Speaker name update failed");
  EXPECT_EQ(crash_->reports.at(7).context, "Speaker rename (all segments) failed in UI");
}

}  // namespace
}  // namespace tess::app::test
