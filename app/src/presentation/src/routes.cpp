/*
 * Holds the one table that ties each Routes value to its names, path and parameter kind, and the
 * lookups built on it. The lookup by value uses the enum as an index, so row order is part of the
 * contract; the lookup by name searches the rows. Navigation calls go through createParams, which
 * uses a row's parameter kind to decide what reaches the router.
 */
#include "tess/app/presentation/routes.hpp"

#include <stdexcept>

namespace tess::app {

namespace {
RouteParams n() { return RouteParams::none(); }
// The argument must equal the placeholder in the row's path, as ":noteId" in /shared-note/:noteId.
// Rows such as /chat have none in their path but still use id() to mark that the route takes an
// id.
RouteParams id(const char* placeholder = ":id") { return RouteParams::noteDetail(placeholder); }
}  // namespace

// Each row gives the enum value, its name in code ("noteDetail"), the router's name
// ("note-detail"), the path and the parameters. Rows must follow the order of the Routes enum, so
// a new route goes to the same position in both. The paths of recording and noteDetail lack a
// leading slash because they are relative to a parent; a note's full location is /home/note/:id.
// The static is built on the first call, and references into it stay valid.
const std::vector<RouteInfo>& allRoutes() {
  static const std::vector<RouteInfo> table = {
      {Routes::splash, "splash", "splash", "/splash", n()},
      {Routes::welcome, "welcome", "welcome", "/welcome", n()},
      {Routes::onboarding, "onboarding", "onboarding", "/onboarding", n()},
      {Routes::home, "home", "home", "/home", n()},
      {Routes::recording, "recording", "recording", "recording", n()},
      {Routes::noteDetail, "noteDetail", "note-detail", "note/:id", id()},
      {Routes::chat, "chat", "chat", "/chat", id()},
      {Routes::crossNoteChat, "crossNoteChat", "cross-note-chat", "/cross-note-chat", n()},
      {Routes::crossNoteChatHistory, "crossNoteChatHistory", "cross-note-chat-history", "/cross-note-chat-history", n()},
      {Routes::quiz, "quiz", "quiz", "/quiz", id()},
      {Routes::flashcards, "flashcards", "flashcards", "/flashcards", id()},
      {Routes::savedRecordings, "savedRecordings", "saved-recordings", "/saved-recordings", n()},
      {Routes::account, "account", "account", "/account", n()},
      {Routes::profile, "profile", "profile", "/profile", n()},
      {Routes::recentlyDeleted, "recentlyDeleted", "recently-deleted", "/recently-deleted", n()},
      {Routes::sampleNoteQuiz, "sampleNoteQuiz", "sample-note-quiz", "/sample-note-quiz", n()},
      {Routes::sampleNoteFlashcards, "sampleNoteFlashcards", "sample-note-flashcards", "/sample-note-flashcards", n()},
      {Routes::phoneCallTutorial, "phoneCallTutorial", "phone-call-tutorial", "/phone-call-tutorial", n()},
      {Routes::onlineMeetingTutorial, "onlineMeetingTutorial", "online-meeting-tutorial", "/online-meeting-tutorial", n()},
      {Routes::voiceMemoTutorial, "voiceMemoTutorial", "voice-memo-tutorial", "/voice-memo-tutorial", n()},
      {Routes::shareFromWhatsappTutorial, "shareFromWhatsappTutorial", "share-from-whatsapp-tutorial",
       "/share-from-whatsapp-tutorial", n()},
      {Routes::shareFromTelegramTutorial, "shareFromTelegramTutorial", "share-from-telegram-tutorial",
       "/share-from-telegram-tutorial", n()},
      {Routes::markdownEditor, "markdownEditor", "markdown-editor", "/markdown-editor", id()},
      {Routes::email, "email", "email", "/email", id()},
      {Routes::keynotes, "keynotes", "keynotes", "/keynotes", id()},
      {Routes::todolist, "todolist", "todolist", "/todolist", id()},
      {Routes::diarization, "diarization", "diarization", "/diarization", id()},
      {Routes::simpleTextEditor, "simpleTextEditor", "simple-text-editor", "/simple-text-editor", id()},
      {Routes::transcriptEditor, "transcriptEditor", "transcript-editor", "/transcript-editor", id()},
      {Routes::supportFaq, "supportFaq", "support-faq", "/support-faq", n()},
      {Routes::supportFaqSection, "supportFaqSection", "support-faq-section", "/support-faq/section/:id", id()},
      {Routes::supportFaqArticle, "supportFaqArticle", "support-faq-article", "/support-faq/article/:id", id()},
      {Routes::supportTriage, "supportTriage", "support-triage", "/support-triage", n()},
      {Routes::sharedNoteViewer, "sharedNoteViewer", "shared-note-viewer", "/shared-note/:noteId", id(":noteId")},
      {Routes::importTube, "importTube", "import-tube", "/import-tube/:videoId", id(":videoId")},
      {Routes::requestFeature, "requestFeature", "request-feature", "/request-feature", n()},
      {Routes::featureRequestThankYou, "featureRequestThankYou", "feature-request-thank-you", "/feature-request-thank-you",
       n()},
      {Routes::summaryPodcast, "summaryPodcast", "summary-podcast", "/summary-podcast", id()},
      {Routes::templateResult, "templateResult", "template-result", "/template-result", id()},
      {Routes::widgetTutorial, "widgetTutorial", "widget-tutorial", "/widget-tutorial", n()},
      {Routes::widgetTutorialSteps, "widgetTutorialSteps", "widget-tutorial-steps", "/widget-tutorial-steps", n()},
      {Routes::appleWatchTutorial, "appleWatchTutorial", "apple-watch-tutorial", "/apple-watch-tutorial", n()},
      {Routes::secondNoteFunnel, "secondNoteFunnel", "second-note-funnel", "/second-note-funnel", n()},
      {Routes::creatorApplication, "creatorApplication", "creator-application", "/creator-application", n()},
      {Routes::deleteAccountSurvey, "deleteAccountSurvey", "delete-account-survey", "/delete-account-survey", n()},
      {Routes::shareTessivane, "shareTessivane", "share-tessivane", "/share-tessivane", n()},
      {Routes::customVocabulary, "customVocabulary", "custom-vocabulary", "/custom-vocabulary", n()},
      {Routes::summaryTemplates, "summaryTemplates", "summary-templates", "/summary-templates", n()},
      {Routes::summaryTemplatePreview, "summaryTemplatePreview", "summary-template-preview", "/summary-template-preview",
       n()},
      {Routes::createSummaryTemplate, "createSummaryTemplate", "create-summary-template", "/create-summary-template", n()},
      {Routes::themeGallery, "themeGallery", "theme-gallery", "/theme-gallery", n()},
      {Routes::ds020Gallery, "ds020Gallery", "ds020-gallery", "/ds020-gallery", n()},
  };
  return table;
}

const RouteInfo& routeInfo(Routes route) {
  const auto& table = allRoutes();
  auto index = static_cast<std::size_t>(route);
  // Indexing works only if the enum counts up from 0 without gaps and the rows match it. If two
  // rows were swapped, looking up either would find the other's value and throw here, rather than
  // navigate to the wrong page. Only the row asked for is checked, so a misplaced row shows up
  // when its route is first used.
  if (index >= table.size() || table[index].value != route) throw std::logic_error("route table out of order");
  return table[index];
}

std::string toString(Routes route) { return std::string("Routes.") + routeInfo(route).valueName; }

// Matches the name in code, case included: "noteDetail" is found, while the router's name
// "note-detail" gives nullopt.
std::optional<Routes> routeFromValueName(const std::string& valueName) {
  for (const auto& r : allRoutes())
    if (valueName == r.valueName) return r.value;
  return std::nullopt;
}

// An absent extra prints as null and an empty one as {}, so the two can be told apart. Two entries
// a=1 and b=2 print as {a: 1, b: 2}.
std::string RouteParams::toString() const {
  if (kind == Kind::none) return "RouteParams.none()";
  std::string extraText = "null";
  if (extra) {
    extraText = "{";
    bool first = true;
    for (const auto& [k, v] : *extra) {
      // The separator goes before every entry but the first, which leaves no trailing comma.
      if (!first) extraText += ", ";
      first = false;
      extraText += k + ": " + v;
    }
    extraText += "}";
  }
  return "RouteParams.noteDetail(id: " + id + ", extra: " + extraText + ")";
}

// Keeps only what the route takes. For noteDetail, id=42 with a further key x gives just id=42;
// for home the result is empty whatever was passed.
std::map<std::string, std::string> createParams(Routes route, const std::map<std::string, std::string>& params) {
  const RouteInfo& info = routeInfo(route);
  if (info.params.kind == RouteParams::Kind::none) return {};
  auto it = params.find("id");
  // Without an "id" from the caller the placeholder text itself is used, so noteDetail gets ":id"
  // as its value and the key is still present.
  return {{"id", it != params.end() ? it->second : info.params.id}};
}

}  // namespace tess::app
