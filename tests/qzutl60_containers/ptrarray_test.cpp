// The pointer array: growth rules, the cursor, the visits, the 16-bit limit and misuse.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "qzutl60.h"

// Defined in the C check file and compiled as C. The extern "C" declaration lets the name link
// unmangled.
extern "C" int SortDescendingFromC(UtlPtrArray* array);

namespace {

// Destroys with no visitor, and unique_ptr frees the array even when an ASSERT returns from a test
// early.
struct ArrayDeleter {
    void operator()(UtlPtrArray* array) const { ptrarraydestroy(array, nullptr, 0); }
};
using Array = std::unique_ptr<UtlPtrArray, ArrayDeleter>;

// Append results are not checked. Each append leaves the cursor on the appended item.
Array Make(int capacity, std::vector<intptr_t> items = {}) {
    Array array(ptrarraycreate(capacity));
    for (intptr_t item : items) ptrarrayappend(array.get(), item);
    return array;
}

// Lists items by index and seeks back to the saved cursor afterwards, so tests can check
// ptrarraycursor after calling this. A cursor of -1, as on an empty array, is not restored.
std::vector<intptr_t> Items(UtlPtrArray* array) {
    std::vector<intptr_t> items;
    int count = ptrarraycount(array);
    int cursor = ptrarraycursor(array);
    for (int index = 0; index < count; ++index) items.push_back(ptrarraygetat(array, index));
    if (cursor >= 0) ptrarrayseek(array, cursor);
    return items;
}

// Compares instead of subtracting, so large or opposite-signed values cannot overflow the int
// result.
int CompareSigned(intptr_t a, intptr_t b, intptr_t) {
    return a < b ? -1 : a > b ? 1 : 0;
}

TEST(ptrarray_test, growth_follows_the_two_rules) {
    // A full array grows by capacity / 5 + 5 with integer division: 10 becomes 17, 17 becomes 25
    // and 1 becomes 6. A requested capacity of 0 starts at 10.
    struct Case {
        const char* name;
        int initial;
        int appends;
        int expected_capacity;
    } cases[] = {
        {"capacity 0 means 10", 0, 0, 10},
        {"eleventh append adds 10/5+5", 0, 11, 17},
        {"eighteenth append adds 17/5+5", 0, 18, 25},
        {"capacity 1 full grows to 6", 1, 2, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Array array = Make(c.initial);
        for (int i = 0; i < c.appends; ++i) ASSERT_EQ(ptrarrayappend(array.get(), i + 1), 0);
        EXPECT_EQ(ptrarraycapacity(array.get()), c.expected_capacity);
        EXPECT_EQ(ptrarraycount(array.get()), c.appends);
    }

    Array array = Make(0);
    // Setting index 50 in a 10-slot array gives 60 slots and a count of 51. Slots 0–49 read as 0,
    // and the cursor moves to the set index.
    ASSERT_EQ(ptrarraysetat(array.get(), 50, 7), 0);
    EXPECT_EQ(ptrarraycapacity(array.get()), 60);
    EXPECT_EQ(ptrarraycount(array.get()), 51);
    EXPECT_EQ(ptrarraycursor(array.get()), 50);
    std::vector<intptr_t> expected(51, 0);
    expected[50] = 7;
    EXPECT_EQ(Items(array.get()), expected);

    // g = capacity / 5 is held to 100 at most.
    Array large = Make(1000);
    // Growth from 1000 slots: 1000 / 5 = 200 is held to 100, so the array ends at 1100 slots.
    ASSERT_EQ(ptrarraysetat(large.get(), 1000, 1), 0);
    EXPECT_EQ(ptrarraycapacity(large.get()), 1100);
}

TEST(ptrarray_test, holds_at_most_32767_items) {
    // Growth from a full 32000-slot array is clipped at 32767 rather than failing, so every one of
    // the 32767 appends succeeds.
    Array array = Make(32000);
    for (int i = 0; i < 32767; ++i) ASSERT_EQ(ptrarrayappend(array.get(), i + 1), 0) << i;
    EXPECT_EQ(ptrarraycapacity(array.get()), 32767);
    // Once full, appending or inserting fails with no-memory and leaves count and content
    // unchanged.
    EXPECT_EQ(ptrarrayappend(array.get(), 1), PTRARRAY_NO_MEMORY);
    EXPECT_EQ(ptrarrayinsertat(array.get(), 0, 1), PTRARRAY_NO_MEMORY);
    EXPECT_EQ(ptrarraycount(array.get()), 32767);
    EXPECT_EQ(ptrarraygetat(array.get(), 32766), 32767);

    Array sparse = Make(0);
    // Index 32767 would need a 32768th slot, so it fails. Index 32766 fills the array to exactly
    // 32767.
    EXPECT_EQ(ptrarraysetat(sparse.get(), 32767, 1), PTRARRAY_NO_MEMORY);
    EXPECT_EQ(ptrarraysetat(sparse.get(), 32766, 1), 0);
    EXPECT_EQ(ptrarraycount(sparse.get()), 32767);
    EXPECT_EQ(ptrarraycreate(32768), nullptr);
    EXPECT_EQ(ptrarraycreate(-1), nullptr);
}

TEST(ptrarray_test, removing_the_only_item_leaves_an_empty_array) {
    Array array = Make(0, {42});
    EXPECT_EQ(ptrarrayremoveat(array.get(), 0), 42);
    EXPECT_EQ(ptrarraycount(array.get()), 0);
    // With no items, the cursor is -1 and current returns 0.
    EXPECT_EQ(ptrarraycursor(array.get()), -1);
    EXPECT_EQ(ptrarraycurrent(array.get()), 0);
    EXPECT_EQ(ptrarrayremoveat(array.get(), 0), PTRARRAY_OUT_OF_RANGE);
}

TEST(ptrarray_test, cursor_moves_and_stops_at_the_ends) {
    // Walks the cursor: next and prev return PTRARRAY_NONE at the ends and leave the cursor where
    // it was.
    Array array = Make(0, {10, 20, 30});
    EXPECT_EQ(ptrarraycursor(array.get()), 2);  // the last append is current
    EXPECT_EQ(ptrarraynext(array.get()), PTRARRAY_NONE);
    EXPECT_EQ(ptrarraycursor(array.get()), 2);
    EXPECT_EQ(ptrarrayprev(array.get()), 20);
    EXPECT_EQ(ptrarrayfirst(array.get()), 10);
    EXPECT_EQ(ptrarrayprev(array.get()), PTRARRAY_NONE);
    EXPECT_EQ(ptrarraycursor(array.get()), 0);
    EXPECT_EQ(ptrarraynext(array.get()), 20);
    // With the cursor on index 1, setnext writes 31 over index 2 and moves the cursor there. The
    // second setnext has no next slot.
    EXPECT_EQ(ptrarraysetnext(array.get(), 31), 0);
    EXPECT_EQ(ptrarraysetnext(array.get(), 99), PTRARRAY_NONE);
    // setprev writes 21 at index 1 and moves the cursor back to it. setcurrent then overwrites it
    // with 22.
    EXPECT_EQ(ptrarraysetprev(array.get(), 21), 0);
    EXPECT_EQ(ptrarraysetcurrent(array.get(), 22), 0);
    EXPECT_EQ(ptrarraylast(array.get()), 31);
    EXPECT_EQ(Items(array.get()), (std::vector<intptr_t>{10, 22, 31}));
    EXPECT_EQ(ptrarrayseek(array.get(), 3), PTRARRAY_OUT_OF_RANGE);
    EXPECT_EQ(ptrarrayseek(array.get(), 1), 0);
    EXPECT_EQ(ptrarraycurrent(array.get()), 22);
    EXPECT_EQ(ptrarraygetat(array.get(), -1), PTRARRAY_OUT_OF_RANGE);
    EXPECT_EQ(ptrarrayreplaceat(array.get(), 3, 1), PTRARRAY_OUT_OF_RANGE);
    EXPECT_EQ(ptrarrayreplaceat(array.get(), 0, 11), 0);
    // replaceat moves the cursor to the replaced index.
    EXPECT_EQ(ptrarraycursor(array.get()), 0);

    Array empty = Make(0);
    // On an empty array, first and last return 0, not PTRARRAY_NONE.
    EXPECT_EQ(ptrarrayfirst(empty.get()), 0);
    EXPECT_EQ(ptrarraylast(empty.get()), 0);
    EXPECT_EQ(ptrarraynext(empty.get()), PTRARRAY_NONE);
    EXPECT_EQ(ptrarraysetcurrent(empty.get(), 5), PTRARRAY_NONE);
    // setlast on an empty array appends. setfirst then overwrites index 0, so the count stays 1.
    EXPECT_EQ(ptrarraysetlast(empty.get(), 5), 0);
    EXPECT_EQ(ptrarraycount(empty.get()), 1);
    EXPECT_EQ(ptrarraysetfirst(empty.get(), 6), 0);
    EXPECT_EQ(Items(empty.get()), (std::vector<intptr_t>{6}));
}

TEST(ptrarray_test, insertion_shifts_and_sorted_insertion_keeps_order) {
    Array array = Make(3, {1, 2, 3});
    // Inserting into a full 3-slot array grows it first. The later items shift up one place and
    // the cursor lands on the new item.
    ASSERT_EQ(ptrarrayinsertat(array.get(), 1, 9), 0);  // full: grows first
    EXPECT_EQ(Items(array.get()), (std::vector<intptr_t>{1, 9, 2, 3}));
    EXPECT_EQ(ptrarraycursor(array.get()), 1);
    // Index 6 lies beyond the count of 4, so slots 4 and 5 are filled with 0 as setat would do.
    ASSERT_EQ(ptrarrayinsertat(array.get(), 6, 7), 0);  // beyond the count: like setat
    EXPECT_EQ(Items(array.get()), (std::vector<intptr_t>{1, 9, 2, 3, 0, 0, 7}));
    EXPECT_EQ(ptrarrayinsertat(array.get(), -1, 7), PTRARRAY_OUT_OF_RANGE);

    Array sorted = Make(0);
    for (intptr_t item : {5, -3, 8, 0, -3, 12, -100}) {
        // A null comparison orders items as signed values, and equal items are both kept.
        ASSERT_EQ(ptrarrayinsertsorted(sorted.get(), item, nullptr, 0), 0);
    }
    EXPECT_EQ(Items(sorted.get()), (std::vector<intptr_t>{-100, -3, -3, 0, 5, 8, 12}));

    // A comparison returning any negative number, as qsort-style comparisons do.
    auto descending = [](intptr_t a, intptr_t b, intptr_t) { return static_cast<int>(b - a); };
    Array reversed = Make(0);
    // Order follows the comparison's sign, not its magnitude: b - a puts larger items first.
    for (intptr_t item : {5, 1, 9, 7}) ptrarrayinsertsorted(reversed.get(), item, descending, 0);
    EXPECT_EQ(Items(reversed.get()), (std::vector<intptr_t>{9, 7, 5, 1}));
}

TEST(ptrarray_test, search_removal_and_uniqueness_use_the_comparison_or_equality) {
    // The user value carries the modulus: items match when equal modulo it.
    auto modulo = [](intptr_t a, intptr_t b, intptr_t user) {
        return static_cast<int>(a % user - b % user);
    };
    Array array = Make(0, {11, 22, 33, 45});
    // find returns the index and moves the cursor to it.
    EXPECT_EQ(ptrarrayfind(array.get(), 33, nullptr, 0), 2);
    EXPECT_EQ(ptrarraycursor(array.get()), 2);
    EXPECT_EQ(ptrarrayfind(array.get(), 55, modulo, 10), 3);
    EXPECT_EQ(ptrarraycursor(array.get()), 3);
    EXPECT_EQ(ptrarrayfind(array.get(), 99, nullptr, 0), PTRARRAY_NONE);
    // absent returns 0 when a match exists and 1 when none does.
    EXPECT_EQ(ptrarrayabsent(array.get(), 65, modulo, 10), 0);
    EXPECT_EQ(ptrarrayabsent(array.get(), 65, nullptr, 0), 1);
    EXPECT_EQ(ptrarrayappendunique(array.get(), 22, nullptr, 0), PTRARRAY_PRESENT);
    EXPECT_EQ(ptrarrayappendunique(array.get(), 24, nullptr, 0), 0);
    // Removes 22 at index 1 and returns the removed item. The cursor moves to index 0.
    EXPECT_EQ(ptrarrayremove(array.get(), 2, modulo, 10), 22);
    EXPECT_EQ(ptrarraycursor(array.get()), 0);
    EXPECT_EQ(ptrarrayremove(array.get(), 77, nullptr, 0), PTRARRAY_NONE);
    EXPECT_EQ(Items(array.get()), (std::vector<intptr_t>{11, 33, 45, 24}));
    // pop removes and returns the last item and moves the cursor to the new last index.
    EXPECT_EQ(ptrarraypop(array.get()), 24);
    EXPECT_EQ(ptrarraycursor(array.get()), 2);
    EXPECT_EQ(ptrarraycount(array.get()), 3);
    // swap returns 1 on success and 0 when an index is out of range, leaving the array unchanged.
    EXPECT_EQ(ptrarrayswap(array.get(), 0, 2), 1);
    EXPECT_EQ(ptrarrayswap(array.get(), 0, 3), 0);
    EXPECT_EQ(Items(array.get()), (std::vector<intptr_t>{45, 33, 11}));
    EXPECT_EQ(ptrarraysort(array.get(), CompareSigned, 0), 0);
    EXPECT_EQ(Items(array.get()), (std::vector<intptr_t>{11, 33, 45}));
    // Sorts through the C function and its comparison, showing the callback types work from C.
    EXPECT_EQ(SortDescendingFromC(array.get()), 0);
    EXPECT_EQ(Items(array.get()), (std::vector<intptr_t>{45, 33, 11}));

    Array empty = Make(0);
    EXPECT_EQ(ptrarraypop(empty.get()), PTRARRAY_NONE);
}

// Collects each visited item. Returns stop_result when the item equals stop_at, otherwise 0.
struct Visit {
    std::vector<intptr_t> seen;
    intptr_t stop_at = 0;
    int stop_result = 0;
};

int Record(intptr_t item, intptr_t user) {
    // The user value carries the Visit's address as an intptr_t.
    auto* visit = reinterpret_cast<Visit*>(user);
    visit->seen.push_back(item);
    return item == visit->stop_at ? visit->stop_result : 0;
}

TEST(ptrarray_test, visits_skip_empty_slots_and_stop_on_their_results) {
    // Items equal to 0 are skipped. foreach stops on the first nonzero visitor result and returns
    // it.
    Array array = Make(0, {1, 0, 2, 3});
    Visit forward;
    EXPECT_EQ(ptrarrayforeach(array.get(), Record, reinterpret_cast<intptr_t>(&forward)), 0);
    EXPECT_EQ(forward.seen, (std::vector<intptr_t>{1, 2, 3}));
    Visit stopping{{}, 2, 5};
    EXPECT_EQ(ptrarrayforeach(array.get(), Record, reinterpret_cast<intptr_t>(&stopping)), 5);
    EXPECT_EQ(stopping.seen, (std::vector<intptr_t>{1, 2}));

    // A negative visitor result stops destroy and leaves the array whole.
    UtlPtrArray* raw = ptrarraycreate(0);
    for (intptr_t item : {1, 0, 2, 3}) ptrarrayappend(raw, item);
    Visit refusing{{}, 2, -7};
    EXPECT_EQ(ptrarraydestroy(raw, Record, reinterpret_cast<intptr_t>(&refusing)), -7);
    // destroy visits from the last item backwards. It stops at 2 on -7, so 1 is never visited and
    // all four slots stay.
    EXPECT_EQ(refusing.seen, (std::vector<intptr_t>{3, 2}));
    EXPECT_EQ(ptrarraycount(raw), 4);
    Visit clearing{{}, 0, 0};
    // clear also visits backwards and skips 0. It keeps the 10-slot capacity and resets the cursor
    // to -1.
    EXPECT_EQ(ptrarrayclear(raw, Record, reinterpret_cast<intptr_t>(&clearing)), 0);
    EXPECT_EQ(clearing.seen, (std::vector<intptr_t>{3, 2, 1}));
    EXPECT_EQ(ptrarraycount(raw), 0);
    EXPECT_EQ(ptrarraycapacity(raw), 10);
    EXPECT_EQ(ptrarraycursor(raw), -1);
    EXPECT_EQ(ptrarraysetat(raw, 5, 1), 0);
    EXPECT_EQ(Items(raw), (std::vector<intptr_t>{0, 0, 0, 0, 0, 1}));  // cleared slots are 0
    // stop_at 0 never matches, since 0 items are skipped, so this destroy frees the array.
    EXPECT_EQ(ptrarraydestroy(raw, Record, reinterpret_cast<intptr_t>(&clearing)), 0);
}

TEST(ptrarray_test, copy_keeps_the_shape_and_converts_items) {
    // The copy keeps the source's capacity and cursor. Each item is passed through the converter
    // with the user value, here multiplied by 100.
    Array array = Make(4, {1, 2, 3});
    ptrarrayseek(array.get(), 1);
    auto times_user = [](intptr_t item, intptr_t user) { return item * user; };
    Array converted(ptrarraycopy(array.get(), times_user, 100));
    ASSERT_TRUE(converted);
    EXPECT_EQ(ptrarraycapacity(converted.get()), 4);
    EXPECT_EQ(ptrarraycursor(converted.get()), 1);
    EXPECT_EQ(Items(converted.get()), (std::vector<intptr_t>{100, 200, 300}));
    // A null converter copies items unchanged.
    Array plain(ptrarraycopy(array.get(), nullptr, 0));
    EXPECT_EQ(Items(plain.get()), (std::vector<intptr_t>{1, 2, 3}));
}

TEST(ptrarray_test, a_missing_array_is_reported_everywhere) {
    // Every call given a null array returns PTRARRAY_MISSING, except absent and swap, which return
    // 0, and copy, which returns null. utlfree(nullptr) returns 0.
    auto compare = CompareSigned;
    EXPECT_EQ(ptrarraycount(nullptr), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarraycapacity(nullptr), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarraycursor(nullptr), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarraydestroy(nullptr, nullptr, 0), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarrayappend(nullptr, 1), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarraypush(nullptr, 1), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarraysetat(nullptr, 0, 1), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarrayappendunique(nullptr, 1, compare, 0), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarrayinsertsorted(nullptr, 1, compare, 0), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarrayinsertat(nullptr, 0, 1), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarrayremoveat(nullptr, 0), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarrayremove(nullptr, 1, nullptr, 0), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarrayfind(nullptr, 1, nullptr, 0), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarrayabsent(nullptr, 1, nullptr, 0), 0);
    EXPECT_EQ(ptrarraycurrent(nullptr), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarraygetat(nullptr, 0), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarrayseek(nullptr, 0), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarrayfirst(nullptr), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarraylast(nullptr), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarraynext(nullptr), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarrayprev(nullptr), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarraysetcurrent(nullptr, 1), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarrayreplaceat(nullptr, 0, 1), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarraysetfirst(nullptr, 1), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarraysetlast(nullptr, 1), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarraysetnext(nullptr, 1), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarraysetprev(nullptr, 1), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarrayclear(nullptr, nullptr, 0), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarraycopy(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(ptrarrayforeach(nullptr, nullptr, 0), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarraypop(nullptr), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarraysort(nullptr, compare, 0), PTRARRAY_MISSING);
    EXPECT_EQ(ptrarrayswap(nullptr, 0, 0), 0);
    EXPECT_EQ(utlfree(nullptr), 0);
}

}  // namespace
