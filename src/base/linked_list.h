// The doubly linked lists of plain records: the descriptors prepared by name
// under preopened_port, the calls in flight on a port. A record links itself through its own `next`
// and `prev` members; a list is the pointer to its first record (null when
// empty), and the first record's `prev` is null. The caller holds the lock
// that guards the list.
#ifndef VELK_LINKED_LIST_H
#define VELK_LINKED_LIST_H

// Puts record at the tail: records stand in the order they were listed.
template <typename Record>
void list_append(Record*& head, Record* record)
{
    Record* tail = head;
    while (tail && tail->next)
        tail = tail->next;
    record->prev = tail;
    record->next = nullptr;
    if (tail)
        tail->next = record;
    else
        head = record;
}

// Puts record at the head, where listing it costs no walk.
template <typename Record>
void list_push_front(Record*& head, Record* record)
{
    record->prev = nullptr;
    record->next = head;
    if (head)
        head->prev = record;
    head = record;
}

// Takes a listed record out; its own links are left as they were.
template <typename Record>
void list_unlink(Record*& head, Record* record)
{
    if (record->prev)
        record->prev->next = record->next;
    else
        head = record->next;
    if (record->next)
        record->next->prev = record->prev;
}

#endif
