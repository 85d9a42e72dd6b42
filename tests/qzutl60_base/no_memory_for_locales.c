/* Preloaded into a process to make every locale object creation fail for lack of memory, as a
 * memory shortage at library load would. */
#include <errno.h>
#include <locale.h>

locale_t newlocale(int category_mask, const char* locale, locale_t base) {
    (void)category_mask;
    (void)locale;
    (void)base;
    errno = ENOMEM;
    return (locale_t)0;
}
