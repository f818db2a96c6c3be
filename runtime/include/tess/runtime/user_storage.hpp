#pragma once
// The folders of stored objects that hold a user's files: every object of a user is
// "<folder>/<uid>/…" in one of them, whoever writes it (the app's uploads, the back end's multipart
// uploads, the processor's generated audio, a meeting's recording). Every such path is built here
// from this one list; the storage refuses a user's file in any other folder, and deleting an
// account removes what lies under the user in each folder of the list.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace tess::user_storage {

// A recording or an imported audio or video file.
inline constexpr std::string_view kRecordings = "raw-audio-uploads";
// The audio the app downloaded itself for a video link.
inline constexpr std::string_view kVideoDownloads = "youtube-downloads";
// An imported document or image.
inline constexpr std::string_view kDocuments = "document-uploads";
// The back end's spoken outputs (a note read aloud, a summary podcast).
inline constexpr std::string_view kGeneratedAudio = "generated-audio";
inline constexpr std::string_view kProfilePhotos = "profile-photos";

inline constexpr std::array<std::string_view, 5> kFolders{kRecordings, kVideoDownloads, kDocuments, kGeneratedAudio,
                                                          kProfilePhotos};

inline bool isUserFolder(std::string_view folder) {
  return std::find(kFolders.begin(), kFolders.end(), folder) != kFolders.end();
}

// "<folder>/<uid>/": what every object of the user in the folder starts with.
inline std::string userPrefix(std::string_view folder, std::string_view uid) {
  std::string out(folder);
  out += '/';
  out += uid;
  out += '/';
  return out;
}

// "<folder>/<uid>/<rest>" (`rest` may hold further segments: "<noteId>/<file>").
inline std::string userObjectPath(std::string_view folder, std::string_view uid, std::string_view rest) {
  return userPrefix(folder, uid) + std::string(rest);
}

}  // namespace tess::user_storage
