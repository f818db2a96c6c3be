/*
 * Gives quizzes, flashcards, to-do lists, emails and key notes typed forms that convert to and
 * from ordered JSON. The free functions at the end start from an output envelope and return the
 * matching payload as an optional, so a caller tests for a value before using it. List payloads
 * hold their element structs by value, and equality compares them member by member.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tess::app {

// A forward declaration is enough for the reference parameters below; code that builds or inspects
// an envelope needs the full definition from note_output.hpp.
struct BaseOutputData;

struct QuizQuestion {
  std::string question;
  std::vector<std::string> options;
  // Held as text, not as an index, and the struct does not tie it to options: changing option "4"
  // to "four" leaves "4" here.
  std::string correctAnswer;
  std::string explanation;
  std::optional<std::string> hint;

  bool operator==(const QuizQuestion&) const = default;
  static QuizQuestion fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct QuizData {
  std::vector<QuizQuestion> quizQuestions;
  std::optional<std::string> language;

  // Order counts: the same questions in another sequence compare unequal.
  bool operator==(const QuizData&) const = default;
  static QuizData fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct Flashcard {
  std::string front;
  std::string back;
  std::string topic;
  // An absent hint and an empty one compare unequal.
  std::optional<std::string> hint;

  bool operator==(const Flashcard&) const = default;
  static Flashcard fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct FlashcardData {
  std::vector<Flashcard> flashcards;
  std::optional<std::string> language;

  bool operator==(const FlashcardData&) const = default;
  static FlashcardData fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct TodolistItem {
  std::string id;
  std::string task;
  bool completed = false;
  // Plain text, so the type itself does not limit the values.
  std::optional<std::string> priority;

  bool operator==(const TodolistItem&) const = default;
  static TodolistItem fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct TodolistData {
  std::vector<TodolistItem> items;
  std::optional<std::string> language;

  // Toggling completed on one item makes the whole lists unequal.
  bool operator==(const TodolistData&) const = default;
  static TodolistData fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct EmailData {
  std::string subject;
  std::string body;
  // Has no absent state, unlike language; no recipients is an empty list.
  std::vector<std::string> recipients;
  std::optional<std::string> language;

  bool operator==(const EmailData&) const = default;
  static EmailData fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct KeynotesData {
  std::string content;
  std::optional<std::string> language;

  bool operator==(const KeynotesData&) const = default;
  static KeynotesData fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// None without a data map; an unreadable payload throws RecordReadError to the caller.
std::optional<QuizData> quizData(const BaseOutputData& output);
// The result is a separate value, so editing it leaves the envelope unchanged.
std::optional<FlashcardData> flashcardData(const BaseOutputData& output);
std::optional<TodolistData> todolistData(const BaseOutputData& output);
std::optional<EmailData> emailData(const BaseOutputData& output);
std::optional<KeynotesData> keynotesData(const BaseOutputData& output);

}  // namespace tess::app
