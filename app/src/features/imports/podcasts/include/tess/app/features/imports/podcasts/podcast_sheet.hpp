#pragma once
// The podcast import: the search sheet (search with recent and popular podcasts, a podcast's
// episodes, one episode's details) and the creation of a podcast note from an episode.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/core/network/calendar_responses.hpp"
#include "tess/app/core/network/firebase_function_response.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/imports/files/import_sheets.hpp"
#include "tess/app/features/imports/podcasts/podcast_records.hpp"
#include "tess/app/core/note_models/pending_note.hpp"
#include "tess/app/features/notes/providers/pending_notes_controller.hpp"
#include "tess/runtime/future.hpp"
#include "tess/toolkit/basic.hpp"

namespace tess::app {

struct PodcastImportHost {
  std::shared_ptr<ImportHost> base;  // sheets, consent, pre-check, banners, events, catalogue
  std::function<Future<PodcastSearchResponse>(std::optional<std::string> term)> search;
  std::function<Future<PodcastFeedResponse>(std::string feedUrl, std::int64_t offset, std::optional<std::string> query)> fetchFeed;
  std::function<Future<NoteCreationResponse>(std::string title, CreateNoteInputs inputs)> createNote;
  std::function<std::vector<PodcastSearchResult>()> recentPodcasts;
  std::function<void(const PodcastSearchResult&)> addRecentPodcast;
  std::function<std::optional<std::string>()> currentFolderId;
  std::function<void(std::optional<std::string> folderId, std::string noteId, std::string reason)> fileNote;
  std::function<void(PendingNote)> addPendingNote;
  std::function<std::string()> newPendingId;
  std::function<void()> afterCreation;  // the usage statistics are read afresh
  std::function<void()> refreshNoteLimit;  // the note-creation limit's pre-check
  std::function<void()> reportMilestone;   // the note-count milestones
  // The hold on recoveries after a refused creation: error code, wait minutes, source.
  std::function<void(const std::optional<std::string>& code, std::optional<std::int64_t> waitMinutes, const std::string& source)>
      armCooldown;
  std::function<void(std::exception_ptr, const std::string& context)> recordError;
  std::function<DateTime()> now;
};

struct PodcastNoteOutcome {
  std::optional<std::string> noteId;
  std::string error;  // when there is no note id
};

// Creates the note of an episode; never fails (a failure is the outcome's error, kept as a pending
// note unless a limit refused it or `savePendingOnFailure` is off).
Future<PodcastNoteOutcome> createPodcastNote(std::shared_ptr<PodcastImportHost> host, PodcastEpisode episode,
                                             std::optional<std::string> podcastTitle, bool captureCurrentFolder = true,
                                             std::optional<std::string> folderId = std::nullopt, bool savePendingOnFailure = true);

// A pending podcast note made again: its episode, podcast title and folder, nothing stored again
// on failure; the outcome as the pending notes read it.
Future<PendingRetryResult> retryPendingPodcastNote(std::shared_ptr<PodcastImportHost> host, PendingNote note);

// Opens the search sheet; `onClose` runs when the user closes it from the search page.
void showPodcastSearchBottomSheet(std::shared_ptr<PodcastImportHost> host, std::function<void()> onClose);

// An HTML description as styled text (the plain fallback when the HTML gives nothing).
ui::WidgetPtr HtmlDescriptionText(const std::optional<std::string>& html, const std::string& fallback, ui::TextStyle style,
                                  std::optional<int> maxLines, ui::Color linkColor);

}  // namespace tess::app
