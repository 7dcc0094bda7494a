// Circular doubly linked lists of ListLink entries, with the neighbours' links checked before
// every insertion and removal: broken links end the process (FAST_FAIL_CORRUPT_LIST_ENTRY).
// The caller holds whatever lock guards the list.
#pragma once

#include "platform/process.h"
#include "plugins/plugin.h"

namespace ry {

inline void InitializeListHead(ListLink* head) {
  head->next = head;
  head->prev = head;
}

inline bool IsListEmpty(const ListLink* head) {
  return head->next == head;
}

[[noreturn]] inline void BrokenListLinks() {
  platform::FastFail(platform::FAST_FAIL_CORRUPT_LIST_ENTRY);
}

// Appends entry at the end of the list headed by head.
inline void InsertAtEnd(ListLink* head, ListLink* entry) {
  ListLink* last = head->prev;
  if (last->next != head) [[unlikely]]
    BrokenListLinks();
  entry->next = head;
  entry->prev = last;
  last->next = entry;
  head->prev = entry;
}

// Takes entry off its list and leaves it pointing to itself.
inline void RemoveEntry(ListLink* entry) {
  ListLink* next = entry->next;
  ListLink* prev = entry->prev;
  if (next->prev != entry || prev->next != entry) [[unlikely]]
    BrokenListLinks();
  prev->next = next;
  next->prev = prev;
  entry->next = entry;
  entry->prev = entry;
}

// Moves every entry of the list at from to the empty head to; from is left empty.
inline void MoveList(ListLink* from, ListLink* to) {
  InitializeListHead(to);
  if (IsListEmpty(from)) return;
  ListLink* first = from->next;
  ListLink* last = from->prev;
  if (first->prev != from || last->next != from) [[unlikely]]
    BrokenListLinks();
  to->next = first;
  to->prev = last;
  first->prev = to;
  last->next = to;
  InitializeListHead(from);
}

}  // namespace ry
