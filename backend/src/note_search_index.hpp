#pragma once
// The full-text index of the notes collections: one row per note with its owner, state, type,
// creation time and title key, and an FTS5 table over its texts (title, typed content, summary,
// transcript; case and accents folded; CJK runs also as overlapping bigrams). It is written in
// the transaction of every document commit, so it never disagrees with the documents.
#include <optional>
#include <string>

#include "tess/backend/document_db.hpp"

namespace tess::backend {

class Database;

class NoteSearchIndex {
 public:
  // Creates the tables and indexes the notes already stored when the index is new.
  explicit NoteSearchIndex(Database& db);

  // Inside the commit's transaction: the document at path now holds `after` (none: removed).
  void apply(const std::string& database, const std::string& path, const std::optional<Document>& after);
  NoteSearchResult search(const std::string& database, const NoteSearchQuery& query);

  // The FTS5 match expression of a user's query text; empty when it holds no searchable word.
  static std::string matchExpression(const std::string& text);

 private:
  void backfill();
  Database& db_;
};

}  // namespace tess::backend
