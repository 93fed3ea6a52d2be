// The doubly linked lists of plain records (linked_list.h), on records of
// their own: order, both directions of links, and unlinking from any place.
#include "base/linked_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Record {
    int id;
    Record* next;
    Record* prev;
};

// The ids from head to tail; fails the test where a link back does not
// match the link forward or the head has a record before it.
std::vector<int> ids(const Record* head)
{
    std::vector<int> found;
    const Record* before = nullptr;
    for (const Record* r = head; r; before = r, r = r->next) {
        EXPECT_EQ(before, r->prev) << "record " << r->id;
        found.push_back(r->id);
    }
    return found;
}

// Records whose links hold garbage: listing must not rely on cleared links.
struct Records {
    Record r[4];
    Records()
    {
        for (int i = 0; i < 4; ++i)
            r[i] = Record {i, &r[(i + 1) % 4], &r[(i + 3) % 4]};
    }
};

TEST(LinkedList, AppendedRecordsStandInTheOrderTheyWereListed)
{
    Records records;
    Record* head = nullptr;
    for (Record& r : records.r)
        list_append(head, &r);
    EXPECT_EQ((std::vector<int> {0, 1, 2, 3}), ids(head));
    EXPECT_EQ(nullptr, records.r[3].next);
}

TEST(LinkedList, PushFrontPutsTheRecordFirst)
{
    Records records;
    Record* head = nullptr;
    list_push_front(head, &records.r[0]);
    list_push_front(head, &records.r[1]);
    list_append(head, &records.r[2]);
    list_push_front(head, &records.r[3]);
    EXPECT_EQ((std::vector<int> {3, 1, 0, 2}), ids(head));
}

// Unlinking from the head, the middle or the tail keeps the others in order;
// the unlinked record keeps its own links, so a walk standing on it goes on.
TEST(LinkedList, UnlinkingFromAnyPlaceKeepsTheOthersInOrder)
{
    const struct {
        int taken;
        std::vector<int> left;
    } cases[] = {{0, {1, 2, 3}}, {1, {0, 2, 3}}, {2, {0, 1, 3}}, {3, {0, 1, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taken);
        Records records;
        Record* head = nullptr;
        for (Record& r : records.r)
            list_append(head, &r);
        Record* taken = &records.r[c.taken];
        Record* next = taken->next;
        Record* prev = taken->prev;
        list_unlink(head, taken);
        EXPECT_EQ(c.left, ids(head));
        EXPECT_EQ(next, taken->next);
        EXPECT_EQ(prev, taken->prev);
        list_append(head, taken);
        std::vector<int> grown = c.left;
        grown.push_back(c.taken);
        EXPECT_EQ(grown, ids(head)) << "listed again at the tail";
    }
}

TEST(LinkedList, UnlinkingTheOnlyRecordEmptiesTheList)
{
    Records records;
    Record* head = nullptr;
    list_append(head, &records.r[0]);
    list_unlink(head, &records.r[0]);
    EXPECT_EQ(nullptr, head);
    list_push_front(head, &records.r[1]);
    EXPECT_EQ((std::vector<int> {1}), ids(head));
    list_unlink(head, &records.r[1]);
    EXPECT_EQ(nullptr, head);
}

}  // namespace
