// The multipart upload on fakes: geometry and order, the part and whole-upload retries, the
// fallback, cancel and interruption, the stored record and the resume from it.
#include "upload_test_support.hpp"

namespace tess::app::test {
namespace {

// The fixture adds to the shared harness a set multipart flag and a compact view of the part
// requests that were made.
class R2UploadTest : public UploadHarness {
 protected:
  void SetUp() override {
    // The base set-up runs first, so the flag is set on a harness that is already built.
    UploadHarness::SetUp();
    flags_.useR2Upload = true;
  }
  // Turns the recorded part requests, in call order, into "number:length" strings. The number is
  // whatever follows the last slash of the URL, so a request for 50 bytes to an address ending in
  // "/3" becomes "3:50".
  std::vector<std::string> partUrls() const {
    std::vector<std::string> out;
    for (auto& c : parts_->calls) out.push_back(c.url.substr(c.url.rfind('/') + 1) + ":" + std::to_string(c.length));
    return out;
  }
};

TEST_F(R2UploadTest, PartsGoInListOrderAtTheOffsetOfTheirNumberAndCompleteListsThemSo) {
  // With 100-byte parts a 250-byte file has parts 1 and 2 of 100 bytes and part 3 of 50. Listing
  // part 3 first tells the two ways of finding the offset apart: by number it starts at 200 and
  // has 50 bytes left, by list position it would start at 0 and send 100.
  serveMultipart(100, {3, 1, 2});
  auto path = writeFile("rec.m4a", 250);
  auto f = r2_->uploadFileToR2("audio/mp4", path, "n1", "u1");
  drive(f);
  f.get();
  EXPECT_EQ(partUrls(), (std::vector<std::string>{"3:50", "1:100", "2:100"}));
  ASSERT_EQ(completed_.size(), 1u);
  EXPECT_EQ(completed_[0]["parts"][0]["partNumber"], 3);
  // The quotes belong to the ETag value and must reach the complete call unchanged.
  EXPECT_EQ(completed_[0]["parts"][0]["etag"], "\"3-50\"");
  EXPECT_EQ(completed_[0]["fileSize"], 250);
  EXPECT_FALSE(env_->prefs->getResumableUploadState("n1"));  // cleared after complete
  EXPECT_EQ(count("note_uploaded"), 1);
  EXPECT_TRUE(r2_->activeMultipartUploads.empty());
}

TEST_F(R2UploadTest, AServerErrorIsTriedThreeTimesPerPartThenTheWholeUploadAgainThenTheFallback) {
  serveMultipart(100);
  // Every part request fails, so of the two parts of the 150-byte file the second is never
  // reached.
  parts_->handler = [](const std::string&, std::string_view) -> cloud::PartPutResponse {
    throw cloud::HttpException(cloud::HttpException::Kind::badResponse, "Service Unavailable", 503);
  };
  storage_->autoComplete = true;
  auto path = writeFile("rec.m4a", 150);
  auto f = r2_->uploadFileToR2("audio/mp4", path, "n1", "u1");
  drive(f);
  f.get();
  // Three whole uploads with three tries of part 1 each make the 9 calls. The first try of each
  // run is no retry, which leaves 3 x 2 = 6 part retries and 2 whole-upload retries.
  EXPECT_EQ(initiates_, 3);
  EXPECT_EQ(parts_->calls.size(), 9u);
  EXPECT_EQ(count("upload_r2_multipart_part_retry_attempted"), 6);
  EXPECT_EQ(count("upload_r2_retry_attempted"), 2);
  EXPECT_EQ(aborts_, 3);  // before each new initiate, and after the final failure
  EXPECT_EQ(count("upload_falling_back_to_firebase"), 1);
  EXPECT_EQ(count("upload_fallback_success"), 1);
  // Stops the test here if nothing was stored, because the next line dereferences the first
  // object.
  ASSERT_EQ(storage_->objects.size(), 1u);
  auto& [objectPath, object] = *storage_->objects.begin();
  // Comparing rfind at position 0 is a prefix check: the fallback stores under a name beginning
  // with "recording_", not under the local "rec.m4a".
  EXPECT_EQ(objectPath.rfind("raw-audio-uploads/u1/n1/recording_", 0), 0u);
  EXPECT_EQ(object.first.customMetadata.at("uploadSource"), "r2_fallback");
  EXPECT_EQ(object.first.customMetadata.at("recordingId"), "n1");
}

TEST_F(R2UploadTest, FailuresThatAreNotTransientGoStraightToTheFallbackOrTheCaller) {
  struct Row {
    const char* name;
    std::function<cloud::PartPutResponse()> answer;
    bool fallback;
  };
  // A 200 without an ETag still counts as a failed part, since the complete call has to list an
  // ETag for each part.
  auto missingEtag = [] { return cloud::PartPutResponse{200, {}, ""}; };
  auto forbidden = []() -> cloud::PartPutResponse {
    throw cloud::HttpException(cloud::HttpException::Kind::badResponse, "Forbidden", 403);
  };
  for (const Row& row : {Row{"403, fallback on", forbidden, true}, Row{"missing etag", missingEtag, true},
                         Row{"403, fallback off", forbidden, false}}) {
    SCOPED_TRACE(row.name);
    // The rows share one fixture, so the counts are reset for each. Stored objects are not
    // cleared, which is why the fallback is judged by its event below.
    parts_->calls.clear();
    events_.clear();
    initiates_ = 0;
    serveMultipart(100);
    // Replaces the handler that serveMultipart has just installed, so it has to come after that
    // call.
    parts_->handler = [row](const std::string&, std::string_view) { return row.answer(); };
    storage_->autoComplete = true;
    flags_.enableFirebaseFallback = row.fallback;
    auto path = writeFile("rec.m4a", 150);
    progress_->startUpload("n1", 150);
    auto f = r2_->uploadFileToR2("audio/mp4", path, "n1", "u1");
    drive(f);
    // One initiate and one part request show that neither the part nor the whole upload was tried
    // again, and that part 2 was not sent after part 1 failed.
    EXPECT_EQ(initiates_, 1);
    EXPECT_EQ(parts_->calls.size(), 1u);
    // With the fallback on, the caller sees success although the multipart upload failed.
    EXPECT_EQ(f.hasError(), !row.fallback);
    EXPECT_EQ(count("upload_fallback_success"), row.fallback ? 1 : 0);
    if (!row.fallback) {
      EXPECT_EQ(count("note_uploaded_failed"), 1);
      EXPECT_EQ(progress_->entry("n1")->state, UploadState::error);
    }
  }
}

TEST_F(R2UploadTest, CancelStopsThePartAbortsClearsTheRecordAndSkipsTheFallbackUntilThePoisonIsCleared) {
  serveMultipart(100);
  auto path = writeFile("rec.m4a", 250);
  int sent = 0;
  parts_->handler = [&](const std::string& url, std::string_view body) {
    // Cancels from inside the second part's request and then throws the cancelled error, as a
    // request cut off in flight would end. Part 1 has been accepted by then.
    if (++sent == 2) {
      r2_->cancelUpload("n1");
      throw cloud::HttpException(cloud::HttpException::Kind::cancelled, "Upload cancelled: note deleted");
    }
    cloud::PartPutResponse r{200, {{"etag", "\"e\""}}, ""};
    (void)url;
    (void)body;
    return r;
  };
  auto f = r2_->uploadFileToR2("audio/mp4", path, "n1", "u1");
  drive(f);
  ASSERT_TRUE(f.hasError());
  EXPECT_TRUE(R2UploadRepository::isCancellationError(f.errorOrNull()));
  EXPECT_EQ(aborts_, 1);
  EXPECT_EQ(count("upload_falling_back_to_firebase"), 0);
  EXPECT_FALSE(env_->prefs->getResumableUploadState("n1"));
  auto again = r2_->uploadFileToR2("audio/mp4", path, "n1", "u1");
  drive(again);
  EXPECT_EQ(initiates_, 1);  // cancelled note: nothing sent
  // The cancel mark outlives the failed upload, so the note can be sent again once it is lifted
  // here.
  r2_->clearCancelPoison("n1");
  serveMultipart(100);
  auto third = r2_->uploadFileToR2("audio/mp4", path, "n1", "u1");
  drive(third);
  third.get();
  // The count runs on across serveMultipart: one initiate from the first run, none from the
  // refused second, one from the third.
  EXPECT_EQ(initiates_, 2);
}

TEST_F(R2UploadTest, AnInterruptionKeepsTheRecordAndTheOpenUploadForTheResumeWhichFinishesIt) {
  serveMultipart(100);
  auto path = writeFile("rec.m4a", 250);
  int sent = 0;
  // Keeps a copy of the normal handler, both for the wrapper to call and to put back before the
  // resume.
  auto plain = parts_->handler;
  parts_->handler = [&](const std::string& url, std::string_view body) {
    if (++sent == 2) {
      r2_->interruptForResume("n1");
      throw cloud::HttpException(cloud::HttpException::Kind::cancelled, "Upload interrupted for retry");
    }
    return plain(url, body);
  };
  auto f = r2_->uploadFileToR2("audio/mp4", path, "n1", "u1");
  drive(f);
  ASSERT_TRUE(f.hasError());
  EXPECT_THROW(std::rethrow_exception(f.errorOrNull()), UploadInterruptedException);
  // An abort would discard part 1 on the server and leave the resume nothing to continue.
  EXPECT_EQ(aborts_, 0);
  auto stored = ResumableUploadState::deserialize(env_->prefs->getResumableUploadState("n1").value_or(""));
  ASSERT_TRUE(stored);
  // Part 1 was recorded before part 2 was cut off; 250 bytes in parts of 100 leave 2 and 3 to
  // send.
  EXPECT_EQ(stored->completedParts, (std::vector<CompletedPart>{{1, "\"1-100\""}}));
  EXPECT_EQ(stored->remainingPartNumbers(), (std::vector<std::int64_t>{2, 3}));

  parts_->handler = plain;
  auto resumed = r2_->resumeUploadToR2(*stored);
  drive(resumed);
  resumed.get();
  ASSERT_EQ(completed_.size(), 1u);
  std::vector<std::int64_t> listed;
  for (auto& p : completed_[0]["parts"]) listed.push_back(p["partNumber"].get<std::int64_t>());
  // The complete call must also list part 1, whose ETag now comes from the record and not from
  // this run.
  EXPECT_EQ(listed, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_FALSE(env_->prefs->getResumableUploadState("n1"));
  EXPECT_EQ(count("upload_r2_resume_succeeded"), 1);
}

TEST_F(R2UploadTest, TheRecordReadsBackOnlyWhenWhole) {
  // The time has a microsecond part, 123456, so the equality check below fails if the text form
  // drops precision.
  ResumableUploadState s{"n1", "u1", "up", "raw-audio-uploads/u1/n1/a.m4a", "audio/mp4", "/d/a.m4a", 100, 250, true,
                         {{1, "\"e1\""}, {2, "\"e2\""}}, DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'123'456)};
  std::string text = s.serialize();
  // Position 1 is directly after the opening brace, so noteId is the first key.
  EXPECT_EQ(text.find("\"noteId\""), 1u);  // keys in their stored order
  EXPECT_LT(text.find("\"completedParts\""), text.find("\"initiatedAt\""));
  EXPECT_EQ(ResumableUploadState::deserialize(text), s);
  auto without = [&](const char* key) {
    auto j = OJson::parse(text);
    j.erase(key);
    return j.dump();
  };
  EXPECT_FALSE(ResumableUploadState::deserialize("not json"));
  EXPECT_FALSE(ResumableUploadState::deserialize(without("initiatedAt")));
  EXPECT_FALSE(ResumableUploadState::deserialize(without("partSize")));
  // This key may be absent and then reads as false, even though the record was written with true.
  EXPECT_TRUE(ResumableUploadState::deserialize(without("isYoutubeUpload")));
  EXPECT_FALSE(ResumableUploadState::deserialize(without("isYoutubeUpload"))->isYoutubeUpload);
}

TEST_F(R2UploadTest, AResumeChecksTheFileAndRestartsWhenTheUploadIsGone) {
  serveMultipart(100);
  auto path = writeFile("rec.m4a", 250);
  // The record claims 249 bytes while the file has 250, so the resume must refuse it.
  ResumableUploadState s{"n1", "u1", "old", "raw-audio-uploads/u1/n1/rec.m4a", "audio/mp4", path, 100, 249, false,
                         {{1, "\"e1\""}}, DateTime::now()};
  // Saved first so that the check below can show the failed resume removing it.
  env_->prefs->saveResumableUploadState("n1", s.serialize()).ignore();
  auto changed = r2_->resumeUploadToR2(s);
  drive(changed);
  ASSERT_TRUE(changed.hasError());
  EXPECT_NE(std::string(
                [&] {
                  try {
                    std::rethrow_exception(changed.errorOrNull());
                  } catch (const std::exception& e) {
                    return std::string(e.what());
                  }
                }())
                .find("expected 249, got 250"),
            std::string::npos);
  EXPECT_FALSE(env_->prefs->getResumableUploadState("n1"));

  // Corrects the size in the state passed in; nothing is saved again, as the resume works from its
  // argument.
  s.fileSize = 250;
  // The capture copies the current handler before the assignment replaces it, so the call below
  // reaches the old one and does not recurse.
  parts_->handler = [plain = parts_->handler](const std::string& url, std::string_view body) {
    if (url.find("/refresh/") != std::string::npos) {
      throw cloud::HttpException(cloud::HttpException::Kind::badResponse, "Not Found", 404);
    }
    return plain(url, body);
  };
  auto restarted = r2_->resumeUploadToR2(s);
  drive(restarted);
  restarted.get();
  EXPECT_EQ(count("upload_r2_resume_restarted"), 1);
  // The refused resume opened no upload, so the single initiate belongs to the restart, and its id
  // "up1" replaces "old" in the complete call.
  EXPECT_EQ(initiates_, 1);
  ASSERT_EQ(completed_.size(), 1u);
  EXPECT_EQ(completed_[0]["uploadId"], "up1");
}

TEST_F(R2UploadTest, SettingsAreClampedAndPartSendTimeoutsGrowPerTry) {
  // One value lies above its range and one below: 50 comes down to 10 and 0 goes up to 1. The
  // connect timeout is not given and reads as 120.
  auto j = nlohmann::json{{"max_retry_attempts", 50}, {"retry_initial_delay_seconds", 0}, {"min_upload_speed_bytes_per_sec", 512000}};
  auto s = R2UploadSettings::fromJson(&j);
  EXPECT_EQ(s.maxRetryAttempts, 10);
  EXPECT_EQ(s.retryInitialDelay.count(), 1);
  EXPECT_EQ(s.connectTimeout.count(), 120);
  // At 512000 bytes per second 10485760 bytes take about 20.5 s, yet the first try gets 60 s and
  // the third three times that. The 300000000 bytes need about 586 s and get 600.
  EXPECT_EQ(s.partSendTimeout(10485760, 1).count(), 60);
  EXPECT_EQ(s.partSendTimeout(10485760, 3).count(), 180);
  EXPECT_EQ(s.partSendTimeout(300000000, 1).count(), 600);
  // 262144 bytes are enough with no time passed, one byte fewer is not even after 14999 ms, and a
  // true flag lets a single byte through.
  EXPECT_TRUE(R2UploadRepository::shouldEmitPartProgress(262144, false, std::chrono::milliseconds(0)));
  EXPECT_FALSE(R2UploadRepository::shouldEmitPartProgress(262143, false, std::chrono::milliseconds(14999)));
  EXPECT_TRUE(R2UploadRepository::shouldEmitPartProgress(1, true, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace tess::app::test
