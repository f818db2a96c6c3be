/*
 * Checks the parts of live transcription that need no socket: the reconnect budget, the choice of
 * language hint, the Deepgram address and message reader, and the Soniox configuration frame,
 * token parser and token aggregator. Time and messages are passed in as plain values, so no event
 * loop is involved. The aggregator tests feed token batches through one fixture whose callbacks
 * collect partial lines and closed segments; what they expect depends on both the segment rules
 * and the language gate that holds early segments back.
 */
#include "tess/app/features/recording/live_transcript/streaming_protocols.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tess::app::recording {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

TEST(ReconnectBudget, FiveWaitsThenSpentAndALongStreamStartsAgain) {
  // Time is handed to each call, so the test sets stream lengths by arithmetic alone. The loop
  // below ends when nextBackoff returns no value, which is the sign that the budget is spent.
  LiveTranscriptReconnectBudget b;
  TimePoint t{};
  std::vector<Duration> waits;
  while (auto w = b.nextBackoff(t)) waits.push_back(*w), t += 1s;
  EXPECT_EQ(waits, (std::vector<Duration>{500ms, 1s, 2s, 4s, 8s}));
  // A stream confirmed 40 s before its drop starts a fresh count; 10 s does not.
  b.confirm(t);
  EXPECT_EQ(b.nextBackoff(t + 40s), Duration(500ms));
  b.confirm(t + 41s);
  // The stream lived from t + 41 s to t + 51 s, too short for a reset, so this is the second wait
  // of the count restarted above.
  EXPECT_EQ(b.nextBackoff(t + 51s), Duration(1s));
  EXPECT_FALSE(b.confirm(t + 52s) && b.confirm(t + 53s)) << "only the first confirmation counts";
}

TEST(LanguageHint, FirstSupportedCandidateElseEnglish) {
  // The rows show that the recording's language goes before the locale ("pt-BR" beats "en"), that
  // region, blanks and case are dropped ("de_CH", " ES "), that an unsupported recording language
  // falls back to the locale ("yue" to "fr"), and that the old code "iw" is looked up as "he",
  // which only the Soniox set accepts here.
  struct Case {
    const char* locale;
    std::optional<std::string> recording;
    const std::set<std::string>* set;
    const char* hint;
  } cases[] = {
      {"en", "pt-BR", &deepgramLanguages(), "pt"}, {"de_CH", std::nullopt, &deepgramLanguages(), "de"},
      {"fr", "yue", &deepgramLanguages(), "fr"},   {"yue", "yue", &sonioxLanguages(), "en"},
      {"iw", std::nullopt, &sonioxLanguages(), "he"}, {"iw", std::nullopt, &deepgramLanguages(), "en"},
      {"x1", " ES ", &sonioxLanguages(), "es"},
  };
  // The locale is printed on failure, but two rows share "iw", so there the expected hint tells
  // which one failed.
  for (const Case& c : cases)
    EXPECT_EQ(resolveLiveTranscriptLanguageHint(c.locale, c.recording, *c.set), c.hint) << c.locale;
  EXPECT_EQ(deepgramLanguages().size(), 34u);
  EXPECT_EQ(sonioxLanguages().size(), 60u);
}

TEST(Deepgram, AddressAndResultsOnTheRecordingClock) {
  EXPECT_EQ(buildDeepgramListenUri("de"),
            "/v1/listen?model=nova-3&language=de&encoding=linear16&sample_rate=16000&channels=1&diarize=true"
            "&interim_results=true&punctuate=true&smart_format=true&mip_opt_out=true");
  // Server times are seconds from the start of the stream, and the second argument of the reader
  // is the recording position of that start: 1.25 s at 10000 ms becomes 11250 ms. The second word
  // leaves out confidence and speaker on purpose.
  const json result = {{"type", "Results"}, {"is_final", true}, {"start", 1.25}, {"duration", 0.5005},
                       {"channel", {{"alternatives", {{{"transcript", "hi there"},
                                                       {"words", {{{"word", "hi"}, {"start", 1.25}, {"end", 1.4},
                                                                   {"confidence", 0.9}, {"speaker", 1}},
                                                                  {{"word", "there"}, {"start", 1.4}, {"end", 1.75}}}}}}}}}};
  const DeepgramReading r = readDeepgramMessage(result.dump(), 10000ms);
  ASSERT_TRUE(r.final);
  EXPECT_EQ(r.final->speaker, 1);
  EXPECT_EQ(r.final->start, 11250ms);
  // The end is start plus duration, 1.25 + 0.5005, and not the end of the last word, which would
  // give 11750 ms.
  EXPECT_EQ(r.final->end, 11751ms);  // 1.7505 s rounds half away from zero
  ASSERT_EQ(r.final->words.size(), 2u);
  EXPECT_EQ(r.final->words[1], (LiveTranscriptWord{"there", 11400ms, 11750ms, std::nullopt, std::nullopt}));

  json partial = result;
  partial["is_final"] = false;
  // Without words there is no speaker to read, so the partial carries the transcript text and an
  // empty speaker.
  partial["channel"]["alternatives"][0]["words"] = json::array();
  const DeepgramReading p = readDeepgramMessage(partial.dump(), 0ms);
  ASSERT_TRUE(p.partial);
  EXPECT_EQ(*p.partial, std::make_pair(std::string("hi there"), std::optional<int>()));

  json empty = result;
  empty["channel"]["alternatives"][0]["transcript"] = "";
  // An empty transcript, JSON that is not an object, text that is not JSON and another message
  // type must all give an empty reading without throwing.
  for (const std::string& ignored : {empty.dump(), std::string("[1]"), std::string("not json"),
                                     json{{"type", "Metadata"}}.dump()}) {
    const DeepgramReading n = readDeepgramMessage(ignored, 0ms);
    EXPECT_FALSE(n.final || n.partial) << ignored;
  }
}

TEST(Soniox, ConfigurationFrameKeepsItsKeyOrder) {
  // Compared as text and not as parsed JSON, since parsing would hide a change in key order.
  EXPECT_EQ(sonioxConfigurationFrame("K", "en"),
            R"({"api_key":"K","model":"stt-rt-v5","audio_format":"pcm_s16le","sample_rate":16000,"num_channels":1,)"
            R"("enable_speaker_diarization":true,"enable_language_identification":true,"enable_endpoint_detection":true,)"
            R"("language_hints":["en"],"context":{"terms":["Tessivane","DoziReri"]}})");
  // Loose input is tolerated field by field: 12.9 ms is cut to 12, the string "true" does not
  // count as a boolean, a numeric speaker becomes text, and a missing end stays empty.
  const SonioxToken t = SonioxToken::fromJson({{"text", " a"}, {"start_ms", 12.9}, {"is_final", "true"}, {"speaker", 2}});
  EXPECT_EQ(t.start, 12);
  EXPECT_FALSE(t.isFinal);
  EXPECT_EQ(t.speaker, "2");
  EXPECT_FALSE(t.end);
}

class AggregatorTest : public ::testing::Test {
 protected:
  // Every token lasts 100 ms from `start`. The default speaker and language keep neighbouring
  // tokens in one segment unless a test changes them.
  SonioxToken tok(std::string text, bool final, std::optional<std::string> speaker = "1",
                  std::optional<std::string> lang = "en", std::int64_t start = 0) {
    return SonioxToken{std::move(text), start, start + 100, 0.9, final, std::move(speaker), std::move(lang)};
  }
  std::vector<std::string> finalTexts() const {
    std::vector<std::string> out;
    for (const auto& s : finals) out.push_back(s.text);
    return out;
  }
  std::vector<std::pair<std::string, std::optional<int>>> partials;
  std::vector<LiveTranscriptSegment> finals;
  // Declared after the vectors its callbacks write to, so it is destroyed before them.
  SonioxTokenAggregator agg{[this](const std::string& t, std::optional<int> s) { partials.emplace_back(t, s); },
                            [this](const LiveTranscriptSegment& s) { finals.push_back(s); }};
};

TEST_F(AggregatorTest, AnEndTokenClosesTheSegmentBeforeThePartialLine) {
  // The offset is added to token times: the segment runs from 5000 + 100 to 5000 + 300 + 100 ms.
  // Its text is heavy enough to pass the language gate at once.
  agg.setOffset(5000ms);
  agg.addTokens({tok("Hello", true, "1", "en", 100), tok(" world", true, "1", "en", 300), tok(" how", false),
                 tok("<end>", true)});
  EXPECT_EQ(finalTexts(), std::vector<std::string>{"Hello world"});
  EXPECT_EQ(finals[0].start, 5100ms);
  EXPECT_EQ(finals[0].end, 5400ms);
  EXPECT_EQ(finals[0].words[1].word, "world");
  ASSERT_EQ(partials.size(), 1u);
  // The token named speaker "1", yet the partial has none: the end token had already emptied the
  // pending segment it would take a speaker from.
  EXPECT_EQ(partials[0], std::make_pair(std::string("how"), std::optional<int>()));
  // Final tokens alone leave the partial line as it is; a capital FIN with blanks flushes too.
  agg.addTokens({tok(" again", true), tok("  <FIN> ", false)});
  EXPECT_EQ(partials.size(), 1u);
  EXPECT_EQ(finalTexts().back(), "again");
}

TEST_F(AggregatorTest, SpeakersAreNumberedInOrderAndAChangeClosesTheSegment) {
  agg.addTokens({tok("one two three", true, "2"), tok(" four five", true, "1"), tok(" six", false)});
  agg.drain();
  ASSERT_EQ(finals.size(), 2u);
  // Numbers follow the order of appearance, not the server's labels: "2" spoke first and becomes
  // 0, "1" becomes 1.
  EXPECT_EQ(finals[0].speaker, 0);
  EXPECT_EQ(finals[1].speaker, 1);
  EXPECT_EQ(finals[1].words[0].speaker, 1);
  EXPECT_EQ(partials.back().second, 1) << "a partial after pending tokens takes their speaker";
}

TEST_F(AggregatorTest, EightyTokensCloseASegment) {
  std::vector<SonioxToken> tokens;
  // The 81st token shows the limit: 80 fill the first segment, and the one left over comes out
  // only through drain().
  for (int i = 0; i < 81; ++i) tokens.push_back(tok(" w", true));
  agg.addTokens(tokens);
  agg.drain();
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0].words.size(), 80u);
}

TEST_F(AggregatorTest, TheLanguageGate) {
  // Without languages nothing is shown until six segments wait.
  for (int i = 0; i < 5; ++i) agg.addTokens({tok("x", true, "1", std::nullopt), tok("<end>", true)});
  EXPECT_TRUE(finals.empty());
  agg.addTokens({tok("x", true, "1", std::nullopt), tok("<end>", true)});
  EXPECT_EQ(finals.size(), 6u);
}

TEST_F(AggregatorTest, TwoLanguagesWaitForWeight24AndKeepTheHeavierOne) {
  agg.addTokens({tok("hola", true, "1", "es"), tok("<end>", true)});  // 4
  agg.addTokens({tok("hi", true, "1", "en"), tok("<end>", true)});    // 2: two languages, under 24
  agg.addTokens({tok("ok", true, "1", std::nullopt), tok("<end>", true)});
  EXPECT_TRUE(finals.empty());
  agg.addTokens({tok("good morning everyone", true, "1", "en"), tok("<end>", true)});  // 27 in all
  // "hola" is dropped because Spanish weighs 4 against the much heavier English, while "ok" stays
  // since it names no language.
  EXPECT_EQ(finalTexts(), (std::vector<std::string>{"hi", "ok", "good morning everyone"}));
  agg.addTokens({tok("adios", true, "1", "es"), tok("<end>", true)});
  EXPECT_EQ(finalTexts().back(), "adios") << "once open, every segment is shown";
}

TEST_F(AggregatorTest, OneLanguageOpensAtWeight8AndDrainReleasesTheRest) {
  agg.addTokens({tok("abc", true), tok("<end>", true)});
  EXPECT_TRUE(finals.empty());
  // 3 + 5 reaches 8 exactly, which is enough, and the segment held earlier comes out first.
  agg.addTokens({tok("defgh", true), tok("<end>", true)});
  EXPECT_EQ(finalTexts(), (std::vector<std::string>{"abc", "defgh"}));

  // A second aggregator is needed because the gate of the fixture's own one is already open.
  SonioxTokenAggregator other{[](const std::string&, std::optional<int>) {},
                              [this](const LiveTranscriptSegment& s) { finals.push_back(s); }};
  finals.clear();
  // A token without a language joins the pending segment and does not split it. No end token
  // follows, so drain() has to close the segment.
  other.addTokens({tok("ab", true), tok(" pending", true, "1", std::nullopt)});
  other.drain();
  EXPECT_EQ(finalTexts(), std::vector<std::string>{"ab pending"});
}

}  // namespace
}  // namespace tess::app::recording
