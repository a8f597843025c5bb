/*
 * Tests the intrusive list by linking small Items around a sentinel and comparing the order that
 * values reads back after items are pushed, moved, unlinked or destroyed.
 */
#include "utility/link2.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace utility::utils {
namespace {

struct Item : Link2<Item> {
  explicit Item(int v) : value(v) {}
  int value;
};

std::vector<int> values(const Link2<Item>& list) {
  std::vector<int> out;
  // The ring has no null end; after returns nullptr on reaching the sentinel, which ends the walk.
  for (Item* i = list.front(); i != nullptr; i = list.after(i)) out.push_back(i->value);
  return out;
}

TEST(Link2Test, NewLinkIsAloneAndListEmpty) {
  Link2<Item> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.front(), nullptr);
  EXPECT_EQ(list.back(), nullptr);
  Item item(1);
  EXPECT_TRUE(item.alone());
  EXPECT_EQ(item.next, &item);
  EXPECT_EQ(item.prev, &item);
}

TEST(Link2Test, KeepsInsertionOrderAtBothEnds) {
  Link2<Item> list;
  Item a(1), b(2), c(3);
  list.push_back(&b);
  list.push_back(&c);
  list.push_front(&a);
  EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.front(), &a);
  EXPECT_EQ(list.back(), &c);
}

TEST(Link2Test, DestroyedItemLeavesTheList) {
  Link2<Item> list;
  Item a(1), c(3);
  auto b = std::make_unique<Item>(2);
  list.push_back(&a);
  list.push_back(b.get());
  list.push_back(&c);
  b.reset();
  EXPECT_EQ(values(list), (std::vector<int>{1, 3}));
  a.unlink();
  EXPECT_TRUE(a.alone());
  EXPECT_EQ(values(list), (std::vector<int>{3}));
}

TEST(Link2Test, RelinkingMovesBetweenLists) {
  Link2<Item> first, second;
  Item a(1), b(2);
  first.push_back(&a);
  first.push_back(&b);
  // push_back unlinks a from first before linking it here, so no explicit unlink is needed.
  second.push_back(&a);
  EXPECT_EQ(values(first), (std::vector<int>{2}));
  EXPECT_EQ(values(second), (std::vector<int>{1}));
}

TEST(Link2Test, DestroyedSentinelLeavesItemsConsistent) {
  Item a(1), b(2);
  {
    // The list dies before its items and its destructor unlinks the sentinel, so a and b are left
    // as a ring of two.
    Link2<Item> list;
    list.push_back(&a);
    list.push_back(&b);
  }
  EXPECT_EQ(a.next, &b);
  EXPECT_EQ(b.next, &a);
  b.unlink();
  EXPECT_TRUE(a.alone());
}

}  // namespace
}  // namespace utility::utils
