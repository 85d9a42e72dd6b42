/* The platform's ANSI code page and user default language, asked of the system itself. */
#include <windows.h>

#include "charset_internal.h"

int utl_ansi_code_page(void) {
    return (int)GetACP();
}

int utl_user_language_id(void) {
    return (int)GetUserDefaultLangID();
}
