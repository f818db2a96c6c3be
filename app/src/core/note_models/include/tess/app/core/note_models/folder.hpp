#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/records/date_time.hpp"

namespace tess::app {

// A user's folder of notes, one document of the collection "folders".
struct Folder {
  std::string id;
  std::string userId;
  std::string name;
  std::optional<std::string> color;  // a folder hue name ("tomato", "amber", ...)
  std::optional<std::vector<std::string>> noteOrder;
  DateTime createdAt;
  DateTime updatedAt;
  std::optional<DateTime> deletedAt;

  bool operator==(const Folder&) const = default;

  // The document's fields laid over {"id": documentId}; data may be null (an empty body).
  static Folder fromFirestore(std::string_view documentId, const nlohmann::ordered_json* data);
  static Folder fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
  // toJson() with both times moved to the end and set to the store's server-time marker.
  nlohmann::ordered_json toDocument(const nlohmann::ordered_json& serverTimestamp) const;
};

}  // namespace tess::app
