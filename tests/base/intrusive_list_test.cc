#include "base/intrusive_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/fast_fail.h"

namespace ry {
namespace {

// Entries of a record with the link first, as the host's records embed theirs.
struct Item {
  ListLink link;
  int value;
};

std::vector<int> Values(ListLink* head) {
  std::vector<int> values;
  for (ListLink* l = head->next; l != head; l = l->next)
    values.push_back(reinterpret_cast<Item*>(l)->value);
  return values;
}

// Every link of the list points back along the other direction.
bool Consistent(ListLink* head) {
  ListLink* l = head;
  do {
    if (l->next->prev != l) return false;
    l = l->next;
  } while (l != head);
  return true;
}

TEST(IntrusiveList, KeepsOrderThroughInsertRemoveAndMove) {
  ListLink head;
  InitializeListHead(&head);
  EXPECT_TRUE(IsListEmpty(&head));
  Item items[4] = {{{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}};
  for (Item& item : items) InsertAtEnd(&head, &item.link);
  EXPECT_EQ(Values(&head), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(Consistent(&head));

  RemoveEntry(&items[1].link);  // a middle entry, left pointing to itself
  EXPECT_EQ(items[1].link.next, &items[1].link);
  EXPECT_EQ(items[1].link.prev, &items[1].link);
  LinkList::Remove(&items[3].link);  // the last entry, its own links left as they were
  EXPECT_EQ(items[3].link.next, &head);
  EXPECT_EQ(items[3].link.prev, &items[2].link);
  EXPECT_EQ(Values(&head), (std::vector<int>{1, 3}));
  EXPECT_TRUE(Consistent(&head));

  ListLink moved;
  MoveList(&head, &moved);
  EXPECT_TRUE(IsListEmpty(&head));
  EXPECT_EQ(Values(&moved), (std::vector<int>{1, 3}));
  EXPECT_TRUE(Consistent(&moved));
  ListLink again;
  MoveList(&head, &again);  // an empty list moves to an empty head
  EXPECT_TRUE(IsListEmpty(&again));
}

// A layout of its own (other field names) whose head's forward link is stored through a counter,
// as a list that publishes its head atomically does.
struct Node {
  Node* forward;
  Node* back;
};
Node g_head = {&g_head, &g_head};
int g_head_stores = 0;
struct CountingLinks {
  using Node = ry::Node;
  static Node* Next(Node* n) { return n->forward; }
  static Node* Prev(Node* n) { return n->back; }
  static void SetNext(Node* n, Node* next) {
    if (n == &g_head) ++g_head_stores;
    n->forward = next;
  }
  static void SetPrev(Node* n, Node* prev) { n->back = prev; }
};

TEST(IntrusiveList, UsesTheLinksItIsGiven) {
  using List = IntrusiveList<CountingLinks>;
  Node a = {}, b = {};
  List::InsertAtEnd(&g_head, &a);  // the head's forward link changes
  List::InsertAtEnd(&g_head, &b);  // a's changes
  EXPECT_EQ(g_head_stores, 1);
  EXPECT_EQ(g_head.forward, &a);
  EXPECT_EQ(a.forward, &b);
  EXPECT_EQ(b.back, &a);
  List::Remove(&a);
  EXPECT_EQ(g_head_stores, 2);
  EXPECT_EQ(g_head.forward, &b);
  EXPECT_EQ(b.back, &g_head);
  List::Remove(&b);
  EXPECT_TRUE(List::IsEmpty(&g_head));
  EXPECT_EQ(g_head.back, &g_head);
}

struct DeathCase {
  const char* what;
  std::function<void()> act;
};

// A list head -> a -> b -> head, for each case to damage.
struct Three {
  ListLink head, a, b;
  Three() {
    InitializeListHead(&head);
    InsertAtEnd(&head, &a);
    InsertAtEnd(&head, &b);
  }
};

const DeathCase kDeathCases[] = {
    {"appending where the last entry does not point back to the head",
     [] {
       Three t;
       ListLink stray = {nullptr, nullptr};
       t.head.prev = &stray;
       ListLink c;
       InsertAtEnd(&t.head, &c);
     }},
    {"appending to a head never initialised",
     [] {
       ListLink head = {nullptr, nullptr};
       ListLink c;
       InsertAtEnd(&head, &c);
     }},
    {"removing an entry whose successor does not point back",
     [] {
       Three t;
       t.b.prev = &t.head;
       RemoveEntry(&t.a);
     }},
    {"removing an entry whose predecessor does not point back",
     [] {
       Three t;
       t.head.next = &t.b;
       LinkList::Remove(&t.a);
     }},
    {"removing an entry with a null link",
     [] {
       Three t;
       t.a.next = nullptr;
       LinkList::Remove(&t.a);
     }},
    {"moving a list whose first entry does not point back",
     [] {
       Three t;
       t.a.prev = &t.b;
       ListLink to;
       MoveList(&t.head, &to);
     }},
    {"moving a list whose last entry does not point back",
     [] {
       Three t;
       t.b.next = &t.a;
       ListLink to;
       MoveList(&t.head, &to);
     }},
};

TEST(IntrusiveListDeathTest, BrokenLinksEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string pattern = test::FastFailPattern(platform::FAST_FAIL_CORRUPT_LIST_ENTRY);
  for (const DeathCase& c : kDeathCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(c.act(), test::EndedByFastFail, pattern);
  }
}

}  // namespace
}  // namespace ry
