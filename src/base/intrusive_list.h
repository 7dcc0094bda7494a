// Checked intrusive lists: circular doubly linked lists whose entries carry their own links.
//
// A list is a head entry, which points to itself in both directions while the list is empty.
// Before every insertion and removal the neighbours' links must point back at the place being
// changed; when they do not (or a link the change needs is null) the bookkeeping is damaged and
// the process ends at once with FAST_FAIL_CORRUPT_LIST_ENTRY, as for any damaged bookkeeping of
// the runtime. Walking a list is the caller's loop over the links; it is not checked.
//
// IntrusiveList<Links> works on any entry type; Links says where an entry's links are and how
// they are stored:
//   using Node = ...;
//   static Node* Next(Node* n);                 static Node* Prev(Node* n);
//   static void SetNext(Node* n, Node* next);   static void SetPrev(Node* n, Node* prev);
// NextPrevLinks<T> serves a type whose links are the fields next and prev, such as ListLink;
// a list that needs another layout or atomic stores of some link brings its own Links.
//
// Threads: the list takes no lock; the caller holds whatever guards the list.
#pragma once

#include "platform/process.h"

namespace ry {

// The links of an entry embedded in a larger record (see the users' *OfLink helpers).
struct ListLink {
  ListLink* next;
  ListLink* prev;
};
static_assert(sizeof(ListLink) == 16);

template <class T>
struct NextPrevLinks {
  using Node = T;
  static Node* Next(Node* n) { return n->next; }
  static Node* Prev(Node* n) { return n->prev; }
  static void SetNext(Node* n, Node* next) { n->next = next; }
  static void SetPrev(Node* n, Node* prev) { n->prev = prev; }
};

[[noreturn]] inline void BrokenListLinks() {
  platform::FastFail(platform::FAST_FAIL_CORRUPT_LIST_ENTRY);
}

template <class Links = NextPrevLinks<ListLink>>
struct IntrusiveList {
  using Node = typename Links::Node;

  // Makes the list at head empty. Only while no other thread can see it.
  static void InitializeHead(Node* head) {
    Links::SetNext(head, head);
    Links::SetPrev(head, head);
  }

  static bool IsEmpty(Node* head) { return Links::Next(head) == head; }

  // Appends entry at the end of the list at head. Fails fast when the last entry does not point
  // back to the head (or the head was never initialised).
  static void InsertAtEnd(Node* head, Node* entry) {
    Node* last = Links::Prev(head);
    if (last == nullptr || Links::Next(last) != head) [[unlikely]]
      BrokenListLinks();
    Links::SetNext(entry, head);
    Links::SetPrev(entry, last);
    Links::SetNext(last, entry);
    Links::SetPrev(head, entry);
  }

  // Takes entry off its list. Its own links are left as they were: the caller marks the entry as
  // off the list in whatever way it needs. Fails fast when its neighbours do not point back to
  // it.
  static void Remove(Node* entry) {
    Node* next = Links::Next(entry);
    Node* prev = Links::Prev(entry);
    if (next == nullptr || prev == nullptr || Links::Prev(next) != entry ||
        Links::Next(prev) != entry) [[unlikely]]
      BrokenListLinks();
    Links::SetNext(prev, next);
    Links::SetPrev(next, prev);
  }

  // Moves every entry of the list at from to the head to, in order; from is left empty. Fails
  // fast when the first or last entry does not point back to from.
  static void MoveAll(Node* from, Node* to) {
    InitializeHead(to);
    if (IsEmpty(from)) return;
    Node* first = Links::Next(from);
    Node* last = Links::Prev(from);
    if (first == nullptr || last == nullptr || Links::Prev(first) != from ||
        Links::Next(last) != from) [[unlikely]]
      BrokenListLinks();
    Links::SetNext(to, first);
    Links::SetPrev(to, last);
    Links::SetPrev(first, to);
    Links::SetNext(last, to);
    InitializeHead(from);
  }
};

// The list of plain ListLink entries.
using LinkList = IntrusiveList<>;

inline void InitializeListHead(ListLink* head) {
  LinkList::InitializeHead(head);
}

inline bool IsListEmpty(ListLink* head) {
  return LinkList::IsEmpty(head);
}

inline void InsertAtEnd(ListLink* head, ListLink* entry) {
  LinkList::InsertAtEnd(head, entry);
}

// Takes entry off its list and leaves it pointing to itself.
inline void RemoveEntry(ListLink* entry) {
  LinkList::Remove(entry);
  LinkList::InitializeHead(entry);
}

// Moves every entry of the list at from to the head to; from is left empty.
inline void MoveList(ListLink* from, ListLink* to) {
  LinkList::MoveAll(from, to);
}

}  // namespace ry
