/* The client API header is plain C: this file must compile as C and see the same layouts. */
#include "qzapi.h"

size_t ContractControlSizeSeenFromC(void) {
    return sizeof(ApiControl);
}
size_t ContractItemSizeSeenFromC(void) {
    return sizeof(ApiExportItem);
}
