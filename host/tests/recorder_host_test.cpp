/*
 * Tests the recording side of the host with real AAC files in a temporary folder and a microphone
 * made of callbacks. Sine tones go in as 16-bit samples, either straight to the writer or as
 * base64 messages like those of a page, and the files that come out are read back to compare their
 * playing time with the samples sent. The fixture logs microphone commands and outgoing events, so
 * a test can check what was asked for and in which order states were reported. Delayed work, such
 * as releasing the microphone, has to be driven by hand through the fake event loop.
 */
#include "tess/host/audio_tools.hpp"
#include "tess/host/host_channels.hpp"
#include "tess/host/host_error.hpp"
#include "tess/host/recorder_host.hpp"

#include "temp_dir.hpp"

#include <tess/runtime/event_loop.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace tess::host {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::TempDir;

// Mono samples at 16 kHz, the rate used throughout these tests. The amplitude is a fraction of
// full scale: 0.5 peaks near 16384, which a level meter reads as about -6 dB.
std::vector<std::int16_t> tone(double seconds, double amplitude = 0.5, double hz = 440.0) {
    std::vector<std::int16_t> s(std::size_t(seconds * 16000));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = std::int16_t(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * double(i) / 16000)));
    return s;
}

// Encodes the samples' bytes in the machine's own byte order. Three bytes become four characters,
// and a short last group is padded: 1600 samples are 3200 bytes, that is 1066 full groups and two
// bytes over, so the text ends in one '='.
std::string base64(const std::int16_t* samples, std::size_t count) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* b = reinterpret_cast<const unsigned char*>(samples);
    const std::size_t n = count * 2;
    std::string out;
    for (std::size_t i = 0; i < n; i += 3) {
        // Bytes past the end count as zero here; the two checks below then put '=' where no input
        // byte contributed.
        unsigned v = unsigned(b[i]) << 16 | (i + 1 < n ? unsigned(b[i + 1]) << 8 : 0) | (i + 2 < n ? b[i + 2] : 0);
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += i + 1 < n ? a[(v >> 6) & 63] : '=';
        out += i + 2 < n ? a[v & 63] : '=';
    }
    return out;
}

// What FFmpeg reads from a file: codec, profile, format and playing time.
struct Probe {
    std::string codec;
    int profile = -1;
    int sampleRate = 0;
    int channels = 0;
    double seconds = 0;
};

// Returns the default Probe when the file can't be opened, read or has other than one stream, so
// the caller's comparisons fail with readable values instead of a crash. A failed open frees the
// context itself, hence the early return without a close.
Probe probe(const fs::path& path) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return {};
    Probe p;
    if (avformat_find_stream_info(ctx, nullptr) >= 0 && ctx->nb_streams == 1) {
        const AVCodecParameters* par = ctx->streams[0]->codecpar;
        p.codec = avcodec_get_name(par->codec_id);
        p.profile = par->profile;
        p.sampleRate = par->sample_rate;
        p.channels = par->ch_layout.nb_channels;
        // FFmpeg gives the duration in microseconds and marks an unknown one with a negative
        // value, which becomes 0 here.
        p.seconds = ctx->duration > 0 ? double(ctx->duration) / AV_TIME_BASE : 0;
    }
    avformat_close_input(&ctx);
    return p;
}

// Checks the length twice, from the container's duration and from decodeAudioInfo. The tolerance
// of 50 ms is 800 samples, less than one AAC frame of 1024 samples (64 ms), so a whole frame too
// many or too few is noticed.
void expectRecording(const fs::path& path, double seconds) {
    const Probe p = probe(path);
    EXPECT_EQ(p.codec, "aac");
    EXPECT_EQ(p.profile, FF_PROFILE_AAC_LOW);
    EXPECT_EQ(p.sampleRate, 16000);
    EXPECT_EQ(p.channels, 1);
    EXPECT_NEAR(p.seconds, seconds, 0.05);
    EXPECT_NEAR(decodeAudioInfo(path).seconds(), seconds, 0.05);
}

TEST(AacFileWriter, WritesAacLcOfExactlyTheSamplesGiven) {
    TempDir dir;
    const auto pcm = tone(3.25);
    AacFileWriter w(dir / "recording_1.m4a", {});
    // Chunks of 100 ms don't line up with the encoder's 1024-sample frames, so the writer has to
    // carry a remainder from call to call. The 52000 samples make 32 full chunks and a last one of
    // 800.
    for (std::size_t at = 0; at < pcm.size(); at += 1600)
        w.write(pcm.data() + at, std::min<std::size_t>(1600, pcm.size() - at));
    w.finish();
    expectRecording(dir / "recording_1.m4a", 3.25);
    // The finished file is a plain MPEG-4 file with its index in front.
    std::ifstream in(dir / "recording_1.m4a", std::ios::binary);
    // An index written after the audio data would lie far beyond these 64 bytes. The zero fill
    // keeps the search well defined if the file is shorter.
    std::string head(64, '\0');
    in.read(head.data(), 64);
    EXPECT_NE(head.find("moov"), std::string::npos) << "no index near the start";
}

TEST(AacFileWriter, AFileLeftMidRecordingPlaysUpToItsLastFlush) {
    TempDir dir;
    const auto pcm = tone(2.5);
    // The writer has to stay alive until the copy below is made, because destroying it could
    // complete the file and hide what a kill leaves behind.
    auto w = std::make_unique<AacFileWriter>(dir / "seg.m4a", AacFileWriter::Settings{});
    w->write(pcm.data(), pcm.size());
    w->flush();
    // What a killed process leaves: the bytes on disk now, before any close.
    fs::copy_file(dir / "seg.m4a", dir / "killed.m4a");
    // The bound of 2.3 out of 2.5 seconds leaves 200 ms for samples the encoder may still hold
    // after the flush.
    const DecodedAudioInfo info = decodeAudioInfo(dir / "killed.m4a");
    EXPECT_EQ(info.sampleRate, 16000);
    EXPECT_GT(info.seconds(), 2.3);
}

// The lengths don't fill whole frames: rounded up to 1024 samples, the segments would gain 704, 64
// and 992 samples, 110 ms together. That exceeds the 50 ms allowed for the sum of 4.05 s, so the
// merge must not count the padding at the joins.
TEST(AacFileWriter, SegmentsMergeWithoutReencodingToTheirSummedLength) {
    TempDir dir;
    std::vector<fs::path> segments;
    double total = 0;
    for (double seconds : {1.3, 0.7, 2.05}) {
        const auto pcm = tone(seconds);
        segments.push_back(dir / ("session_x_segment_" + std::to_string(segments.size()) + ".m4a"));
        AacFileWriter w(segments.back(), {});
        w.write(pcm.data(), pcm.size());
        w.finish();
        total += seconds;
    }
    const AudioWriteResult merged = mergeAudioFiles(segments, dir / "recording_1.m4a");
    EXPECT_TRUE(merged.streamCopy);
    expectRecording(merged.path, total);
}

// Half of full scale is 20·log10(0.5) = -6.02 dB, and -160 is the floor for silence and for a
// meter without input.
TEST(LevelMeter, ReadsThePeakOfTheLast150Milliseconds) {
    LevelMeter m;
    EXPECT_EQ(m.current(), -160.0);
    const auto loud = tone(0.5, 0.5);
    m.add(loud.data(), loud.size());
    EXPECT_NEAR(m.current(), -6.02, 0.1);
    // Exactly 2400 samples, the whole window, so no loud sample is left in it and the current
    // level drops to the floor while the maximum keeps the earlier peak.
    const std::vector<std::int16_t> silence(16000 * 15 / 100, 0);
    m.add(silence.data(), silence.size());
    EXPECT_EQ(m.current(), -160.0);
    EXPECT_NEAR(m.max(), -6.02, 0.1);
}

class RecorderHostTest : public ::testing::Test {
protected:
    // The documents folder has to exist before a recording can be created in it. The microphone
    // callback answers at once, with a failure for "start" while micFails is set.
    RecorderHostTest() {
        fs::create_directories(docs);
        host = std::make_unique<RecorderHost>(
            docs, RecorderHost::Device{
                      [this](const std::string& method, const json& args) -> Future<json> {
                          micCalls.push_back({method, args});
                          if (method == "start" && micFails)
                              return Future<json>::error(std::make_exception_ptr(
                                  HostError("permission-denied", "microphone permission not granted")));
                          return Future<json>::value(nullptr);
                      },
                      [this](const std::string& channel, const json& e) { events.push_back({channel, e}); }});
        host->registerWith(channels);
    }

    // Runs the loop so that the call can finish, then turns a HostError into an object with its
    // code and message, which lets tests compare failures like results. An exception of another
    // type passes through and fails the test.
    json callRecorder(const std::string& method, json args) {
        Future<json> f = channels.call("tessivane/recorder", method, args);
        loop.runPending();
        EXPECT_TRUE(f.isCompleted());
        if (f.hasError()) {
            try {
                f.get();
            } catch (const HostError& e) {
                return json{{"error", e.code()}, {"message", e.what()}};
            }
        }
        return f.get();
    }
    json startArgs(const std::string& id, const fs::path& path) {
        return {{"recorderId", id}, {"path", path.string()}, {"encoder", "aacLc"}, {"bitRate", 32000},
                {"sampleRate", 16000}, {"numChannels", 1}, {"autoGain", false}, {"echoCancel", false},
                {"noiseSuppress", false}, {"manageSession", true}};
    }
    // Delivers 100 ms chunks directly to the host as if the given page had sent them. The sequence
    // number starts from 0 again in each call.
    void sendFrames(const std::vector<std::int16_t>& pcm, PageId page = 1) {
        for (std::size_t at = 0; at < pcm.size(); at += 1600) {
            const std::size_t n = std::min<std::size_t>(1600, pcm.size() - at);
            host->microphoneMessage(page, json{{"event", {{"pcm", base64(pcm.data() + at, n)}, {"seq", at / 1600}}}});
        }
    }
    // Reduces state events to [state, reason] pairs in the order sent and leaves out events of
    // other channels, such as tap samples.
    std::vector<json> stateEvents() const {
        std::vector<json> out;
        for (const auto& [channel, e] : events)
            if (channel == "tessivane/recorder/state") out.push_back({e["state"], e["reason"]});
        return out;
    }
    int micStarts() const {
        return int(std::count_if(micCalls.begin(), micCalls.end(), [](const auto& c) { return c.first == "start"; }));
    }

    FakeEventLoop loop;
    TempDir dir;
    fs::path docs = dir / "documents";
    HostChannels channels;
    std::unique_ptr<RecorderHost> host;
    std::vector<std::pair<std::string, json>> micCalls;
    std::vector<std::pair<std::string, json>> events;
    // Read at the time of each "start", so a test can set it after the host is built.
    bool micFails = false;
};

TEST_F(RecorderHostTest, RecordsTheMicrophoneIntoTheFileAndReportsItsLevels) {
    EXPECT_EQ(callRecorder("start", startArgs("r1", docs / "session_a_segment_0.m4a")), nullptr);
    ASSERT_EQ(micStarts(), 1);
    // The path, encoder and bit rate stay with the recorder; the microphone is given the sample
    // rate and the three processing switches.
    EXPECT_EQ(micCalls[0].second, (json{{"sampleRate", 16000}, {"autoGain", false}, {"echoCancel", false},
                                        {"noiseSuppress", false}}));
    EXPECT_EQ(callRecorder("isRecording", {{"recorderId", "r1"}}), true);
    // A quarter of full scale is -12.04 dB. The 200 ms of zeros sent next outlast the meter's
    // window, so the level falls to the floor.
    sendFrames(tone(1.0, 0.25));
    const json level = callRecorder("getAmplitude", {{"recorderId", "r1"}});
    EXPECT_NEAR(level["current"].get<double>(), -12.04, 0.2);
    sendFrames(std::vector<std::int16_t>(3200, 0));
    EXPECT_EQ(callRecorder("getAmplitude", {{"recorderId", "r1"}})["current"], -160.0);

    EXPECT_EQ(callRecorder("pause", {{"recorderId", "r1"}}), nullptr);
    sendFrames(tone(1.0)); // not recorded while paused
    EXPECT_EQ(callRecorder("isPaused", {{"recorderId", "r1"}}), true);
    callRecorder("resume", {{"recorderId", "r1"}});
    sendFrames(tone(0.5));
    const json path = callRecorder("stop", {{"recorderId", "r1"}});
    EXPECT_EQ(path, (docs / "session_a_segment_0.m4a").string());
    // 1.0 s of tone, 0.2 s of silence and 0.5 s after the resume; the second sent during the pause
    // would make it 2.7.
    expectRecording(path.get<std::string>(), 1.7);
    EXPECT_EQ(stateEvents(), (std::vector<json>{{"record", "user"}, {"pause", "user"}, {"record", "user"},
                                                {"stop", "user"}}));
    // The microphone is let go once nobody needs it.
    loop.elapse(std::chrono::seconds(3));
    EXPECT_EQ(micCalls.back().first, "stop");
}

TEST_F(RecorderHostTest, RefusesPathsOutsideTheDocumentsFolderAndAStartWithoutMicrophone) {
    // The second path begins with the documents folder but leaves it through "..", so comparing
    // prefixes is not enough. The last shows that subfolders are refused too.
    for (const fs::path& bad : {dir / "elsewhere.m4a", docs / ".." / "up.m4a", fs::path("relative.m4a"),
                                docs / "sub" / "x.m4a"}) {
        EXPECT_EQ(callRecorder("start", startArgs("r", bad))["error"], "record") << bad;
    }
    EXPECT_EQ(micStarts(), 0);
    micFails = true;
    const json failed = callRecorder("start", startArgs("r", docs / "a.m4a"));
    // The recorder reports its own code, not the microphone's "permission-denied", and keeps the
    // cause in the message. No empty file may remain.
    EXPECT_EQ(failed["error"], "record");
    EXPECT_NE(failed["message"].get<std::string>().find("microphone"), std::string::npos);
    EXPECT_FALSE(fs::exists(docs / "a.m4a"));
    EXPECT_EQ(callRecorder("isRecording", {{"recorderId", "r"}}), false);
}

TEST_F(RecorderHostTest, APageThatGoesAwayInterruptsAndItsReturnResumes) {
    callRecorder("start", startArgs("r1", docs / "rec.m4a"));
    sendFrames(tone(1.2), 7);
    host->pageDisconnected(7);
    // What was encoded before the interruption is on disk and playable (the encoder still holds
    // up to two frames, 128 ms, which the resumed recording writes).
    fs::copy_file(docs / "rec.m4a", dir / "snapshot.m4a");
    EXPECT_GT(decodeAudioInfo(dir / "snapshot.m4a").seconds(), 1.2 - 0.13);
    EXPECT_EQ(callRecorder("isPaused", {{"recorderId", "r1"}}), true);

    // A new page makes the host start the microphone a second time and continue the same file. The
    // result is 1.2 + 0.8 = 2.0 s; with the stale page's frames it would be 3.0.
    host->pageConnected(8);
    loop.runPending();
    EXPECT_EQ(micStarts(), 2);
    sendFrames(tone(1.0), 7); // a stale page's frames are not taken
    sendFrames(tone(0.8), 8);
    const json path = callRecorder("stop", {{"recorderId", "r1"}});
    expectRecording(path.get<std::string>(), 2.0);
    EXPECT_EQ(stateEvents(), (std::vector<json>{{"record", "user"}, {"pause", "interruption"},
                                                {"record", "interruption"}, {"stop", "user"}}));
}

TEST_F(RecorderHostTest, AMicrophoneThatEndsOnThePageIsADeviceLoss) {
    callRecorder("start", startArgs("r1", docs / "rec.m4a"));
    // An error arrives through the same entry point as samples. It pauses the recording with a
    // reason of its own, distinct from the "interruption" of a vanished page.
    host->microphoneMessage(1, json{{"error", {{"code", "capture-ended"}, {"message", "the microphone stopped"}}}});
    EXPECT_EQ(stateEvents().back(), (json{"pause", "deviceLost"}));
}

TEST_F(RecorderHostTest, RotationKeepsTheMicrophoneAndCancelDeletesTheFile) {
    callRecorder("start", startArgs("r1", docs / "s_segment_0.m4a"));
    sendFrames(tone(0.5));
    const json first = callRecorder("stop", {{"recorderId", "r1"}});
    // No time elapses between the stop and this start, so the microphone is still held and is
    // taken over without a second "start".
    callRecorder("start", startArgs("r2", docs / "s_segment_1.m4a"));
    EXPECT_EQ(micStarts(), 1);
    sendFrames(tone(0.5));
    callRecorder("cancel", {{"recorderId", "r2"}});
    EXPECT_FALSE(fs::exists(docs / "s_segment_1.m4a"));
    expectRecording(first.get<std::string>(), 0.5);
    // A cancelled recorder has nothing left to stop, so the answer is null, not an error.
    EXPECT_EQ(callRecorder("stop", {{"recorderId", "r2"}}), nullptr);
}

TEST_F(RecorderHostTest, TheTapCarriesTheSameSamplesWhileStartedAndNotPaused) {
    // The tap needs a listener and a start, and brings up the microphone without a recorder being
    // involved.
    channels.call("com.velmoro/live_pcm_tap/stream", "listen", nullptr).ignore();
    channels.call("com.velmoro/live_pcm_tap", "start", nullptr).ignore();
    loop.runPending();
    EXPECT_EQ(micStarts(), 1);
    const auto pcm = tone(0.2);
    sendFrames(pcm);
    channels.call("com.velmoro/live_pcm_tap", "pause", nullptr).ignore();
    sendFrames(pcm);
    // Joins the binary events, whatever their sizes, and compares them byte for byte. The tone was
    // sent twice, so a total of 6400 bytes proves that the paused batch was left out.
    std::vector<std::uint8_t> got;
    for (const auto& [channel, e] : events) {
        ASSERT_EQ(channel, "com.velmoro/live_pcm_tap/stream");
        ASSERT_TRUE(e.is_binary());
        got.insert(got.end(), e.get_binary().begin(), e.get_binary().end());
    }
    ASSERT_EQ(got.size(), pcm.size() * 2);
    EXPECT_EQ(std::memcmp(got.data(), pcm.data(), got.size()), 0);
}

} // namespace
} // namespace tess::host
