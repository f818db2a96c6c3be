// A list of 1,000 note cards (about 12 render nodes each): the cost of changing one card's text
// (rebuild + diff + patch serialisation) next to serialising the whole tree.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/render_view.hpp>
#include <tess/toolkit/scroll.hpp>

using namespace tess;
using namespace tess::ui;

namespace {

constexpr int kCards = 1000;

// Every variant below builds its cards here, so they differ only in how a change reaches the card,
// not in what is drawn. The time label runs from 12:00 to 12:09 and repeats every ten cards.
WidgetPtr cardBody(const std::string& title, int index) {
  return Container(
      {.padding = EdgeInsets::all(12),
       .decoration = BoxDecoration{.color = Colors::white, .borderRadius = BorderRadius::circular(12),
                                   .boxShadow = {BoxShadow{.color = Colors::black12, .dy = 2, .blur = 6}}},
       .margin = EdgeInsets::symmetric(16, 6),
       .child = Column(
           {.crossAxisAlignment = CrossAxisAlignment::start,
            .children = {Row({.children = {Icon(IconData{"assets/icons/note.svg"}, {.size = 18}),
                                           Expanded(Text(title, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600},
                                                                 .maxLines = 1, .overflow = TextOverflow::ellipsis})),
                                           Text("12:0" + std::to_string(index % 10))}}),
                         Text("A short preview of the note's summary that runs over two lines at most.",
                              {.maxLines = 2, .overflow = TextOverflow::ellipsis}),
                         Row({.spacing = 6,
                              .children = {Container({.padding = EdgeInsets::symmetric(8, 2), .color = Color(0xFFEEF2FF),
                                                      .child = Text("meeting")}),
                                           Container({.padding = EdgeInsets::symmetric(8, 2), .color = Color(0xFFEFFAF0),
                                                      .child = Text("5 min")}),
                                           Spacer(),
                                           GestureDetector({.onTap = [] {}, .child = Icon(IconData{"assets/icons/more.svg"})})}})}})});
}

class Card;
// Card states by index, not owned: the widget tree owns them, so the pointers are good only while
// the Fixture that built them is alive.
std::vector<class CardState*> cards;

class Card : public StatefulWidget {
 public:
  explicit Card(int index) : StatefulWidget(ValueKey(index)), index(index) {}
  std::unique_ptr<StateBase> createState() const override;
  int index;
};

class CardState : public State<Card> {
 public:
  // Writes to cards without a bounds check, so cards must already hold kCards entries when the
  // first frame is built.
  void initState() override {
    title = "Note " + std::to_string(widget().index);
    cards[widget().index] = this;
  }
  WidgetPtr build(BuildContext&) override { return cardBody(title, widget().index); }
  // Kept in the state rather than in the widget, so setState on one card can change its text
  // without involving the list.
  std::string title;
};

std::unique_ptr<StateBase> Card::createState() const { return std::make_unique<CardState>(); }

WidgetList allCards() {
  WidgetList list;
  for (int i = 0; i < kCards; ++i) list.push_back(Card(i));
  return list;
}

// Cards as plain stateless widgets of the list's data: a change rebuilds the whole list.
std::vector<std::string> titles;
class List : public StatefulWidget {
 public:
  explicit List(Key key) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<StateBase> createState() const override;
};
// Read on each build of the list, so it is set before the Fixture is made.
bool lazyList = false;
class ListState : public State<List> {
 public:
  WidgetPtr build(BuildContext&) override {
    if (lazyList)
      return ListView::builder({}, {.itemCount = kCards, .itemBuilder = [](BuildContext&, int i) -> WidgetPtr {
                                      // Captures only the index. The title is looked up when the
                                      // Builder runs, so an edit to titles shows at the next
                                      // rebuild. The key ties each item to its index across
                                      // rebuilds.
                                      return Builder([i](BuildContext&) { return cardBody(titles[i], i); }, ValueKey(i));
                                    }});
    WidgetList items;
    for (int i = 0; i < kCards; ++i)
      items.push_back(Builder([i](BuildContext&) { return cardBody(titles[i], i); }, ValueKey(i)));
    return ListView(std::move(items));
  }
};
std::unique_ptr<StateBase> List::createState() const { return std::make_unique<ListState>(); }

// Draws the first frame in the constructor, which keeps building the initial tree out of the timed
// loops. The frame callback captures this, so a Fixture must not be moved or copied. The view is
// declared after the loop and is therefore destroyed before it.
struct Fixture {
  FakeEventLoop loop;
  std::unique_ptr<RenderView> view;
  std::size_t lastBytes = 0;
  explicit Fixture(WidgetPtr app) {
    view = std::make_unique<RenderView>(std::move(app));
    // Each message overwrites the size of the one before, so after a benchmark this is the size of
    // the last patch, not a total.
    view->setOnFrame([this](const std::string& m) { lastBytes = m.size(); });
    view->drawFrame();
  }
};

void BM_ChangeOneCard_StatefulCard(benchmark::State& state) {
  // Clears pointers left from an earlier run, and must precede the Fixture, whose first frame
  // fills the entries in.
  cards.assign(kCards, nullptr);
  Fixture f{ListView(allCards())};
  std::size_t nodes = f.view->nodeCount();
  int n = 0;
  for (auto _ : state) {
    // 37 has no factor in common with 1000, so the edits jump about the list and reach every card
    // before repeating: 0, 37, 74, up to 999 at n = 27, then 36.
    CardState* c = cards[(n * 37) % kCards];
    // The number changes each time, so the new text differs from the old and there is something to
    // patch.
    c->setState([&] { c->title = "Edited title " + std::to_string(n); });
    f.view->drawFrame();
    ++n;
  }
  state.counters["nodes"] = double(nodes);
  state.counters["patch_bytes"] = double(f.lastBytes);
}
BENCHMARK(BM_ChangeOneCard_StatefulCard)->Unit(benchmark::kMicrosecond);

void BM_ChangeOneCard_WholeListRebuilds(benchmark::State& state) {
  lazyList = state.range(0) != 0;
  // An earlier run left edited titles behind. They are refilled before the Fixture because its
  // first frame already reads them.
  titles.clear();
  for (int i = 0; i < kCards; ++i) titles.push_back("Note " + std::to_string(i));
  // Gives the loop below access to the list's state, which the widget tree creates and owns.
  GlobalKey<ListState> key;
  Fixture f{List(key)};
  int n = 0;
  for (auto _ : state) {
    // The lazy list builds only cards near the viewport, so its edits stay within the first 20 (n
    // = 23 edits card 3); an edit far down might change nothing that is drawn. The full list uses
    // the same stride of 37 as the stateful benchmark.
    titles[lazyList ? n % 20 : (n * 37) % kCards] = "Edited title " + std::to_string(n);
    // Needs no callback, as the data has already been changed above; the call only marks the list
    // for rebuilding in drawFrame().
    key.currentState()->setState();
    f.view->drawFrame();
    ++n;
  }
  state.counters["nodes"] = double(f.view->nodeCount());
  state.counters["patch_bytes"] = double(f.lastBytes);
}
// Arg 0: every card built (the tree holds all 1,000); arg 1: ListView.builder (cards near the viewport).
BENCHMARK(BM_ChangeOneCard_WholeListRebuilds)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The yardstick for the two benchmarks above: nothing changes between iterations, so only writing
// out the whole tree is timed, including the string it returns.
void BM_FullTreeSerialisation(benchmark::State& state) {
  // The cards register themselves here during the first frame, even though this benchmark never
  // edits one.
  cards.assign(kCards, nullptr);
  Fixture f{ListView(allCards())};
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string tree = f.view->fullTree();
    bytes = tree.size();
    benchmark::DoNotOptimize(tree);
  }
  state.counters["nodes"] = double(f.view->nodeCount());
  state.counters["tree_bytes"] = double(bytes);
}
BENCHMARK(BM_FullTreeSerialisation)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
