// tessivane-seed-podcasts --data DIR | --backend-dir DIR
//
// A small podcast catalogue for the back end's podcast directory, so that a fresh install has
// podcasts to find: RSS files in <back end>/podcasts with spoken episodes (espeak-ng, MP3) in
// <back end>/podcasts/audio. --data names `tessivane`'s data folder (its back end is DIR/backend),
// --backend-dir a stand-alone back end's. Files of the catalogue are replaced; others are kept.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "speech_synthesis.hpp"

namespace {

namespace fs = std::filesystem;
namespace synthesis = tess::backend::synthesis;

// One episode as written into a feed. The file name serves twice, for the MP3 on disk and for the
// link to it, so the two cannot drift apart. The summary may hold HTML; the spoken text goes to
// the speech engine and does not appear in the feed.
struct SeedEpisode {
  std::string file;
  std::string title;
  std::string summary;
  std::string spoken;
  // Relative to the moment the tool runs, so seeding again moves the publication dates forward.
  int daysAgo;
};

// The name becomes the feed's file name, "garden-hour" giving garden-hour.xml, so it has to be
// unique in the catalogue or one feed would overwrite another.
struct SeedPodcast {
  std::string name;
  std::string title;
  std::string author;
  std::string description;
  std::vector<SeedEpisode> episodes;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<SeedPodcast>& catalogue() {
  static const std::vector<SeedPodcast> podcasts{
      {"garden-hour", "The Garden Hour", "Green Street Club", "Weekly talks about vegetable gardens and the people who grow them.",
       {{"garden-hour-1.mp3", "Planting tomatoes in spring", "When and where to plant <b>tomatoes</b>.",
         "Welcome to the garden hour. This week we plant tomatoes. Tomatoes need sun and warm soil, so we plant them near the fence "
         "in late spring. Water them in the morning and give them a stake to climb.",
         3},
        {"garden-hour-2.mp3", "Compost for beginners", "Turning kitchen scraps into <i>good soil</i>.",
         "Today we talk about compost. Collect vegetable scraps, coffee grounds and dry leaves. Turn the pile every week and keep it "
         "damp. After three months you have dark soil for the garden.",
         10}}},
      {"harbour-notes", "Harbour Notes", "Harbour Radio", "Short stories from the harbour: boats, weather and the people at sea.",
       {{"harbour-notes-1.mp3", "Morning at the harbour", "<p>The fishing boats come home.</p><p>A short morning story.</p>",
         "Good morning from the harbour. The fishing boats came home at six with a good catch. The weather is calm today, and the "
         "ferry leaves on time at nine.",
         1}}},
  };
  return podcasts;
}

// Formats a time the given number of days back, counted as 86400 seconds each: 3 days are 259200
// seconds. The text says GMT, so the fields must come from gmtime_r and not from local time. The
// day and month names follow the C locale, which is English unless the program changes it.
std::string rfc822(int daysAgo) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(daysAgo) * 86400;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return buffer;
}

// Escapes text for use between tags or inside a quoted attribute. Each input character is looked
// at once, so the ampersand of an inserted entity is not escaped again: "a<b" becomes "a&lt;b".
std::string xmlText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out.push_back(c);
  }
  return out;
}

// The text of a description's markup; a paragraph's end is a space.
std::string plainText(const std::string& html) {
  std::string out;
  // True between '<' and '>', where characters are dropped.
  bool tag = false;
  for (std::size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '<') {
      tag = true;
      // Without this space the sentences of neighbouring paragraphs would run together:
      // "<p>One.</p><p>Two.</p>" gives "One. Two.", and the space after the last paragraph is
      // trimmed at the end. The check for empty output avoids a leading space.
      if (html.compare(i, 4, "</p>") == 0 && !out.empty()) out.push_back(' ');
    } else if (c == '>') {
      tag = false;
    } else if (!tag) {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

int usage(const std::string& problem) {
  std::cerr << "tessivane-seed-podcasts: " << problem << "\nusage: tessivane-seed-podcasts --data DIR | --backend-dir DIR\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path backendDir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Both options take a value, so an argument in last place is refused before its name is even
    // looked at.
    if (i + 1 >= argc) return usage(arg + " needs a value");
    const std::string value = argv[++i];
    // Both options set the same path; if several are given, the last one wins.
    if (arg == "--data") backendDir = fs::path(value) / "backend";
    else if (arg == "--backend-dir") backendDir = value;
    else return usage("unknown option " + arg);
  }
  if (backendDir.empty()) return usage("--data or --backend-dir is required");
  try {
    const fs::path folder = backendDir / "podcasts";
    // Creates the podcasts folder along with audio, and does nothing if they exist. It has to come
    // first, because opening an output file does not create its folder.
    fs::create_directories(folder / "audio");
    for (const auto& podcast : catalogue()) {
      std::string items;
      // All episodes of a podcast are spoken and saved before its feed file is opened, so if
      // synthesis throws, the feed already on disk is left as it was.
      for (const auto& e : podcast.episodes) {
        const synthesis::Pcm speech = synthesis::speak(e.spoken, "en-us", 150);
        // The stream is a temporary that closes at the end of the statement. Opening it empties an
        // existing file, which is how a second run replaces the audio.
        std::ofstream(folder / "audio" / e.file, std::ios::binary) << synthesis::encodeMp3(speech);
        // Rounded to the nearest second and taken from the same samples as the MP3, so the stated
        // length follows the speech: 64.6 seconds become 65 and are written as 1:05, with the zero
        // added for seconds below ten.
        const int seconds = static_cast<int>(speech.seconds() + 0.5);
        // The summary goes in twice: as plain text in the description, and with its markup,
        // escaped, in content:encoded, where a reader gets the HTML back by undoing the escapes.
        // The enclosure address is relative to the feed, matching the audio folder beside it.
        items += "<item><title>" + xmlText(e.title) + "</title><description>" + xmlText(plainText(e.summary)) +
                 "</description><content:encoded>" + xmlText(e.summary) + "</content:encoded><pubDate>" + rfc822(e.daysAgo) +
                 "</pubDate><itunes:duration>" + std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") +
                 std::to_string(seconds % 60) + "</itunes:duration><enclosure url=\"audio/" + e.file +
                 "\" type=\"audio/mpeg\"/></item>\n";
      }
      std::ofstream(folder / (podcast.name + ".xml"))
          << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          << "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\" "
             "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">\n<channel><title>"
          << xmlText(podcast.title) << "</title><itunes:author>" << xmlText(podcast.author) << "</itunes:author><description>"
          << xmlText(podcast.description) << "</description><language>en</language>\n"
          << items << "</channel></rss>\n";
      std::cout << podcast.title << " (" << podcast.episodes.size() << " episodes)\n";
    }
  } catch (const std::exception& e) {
    // Failures while making the catalogue exit with 1, while bad arguments exit with 2 through
    // usage. Podcasts finished before the failure stay on disk.
    std::cerr << "tessivane-seed-podcasts: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
