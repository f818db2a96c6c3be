#pragma once
// How the back end names the user's new notes: the default title format kept in the user's
// document ("default_title_format"), its labels, and the sheet that picks it, opened from the
// settings and from a note's rename sheet.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tess/runtime/future.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class AppLocalizations;

enum class TitleFormat { smart, dateFirst, calendarName };

// The text stored in the user's document: "smart", "date_first", "calendar_name".
std::string_view storedText(TitleFormat format);
// The format whose stored text is `text`; smart for any other text or none.
TitleFormat titleFormatFromWire(const std::optional<std::string>& text);
// "Smart Title", "Date First", "Calendar Name".
std::string titleFormatLabel(const AppLocalizations& l10n, TitleFormat format);

// The signed-in user's default format, read from the user's document once per build (smart with
// nobody signed in, or when the field is absent); a failed read or a field that is not a text is
// the error state. Built again when the user changes.
class DefaultTitleFormatNotifier : public AsyncNotifier<TitleFormat> {
 public:
  Future<TitleFormat> build() override;
  // Shows `format` at once, updates the user's document, then logs the change with `source`
  // ("settings", "rename_sheet"). A failed update puts the previous format back (smart when there
  // was none) and fails. Nothing with nobody signed in.
  Future<void> setDefault(TitleFormat format, std::string source);
  ~DefaultTitleFormatNotifier() override;

 private:
  std::shared_ptr<bool> disposed_ = std::make_shared<bool>(false);
};
extern const AsyncNotifierProvider<DefaultTitleFormatNotifier> defaultTitleFormatNotifierProvider;

// Takes the keyboard focus away, then opens the format sheet over whatever is shown (a sheet that
// opened it stays open below).
void showTitleFormatSheet(ui::BuildContext& context, std::string source);

// The format sheet: the formats with their descriptions, the current one checked. A tap on another
// format starts its change without waiting (a failure shows "Something went wrong"); every tap
// closes the sheet.
ui::WidgetPtr TitleFormatBottomSheet(std::string source);

}  // namespace tess::app
