/* The public header compiles as plain C and its declarations match the library's definitions. */
#include "qzutl60.h"

int qzutl60_header_is_c(void);
int qzutl60_header_is_c(void) {
    char name[22];
    mbiananame(name, 5);
    return name[0] == 's' && mbcharsetfromname("SJIS") == 5;
}
