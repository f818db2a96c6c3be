#pragma once
// Every destination of the app by name: its route name, path pattern and path parameters.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tess::app {

enum class Routes {
  splash, welcome, onboarding, home, recording, noteDetail, chat, crossNoteChat, crossNoteChatHistory, quiz,
  flashcards, savedRecordings, account, profile, recentlyDeleted, sampleNoteQuiz, sampleNoteFlashcards,
  phoneCallTutorial, onlineMeetingTutorial, voiceMemoTutorial, shareFromWhatsappTutorial, shareFromTelegramTutorial,
  markdownEditor, email, keynotes, todolist, diarization, simpleTextEditor, transcriptEditor, supportFaq,
  supportFaqSection, supportFaqArticle, supportTriage, sharedNoteViewer, importTube, requestFeature, featureRequestThankYou,
  summaryPodcast, templateResult, widgetTutorial, widgetTutorialSteps, appleWatchTutorial, secondNoteFunnel,
  creatorApplication, deleteAccountSurvey, shareTessivane, customVocabulary, summaryTemplates, summaryTemplatePreview,
  createSummaryTemplate, themeGallery, ds020Gallery,
};

// Which path parameters a destination needs: none, or one id (its placeholder such as ":id").
struct RouteParams {
  enum class Kind { none, noteDetail };
  Kind kind = Kind::none;
  std::string id;                                           // the placeholder, for noteDetail
  std::optional<std::map<std::string, std::string>> extra;  // never set
  static RouteParams none() { return {}; }
  static RouteParams noteDetail(std::string id) { return {Kind::noteDetail, std::move(id), std::nullopt}; }
  bool operator==(const RouteParams&) const = default;
  // "RouteParams.none()" / "RouteParams.noteDetail(id: :id, extra: null)"
  std::string toString() const;
};

struct RouteInfo {
  Routes value;
  const char* valueName;  // "noteDetail"
  const char* name;       // "note-detail"
  const char* path;       // "note/:id"
  RouteParams params;
};

const std::vector<RouteInfo>& allRoutes();
const RouteInfo& routeInfo(Routes route);
inline std::string routeName(Routes r) { return routeInfo(r).name; }
inline std::string routePath(Routes r) { return routeInfo(r).path; }
// "Routes.noteDetail"
std::string toString(Routes route);
std::optional<Routes> routeFromValueName(const std::string& valueName);

// The path parameters of a named navigation: {} for params none; {"id": caller's "id" or the
// route's placeholder} for a note detail destination. Other entries are dropped.
std::map<std::string, std::string> createParams(Routes route, const std::map<std::string, std::string>& params);

}  // namespace tess::app
