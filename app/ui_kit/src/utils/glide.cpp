/*
 * Slides a child vertically into place: dy runs from fromOffset to 0 over 320 ms, fast at first
 * and slowing at the end. The child is passed beside the builder, which only wraps it in a new
 * translation for each value.
 */
#include "tess/app/ui_kit/utils/glide.hpp"

#include <chrono>

#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/basic.hpp"

namespace tess::app {

using namespace tess::ui;

WidgetPtr glideIntoPlace(Key key, double fromOffset, WidgetPtr child) {
  return TweenAnimationBuilder({.key = std::move(key),
                                .begin = fromOffset,
                                .end = 0,
                                .duration = Duration(std::chrono::milliseconds(320)),
                                .curve = Curves::easeOutCubic,
                                .builder = [](BuildContext&, double dy, const WidgetPtr& moved) -> WidgetPtr {
                                  return Transform::translate({0, dy}, moved);
                                },
                                .child = std::move(child)});
}

}  // namespace tess::app
