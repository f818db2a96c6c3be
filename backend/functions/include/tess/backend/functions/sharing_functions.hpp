#pragma once
// Sharing: invitations by e-mail address, access requests the owner approves or dismisses, the
// preview of a shared note, the full note for an invited viewer, the list of notes shared with
// the caller and their owners' labels, leaving a shared note, public web links (with the shared
// video notes others may import) and the one-time code that hands the session to the web app.
#include <cstddef>
#include <optional>
#include <string>

namespace tess::backend {

class Server;

void registerSharingFunctions(Server& server);

// What rendering a summary's Markdown for the note's web page would cost, reckoned from its text
// alone: its size, the table cells the renderer would make (every row padded to its header's
// width) and an upper bound of the page it gives.
struct SummaryCost {
  std::size_t bytes = 0;
  std::size_t tableCells = 0;
  std::size_t pageBytes = 0;
};
SummaryCost summaryCost(const std::string& markdown);
// The limit of a web page that such a summary passes, in words for the page; none within them.
std::optional<std::string> summaryLimitHit(const SummaryCost& cost);

}  // namespace tess::backend
