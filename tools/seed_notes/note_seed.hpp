#pragma once
// A signed-in user's library of notes for start-up measurements: folders and notes of every
// common kind (recordings, meetings, videos, documents, typed text, podcasts) with transcripts and
// summaries of realistic length, dated over the past two years, written into the local back end's
// document store as the back end's own functions would store them.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tess::backend {
class DocumentDb;
}

namespace tess::bench {

struct SeedOptions {
  std::string uid;
  int notes = 1000;
  int folders = 6;
  std::uint64_t seed = 1;
  std::int64_t nowMicros = 0;  // the newest note is a little older than this
  // A word put into the title of every markerEvery-th note (0: none), for search measurements.
  std::string marker;
  int markerEvery = 0;
};

struct SeedDocument {
  std::string path;   // "notes/<id>" or "folders/<id>"
  nlohmann::json data;  // in the store's value form (timestamps as {"$ts": ...})
};

// The folders first, then the notes, newest first. The same options give the same documents.
std::vector<SeedDocument> makeSeedDocuments(const SeedOptions& options);

// Writes the documents into the notes database in batches; returns how many were written.
int writeSeedDocuments(backend::DocumentDb& db, const std::vector<SeedDocument>& documents);

}  // namespace tess::bench
