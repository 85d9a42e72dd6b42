/* The pointer array: a growable array of pointer-sized items with a cursor, and utlfree. */
#define _GNU_SOURCE /* qsort_r */
#include <stdlib.h>
#include <string.h>

#include "qzutl60.h"

/* The fields are 16-bit, so an array can never hold more than this many items. */
#define MAX_ITEMS 32767
/* Used by ptrarraycreate when the caller asks for capacity 0, so a new array always starts with at
   least one slot. */
#define DEFAULT_CAPACITY 10

/* Items sit at indices 0 to count-1 and count never exceeds capacity. Slots from count up to
   capacity are kept zero by GrowTo, ptrarrayremoveat, ptrarraypop and ptrarrayclear, so
   ptrarraysetat can later expose them as zero items. */
struct UtlPtrArray {
    /* -1 means before the first item, so that ptrarraynext lands on index 0. Each operation that
       adds, reads by index or removes moves the cursor. */
    int16_t cursor;
    int16_t count;
    int16_t capacity;
    intptr_t* items;
};

/* Grows the slots to new_capacity, zero-filling the new ones; PTRARRAY_NO_MEMORY when that is
 * beyond MAX_ITEMS or memory runs out (the array is then unchanged). */
static int GrowTo(UtlPtrArray* array, long new_capacity) {
    /* Never shrinks: a request at or below the current capacity succeeds and leaves the array as
       it is. */
    if (new_capacity <= array->capacity) return 0;
    if (new_capacity > MAX_ITEMS) return PTRARRAY_NO_MEMORY;
    intptr_t* items = realloc(array->items, (size_t)new_capacity * sizeof *items);
    if (!items) return PTRARRAY_NO_MEMORY;
    /* Zero-filling the new slots keeps every slot past count zero, so a gap that ptrarraysetat
       jumps over reads as zero items. */
    memset(items + array->capacity, 0, (size_t)(new_capacity - array->capacity) * sizeof *items);
    array->items = items;
    array->capacity = (int16_t)new_capacity;
    return 0;
}

/* Room for one more item at the end: a full array gains capacity / 5 + 5 slots, cut to the item
 * limit so that the last slots below it can still be used. */
static int GrowForAppend(UtlPtrArray* array) {
    if (array->count < array->capacity) return 0;
    if (array->capacity >= MAX_ITEMS) return PTRARRAY_NO_MEMORY;
    /* With capacity 10 this gives 10 + 2 + 5 = 17, and 17 then gives 17 + 3 + 5 = 25. With
       capacity 32760 the sum passes the limit and is cut to 32767. */
    long wanted = (long)array->capacity + array->capacity / 5 + 5;
    return GrowTo(array, wanted > MAX_ITEMS ? MAX_ITEMS : wanted);
}

/* Room for the slot at index: grows to index + g, g being capacity / 5 within 10..100. */
static int GrowForIndex(UtlPtrArray* array, int index) {
    if (index < array->capacity) return 0;
    if (index >= MAX_ITEMS) return PTRARRAY_NO_MEMORY;
    /* With capacity 10 and index 10, 10 / 5 = 2 is raised to 10, giving 20 slots. With capacity
       1000 and index 1200, 200 is cut to 100, giving 1300 slots. */
    long step = array->capacity / 5;
    if (step < 10) step = 10;
    if (step > 100) step = 100;
    long wanted = (long)index + step;
    return GrowTo(array, wanted > MAX_ITEMS ? MAX_ITEMS : wanted);
}

/* Slots between count and capacity exist but are not items. Index reads, seeks, removals and
   replacements all refuse them. */
static int IsItemIndex(const UtlPtrArray* array, int index) {
    return index >= 0 && index < array->count;
}

/* Callers pass the stored item and the key in different orders: remove and find pass (item, key),
   while absent passes (key, item). This matters for a comparison that is not symmetric. */
static int Matches(ptrarraycomparison comparison, intptr_t a, intptr_t b, intptr_t user) {
    return comparison ? comparison(a, b, user) == 0 : a == b;
}

/* Visits the non-zero items from last to first, stopping at a negative visitor result. */
static int VisitBackwards(const UtlPtrArray* array, ptrarrayvisitor visitor, intptr_t user) {
    /* Without a visitor nothing is visited, so ptrarraydestroy and ptrarrayclear go straight on to
       freeing or zeroing. */
    if (!visitor) return 0;
    for (int index = array->count - 1; index >= 0; --index) {
        /* Zero items are skipped, including the gaps left by ptrarraysetat, so a visitor never
           sees a zero value. */
        if (array->items[index] == 0) continue;
        int result = visitor(array->items[index], user);
        if (result < 0) return result;
    }
    return 0;
}

UtlPtrArray* ptrarraycreate(int capacity) {
    /* Rejects any capacity the 16-bit fields cannot hold; 0 stands for the default capacity. */
    if (capacity < 0 || capacity > MAX_ITEMS) return NULL;
    if (capacity == 0) capacity = DEFAULT_CAPACITY;
    UtlPtrArray* array = calloc(1, sizeof *array);
    if (!array) return NULL;
    array->items = calloc((size_t)capacity, sizeof *array->items);
    if (!array->items) {
        free(array);
        return NULL;
    }
    array->cursor = -1;
    array->capacity = (int16_t)capacity;
    return array;
}

int ptrarraydestroy(UtlPtrArray* array, ptrarrayvisitor visitor, intptr_t user) {
    if (!array) return PTRARRAY_MISSING;
    /* When the visitor stops with a negative result, that result is returned and the array is not
       freed, so the caller still holds it. */
    int result = VisitBackwards(array, visitor, user);
    if (result < 0) return result;
    free(array->items);
    free(array);
    return 0;
}

int ptrarraycount(const UtlPtrArray* array) {
    return array ? array->count : PTRARRAY_MISSING;
}

int ptrarraycapacity(const UtlPtrArray* array) {
    return array ? array->capacity : PTRARRAY_MISSING;
}

int ptrarraycursor(const UtlPtrArray* array) {
    return array ? array->cursor : PTRARRAY_MISSING;
}

/* The cursor moves onto the new item, so ptrarraycurrent returns it right away. */
int ptrarrayappend(UtlPtrArray* array, intptr_t item) {
    if (!array) return PTRARRAY_MISSING;
    int grown = GrowForAppend(array);
    if (grown != 0) return grown;
    array->items[array->count] = item;
    array->cursor = array->count;
    array->count++;
    return 0;
}

/* Together with ptrarraypop this uses the end of the array as a stack. */
int ptrarraypush(UtlPtrArray* array, intptr_t item) {
    return ptrarrayappend(array, item);
}

/* Writing past count extends the array. For example, with count 3, setting index 7 leaves slots 3
   to 6 zero, makes count 8 and puts the cursor at 7. */
int ptrarraysetat(UtlPtrArray* array, int index, intptr_t item) {
    if (!array) return PTRARRAY_MISSING;
    if (index < 0) return PTRARRAY_OUT_OF_RANGE;
    int grown = GrowForIndex(array, index);
    if (grown != 0) return grown;
    array->items[index] = item;
    array->cursor = (int16_t)index;
    if (index >= array->count) array->count = (int16_t)(index + 1);
    return 0;
}

int ptrarrayappendunique(UtlPtrArray* array, intptr_t item, ptrarraycomparison comparison,
                         intptr_t user) {
    if (!array) return PTRARRAY_MISSING;
    /* An item already present by the comparison gives PTRARRAY_PRESENT, and nothing is added. */
    if (!ptrarrayabsent(array, item, comparison, user)) return PTRARRAY_PRESENT;
    return ptrarrayappend(array, item);
}

int ptrarrayinsertsorted(UtlPtrArray* array, intptr_t item, ptrarraycomparison comparison,
                         intptr_t user) {
    if (!array) return PTRARRAY_MISSING;
    for (int index = 0; index < array->count; ++index) {
        intptr_t other = array->items[index];
        /* Without a comparison the raw values are compared as signed integers. Since only a strict
           "less than" stops the scan, an item goes after its equals: inserting 3 into [1, 3, 3, 5]
           puts it at index 3. */
        int before = comparison ? comparison(item, other, user) < 0 : item < other;
        if (before) return ptrarrayinsertat(array, index, item);
    }
    return ptrarrayappend(array, item);
}

int ptrarrayinsertat(UtlPtrArray* array, int index, intptr_t item) {
    if (!array) return PTRARRAY_MISSING;
    if (index < 0) return PTRARRAY_OUT_OF_RANGE;
    /* At or past count nothing needs shifting, so the item is simply stored there. Past count this
       may leave zero gaps, as ptrarraysetat does. */
    if (index >= array->count) return ptrarraysetat(array, index, item);
    /* One more slot is needed before the shift, since the move writes up to index count. */
    int grown = GrowForAppend(array);
    if (grown != 0) return grown;
    memmove(array->items + index + 1, array->items + index,
            (size_t)(array->count - index) * sizeof *array->items);
    array->items[index] = item;
    array->cursor = (int16_t)index;
    array->count++;
    return 0;
}

intptr_t ptrarrayremoveat(UtlPtrArray* array, int index) {
    if (!array) return PTRARRAY_MISSING;
    if (!IsItemIndex(array, index)) return PTRARRAY_OUT_OF_RANGE;
    intptr_t removed = array->items[index];
    memmove(array->items + index, array->items + index + 1,
            (size_t)(array->count - index - 1) * sizeof *array->items);
    array->count--;
    /* Clearing the slot that became free keeps slots past count zero. */
    array->items[array->count] = 0;
    /* The cursor lands just before the removed position, so ptrarraynext returns the item that
       moved into it. Removing index 0 sets the cursor to -1, which is before the first item. */
    array->cursor = (int16_t)(index - 1);
    return removed;
}

intptr_t ptrarrayremove(UtlPtrArray* array, intptr_t key, ptrarraycomparison comparison,
                        intptr_t user) {
    if (!array) return PTRARRAY_MISSING;
    for (int index = 0; index < array->count; ++index) {
        /* Only the first match is removed; later equal items stay. */
        if (Matches(comparison, array->items[index], key, user)) {
            return ptrarrayremoveat(array, index);
        }
    }
    return PTRARRAY_NONE;
}

int ptrarrayfind(UtlPtrArray* array, intptr_t key, ptrarraycomparison comparison, intptr_t user) {
    if (!array) return PTRARRAY_MISSING;
    for (int index = 0; index < array->count; ++index) {
        if (Matches(comparison, array->items[index], key, user)) {
            /* Unlike ptrarrayabsent, a successful find also moves the cursor onto the match. */
            array->cursor = (int16_t)index;
            return index;
        }
    }
    return PTRARRAY_NONE;
}

int ptrarrayabsent(const UtlPtrArray* array, intptr_t key, ptrarraycomparison comparison,
                   intptr_t user) {
    /* A null array counts as not absent. */
    if (!array) return 0;
    for (int index = 0; index < array->count; ++index) {
        if (Matches(comparison, key, array->items[index], user)) return 0;
    }
    return 1;
}

intptr_t ptrarraycurrent(const UtlPtrArray* array) {
    if (!array) return PTRARRAY_MISSING;
    /* An empty array gives 0, whereas a cursor outside the items gives PTRARRAY_NONE. */
    if (array->count == 0) return 0;
    if (!IsItemIndex(array, array->cursor)) return PTRARRAY_NONE;
    return array->items[array->cursor];
}

intptr_t ptrarraygetat(UtlPtrArray* array, int index) {
    if (!array) return PTRARRAY_MISSING;
    if (!IsItemIndex(array, index)) return PTRARRAY_OUT_OF_RANGE;
    array->cursor = (int16_t)index;
    return array->items[index];
}

int ptrarrayseek(UtlPtrArray* array, int index) {
    if (!array) return PTRARRAY_MISSING;
    if (!IsItemIndex(array, index)) return PTRARRAY_OUT_OF_RANGE;
    array->cursor = (int16_t)index;
    return 0;
}

intptr_t ptrarrayfirst(UtlPtrArray* array) {
    if (!array) return PTRARRAY_MISSING;
    /* On an empty array the cursor is left as it is. */
    if (array->count == 0) return 0;
    array->cursor = 0;
    return array->items[0];
}

intptr_t ptrarraylast(UtlPtrArray* array) {
    if (!array) return PTRARRAY_MISSING;
    if (array->count == 0) return 0;
    array->cursor = (int16_t)(array->count - 1);
    return array->items[array->cursor];
}

/* The index one step from the cursor, or -1 when that leaves the items. A cursor before the first
 * item (-1) steps forward onto it. */
static int Step(const UtlPtrArray* array, int direction) {
    int index = array->cursor + direction;
    /* A backward step from a cursor past the last item fails instead of landing on the last item.
       A forward step from -1 reaches index 0 only when the array has items. */
    if (direction < 0 && array->cursor > array->count - 1) return -1;
    return IsItemIndex(array, index) ? index : -1;
}

intptr_t ptrarraynext(UtlPtrArray* array) {
    if (!array) return PTRARRAY_MISSING;
    int index = Step(array, 1);
    /* On failure the cursor stays where it was. */
    if (index < 0) return PTRARRAY_NONE;
    array->cursor = (int16_t)index;
    return array->items[index];
}

intptr_t ptrarrayprev(UtlPtrArray* array) {
    if (!array) return PTRARRAY_MISSING;
    int index = Step(array, -1);
    if (index < 0) return PTRARRAY_NONE;
    array->cursor = (int16_t)index;
    return array->items[index];
}

int ptrarraysetcurrent(UtlPtrArray* array, intptr_t item) {
    if (!array) return PTRARRAY_MISSING;
    /* Only overwrites an existing item; the cursor does not move. */
    if (!IsItemIndex(array, array->cursor)) return PTRARRAY_NONE;
    array->items[array->cursor] = item;
    return 0;
}

int ptrarrayreplaceat(UtlPtrArray* array, int index, intptr_t item) {
    if (!array) return PTRARRAY_MISSING;
    if (!IsItemIndex(array, index)) return PTRARRAY_OUT_OF_RANGE;
    array->items[index] = item;
    array->cursor = (int16_t)index;
    return 0;
}

int ptrarraysetfirst(UtlPtrArray* array, intptr_t item) {
    if (!array) return PTRARRAY_MISSING;
    if (array->count == 0) array->count = 1; /* every array has at least one slot */
    array->items[0] = item;
    array->cursor = 0;
    return 0;
}

int ptrarraysetlast(UtlPtrArray* array, intptr_t item) {
    if (!array) return PTRARRAY_MISSING;
    if (array->count == 0) array->count = 1;
    /* Overwrites the last item rather than appending. On an empty array it writes slot 0. */
    array->cursor = (int16_t)(array->count - 1);
    array->items[array->cursor] = item;
    return 0;
}

int ptrarraysetnext(UtlPtrArray* array, intptr_t item) {
    if (!array) return PTRARRAY_MISSING;
    int index = Step(array, 1);
    /* Overwrites the item after the cursor and moves onto it; it never inserts or extends the
       array. */
    if (index < 0) return PTRARRAY_NONE;
    array->cursor = (int16_t)index;
    array->items[index] = item;
    return 0;
}

int ptrarraysetprev(UtlPtrArray* array, intptr_t item) {
    if (!array) return PTRARRAY_MISSING;
    int index = Step(array, -1);
    if (index < 0) return PTRARRAY_NONE;
    array->cursor = (int16_t)index;
    array->items[index] = item;
    return 0;
}

int ptrarrayclear(UtlPtrArray* array, ptrarrayvisitor visitor, intptr_t user) {
    if (!array) return PTRARRAY_MISSING;
    int result = VisitBackwards(array, visitor, user);
    if (result < 0) return result;
    /* All slots up to capacity are zeroed and the capacity is kept for reuse. */
    memset(array->items, 0, (size_t)array->capacity * sizeof *array->items);
    array->count = 0;
    array->cursor = -1;
    return 0;
}

UtlPtrArray* ptrarraycopy(const UtlPtrArray* array, ptrarrayconverter converter, intptr_t user) {
    if (!array) return NULL;
    UtlPtrArray* copy = ptrarraycreate(array->capacity);
    if (!copy) return NULL;
    copy->cursor = array->cursor;
    copy->count = array->count;
    /* The converter sees each slot below count, zero ones included, unlike the visitors. Without a
       converter, every slot up to capacity is copied, which carries over the zero tail. */
    if (converter) {
        for (int index = 0; index < array->count; ++index) {
            copy->items[index] = converter(array->items[index], user);
        }
    } else {
        memcpy(copy->items, array->items, (size_t)array->capacity * sizeof *array->items);
    }
    return copy;
}

int ptrarrayforeach(const UtlPtrArray* array, ptrarrayvisitor visitor, intptr_t user) {
    if (!array) return PTRARRAY_MISSING;
    if (!visitor) return 0;
    for (int index = 0; index < array->count; ++index) {
        if (array->items[index] == 0) continue;
        int result = visitor(array->items[index], user);
        /* Any non-zero result stops the walk and is returned. ptrarraydestroy and ptrarrayclear
           stop only on a negative one. */
        if (result != 0) return result;
    }
    return 0;
}

intptr_t ptrarraypop(UtlPtrArray* array) {
    if (!array) return PTRARRAY_MISSING;
    if (array->count == 0) return PTRARRAY_NONE;
    array->count--;
    intptr_t item = array->items[array->count];
    array->items[array->count] = 0;
    /* The cursor moves to the new last item, or to -1 once the array is empty. */
    array->cursor = (int16_t)(array->count - 1);
    return item;
}

/* The comparison and its user value travel through qsort_r's context, not through globals, so
 * sorts on different threads do not disturb one another. */
typedef struct SortContext {
    ptrarraycomparison comparison;
    intptr_t user;
} SortContext;

/* qsort_r hands over pointers to slots; the comparison gets the stored values themselves. */
static int CompareItems(const void* a, const void* b, void* context) {
    const SortContext* sort = context;
    return sort->comparison(*(const intptr_t*)a, *(const intptr_t*)b, sort->user);
}

int ptrarraysort(UtlPtrArray* array, ptrarraycomparison comparison, intptr_t user) {
    if (!array) return PTRARRAY_MISSING;
    /* Sorting requires a comparison; without one the array is left unsorted and PTRARRAY_NONE is
       returned. */
    if (!comparison) return PTRARRAY_NONE;
    SortContext context = {comparison, user};
    /* Only the items below count are sorted. The cursor keeps its index, so afterwards it refers
       to whatever item landed there. */
    qsort_r(array->items, (size_t)array->count, sizeof *array->items, CompareItems, &context);
    return 0;
}

int ptrarrayswap(UtlPtrArray* array, int first, int second) {
    /* Reports 1 or 0 rather than the PTRARRAY codes, and leaves the cursor as it was. */
    if (!array || !IsItemIndex(array, first) || !IsItemIndex(array, second)) return 0;
    intptr_t item = array->items[first];
    array->items[first] = array->items[second];
    array->items[second] = item;
    return 1;
}

/* Releases a block with free and always reports 0. */
int utlfree(void* block) {
    free(block);
    return 0;
}
