// tessivane-seed-notes --data DIR --uid UID [--notes N] [--seed S] [--marker WORD --marker-every K]
//
// Gives the user UID of the `tessivane` data folder DIR a library of notes in its local back end
// (DIR/backend): folders and N notes (default 1000) with transcripts and summaries. Run it while
// `tessivane` is stopped. Prints the title of the newest finished note (the first card of the list). The same seed gives the same library. With --marker, every K-th note's
// title also holds WORD (a word to search for).
#include "seed_args.hpp"
#include "note_seed.hpp"

#include "tess/backend/server.hpp"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

int usage(const std::string& problem) {
  std::cerr << "tessivane-seed-notes: " << problem << "\n"
            << "usage: tessivane-seed-notes --data DIR --uid UID [--notes N] [--seed S] [--marker WORD --marker-every K]\n";
  return 2;
}

using tess::tools::plainId;

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data;
  tess::bench::SeedOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage(arg + " needs a value");
    std::string value = argv[++i];
    try {
      if (arg == "--data") {
        data = value;
      } else if (arg == "--uid") {
        options.uid = value;
      } else if (arg == "--notes") {
        options.notes = std::stoi(value);
      } else if (arg == "--seed") {
        options.seed = std::stoull(value);
      } else if (arg == "--marker") {
        options.marker = value;
      } else if (arg == "--marker-every") {
        options.markerEvery = std::stoi(value);
      } else {
        return usage("unknown option " + arg);
      }
    } catch (const std::exception&) {
      return usage(arg + " needs a number");
    }
  }
  if (data.empty()) return usage("--data is required");
  if (!plainId(options.uid)) return usage("--uid must be a user id (letters, digits, - and _)");
  if (options.notes < 0 || options.notes > 100000) return usage("--notes must be between 0 and 100000");
  const auto backendDir = data / "backend";
  if (!std::filesystem::exists(backendDir / "backend.sqlite3")) {
    return usage(backendDir.string() + " holds no back end yet (start tessivane on the folder once)");
  }
  options.nowMicros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();

  try {
    const auto documents = tess::bench::makeSeedDocuments(options);
    tess::backend::Server server;
    server.start(backendDir, 0);
    int written = tess::bench::writeSeedDocuments(server.documents(), documents);
    server.stop();
    std::cout << "tessivane-seed-notes: wrote " << written << " documents (" << options.notes << " notes) for " << options.uid
              << "\n";
    // The newest finished note heads the user's notes list: start-up measurements wait for its card.
    for (const auto& doc : documents) {
      if (doc.path.rfind("notes/", 0) == 0 && doc.data.value("state", "") == "COMPLETED") {
        std::cout << "newest note: " << doc.data.value("title", "") << "\n";
        break;
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "tessivane-seed-notes: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
