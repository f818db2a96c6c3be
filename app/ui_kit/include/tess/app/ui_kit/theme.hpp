#pragma once
// The design theme in one include: palette, gradients, text styles, the theme variants, the
// ThemeProvider with its accessors, design units, spacing and radius helpers, folder hues, icons.

#include <tess/app/ui_kit/extensions/build_context_extensions.hpp>
#include <tess/app/ui_kit/theme/app_icons.hpp>
#include <tess/app/ui_kit/theme/app_text_theme.hpp>
#include <tess/app/ui_kit/theme/app_theme.hpp>
#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>
#include <tess/app/ui_kit/theme/app_tokens.hpp>
#include <tess/app/ui_kit/theme/design_units.hpp>
#include <tess/app/ui_kit/theme/folder_hues.hpp>
#include <tess/app/ui_kit/theme/lumet_colors.hpp>
#include <tess/app/ui_kit/theme/lumet_gradients.hpp>
#include <tess/app/ui_kit/theme/lumet_text_styles.hpp>
#include <tess/app/ui_kit/theme/theme_provider.hpp>
