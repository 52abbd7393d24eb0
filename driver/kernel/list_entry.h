// Intrusive doubly linked list with a sentinel head, as the tables and the
// held-request list use it. Entries embed a ListEntry and are found back with
// ContainingRecord.
#pragma once

#include <cstddef>

namespace cv::kern {

struct ListEntry {
    ListEntry* next = this;
    ListEntry* prev = this;
};

inline void InitializeListHead(ListEntry* head) {
    head->next = head->prev = head;
}
inline bool IsListEmpty(const ListEntry* head) {
    return head->next == head;
}

inline void InsertTailList(ListEntry* head, ListEntry* e) {
    e->prev = head->prev;
    e->next = head;
    head->prev->next = e;
    head->prev = e;
}

inline void InsertHeadList(ListEntry* head, ListEntry* e) {
    e->next = head->next;
    e->prev = head;
    head->next->prev = e;
    head->next = e;
}

// Unlinks e and leaves it pointing at itself.
inline void RemoveEntryList(ListEntry* e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->next = e->prev = e;
}

// nullptr when empty.
inline ListEntry* RemoveHeadList(ListEntry* head) {
    if (IsListEmpty(head))
        return nullptr;
    ListEntry* e = head->next;
    RemoveEntryList(e);
    return e;
}

// The record of type T whose member `link` is e.
template <class T, ListEntry T::*Link>
T* ContainingRecord(ListEntry* e) {
    const auto offset = reinterpret_cast<size_t>(&(static_cast<T*>(nullptr)->*Link));
    return reinterpret_cast<T*>(reinterpret_cast<char*>(e) - offset);
}

}  // namespace cv::kern
