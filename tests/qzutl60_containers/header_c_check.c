/* The public header compiles as C, and the pointer array's callbacks have plain C types. */
#include "qzutl60.h"

static int CompareDescending(intptr_t a, intptr_t b, intptr_t user) {
    (void)user;
    return a < b ? 1 : a > b ? -1 : 0;
}

int SortDescendingFromC(UtlPtrArray* array) {
    return ptrarraysort(array, CompareDescending, 0);
}
