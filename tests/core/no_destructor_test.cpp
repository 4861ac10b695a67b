// A value that is built where it is declared, with the arguments it was
// given, and never destroyed.

#include "core/no_destructor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace mendrel {
namespace {

struct Counted {
    static inline int built = 0;
    static inline int destroyed = 0;
    int value = 0;
    Counted() { ++built; }
    explicit Counted(int v) : value(v) { ++built; }
    ~Counted() { ++destroyed; }
};

static_assert(std::is_trivially_destructible_v<NoDestructor<Counted>>);
static_assert(std::is_trivially_destructible_v<NoDestructor<std::string>>);
static_assert(!std::is_copy_constructible_v<NoDestructor<int>>);
static_assert(!std::is_copy_assignable_v<NoDestructor<int>>);
// Only an explicit construction makes one.
static_assert(!std::is_convertible_v<int, NoDestructor<Counted>>);

TEST(NoDestructor, LeavingItsScopeDestroysNothing) {
    const int destroyed = Counted::destroyed;
    const int built = Counted::built;
    {
        NoDestructor<Counted> kept(7);
        EXPECT_EQ(kept->value, 7);
    }
    EXPECT_EQ(Counted::built, built + 1);
    EXPECT_EQ(Counted::destroyed, destroyed);
}

struct Takes {
    int& target;
    std::unique_ptr<int> owned;
    std::string text;
    Takes(int& t, std::unique_ptr<int> o, const std::string& s) : target(t), owned(std::move(o)), text(s) {}
};

TEST(NoDestructor, ForwardsItsArgumentsToTheValue) {
    int target = 1;
    const std::string text = "kept";
    auto owned = std::make_unique<int>(5);
    int* const owned_at = owned.get();
    NoDestructor<Takes> t(target, std::move(owned), text);

    t->target = 2;  // the reference given, not a copy
    EXPECT_EQ(target, 2);
    EXPECT_EQ(t->owned.get(), owned_at);  // moved in
    EXPECT_EQ(t->text, "kept");
    EXPECT_EQ(text, "kept");  // copied from, left as it was
    // Nothing destroys it: the pointer it took is given back by hand.
    delete t->owned.release();
}

TEST(NoDestructor, EveryAccessReachesTheOneValue) {
    NoDestructor<Counted> n;
    const NoDestructor<Counted>& seen = n;
    EXPECT_EQ(&n.get(), &*n);
    EXPECT_EQ(&n.get(), n.operator->());
    EXPECT_EQ(&seen.get(), &n.get());
    EXPECT_EQ(&*seen, seen.operator->());
    n->value = 3;
    EXPECT_EQ(seen->value, 3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&n.get()) % alignof(Counted), 0u);
}

struct alignas(64) Wide {
    char c = 'w';
};

Wide& shared_wide() {
    static NoDestructor<Wide> wide;
    return wide.get();
}

TEST(NoDestructor, AFunctionsStaticIsBuiltOnceAndAligned) {
    Wide& first = shared_wide();
    EXPECT_EQ(&shared_wide(), &first);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&first) % 64, 0u);
    EXPECT_EQ(first.c, 'w');
}

}  // namespace
}  // namespace mendrel
