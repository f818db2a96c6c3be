/*
 * Checks merging, audio extraction and duration probing on real media files that each test writes
 * into its own temporary folder. Results are judged by measuring the output again, by its stated
 * duration and in places by decoding it, and by whether the packets were copied or encoded anew.
 * Failing calls are judged by the code and text of the HostError they throw. Around many calls the
 * tests also compare the bytes of the sources or the folder's listing, because a source must stay
 * unchanged and a failure must leave no new file.
 */
#include "tess/host/audio_tools.hpp"
#include "tess/host/host_error.hpp"

#include "media_fixtures.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tess::host {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::TempDir;
using testing::ToneSpec;
using testing::writeTone;
using testing::writeVideo;

// Sorted because directory_iterator gives no fixed order; two listings of the same folder then
// compare equal.
std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// `name` becomes the last part of the test's name, so it must be unique and made of letters and
// digits. `expectCopy` says whether the segments are alike enough for their packets to be passed
// through.
struct MergeCase {
    const char* name;
    std::vector<ToneSpec> segments;
    bool expectCopy;
};

class MergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTest, OutputLastsAsLongAsItsSegmentsTogether) {
    TempDir dir;
    std::vector<fs::path> inputs;
    double total = 0;
    for (size_t i = 0; i < GetParam().segments.size(); ++i) {
        const ToneSpec& tone = GetParam().segments[i];
        // The file's ending follows the codec, so a WAV segment can stand beside an M4A one in the
        // same merge.
        const fs::path p = dir / ("session_s1_segment_" + std::to_string(i) + (tone.codec == "aac" ? ".m4a" : ".wav"));
        writeTone(p, tone);
        total += tone.seconds;
        inputs.push_back(p);
    }
    std::vector<std::string> before;
    // The bytes are kept from before the merge, so that a change to an input shows even if the
    // file would still play.
    for (const fs::path& p : inputs) before.push_back(readBytes(p));

    const fs::path out = dir / "recording_1712345678901.m4a";
    AudioWriteResult result = mergeAudioFiles(inputs, out);
    EXPECT_EQ(result.path, out);
    EXPECT_EQ(result.streamCopy, GetParam().expectCopy);

    const std::optional<double> probed = probeDurationSeconds(out);
    ASSERT_TRUE(probed);
    // The length is checked twice, as the file states it and as it decodes. Segments of 1.0, 1.5
    // and 0.7 seconds must give 3.2 seconds, within 50 ms, both times.
    EXPECT_NEAR(*probed, total, 0.050);
    const DecodedAudioInfo decoded = decodeAudioInfo(out);
    EXPECT_NEAR(decoded.seconds(), total, 0.050);
    // The first segment sets the rate: MixedRates starts with 16000, so its output has 16000
    // although the second segment has 44100.
    EXPECT_EQ(decoded.sampleRate, GetParam().segments.front().sampleRate);

    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(readBytes(inputs[i]), before[i]) << "input " << i << " changed";
    // No part file is left beside the output.
    EXPECT_EQ(filesIn(dir.path()).size(), inputs.size() + 1);
}

// The last argument builds each test's name from the case, so a failure shows "MixedRates" and not
// an index.
INSTANTIATE_TEST_SUITE_P(
    Segments, MergeTest,
    ::testing::Values(
        // The recorder's own format: packets are passed through.
        MergeCase{"ThreeRecorderSegments", {{1.0}, {1.5}, {0.7}}, true},
        MergeCase{"StereoSegments", {{0.8, 44100, 2}, {1.2, 44100, 2}, {0.5, 44100, 2}}, true},
        // Segments of different formats are re-encoded into the first one's format.
        MergeCase{"MixedRates", {{1.0, 16000}, {1.0, 44100, 2}, {0.6, 16000}}, false},
        MergeCase{"WaveAndAac", {{0.9, 16000, 1, 440, "pcm_s16le"}, {1.1}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MergeAudioFiles, OverwritesAnExistingOutputOnlyWhenDone) {
    TempDir dir;
    writeTone(dir / "a.m4a", {1.0});
    writeTone(dir / "b.m4a", {1.0});
    // Four or more seconds of tone are not needed to prove the replacement: this text has no
    // duration, so reading 2.0 seconds afterwards shows that the file is the merged one.
    std::ofstream(dir / "out.m4a") << "old";
    mergeAudioFiles({dir / "a.m4a", dir / "b.m4a"}, dir / "out.m4a");
    EXPECT_NEAR(*probeDurationSeconds(dir / "out.m4a"), 2.0, 0.05);
}

// Damaged, missing and unusable segments: a clear error naming the segment, nothing written,
// and the segments left exactly as they were.
TEST(MergeAudioFiles, BadSegmentFailsBeforeAnythingIsWritten) {
    TempDir dir;
    writeTone(dir / "good1.m4a", {1.0});
    writeTone(dir / "good2.m4a", {1.0});
    std::ofstream(dir / "garbage.m4a", std::ios::binary) << std::string(4096, '\x5a');
    const std::string good = readBytes(dir / "good1.m4a");
    // Half of a good file: it starts like real media and then breaks off, unlike the garbage,
    // which is wrong from its first byte.
    std::ofstream(dir / "truncated.m4a", std::ios::binary) << good.substr(0, good.size() / 2);
    // Opening the stream is enough to create a file of zero bytes.
    std::ofstream(dir / "empty.m4a", std::ios::binary);
    writeVideo(dir / "silent_video.mp4", 1.0, std::nullopt);

    struct Case {
        std::string bad;
        std::string expectInMessage;
    };
    for (const Case& c : {Case{"garbage.m4a", "not a readable media file"}, Case{"truncated.m4a", "Segment 2"},
                          Case{"empty.m4a", "Segment 2"}, Case{"missing.m4a", "does not exist"},
                          Case{"silent_video.mp4", "has no audio track"}}) {
        SCOPED_TRACE(c.bad);
        // The bad file sits between two good ones, so the merge has to look past the first. Its
        // position is 1 in the error's details, counted from 0, and "Segment 2" in the message,
        // counted from 1.
        const std::vector<fs::path> inputs{dir / "good1.m4a", dir / c.bad, dir / "good2.m4a"};
        std::vector<std::string> before;
        // A missing file is recorded as empty text, so the same comparison works for it after the
        // failed merge.
        for (const fs::path& p : inputs) before.push_back(fs::exists(p) ? readBytes(p) : "");
        const auto filesBefore = filesIn(dir.path());
        try {
            mergeAudioFiles(inputs, dir / "out.m4a");
            ADD_FAILURE() << "merge succeeded";
        } catch (const HostError& e) {
            EXPECT_EQ(e.code(), "MERGE_FAILED");
            EXPECT_NE(std::string(e.what()).find(c.expectInMessage), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.bad), std::string::npos) << e.what();
            EXPECT_EQ(e.details().value("index", -1), 1);
        }
        // Compares the whole listing, so an output or a partly written file under another name
        // would be noticed too.
        EXPECT_EQ(filesIn(dir.path()), filesBefore);
        for (size_t i = 0; i < inputs.size(); ++i)
            EXPECT_EQ(fs::exists(inputs[i]) ? readBytes(inputs[i]) : "", before[i]);
    }
}

// A recording cut off before its first packet (as a kill right after Record or Resume leaves
// it): a valid file whose audio track holds nothing. It is left out of a merge, and a merge of
// such files alone fails as before.
TEST(MergeAudioFiles, SegmentsWithoutAudioAreLeftOut) {
    TempDir dir;
    writeTone(dir / "a.m4a", {1.0});
    writeTone(dir / "b.m4a", {1.5});
    // Finishing the writer without giving it any samples makes the file with an empty track.
    AacFileWriter(dir / "cut.m4a", {}).finish();
    std::ofstream(dir / "garbage.m4a", std::ios::binary) << std::string(4096, '\x5a');
    // Zero and no value mean different things: 0.0 is a readable file whose track is empty, while
    // the garbage and the missing file below give nothing.
    EXPECT_EQ(audioPacketSeconds(dir / "cut.m4a"), 0.0);
    EXPECT_NEAR(*audioPacketSeconds(dir / "a.m4a"), 1.0, 0.07);
    EXPECT_FALSE(audioPacketSeconds(dir / "garbage.m4a"));
    EXPECT_FALSE(audioPacketSeconds(dir / "missing.m4a"));

    // The empty file adds nothing: 1.0 + 1.5 gives 2.5 seconds. The next merge puts it first,
    // where it must not get in the way of the segments after it.
    mergeAudioFiles({dir / "a.m4a", dir / "cut.m4a", dir / "b.m4a"}, dir / "out.m4a");
    EXPECT_NEAR(*probeDurationSeconds(dir / "out.m4a"), 2.5, 0.05);
    mergeAudioFiles({dir / "cut.m4a", dir / "b.m4a"}, dir / "out2.m4a");
    EXPECT_NEAR(*probeDurationSeconds(dir / "out2.m4a"), 1.5, 0.05);
    try {
        // With nothing left to merge the call fails and names the first segment.
        mergeAudioFiles({dir / "cut.m4a", dir / "cut.m4a"}, dir / "out3.m4a");
        ADD_FAILURE() << "merge succeeded";
    } catch (const HostError& e) {
        EXPECT_EQ(e.code(), "MERGE_FAILED");
        EXPECT_NE(std::string(e.what()).find("Segment 1"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("holds no audio"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "out3.m4a"));
}

TEST(MergeAudioFiles, RefusesBadArguments) {
    TempDir dir;
    writeTone(dir / "a.m4a", {0.5});
    const std::string a = readBytes(dir / "a.m4a");
    // Turns the outcome into one text, "CODE: message", or "no error" if nothing was thrown, so a
    // call that wrongly succeeds fails the comparison with a readable value.
    auto codeOf = [](auto&& f) {
        try {
            f();
        } catch (const HostError& e) {
            return e.code() + ": " + e.what();
        }
        return std::string("no error");
    };
    EXPECT_EQ(codeOf([&] { mergeAudioFiles({}, dir / "out.m4a"); }), "INVALID_ARGUMENTS: inputPaths cannot be empty");
    // Writing over an input would destroy it.
    EXPECT_EQ(codeOf([&] { mergeAudioFiles({dir / "a.m4a", dir / "a.m4a"}, dir / "a.m4a"); }).substr(0, 18),
              "INVALID_ARGUMENTS:");
    EXPECT_EQ(codeOf([&] { mergeAudioFiles({dir / "a.m4a"}, dir / "out.mp3"); }).substr(0, 18), "INVALID_ARGUMENTS:");
    // A folder that does not exist counts as a failed merge and not as a bad argument, unlike the
    // wrong file ending above.
    EXPECT_EQ(codeOf([&] { mergeAudioFiles({dir / "a.m4a"}, dir / "no_such_folder" / "out.m4a"); }).substr(0, 13),
              "MERGE_FAILED:");
    EXPECT_EQ(readBytes(dir / "a.m4a"), a);
}

TEST(ExtractAudioTrack, CopiesAnAacTrackAndEncodesOthers) {
    TempDir dir;
    // The two sources differ in what matters here: an AAC track can be copied into the M4A as it
    // is, while PCM has to be encoded.
    writeVideo(dir / "aac.mp4", 2.0, ToneSpec{2.0, 44100, 2});
    writeVideo(dir / "pcm.mkv", 1.5, ToneSpec{1.5, 48000, 1, 440, "pcm_s16le"});
    const std::string source = readBytes(dir / "aac.mp4");

    AudioWriteResult copied = extractAudioTrack(dir / "aac.mp4", dir / "extracted_audio_1.m4a");
    EXPECT_TRUE(copied.streamCopy);
    EXPECT_NEAR(decodeAudioInfo(dir / "extracted_audio_1.m4a").seconds(), 2.0, 0.05);
    EXPECT_EQ(readBytes(dir / "aac.mp4"), source);

    AudioWriteResult encoded = extractAudioTrack(dir / "pcm.mkv", dir / "extracted_audio_2.m4a");
    EXPECT_FALSE(encoded.streamCopy);
    const DecodedAudioInfo info = decodeAudioInfo(dir / "extracted_audio_2.m4a");
    EXPECT_NEAR(info.seconds(), 1.5, 0.05);
    // Encoding keeps the source's rate of 48000.
    EXPECT_EQ(info.sampleRate, 48000);
    EXPECT_NEAR(*probeDurationSeconds(dir / "extracted_audio_2.m4a"), 1.5, 0.05);
    // The source itself is allowed a wider margin, 0.15 seconds, than the files extracted from it.
    EXPECT_NEAR(*probeDurationSeconds(dir / "pcm.mkv"), 1.5, 0.15);
}

TEST(ExtractAudioTrack, VideoWithoutAudioSaysSo) {
    TempDir dir;
    writeVideo(dir / "mute.mp4", 1.0, std::nullopt);
    try {
        extractAudioTrack(dir / "mute.mp4", dir / "out.m4a");
        ADD_FAILURE() << "extraction succeeded";
    } catch (const HostError& e) {
        EXPECT_EQ(e.code(), "EXTRACTION_FAILED");
        EXPECT_STREQ(e.what(), "No audio track found");
    }
    // Only the source is left, so the refused extraction created neither an output nor a partial
    // file.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"mute.mp4"});
}

// Unreadable and missing files give an empty optional and not an exception, so callers have to
// test the result before they use it.
TEST(ProbeDurationSeconds, NothingForUnreadableFiles) {
    TempDir dir;
    std::ofstream(dir / "x.m4a") << "not audio";
    EXPECT_FALSE(probeDurationSeconds(dir / "x.m4a"));
    EXPECT_FALSE(probeDurationSeconds(dir / "missing.m4a"));
}

} // namespace
} // namespace tess::host
