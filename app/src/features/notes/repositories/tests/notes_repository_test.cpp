// The repository's reads over the in-memory store and its writes through the callables.
#include "notes_test_support.hpp"

#include <cmath>

#include "tess/app/features/notes/repositories/note_paths.hpp"

namespace tess::app::test {
namespace {

// PROCESSING is left out, so the "proc" document below must not show up in a page.
const std::vector<NoteState> kListed{NoteState::completed, NoteState::uploading, NoteState::error};

class NotesRepositoryTest : public NotesFixture {};

TEST_F(NotesRepositoryTest, LivePageCountsUnreadableDocumentsAndNextPageContinuesAfterTheCursor) {
  for (int i = 1; i <= 12; ++i) putNote("n" + std::to_string(i), noteDoc("u1", "COMPLETED", 1000 + i));
  // One document the model cannot read, one of another user, one still processing.
  putNote("bad", noteDoc("u1", "COMPLETED", 1011, {{"created_at", {{"bad", true}}}}));
  // These two are numbered above n12, so either would lead the page if the owner or state filter
  // let it through.
  putNote("other", noteDoc("u2", "COMPLETED", 1013));
  putNote("proc", noteDoc("u1", "PROCESSING", 1014));

  std::vector<NotesPage> pages;
  auto sub = repo_->watchNotesPage(std::nullopt, 11, kListed, "u1").listen([&](NotesPage p) { pages.push_back(p); });
  loop_.runPending();
  ASSERT_EQ(pages.size(), 1u);
  // rawCount counts documents read, notes only those parsed: "bad" plus n12 down to n3 makes 11
  // read and 10 usable. A caller comparing notes.size() with the limit would wrongly take this for
  // the last page.
  EXPECT_EQ(pages[0].rawCount, 11u);
  EXPECT_EQ(pages[0].notes.size(), 10u);
  EXPECT_EQ(pages[0].notes.front().id, "n12");
  EXPECT_EQ(contexts(), std::vector<std::string>{"NotesRepository: skipped unparseable note"});

  // The cursor is the last document of the first page, n3, so n2 and n1 are what remains.
  NotesPage next = settle(repo_->fetchNextPage(std::nullopt, false, *pages[0].lastDocumentId, 11, kListed, "u1"));
  ASSERT_EQ(next.notes.size(), 2u);
  EXPECT_EQ(next.notes[0].id, "n2");
  EXPECT_EQ(next.notes[1].id, "n1");

  // A write reaches the live page.
  putNote("n13", noteDoc("u1", "UPLOADING", 2000));
  loop_.runPending();
  EXPECT_EQ(pages.back().notes.front().id, "n13");
  sub.cancel();
}

TEST_F(NotesRepositoryTest, WatchNoteEndsWithAnErrorWhenDeletedAndFallsBackToTheViewerCopy) {
  putNote("a", noteDoc("u1", "COMPLETED", 1));
  std::vector<std::string> seen;
  std::vector<std::string> errors;
  auto sub = repo_->watchNote("a").listen([&](Note n) { seen.push_back(n.title.value_or("")); },
                                          [&](std::exception_ptr e) {
                                            try {
                                              std::rethrow_exception(e);
                                            } catch (const std::exception& x) {
                                              errors.push_back(x.what());
                                            }
                                          });
  loop_.runPending();
  // Deletion must arrive as an error on the stream. The single title in seen shows that no empty
  // note is sent first.
  settle(store_->remove("notes/a"));
  loop_.runPending();
  EXPECT_EQ(seen, std::vector<std::string>{"Note 1"});
  EXPECT_EQ(errors, std::vector<std::string>{"Note a no longer exists"});

  // Shared with the user: the store refuses, the back end's viewer copy arrives once.
  putNote("shared", noteDoc("owner", "COMPLETED", 5));
  // The viewer copy has a title of its own, so the check below proves which source the note came
  // from.
  store_->denyReads("notes/shared");
  answer("getNoteForViewer", Json{{"note", noteMap("shared", "owner", "Viewer copy")}, {"role", "editor"}});
  std::vector<std::string> viewer;
  bool done = false;
  auto sub2 = repo_->watchNote("shared").listen([&](Note n) { viewer.push_back(n.title.value_or("")); },
                                                [&](std::exception_ptr e) {
                                                  try {
                                                    std::rethrow_exception(e);
                                                  } catch (const std::exception& x) {
                                                    ADD_FAILURE() << x.what();
                                                  }
                                                },
                                                [&] { done = true; });
  loop_.runPending();
  EXPECT_EQ(viewer, std::vector<std::string>{"Viewer copy"});
  // Unlike the live watch, the fallback closes its stream after one note.
  EXPECT_TRUE(done);
  // The "editor" role in the reply is passed on as an edit right of true for this note.
  EXPECT_EQ(editRights_, (std::vector<std::pair<std::string, bool>>{{"shared", true}}));
}

TEST_F(NotesRepositoryTest, IdsThatWouldChangeADocumentPathNeverReachTheStore) {
  for (const std::string id : {"", "a/b", "..", "notes/../x"}) {
    EXPECT_FALSE(isSafeDocumentId(id)) << id;
    EXPECT_FALSE(settle(repo_->getNote(id)).has_value());
    bool failed = false;
    // A refused id comes back through the error callback, not as an exception from watchNote or
    // listen.
    auto sub = repo_->watchNote(id).listen([](Note) {}, [&](std::exception_ptr) { failed = true; });
    loop_.runPending();
    EXPECT_TRUE(failed) << id;
  }
  // Had a refused id been passed on, its watch would still be registered here.
  EXPECT_EQ(store_->listenerCount(), 0u);
  EXPECT_TRUE(isSafeDocumentId("abc-DEF_1"));

  // Only the last path component survives and is put under the documents folder, so
  // "../../etc/passwd" becomes "/docs/passwd". Input without a real file name gives an empty path,
  // which resolvedLocalPath turns into nullopt.
  struct Case {
    std::string stored;
    std::string expected;
  } cases[] = {{"recording_1.m4a", "/docs/recording_1.m4a"},
               {"/var/old-container/Documents/doc.pdf", "/docs/doc.pdf"},
               {"../../etc/passwd", "/docs/passwd"},
               {"..", ""},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(reRootStoredPath("/docs", c.stored).string(), c.expected) << c.stored;
}

TEST_F(NotesRepositoryTest, SearchAsksForTwentyInUtcAndNeverThrows) {
  answer("searchNotes", Json{{"success", true},
                             {"notes", Json::array({noteMap("s1", "u1", "Milk run")})},
                             {"total", 21},
                             {"hasMore", true}});
  SearchNotesArgs args;
  args.query = "milk";
  args.offset = 20;
  args.startDate = DateTime::fromMillisecondsSinceEpoch(0, false);
  SearchNotesResult r = settle(repo_->searchNotes(args));
  ASSERT_EQ(r.notes.size(), 1u) << r.error.value_or("");
  EXPECT_EQ(r.total, 21);
  // hasMore is taken from the reply, not worked out: offset 20 plus one note already reaches the
  // total of 21, yet it stays true.
  EXPECT_TRUE(r.hasMore);
  const Json& sent = fake_->calls().back().data;
  // The arguments set no limit, so 20 is the default.
  EXPECT_EQ(sent["limit"], 20);
  EXPECT_EQ(sent["offset"], 20);
  // The expected text is the epoch instant in UTC with milliseconds, so it holds in whichever time
  // zone the test runs.
  EXPECT_EQ(sent["startDate"], "1970-01-01T00:00:00.000Z");
  // A filter left unset is omitted from the request rather than sent as null or an empty list.
  EXPECT_FALSE(sent.contains("types"));

  // A refusal is returned inside the result, with no notes left over from the earlier search.
  answer("searchNotes", Json{{"success", false}, {"error", "index busy"}});
  r = settle(repo_->searchNotes(args));
  EXPECT_EQ(r.error, "index busy");
  EXPECT_TRUE(r.notes.empty());
}

TEST_F(NotesRepositoryTest, WritesTrimTextAndCreationRefusalsArmTheCooldown) {
  answer("updateNoteTitle", Json{{"success", true}});
  EXPECT_TRUE(settle(repo_->updateNoteTitle("a", "  Weekly sync \n")).success);
  // Only the outer blanks and the newline go; the space between the words stays.
  EXPECT_EQ(fake_->calls().back().data["title"], "Weekly sync");

  answer("updateNoteState", Json{{"success", false}, {"error", "archived"}});
  RepositoryResponse r = settle(repo_->updateNoteState("a", NoteState::error));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "archived");
  // The error key is sent even though the call gave no message, while the unset error type is left
  // out.
  EXPECT_TRUE(fake_->calls().back().data.contains("error"));
  EXPECT_FALSE(fake_->calls().back().data.contains("processingErrorType"));

  fake_->on("createNote", [](const Json&) -> Json {
    throw cloud::FunctionsException("resource-exhausted", "Too many", nlohmann::json{{"error_code", "rate_limit"}, {"wait_minutes", 7}});
  });
  CreateNoteOptions o;
  o.localPath = "recording_1.m4a";
  r = settle(repo_->createNote("", NoteType::audioRecording, "en", o));
  EXPECT_FALSE(r.success);
  // The error_code in the exception's details takes precedence over its own code,
  // "resource-exhausted".
  EXPECT_EQ(r.errorCode, "rate_limit") << r.toString();
  EXPECT_EQ(r.waitMinutes, 7);
  // The refused state update above added no entry: only the failed creation arms a cooldown,
  // recorded as error code and note type.
  EXPECT_EQ(cooldowns_, std::vector<std::string>{"rate_limit/audioRecording"});
}

// A language the back end cannot translate into comes back with its code, so the flows can say so.
TEST_F(NotesRepositoryTest, ARefusedLanguageKeepsTheBackEndsCode) {
  for (const char* callable : {"translateTranscript", "updateTranscriptionLanguage"}) {
    fake_->on(callable, [](const Json&) -> Json {
      // No details are attached here, so the exception's own code is the one that must reach the
      // response.
      throw cloud::FunctionsException("unimplemented", "Translation from en to ja is not supported");
    });
  }
  for (const RepositoryResponse& r :
       {settle(repo_->translateTranscript(false, "ja", "a")), settle(repo_->updateTranscriptionLanguage("ja", "a"))}) {
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.errorCode, "unimplemented") << r.toString();
  }
}

}  // namespace
}  // namespace tess::app::test

// Stored scalars keep their kind and value, as their JSON text would give them; a string that is
// not UTF-8 still fails the read.
TEST(NoteMapFromStored, ScalarsKeepKindAndValue) {
  // The numbers sit where a conversion through double or a signed type would show:
  // -9007199254740993 is one past 2^53 in size and would round, and the largest unsigned 64-bit
  // value does not fit a signed one. The NUL is appended as a std::string because a literal would
  // end at it.
  const nlohmann::json cases[] = {nullptr, true, false, 0, -7, std::int64_t{-9'007'199'254'740'993},
                                  std::uint64_t{18'446'744'073'709'551'615u}, 0.1, -0.0, 3.0, 1e308, 5e-324,
                                  "", "plain", "caf\u00e9 \u65e5\u672c \U0001F600", "quote \" back \\ tab \t nul " + std::string(1, '\0')};
  for (const auto& stored : cases) {
    SCOPED_TRACE(stored.dump());
    const nlohmann::ordered_json got = tess::app::noteMapFromStored(nlohmann::json{{"outputs", {{"v", stored}, {"list", {stored}}}}});
    // The expectation is parsed from text instead of using stored itself, because the parser picks
    // its own number kind: a literal 0 is held as signed but parses as unsigned.
    const auto expected = nlohmann::ordered_json::parse(stored.dump());
    // The same value is checked as an object member and as an array element, since nesting must
    // not alter it.
    for (const auto* value : {&got["outputs"]["v"], &got["outputs"]["list"][0]}) {
      EXPECT_EQ(value->type(), expected.type());
      // Comparing text also tells -0.0 from 0.0, which compare equal as numbers.
      EXPECT_EQ(value->dump(), expected.dump());
    }
  }
  // NaN has no JSON form and is dumped as null, so null is expected here too.
  EXPECT_TRUE(tess::app::noteMapFromStored(nlohmann::json(std::nan(""))).is_null());
  // Each string breaks UTF-8 differently: a cut-off sequence, an overlong form, a surrogate, a
  // code point above U+10FFFF, and a bad byte after valid text.
  for (const std::string bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ok \xFF"})
    EXPECT_ANY_THROW(tess::app::noteMapFromStored(nlohmann::json(bad))) << bad.size();
}
