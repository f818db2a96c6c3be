#pragma once
// Everything of the UI toolkit in one include (screens may include the parts they use instead).

#include <tess/toolkit/animated_list.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/dismissible.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/render_view.hpp>
#include <tess/toolkit/router.hpp>
#include <tess/toolkit/scroll.hpp>
#include <tess/toolkit/selection.hpp>
