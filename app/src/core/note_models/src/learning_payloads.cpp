/*
 * Converts the study and writing payloads of a note (quiz, flashcards, to-do list, email, key
 * notes) between JSON and structs. Each payload reads its fields under its own class name, and the
 * list payloads convert their elements with the element type's fromJson. The accessors at the end
 * take an output envelope and go through one template, so they treat missing data and read errors
 * alike. Writing runs the other way and leaves unset optional fields out.
 */
#include "tess/app/core/note_models/learning_payloads.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/records/json_fields.hpp"
#include "tess/app/core/note_models/note_output.hpp"

namespace tess::app {

namespace {
using Json = nlohmann::ordered_json;
}  // namespace

namespace {

// Starts from an array, so an empty vector is written as [] and not as null. T needs a toJson that
// returns a JSON value.
template <class T>
Json listToJson(const std::vector<T>& items) {
  Json list = Json::array();
  for (const auto& i : items) list.push_back(i.toJson());
  return list;
}

// An unset language leaves the key out; a set but empty one is still written.
void putLanguage(Json& out, const std::optional<std::string>& language) {
  if (language) out["language"] = *language;
}

// Nothing is caught here, so an exception from T::fromJson reaches the caller, unlike in
// readAloudData, which turns it into none. None from this template therefore means that the output
// has no data map.
template <class T>
std::optional<T> readPayload(const BaseOutputData& output) {
  if (!output.data) return std::nullopt;
  return T::fromJson(output.data->get());
}

}  // namespace

QuizQuestion QuizQuestion::fromJson(const Json& json) {
  constexpr std::string_view cls = "QuizQuestion";
  requireObject(json, cls);
  // The braces fill the fields by position, so the order of the reads must follow the declaration
  // order in the struct. Swapping two of the string reads would still compile and mix up the
  // fields.
  return {readString(json, "question", cls), readStringList(json, "options", cls), readString(json, "correct_answer", cls),
          readString(json, "explanation", cls), readOptionalString(json, "hint", cls)};
}

Json QuizQuestion::toJson() const {
  Json out = Json::object();
  out["question"] = question;
  out["options"] = options;
  out["correct_answer"] = correctAnswer;
  out["explanation"] = explanation;
  if (hint) out["hint"] = *hint;
  return out;
}

QuizData QuizData::fromJson(const Json& json) {
  constexpr std::string_view cls = "QuizData";
  requireObject(json, cls);
  return {readMapList<QuizQuestion>(json, "quiz_questions", cls, [](const Json& e) { return QuizQuestion::fromJson(e); }),
          readOptionalString(json, "language", cls)};
}

Json QuizData::toJson() const {
  Json out = Json::object();
  out["quiz_questions"] = listToJson(quizQuestions);
  putLanguage(out, language);
  return out;
}

Flashcard Flashcard::fromJson(const Json& json) {
  constexpr std::string_view cls = "Flashcard";
  requireObject(json, cls);
  // front, back and topic are read the same way, so only their order here decides which field each
  // one reaches.
  return {readString(json, "front", cls), readString(json, "back", cls), readString(json, "topic", cls),
          readOptionalString(json, "hint", cls)};
}

Json Flashcard::toJson() const {
  Json out = Json::object();
  out["front"] = front;
  out["back"] = back;
  out["topic"] = topic;
  if (hint) out["hint"] = *hint;
  return out;
}

FlashcardData FlashcardData::fromJson(const Json& json) {
  constexpr std::string_view cls = "FlashcardData";
  requireObject(json, cls);
  return {readMapList<Flashcard>(json, "flashcards", cls, [](const Json& e) { return Flashcard::fromJson(e); }),
          readOptionalString(json, "language", cls)};
}

Json FlashcardData::toJson() const {
  Json out = Json::object();
  out["flashcards"] = listToJson(flashcards);
  putLanguage(out, language);
  return out;
}

TodolistItem TodolistItem::fromJson(const Json& json) {
  constexpr std::string_view cls = "TodolistItem";
  requireObject(json, cls);
  // completed is read by readBool, which is given no default, whereas Note reads its flags with
  // readBoolOr and false.
  return {readString(json, "id", cls), readString(json, "task", cls), readBool(json, "completed", cls),
          readOptionalString(json, "priority", cls)};
}

Json TodolistItem::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["task"] = task;
  out["completed"] = completed;
  if (priority) out["priority"] = *priority;
  return out;
}

TodolistData TodolistData::fromJson(const Json& json) {
  constexpr std::string_view cls = "TodolistData";
  requireObject(json, cls);
  return {readMapList<TodolistItem>(json, "todo_items", cls, [](const Json& e) { return TodolistItem::fromJson(e); }),
          readOptionalString(json, "language", cls)};
}

Json TodolistData::toJson() const {
  Json out = Json::object();
  out["todo_items"] = listToJson(items);
  putLanguage(out, language);
  return out;
}

EmailData EmailData::fromJson(const Json& json) {
  constexpr std::string_view cls = "EmailData";
  requireObject(json, cls);
  return {readString(json, "subject", cls), readString(json, "body", cls), readStringList(json, "recipients", cls),
          readOptionalString(json, "language", cls)};
}

Json EmailData::toJson() const {
  Json out = Json::object();
  out["subject"] = subject;
  out["body"] = body;
  // An empty recipient list is written as an empty array; the key is not left out.
  out["recipients"] = recipients;
  putLanguage(out, language);
  return out;
}

KeynotesData KeynotesData::fromJson(const Json& json) {
  constexpr std::string_view cls = "KeynotesData";
  requireObject(json, cls);
  return {readString(json, "content", cls), readOptionalString(json, "language", cls)};
}

Json KeynotesData::toJson() const {
  Json out = Json::object();
  out["content"] = content;
  putLanguage(out, language);
  return out;
}

std::optional<QuizData> quizData(const BaseOutputData& output) { return readPayload<QuizData>(output); }
std::optional<FlashcardData> flashcardData(const BaseOutputData& output) { return readPayload<FlashcardData>(output); }
std::optional<TodolistData> todolistData(const BaseOutputData& output) { return readPayload<TodolistData>(output); }
std::optional<EmailData> emailData(const BaseOutputData& output) { return readPayload<EmailData>(output); }
std::optional<KeynotesData> keynotesData(const BaseOutputData& output) { return readPayload<KeynotesData>(output); }

}  // namespace tess::app
