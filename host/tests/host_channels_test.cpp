/*
 * Tests the host side of the app's method channels: merging, extracting and measuring audio,
 * background tasks, call state and the storefront. The fixture registers the channels on one
 * HostChannels object, and call() sends a method with JSON arguments and drives the event loop
 * until its future completes. Audio tests make real media files in a temporary documents folder,
 * the only place the audio channels may touch. The other tests change the shared state objects
 * directly and check that the next call shows it.
 */
#include "tess/host/audio_tools.hpp"
#include "tess/host/background_tasks.hpp"
#include "tess/host/device_state.hpp"
#include "tess/host/host_channels.hpp"
#include "tess/host/host_error.hpp"

#include "media_fixtures.hpp"
#include "temp_dir.hpp"

#include <tess/runtime/event_loop.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tess::host {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::TempDir;
using testing::ToneSpec;

// Each test gets its own channels, folder and state objects, so an open background task or a
// changed country code does not carry over.
class HostChannelsTest : public ::testing::Test {
protected:
    HostChannelsTest() {
        addAudioChannels(channels, docs.path());
        addRecordingServiceChannels(channels, tasks, callState);
        addStorefrontChannel(channels, storefront);
    }

    // Runs the call to its end on the loop (audio work completes from a worker thread).
    Future<json> call(const std::string& channel, const std::string& method, const json& args = nullptr) {
        // Arguments left out are sent as JSON null, which the failure cases also use to test a
        // call without arguments.
        Future<json> f = channels.call(channel, method, args);
        f.ignore();
        // The loop must keep running here, or a result from the worker thread would not be
        // delivered. EXPECT is used because ASSERT cannot stand in a function that returns a
        // value; after 20 seconds the unfinished future is returned with the failure noted.
        EXPECT_TRUE(loop.runUntil([&] { return f.isCompleted(); }, std::chrono::seconds(20)));
        return f;
    }
    // Turns a failed call into text that can be compared: a HostError gives its code and message,
    // as in "EXTRACTION_FAILED: No audio track found", and an unknown channel or method gives "not
    // implemented".
    std::string errorOf(const Future<json>& f) {
        try {
            std::rethrow_exception(f.errorOrNull());
        } catch (const HostError& e) {
            return e.code() + ": " + e.what();
        } catch (const MethodNotImplemented&) {
            return "not implemented";
        } catch (...) {
            return "no error";
        }
    }

    FakeEventLoop loop;
    TempDir docs; // the app's documents folder
    HostChannels channels;
    BackgroundTasks tasks;
    CallState callState;
    Storefront storefront;
};

TEST_F(HostChannelsTest, MergesSegmentsOffTheLoop) {
    const TempDir& dir = docs;
    std::vector<std::string> inputs;
    for (double seconds : {1.2, 0.8, 2.0}) {
        // The size before the push numbers the files seg0, seg1 and seg2.
        const fs::path p = dir / ("seg" + std::to_string(inputs.size()) + ".m4a");
        testing::writeTone(p, ToneSpec{seconds});
        inputs.push_back(p.string());
    }
    const std::string out = (dir / "recording_1.m4a").string();
    Future<json> merged = call("com.velmoro/audio_merger", "mergeAudioFiles", {{"inputPaths", inputs}, {"outputPath", out}});
    ASSERT_FALSE(merged.errorOrNull()) << errorOf(merged);
    EXPECT_EQ(merged.get(), out);

    Future<json> probe = call("com.velmoro/audio_extractor", "probeDurations", {{"inputPath", inputs[0]}, {"outputPath", out}});
    ASSERT_FALSE(probe.errorOrNull()) << errorOf(probe);
    EXPECT_NEAR(probe.get()["sourceDurationSecs"].get<double>(), 1.2, 0.05);
    // The merged file must last as long as its parts together: 1.2 + 0.8 + 2.0 = 4.0 seconds.
    EXPECT_NEAR(probe.get()["outputDurationSecs"].get<double>(), 4.0, 0.05);
    Future<json> missing = call("com.velmoro/audio_extractor", "probeDurations",
                                {{"inputPath", inputs[0]}, {"outputPath", (dir / "none.m4a").string()}});
    // A file that does not exist is reported as null while the call itself succeeds, so the caller
    // still gets the other duration.
    EXPECT_TRUE(missing.get()["outputDurationSecs"].is_null());
}

TEST_F(HostChannelsTest, AudioSecondsMeasureEachFileAndTellTheRecordingsCutOffBeforeTheirFirstPacket) {
    const TempDir& dir = docs;
    testing::writeTone(dir / "a.m4a", ToneSpec{0.5});
    // Finished without any audio written: a valid file with no packets, like a recording that was
    // cut off at once.
    AacFileWriter(dir / "cut.m4a", {}).finish();
    const std::string a = (dir / "a.m4a").string(), cut = (dir / "cut.m4a").string();
    Future<json> seconds = call("com.velmoro/audio_merger", "audioSeconds", {{"paths", {a, cut, (dir / "none.m4a").string()}}});
    ASSERT_FALSE(seconds.errorOrNull()) << errorOf(seconds);
    // Answers keep the order of the paths. An empty recording is 0.0 and a missing file null, so
    // the two can be told apart.
    EXPECT_NEAR(seconds.get()[0].get<double>(), 0.5, 0.07);
    EXPECT_EQ(seconds.get()[1], 0.0);
    EXPECT_TRUE(seconds.get()[2].is_null());
    // A path outside the documents folder fails the whole call instead of giving null for that
    // entry.
    Future<json> outside = call("com.velmoro/audio_merger", "audioSeconds", {{"paths", {"/etc/passwd"}}});
    EXPECT_NE(errorOf(outside).find("INVALID_ARGUMENTS"), std::string::npos) << errorOf(outside);
}

TEST_F(HostChannelsTest, AudioFailuresArePlatformErrors) {
    const TempDir& dir = docs;
    testing::writeTone(dir / "a.m4a", ToneSpec{0.5});
    std::ofstream(dir / "bad.m4a") << "garbage";
    const std::string a = (dir / "a.m4a").string(), bad = (dir / "bad.m4a").string(), out = (dir / "o.m4a").string();
    // expectPrefix holds just the code where the message does not matter, and code with message
    // where it does.
    struct Case {
        std::string channel, method;
        json args;
        std::string expectPrefix;
    };
    // Segments are counted from 1 in the message, so bad.m4a at index 1 is "Segment 2". A missing
    // source inside the documents folder is an EXTRACTION_FAILED, while unusable arguments are
    // INVALID_ARGUMENTS.
    for (const Case& c : std::vector<Case>{
             {"com.velmoro/audio_merger", "mergeAudioFiles", {{"inputPaths", {a, bad}}, {"outputPath", out}}, "MERGE_FAILED: Segment 2"},
             {"com.velmoro/audio_merger", "mergeAudioFiles", {{"inputPaths", json::array()}, {"outputPath", out}}, "INVALID_ARGUMENTS: inputPaths cannot be empty"},
             {"com.velmoro/audio_merger", "mergeAudioFiles", {{"inputPaths", {"relative.m4a"}}, {"outputPath", out}}, "INVALID_ARGUMENTS"},
             {"com.velmoro/audio_merger", "mergeAudioFiles", nullptr, "INVALID_ARGUMENTS"},
             {"com.velmoro/audio_merger", "concat", nullptr, "not implemented"},
             {"com.velmoro/audio_extractor", "extractAudio", {{"inputPath", (dir / "nope.mp4").string()}, {"outputPath", out}}, "EXTRACTION_FAILED: Source video file does not exist"},
             {"com.velmoro/audio_extractor", "extractAudio", {{"inputPath", bad}, {"outputPath", out}}, "EXTRACTION_FAILED"},
             {"com.velmoro/audio_extractor", "extractAudio", {{"inputPath", a}}, "INVALID_ARGUMENTS"},
         }) {
        // Names the method and arguments of the case in a failure message, since all cases share
        // the assertion below.
        SCOPED_TRACE(c.method + " " + c.args.dump());
        Future<json> f = call(c.channel, c.method, c.args);
        EXPECT_EQ(errorOf(f).substr(0, c.expectPrefix.size()), c.expectPrefix) << errorOf(f);
    }
    // The cases that name an output share this path, so one check shows that no failed call left a
    // file there.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(HostChannelsTest, ExtractsTheAudioOfAVideo) {
    const TempDir& dir = docs;
    testing::writeVideo(dir / "clip.mp4", 1.0, ToneSpec{1.0, 44100, 2});
    const std::string out = (dir / "extracted_audio_1.m4a").string();
    Future<json> f = call("com.velmoro/audio_extractor", "extractAudio",
                          {{"inputPath", (dir / "clip.mp4").string()}, {"outputPath", out}, {"useBackgroundTask", true}});
    ASSERT_FALSE(f.errorOrNull()) << errorOf(f);
    EXPECT_EQ(f.get(), out);
    // A video without a sound track; it must fail with its own message rather than give an empty
    // file.
    testing::writeVideo(dir / "mute.mp4", 1.0, std::nullopt);
    Future<json> mute = call("com.velmoro/audio_extractor", "extractAudio",
                             {{"inputPath", (dir / "mute.mp4").string()}, {"outputPath", out + "2.m4a"}});
    EXPECT_EQ(errorOf(mute), "EXTRACTION_FAILED: No audio track found");
}

// A video whose sound ends before its picture (15.7 s of picture, 11.9 s of sound): the extracted
// audio covers the whole audio track, and the probe says so.
TEST_F(HostChannelsTest, AVideoWhoseSoundEndsBeforeItsPictureIsExtractedWhole) {
    testing::writeVideo(docs / "short sound.mp4", 15.7, ToneSpec{11.9, 44100, 2});
    const std::string out = (docs / "extracted_audio_2.m4a").string();
    Future<json> f = call("com.velmoro/audio_extractor", "extractAudio",
                          {{"inputPath", (docs / "short sound.mp4").string()}, {"outputPath", out}});
    ASSERT_FALSE(f.errorOrNull()) << errorOf(f);
    Future<json> probe = call("com.velmoro/audio_extractor", "probeDurations",
                              {{"inputPath", (docs / "short sound.mp4").string()}, {"outputPath", out}});
    ASSERT_FALSE(probe.errorOrNull()) << errorOf(probe);
    const double source = probe.get()["sourceDurationSecs"].get<double>();
    const double extracted = probe.get()["outputDurationSecs"].get<double>();
    // The source duration must be that of the sound, not of the picture. Measured against 15.7
    // seconds, a complete extraction would reach only 11.9 / 15.7, about 76 percent, and look cut
    // off.
    EXPECT_NEAR(source, 11.9, 0.1);
    EXPECT_GE(extracted / source * 100.0, 99.0) << extracted << " of " << source;
}

// A video made by the ffmpeg program: its audio track comes out whole, and the probe of both files
// agrees; files outside the documents folder, also through a link inside it, are refused.
TEST_F(HostChannelsTest, ExtractorWorksOnAnFfmpegVideoInsideTheDocumentsFolderOnly) {
    const fs::path video = docs / "picked clip.mp4";
    // Needs the ffmpeg program on the search path. The quotes protect the space in the file name,
    // and -nostdin keeps ffmpeg from reading the test's input.
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=3 "
                            "-f lavfi -i sine=frequency=440:duration=3 -c:v mpeg4 -c:a aac -shortest '" +
                            video.string() + "'";
    // Stops the test here if ffmpeg is missing or fails, since everything below needs the video.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string out = (docs / "extracted_audio_1700000000000.m4a").string();
    Future<json> f = call("com.velmoro/audio_extractor", "extractAudio",
                          {{"inputPath", video.string()}, {"outputPath", out}, {"useBackgroundTask", true}});
    ASSERT_FALSE(f.errorOrNull()) << errorOf(f);
    EXPECT_EQ(f.get(), out);
    Future<json> probe = call("com.velmoro/audio_extractor", "probeDurations", {{"inputPath", video.string()}, {"outputPath", out}});
    ASSERT_FALSE(probe.errorOrNull()) << errorOf(probe);
    const double source = probe.get()["sourceDurationSecs"].get<double>();
    const double extracted = probe.get()["outputDurationSecs"].get<double>();
    EXPECT_NEAR(source, 3.0, 0.1);
    // 97 percent of 3 seconds lets the output be about 0.09 seconds short.
    EXPECT_GE(extracted / source * 100.0, 97.0);

    TempDir elsewhere;
    testing::writeVideo(elsewhere / "secret.mp4", 1.0, ToneSpec{1.0, 44100, 2});
    // The link's own path lies inside the documents folder, so the check has to follow it to its
    // target.
    fs::create_symlink(elsewhere / "secret.mp4", docs / "link.mp4");
    // Four ways out of the folder: a direct path, the link, a path that climbs with "..", and an
    // allowed input with an output elsewhere. Reading and writing are thus both covered.
    for (const json& args : {json{{"inputPath", (elsewhere / "secret.mp4").string()}, {"outputPath", out + ".2.m4a"}},
                             json{{"inputPath", (docs / "link.mp4").string()}, {"outputPath", out + ".3.m4a"}},
                             json{{"inputPath", (docs / ".." / fs::path(elsewhere.path()).filename() / "secret.mp4").string()},
                                  {"outputPath", out + ".4.m4a"}},
                             json{{"inputPath", video.string()}, {"outputPath", (elsewhere / "out.m4a").string()}}}) {
        SCOPED_TRACE(args.dump());
        for (const char* method : {"extractAudio", "probeDurations"}) {
            // 17 is the length of "INVALID_ARGUMENTS"; the message after the code is left open.
            EXPECT_EQ(errorOf(call("com.velmoro/audio_extractor", method, args)).substr(0, 17), "INVALID_ARGUMENTS");
        }
    }
    EXPECT_FALSE(fs::exists(elsewhere / "out.m4a"));
}

TEST_F(HostChannelsTest, BackgroundTaskCallStateAndStorefront) {
    const json id = call("com.velmoro/background_task", "beginBackgroundTask").get();
    ASSERT_TRUE(id.is_number_integer());
    // Beginning again while a task is held returns the same id instead of opening a second one.
    EXPECT_EQ(call("com.velmoro/background_task", "beginBackgroundTask").get(), id);
    EXPECT_GT(call("com.velmoro/background_task", "getRemainingBackgroundTime").get().get<double>(), 29.0);
    EXPECT_TRUE(call("com.velmoro/background_task", "endBackgroundTask", {{"taskId", id}}).get().is_null());
    // Ending the task must also release it in the shared object, not just answer the call.
    EXPECT_FALSE(tasks.heldTask());
    EXPECT_EQ(errorOf(call("com.velmoro/background_task", "endBackgroundTask", {{"taskId", "x"}})).substr(0, 17),
              "INVALID_ARGUMENTS");

    EXPECT_EQ(call("com.velmoro/call_state_probe", "probe").get(), (json{{"callActive", false}, {"otherAudio", false}}));
    // Set on the fixture's object after registration: the channel reads the current value at each
    // call. The storefront's country code below works the same way.
    callState.callActive = true;
    EXPECT_EQ(call("com.velmoro/call_state_probe", "probe").get()["callActive"], true);

    EXPECT_EQ(call("com.velmoro/storefront", "getStorefrontCountryCode").get(), "US");
    storefront.countryCode = "NL";
    EXPECT_EQ(call("com.velmoro/storefront", "getStorefrontCountryCode").get(), "NL");
    EXPECT_EQ(errorOf(call("com.velmoro/storefront", "other")), "not implemented");
    // An unknown channel is reported just like an unknown method on a known one.
    EXPECT_EQ(errorOf(call("com.velmoro/unknown", "x")), "not implemented");
}

} // namespace
} // namespace tess::host
