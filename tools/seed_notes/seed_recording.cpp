// tessivane-seed-recording --data DIR --uid UID --audio FILE --transcript FILE [--length short|medium|long] [--local]
//
// Gives the user UID of the `tessivane` data folder DIR one finished recording: the audio FILE is
// stored in the back end as the recording's upload, and its note carries the transcript of the
// JSON file (a list of {"start", "end", "text", "speaker"?}, or {"segments": [...]}) with the
// summary (of the given length, medium by default) and title the note processor makes from it.
// With --local the file is also left in DIR/documents, where the phone that recorded it keeps it.
// Run it while `tessivane` is stopped. Prints the note as one JSON line: {"id", "title", "summary"}.
#include "seed_args.hpp"
#include "recorded_note.hpp"

#include "tess/backend/document_db.hpp"
#include "tess/backend/object_store.hpp"
#include "tess/backend/server.hpp"
#include "tess/backend/speech/audio_decoder.hpp"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kBucket = "r2-uploads";

int usage(const std::string& problem) {
  std::cerr << "tessivane-seed-recording: " << problem << "\n"
            << "usage: tessivane-seed-recording --data DIR --uid UID --audio FILE --transcript FILE "
               "[--length short|medium|long] [--local]\n";
  return 2;
}

using tess::tools::plainId;

std::string newId() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::mt19937_64 rng(device());
  std::string out;
  for (int i = 0; i < 20; ++i) out += kChars[std::uniform_int_distribution<int>(0, 61)(rng)];
  return out;
}

std::string fileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path data, audio, transcript;
  tess::bench::RecordedNoteOptions options;
  bool local = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--local") {
      local = true;
      continue;
    }
    if (i + 1 >= argc) return usage(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--data") data = value;
    else if (arg == "--uid") options.uid = value;
    else if (arg == "--audio") audio = value;
    else if (arg == "--transcript") transcript = value;
    else if (arg == "--length") options.summaryLength = value;
    else return usage("unknown option " + arg);
  }
  if (data.empty() || audio.empty() || transcript.empty()) return usage("--data, --audio and --transcript are required");
  if (!plainId(options.uid)) return usage("--uid must be a user id (letters, digits, - and _)");
  if (options.summaryLength != "short" && options.summaryLength != "medium" && options.summaryLength != "long")
    return usage("--length must be short, medium or long");
  const fs::path backendDir = data / "backend";
  if (!fs::exists(backendDir / "backend.sqlite3"))
    return usage(backendDir.string() + " holds no back end yet (start tessivane on the folder once)");

  try {
    const json given = json::parse(fileBytes(transcript));
    options.segments = tess::bench::recordedSegments(given.is_object() ? given.value("segments", json()) : given);
    const std::string bytes = fileBytes(audio);
    options.audioSeconds =
        static_cast<double>(tess::backend::speech::decodeToPcm16k(audio).size()) / 16000.0;
    const auto now = std::chrono::system_clock::now();
    options.createdMicros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    options.noteId = newId();
    const std::string name = "recording_" + std::to_string(options.createdMicros / 1'000'000) + audio.extension().string();
    options.localPath = name;
    options.externalPath = "raw-audio-uploads/" + options.uid + "/" + options.noteId + "/" + name;

    tess::backend::Server server;
    server.start(backendDir, 0);
    const std::string type = audio.extension() == ".wav" ? "audio/wav" : "audio/mp4";
    server.objects().put(kBucket, options.externalPath, bytes, type, json::object());
    options.audioUrl = server.objects().downloadUrl(kBucket, options.externalPath);
    const json note = tess::bench::recordedNote(options);
    tess::backend::DocumentWrite write;
    write.kind = tess::backend::DocumentWrite::Kind::set;
    write.path = "notes/" + options.noteId;
    write.data = note;
    server.documents().commit("velmoro", {write});
    server.stop();
    if (local) {
      fs::create_directories(data / "documents");
      fs::copy_file(audio, data / "documents" / name, fs::copy_options::overwrite_existing);
    }
    std::cout << json{{"id", options.noteId},
                      {"title", note["title"]},
                      {"summary", note["outputs"]["SUMMARY"]["data"]["summary"]},
                      {"seconds", options.audioSeconds}}
                     .dump()
              << "\n";
  } catch (const std::exception& e) {
    std::cerr << "tessivane-seed-recording: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
