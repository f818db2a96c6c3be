#pragma once
// How a new user starts a first note: the create options of the "New Summary" sheet and of the
// compact create card, the use cases of the carousel with their picker, and the choice of the
// first-use layout by experiment variant and landing page.
#include <memory>
#include <string>
#include <vector>

#include <tess/runtime/future.hpp>

namespace tess {
class ProviderContainer;
}

namespace tess::app {

class AppLocalizations;
class HomePort;

// ---- create options ----
// The option ids of the "New Summary" sheet in their order ("recording", "audio", "document",
// "video", "podcast", "image", "online_meeting"); the flagged ones only while their flag is on.
std::vector<std::string> newSummaryOptionIds(bool podcastsEnabled, bool meetingBotEnabled);

// Opens the "New Summary" sheet on the page's navigator.
void showNewSummarySheet(std::shared_ptr<HomePort> port, ProviderContainer& container);

// The actions the first-use screens share.
namespace first_ux {
// Starts a recording through the recording gate (an active session opens its screen instead).
Future<void> startRecording(HomePort& port, const std::string& source);
void openMeetingLinkSheet(HomePort& port);
void openPodcastSearch(HomePort& port);
}  // namespace first_ux

// ---- use cases ----
enum class UseCaseAction { recordOrUpload, video, document, podcast, onlineMeeting };
enum class UseCase { meeting, podcast, video, coffee, document, lecture, onlineMeeting, phoneCall };

// "meeting", "online_meeting", "phone_call", ...: the analytics id.
const char* useCaseId(UseCase useCase);
UseCaseAction useCaseAction(UseCase useCase);
std::string useCaseTitle(const AppLocalizations& l10n, UseCase useCase);
std::string useCaseDescription(const AppLocalizations& l10n, UseCase useCase);
std::string useCaseCta(const AppLocalizations& l10n, UseCase useCase);

// Every use case in member order, without the podcast one while podcasts are off and without the
// online-meeting one while the meeting bot is off.
std::vector<UseCase> availableUseCases(bool podcastsEnabled, bool meetingBotEnabled);
// The landing page's use cases first (meeting notes: meeting, online meeting, phone call; video
// transcription: video), the others after them in their order.
std::vector<UseCase> orderUseCasesForCpp(const std::vector<UseCase>& useCases, bool meetingNotesCpp, bool transcribeVideoCpp);

// ---- first-use layouts ----
enum class FirstUseLayout { control, illustration, reducedWithUseCases, reducedWithoutUseCases };
// The layout for the variant's flag value ("control", "with_use_cases", "without_use_cases";
// anything else reads as "control") and whether the user came from a landing page.
FirstUseLayout firstUseLayout(const std::string& variant, bool landingPageUser);

}  // namespace tess::app
