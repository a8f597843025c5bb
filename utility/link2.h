#pragma once

namespace utility::utils {

// Intrusive circular doubly linked list link. A list is a sentinel link
// (usually a plain Link2<T> member) with its items linked around it; an
// unlinked link points to itself. Destroying a link unlinks it, so an object
// may die while still in a list.
template <class T>
class Link2 {
 public:
  Link2() : prev(this), next(this) {}
  Link2(const Link2&) = delete;
  Link2& operator=(const Link2&) = delete;
  virtual ~Link2() { unlink(); }

  bool alone() const { return next == this; }
  // For a sentinel: the list has no items.
  bool empty() const { return alone(); }

  void unlink() {
    prev->next = next;
    next->prev = prev;
    prev = next = this;
  }

  // Links this (first unlinking it) just before / after `where`.
  void link_before(Link2* where) {
    unlink();
    prev = where->prev;
    next = where;
    where->prev->next = this;
    where->prev = this;
  }
  void link_after(Link2* where) {
    unlink();
    prev = where;
    next = where->next;
    where->next->prev = this;
    where->next = this;
  }

  // Sentinel operations: the items are T objects derived from Link2<T>.
  void push_back(Link2* item) { item->link_before(this); }
  void push_front(Link2* item) { item->link_after(this); }
  T* front() const { return empty() ? nullptr : static_cast<T*>(next); }
  T* back() const { return empty() ? nullptr : static_cast<T*>(prev); }

  // The item after `item` in the list headed by this sentinel, or nullptr.
  T* after(const Link2* item) const { return item->next == this ? nullptr : static_cast<T*>(item->next); }

  Link2* prev;
  Link2* next;
};

}  // namespace utility::utils
