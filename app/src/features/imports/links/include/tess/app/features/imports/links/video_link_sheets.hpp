#pragma once
// The video sheets: where a video comes from (files, the library or a link), and the link sheet
// through which a YouTube link or another video link becomes a note.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/app/features/imports/files/import_sheets.hpp"
#include "tess/app/features/imports/links/video_link_validator.hpp"
#include "tess/app/features/imports/youtube/youtube_validator.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {

class AppLocalizations;
class YouTubeController;
class VideoLinkController;

struct LinkImportHost {
  std::shared_ptr<ImportHost> base;  // sheets, consent, clipboard, banners, events, catalogue
  std::shared_ptr<YouTubeController> youtube;
  std::shared_ptr<VideoLinkController> videoLinks;
  std::function<void(const std::string& message)> showSuccess;
  std::function<void(const std::string& text)> setClipboard;
  std::function<std::string()> outputLocaleCode;
  std::function<bool()> youtubeNoteEnabled;  // "youtube_note_enabled"
};

// "Upload Video": files, library and (while "youtube_note_enabled") link rows.
void showVideoOptionsBottomSheet(std::shared_ptr<LinkImportHost> host, std::function<void()> onBack);
// "Video Link"; completes when the sheet has closed.
Future<void> showVideoLinkBottomSheet(std::shared_ptr<LinkImportHost> host);

// The sheet's error line for a YouTube link's error, with the maximum in whole minutes.
std::string youtubeErrorMessage(const AppLocalizations& l, YouTubeValidationError error,
                                const std::optional<std::int64_t>& durationSeconds, std::int64_t maxMinutes);
std::string videoLinkErrorMessage(const AppLocalizations& l, VideoLinkValidationError error);

// The clipboard's text; none when it is empty or cannot be read (the sheets ignore both).
Future<std::optional<std::string>> clipboardTextOrNone(std::shared_ptr<ImportHost> host);

// The preview's length badge: "05:07" under an hour, "1:02:03" from an hour; none for no length or 0.
std::optional<std::string> previewLengthBadge(const std::optional<std::int64_t>& seconds);
// The language pill's text: the output-language table's name, or the code in upper case.
std::string languagePillText(const std::string& code);

// The video's preview: the thumbnail (an address, or a "data:" address decoded) 208 high with its
// length badge, the title and the author.
ui::WidgetPtr VideoPreviewCard(const std::string& thumbnailUrl, std::optional<std::int64_t> seconds, std::optional<std::string> title,
                               std::optional<std::string> author);

}  // namespace tess::app
