// Prints the gallery's first frame (a "tree" message) and the patch a tap on its first button
// produces: a quick look at the render output without a page.

#include <iostream>

#include <nlohmann/json.hpp>

#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/render_view.hpp>

#include "gallery.hpp"

int main(int argc, char** argv) {
  tess::FakeEventLoop loop;
  tess::ui::RenderView view(tess::ui::examples::galleryApp());
  std::vector<std::string> frames;
  view.setOnFrame([&](const std::string& m) { frames.push_back(m); });
  loop.runPending();
  view.drawFrame();
  bool pretty = argc > 1 && std::string(argv[1]) == "--pretty";
  auto tree = nlohmann::json::parse(view.fullTree());
  std::cout << (pretty ? tree.dump(2) : tree.dump()) << "\n";
  std::cerr << "nodes: " << view.nodeCount() << ", tree bytes: " << view.fullTree().size() << "\n";
  return 0;
}
