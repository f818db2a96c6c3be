#pragma once
// The podcast directory: podcasts are the RSS files of the data folder's "podcasts" folder
// ("<name>.xml"), their episodes' audio the files of "podcasts/audio". Search and episode lists
// answer as the directory service would.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tess::backend {

// {"success", "results": [{"id", "title", "imageUrl", "itunesAuthor", "description",
// "popularityScore", "relevanceScore", "feedUrl"}], "total"}: every podcast whose title, author or
// description holds the term (case-insensitively), best matches first; all of them without a term.
nlohmann::json searchPodcastDirectory(const std::filesystem::path& folder, const std::string& baseUrl,
                                      const std::optional<std::string>& term);

// {"success", "feed": {...episodes...}, "totalEpisodes", "hasMore"} of the feed at `feedUrl`
// ("<base>/podcasts/feeds/<name>.xml"), the episodes from `offset` (at most `limit`), those whose
// title or description holds `searchQuery` when it is given. Throws ApiError "not-found" for a
// feed the directory does not have.
nlohmann::json podcastDirectoryFeed(const std::filesystem::path& folder, const std::string& baseUrl, const std::string& feedUrl,
                                    std::int64_t offset, std::int64_t limit, const std::optional<std::string>& searchQuery);

// The local audio file an episode address names ("…/podcasts/audio/<file>"), or none.
std::optional<std::filesystem::path> podcastAudioFile(const std::filesystem::path& folder, const std::string& audioUrl);

}  // namespace tess::backend
