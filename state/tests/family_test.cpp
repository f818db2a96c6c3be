// Families: one state holder per key, any key type with == and hash or with ordering.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tess/runtime/event_loop.hpp"
#include "tess/state/state.hpp"

using namespace tess;

namespace {

struct FamilyTest : ::testing::Test {
    FakeEventLoop loop;
    ProviderContainer container;
};

struct NoteEditor : Notifier<std::string> {
    explicit NoteEditor(std::string id) : id(std::move(id)) {}
    std::string build() override { return "draft of " + id; }
    void write(const std::string& text) { setState(text); }
    std::string id;
};

TEST_F(FamilyTest, EachKeyHasItsOwnState) {
    auto editor = NotifierProvider<NoteEditor>::family<std::string>();
    container.read(editor("a").notifier()).write("alpha");
    EXPECT_EQ(container.read(editor("a")), "alpha");
    EXPECT_EQ(container.read(editor("b")), "draft of b");
    // A member made again from an equal key is the same member.
    EXPECT_EQ(&container.read(editor(std::string("a")).notifier()), &container.read(editor("a").notifier()));
}

// A key with == and a hash.
struct NoteKey {
    std::string noteId;
    int version;
    bool operator==(const NoteKey&) const = default;
};
// A key that only orders.
struct Range {
    int from, to;
    bool operator<(const Range& o) const { return from != o.from ? from < o.from : to < o.to; }
};

}  // namespace

template <>
struct std::hash<NoteKey> {
    std::size_t operator()(const NoteKey& k) const noexcept {
        return std::hash<std::string>{}(k.noteId) ^ (std::hash<int>{}(k.version) << 1);
    }
};

namespace {

TEST_F(FamilyTest, KeysMayHashOrOrder) {
    int hashedBuilds = 0, orderedBuilds = 0;
    auto byKey = Provider<std::string>::family<NoteKey>([&](Ref&, const NoteKey& k) {
        ++hashedBuilds;
        return k.noteId + "@" + std::to_string(k.version);
    });
    auto byRange = Provider<int>::family<Range>([&](Ref&, const Range& r) {
        ++orderedBuilds;
        return r.to - r.from;
    });
    EXPECT_EQ(container.read(byKey({"n1", 2})), "n1@2");
    EXPECT_EQ(container.read(byKey({"n1", 2})), "n1@2");
    EXPECT_EQ(container.read(byKey({"n1", 3})), "n1@3");
    EXPECT_EQ(hashedBuilds, 2);
    EXPECT_EQ(container.read(byRange({1, 5})), 4);
    EXPECT_EQ(container.read(byRange({1, 5})), 4);
    EXPECT_EQ(container.read(byRange({0, 5})), 5);
    EXPECT_EQ(orderedBuilds, 2);
}

TEST_F(FamilyTest, AutoDisposeIsPerKey) {
    std::vector<int> disposed;
    auto item = Provider<int>::autoDisposeFamily<int>([&](Ref& ref, const int& id) {
        ref.onDispose([&disposed, id] { disposed.push_back(id); });
        return id * 10;
    });
    auto one = container.listen(item(1), [](const int*, const int&) {});
    auto two = container.listen(item(2), [](const int*, const int&) {});
    one.close();
    loop.flushMicrotasks();
    EXPECT_EQ(disposed, (std::vector<int>{1}));
    EXPECT_FALSE(container.exists(item(1)));
    EXPECT_TRUE(container.exists(item(2)));
    EXPECT_EQ(two.read(), 20);
    container.dispose();  // before the log it writes to goes
}

TEST_F(FamilyTest, InvalidatingTheFamilyRebuildsEveryMemberAndOnlyIt) {
    std::map<int, int> builds;
    auto item = Provider<int>::family<int>([&](Ref&, const int& id) { return ++builds[id]; });
    Provider<int> other([](Ref&) { return 0; });
    container.read(item(1));
    container.read(item(2));
    container.read(other);
    container.invalidate(item);
    EXPECT_EQ(container.read(item(1)), 2);
    EXPECT_EQ(container.read(item(2)), 2);
    container.invalidate(item(1));
    EXPECT_EQ(container.read(item(1)), 3);
    EXPECT_EQ(container.read(item(2)), 2);
}

// Small keys are recycled per thread: members named on other threads, kept past the thread's
// end or dropped there, and many alive at once, still name the right state.
TEST_F(FamilyTest, SmallKeysMadeAndDroppedOnAnyThreadNameTheirMembers) {
    constexpr int kKeys = 1000;
    std::vector<int> builds(kKeys);
    auto square = Provider<long>::family<int>([&](Ref&, const int& n) {
        ++builds[n];
        return long{n} * n;
    });
    std::vector<Provider<long>> kept;
    std::thread worker([&] {
        std::vector<Provider<long>> dropped;
        for (int i = 0; i < kKeys; ++i) {
            kept.push_back(square(i));
            dropped.push_back(square(i));
        }
    });
    worker.join();
    std::vector<Provider<long>> again;
    for (int i = 0; i < kKeys; ++i) again.push_back(square(i));
    for (int i = 0; i < kKeys; ++i) {
        ASSERT_EQ(container.read(kept[i]), long{i} * i);
        ASSERT_EQ(container.read(again[i]), long{i} * i);
    }
    EXPECT_EQ(builds, std::vector<int>(kKeys, 1));  // one member per key, however it was named
    kept.clear();  // dropped on this thread, made on one that is gone
    for (int i = kKeys - 1; i >= 0; --i) ASSERT_EQ(container.read(square(i)), long{i} * i);
    EXPECT_EQ(builds, std::vector<int>(kKeys, 1));
}

TEST_F(FamilyTest, FamilyAndMemberOverrides) {
    auto label = Provider<std::string>::family<int>([](Ref&, const int& n) { return "real " + std::to_string(n); });
    ProviderContainer c({label.overrideWith([](Ref&, const int& n) { return "fake " + std::to_string(n); }),
                         label(7).overrideWithValue("seven")});
    EXPECT_EQ(c.read(label(1)), "fake 1");
    EXPECT_EQ(c.read(label(7)), "seven");
    EXPECT_EQ(container.read(label(1)), "real 1");
}

// Each rebuild names its member by a new key object: an equal key finds the member watched
// before and follows its changes; another key moves the dependency to the other member.
TEST_F(FamilyTest, RebuildsFindTheirMemberByTheKeysValue) {
    std::map<int, int> base{{1, 10}, {2, 20}};
    int which = 1;
    int viewBuilds = 0;
    auto member = Provider<int>::family<int>([&base](Ref&, const int& k) { return base[k]; });
    Provider<int> key([&which](Ref&) { return which; });
    Provider<int> view([&](Ref& ref) {
        ++viewBuilds;
        return ref.watch(member(ref.watch(key)));
    });
    EXPECT_EQ(container.read(view), 10);
    base[1] = 11;
    container.invalidate(member(1));
    EXPECT_EQ(container.read(view), 11);
    which = 2;
    container.invalidate(key);
    EXPECT_EQ(container.read(view), 20);
    const int builds = viewBuilds;
    base[1] = 12;
    container.invalidate(member(1));
    EXPECT_EQ(container.read(view), 20);
    EXPECT_EQ(viewBuilds, builds);  // member 1 is no longer watched
    base[2] = 21;
    container.invalidate(member(2));
    EXPECT_EQ(container.read(view), 21);
}

// Small keys (integers, enums, pointers) travel inside the provider object that names the
// member: copies, moves and assignments of it, and what keeps it (an element, an override),
// still name that member and no other.
TEST_F(FamilyTest, SmallKeysTravelWithTheMemberTheyName) {
    enum class Tab { notes, todo };
    int builds = 0;
    auto byTab = Provider<int>::family<Tab>([&builds](Ref&, const Tab& t) { return ++builds, t == Tab::todo ? 2 : 1; });
    const std::string first = "first", second = "second";
    auto byText = Provider<std::string>::family<const std::string*>([](Ref&, const std::string* const& s) { return *s; });
    auto square = Provider<long>::family<int>([](Ref&, const int& n) { return long{n} * n; });

    Provider<int> kept = byTab(Tab::todo);
    Provider<int> copy = kept;
    Provider<int> moved = std::move(copy);
    Provider<int> assigned = byTab(Tab::notes);
    EXPECT_EQ(container.read(assigned), 1);
    assigned = moved;
    EXPECT_EQ(container.read(kept), 2);
    EXPECT_EQ(container.read(moved), 2);
    EXPECT_EQ(container.read(assigned), 2);
    EXPECT_EQ(container.read(byTab(Tab::todo)), 2);
    EXPECT_EQ(builds, 2);  // one build per member
    EXPECT_EQ(container.read(byText(&second)), "second");
    EXPECT_EQ(container.read(byText(&first)), "first");

    // Keys whose bits differ only beyond the key's own width, and negative keys.
    int which = -1;
    Provider<int> key([&which](Ref&) { return which; });
    Provider<long> view([&](Ref& ref) { return ref.watch(square(ref.watch(key))) + ref.watch(square(-2)); });
    EXPECT_EQ(container.read(view), 1 + 4);
    which = 3;
    container.invalidate(key);
    EXPECT_EQ(container.read(view), 9 + 4);

    ProviderContainer overridden({moved.overrideWithValue(20)});
    EXPECT_EQ(overridden.read(byTab(Tab::todo)), 20);
    EXPECT_EQ(overridden.read(byTab(Tab::notes)), 1);
}

TEST_F(FamilyTest, MembersKeptByCopyOrMoveOrByAnElementOutliveTheirFamily) {
    // The family's function holds the sentinel: it lives exactly as long as the family's core.
    auto sentinel = std::make_shared<int>(2);
    std::weak_ptr<int> core(sentinel);
    std::optional<Provider<int>> moved;
    std::vector<Provider<int>> copies;
    std::optional<ProviderContainer> overridden;
    {
        auto twice = Provider<int>::family<int>([s = std::move(sentinel)](Ref&, const int& n) { return n * *s; });
        moved.emplace(twice(4));
        Provider<int> named = twice(5);
        copies.push_back(named);
        EXPECT_EQ(container.read(twice(6)), 12);  // an element of this container
        overridden.emplace(std::vector<Override>{twice(7).overrideWithValue(70)});
    }
    ASSERT_FALSE(core.expired());
    EXPECT_EQ(container.read(*moved), 8);
    EXPECT_EQ(container.read(copies[0]), 10);
    EXPECT_EQ(overridden->read(copies[0]), 10);
    moved.reset();
    copies.clear();
    EXPECT_FALSE(core.expired()) << "the elements and the override still hold the family";
    overridden->dispose();
    overridden.reset();
    container.dispose();
    EXPECT_TRUE(core.expired()) << "nothing holds the family any more";
}

TEST_F(FamilyTest, MembersDependOnEachOther) {
    // The holder lets the function name its own family.
    struct Holder {
        ProviderFamily<Provider<long>, int> f = Provider<long>::family<int>([this](Ref& ref, const int& n) -> long {
            return n < 2 ? n : ref.watch(f(n - 1)) + ref.watch(f(n - 2));
        });
    } h;
    EXPECT_EQ(container.read(h.f(40)), 102334155L);
}

}  // namespace
