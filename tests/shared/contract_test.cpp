// The client API contract: field sizes and the numbers that travel to the server and into files.
#include <gtest/gtest.h>

#include <cstddef>

#include "qzapi.h"

// These are defined in the C file, which is compiled as C, and return the struct sizes as C sees
// them.
extern "C" size_t ContractControlSizeSeenFromC(void);
extern "C" size_t ContractItemSizeSeenFromC(void);

namespace {

struct Constant {
    const char* name;
    // Both values are held as long long, so sizeof results and the API's constants compare in one
    // type, and a failure prints the row's name.
    long long actual;
    long long expected;
};

TEST(contract_test, constants_and_field_sizes) {
    // These numbers are pinned because they are sent to the server and stored in files. The
    // duplicate options are the distinct powers of two 128 to 2048, and the "conflict no action"
    // value 48 equals 16 + 32.
    const Constant table[] = {
        {"user field", sizeof(ApiControl::user), 31},
        {"password field", sizeof(ApiControl::password), 31},
        {"server field", sizeof(ApiControl::server), 65},
        {"item name field", sizeof(ApiExportItem::itemName), 256},
        {"reference name field", sizeof(ApiReference::objectName), 256},
        {"query buffer", API_MAX_SQL, 50000},
        {"item form", API_ITEM_FORM, 1},
        {"item filter", API_ITEM_FILTER, 5},
        {"item active link", API_ITEM_ACTIVE_LINK, 6},
        {"item menu", API_ITEM_MENU, 8},
        {"item escalation", API_ITEM_ESCALATION, 9},
        {"item container", API_ITEM_CONTAINER, 12},
        {"item application", API_ITEM_APPLICATION, 16},
        {"item records", API_ITEM_RECORDS, 30},
        {"reference form", API_REF_FORM, 2},
        {"reference filter", API_REF_FILTER, 3},
        {"reference escalation", API_REF_ESCALATION, 4},
        {"reference active link", API_REF_ACTIVE_LINK, 5},
        {"reference container", API_REF_CONTAINER, 6},
        {"reference menu", API_REF_MENU, 7},
        {"value integer", API_VALUE_INTEGER, 2},
        {"value text", API_VALUE_CHAR, 4},
        {"value unsigned", API_VALUE_ULONG, 40},
        {"message OK", API_MESSAGE_OK, 0},
        {"message WARNING", API_MESSAGE_WARNING, 1},
        {"message ERROR", API_MESSAGE_ERROR, 2},
        {"message FATAL", API_MESSAGE_FATAL, 3},
        {"message BAD STATUS", API_MESSAGE_BAD_STATUS, 4},
        {"import replace", API_IMPORT_REPLACE, 1},
        {"conflict error", API_IMPORT_CONFLICT_ERROR, 16},
        {"conflict no action", API_IMPORT_CONFLICT_NO_ACTION, 48},
        {"conflict replace type", API_IMPORT_CONFLICT_REPLACE_TYPE, 32},
        {"keep server fields", API_IMPORT_KEEP_SERVER_FIELDS, 64},
        {"duplicates 1", API_IMPORT_DUP_NEW_ID_ALL, 2048},
        {"duplicates 2", API_IMPORT_DUP_REJECT, 128},
        {"duplicates 3", API_IMPORT_DUP_NEW_ID, 256},
        {"duplicates 4", API_IMPORT_DUP_REPLACE, 512},
        {"duplicates 5", API_IMPORT_DUP_MERGE, 1024},
    };
    for (const auto& row : table) EXPECT_EQ(row.actual, row.expected) << row.name;
}

TEST(contract_test, control_fields_keep_their_order_and_c_layout) {
    // Each field must come after the one before it, so fields cannot be reordered. The sizes
    // computed in C must equal the C++ sizes, so both languages agree on the layout.
    EXPECT_LT(offsetof(ApiControl, cacheId), offsetof(ApiControl, user));
    EXPECT_LT(offsetof(ApiControl, user), offsetof(ApiControl, password));
    EXPECT_LT(offsetof(ApiControl, password), offsetof(ApiControl, language));
    EXPECT_LT(offsetof(ApiControl, language), offsetof(ApiControl, server));
    EXPECT_EQ(ContractControlSizeSeenFromC(), sizeof(ApiControl));
    EXPECT_EQ(ContractItemSizeSeenFromC(), sizeof(ApiExportItem));
}

}  // namespace
