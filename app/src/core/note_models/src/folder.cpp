#include "tess/app/core/note_models/folder.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/records/json_fields.hpp"

namespace tess::app {

namespace {
using Json = nlohmann::ordered_json;
}  // namespace

Folder Folder::fromFirestore(std::string_view documentId, const Json* data) {
  Json map = Json::object();
  map["id"] = std::string(documentId);
  if (data && !data->is_null()) {
    requireObject(*data, "Folder");
    // The copy runs after the id is set, so an "id" field stored in the document replaces the
    // document id.
    for (auto it = data->begin(); it != data->end(); ++it) map[it.key()] = *it;
  }
  return fromJson(map);
}

Folder Folder::fromJson(const Json& json) {
  constexpr std::string_view cls = "Folder";
  requireObject(json, cls);
  Folder f;
  f.id = readString(json, "id", cls);
  f.userId = readString(json, "user_id", cls);
  f.name = readString(json, "name", cls);
  f.color = readOptionalString(json, "color", cls);
  f.noteOrder = readOptionalStringList(json, "note_order", cls);
  f.createdAt = readDateField(json, "created_at", cls);
  f.updatedAt = readDateField(json, "updated_at", cls);
  f.deletedAt = readNullableDateField(json, "deleted_at", cls);
  return f;
}

Json Folder::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["user_id"] = userId;
  out["name"] = name;
  if (color) out["color"] = *color;
  if (noteOrder) out["note_order"] = *noteOrder;
  out["created_at"] = dateTimeToJson(createdAt);
  out["updated_at"] = dateTimeToJson(updatedAt);
  if (deletedAt) out["deleted_at"] = dateTimeToJson(*deletedAt);
  return out;
}

Json Folder::toDocument(const Json& serverTimestamp) const {
  Json out = toJson();
  // Assigning to an existing key of an ordered_json keeps its place, so erasing first moves both
  // dates to the end, after deleted_at.
  out.erase("created_at");
  out.erase("updated_at");
  out["created_at"] = serverTimestamp;
  out["updated_at"] = serverTimestamp;
  return out;
}

}  // namespace tess::app
