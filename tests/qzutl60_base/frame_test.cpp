// Process and thread wrappers of the library frame.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "qzutl60.h"

namespace {

// Entering twice and leaving twice must not deadlock. Each of four threads then does 20000
// increments, split into a read and a write. If the section let two threads in at once, updates
// would be lost and the total would fall short of 4 × 20000 = 80000.
TEST(frame, critical_section_is_recursive_and_excludes_other_threads) {
    utlcriticalsection section;
    critsecinit(&section);
    critsecenter(&section);
    critsecenter(&section);  // the owner may enter again
    critsecleave(&section);
    critsecleave(&section);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                critsecenter(&section);
                long seen = counter;
                counter = seen + 1;
                critsecleave(&section);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 80000);
    critsecdelete(&section);
    critsecinit(nullptr);  // ignored
}

// index starts at 12345, so the check that it equals the returned slot shows the create call wrote
// it. A new slot reads null in every thread. The other thread first sees null, and its own set
// leaves this thread's value &mine in place.
TEST(frame, thread_local_slots_hold_one_value_per_thread) {
    unsigned int index = 12345;
    unsigned int returned = tlskeycreate(&index);
    ASSERT_NE(returned, UTL_TLS_OUT_OF_INDEXES);
    EXPECT_EQ(index, returned);
    EXPECT_EQ(tlskeyget(index), nullptr);
    int mine = 1, theirs = 2;
    EXPECT_TRUE(tlskeyset(index, &mine));
    void* seen_by_other = &mine;
    std::thread other([&] {
        seen_by_other = tlskeyget(index);
        tlskeyset(index, &theirs);
    });
    other.join();
    EXPECT_EQ(seen_by_other, nullptr);
    EXPECT_EQ(tlskeyget(index), &mine);
    EXPECT_TRUE(tlskeydelete(index));
    // The out-of-indexes value is refused as a slot: set fails and get gives null. A null
    // out-pointer still yields a slot.
    EXPECT_FALSE(tlskeyset(UTL_TLS_OUT_OF_INDEXES, &mine));
    EXPECT_EQ(tlskeyget(UTL_TLS_OUT_OF_INDEXES), nullptr);
    EXPECT_EQ(tlskeycreate(nullptr) != UTL_TLS_OUT_OF_INDEXES, true);
}

// The lookup gets no buffer and a size of 0, yet it must fill the caller's record and return it.
// localhost must yield a four-byte IPv4 address whose first byte is 127.
TEST(frame, host_lookup_copies_the_entry_or_reports_the_error) {
    utlhostrecord record;
    std::memset(&record, 0, sizeof record);
    int error = 0;
    ASSERT_EQ(hostbynamecopy("localhost", &record, nullptr, 0, &error), &record);
    ASSERT_NE(record.h_name, nullptr);
    EXPECT_EQ(record.h_addrtype, AF_INET);
    EXPECT_EQ(record.h_length, 4);
    ASSERT_NE(record.h_addr_list, nullptr);
    ASSERT_NE(record.h_addr_list[0], nullptr);
    EXPECT_EQ(static_cast<unsigned char>(record.h_addr_list[0][0]), 127);

    // Resetting error before each call shows that a failed lookup, whether of an unknown name or a
    // null one, sets the error itself.
    error = 0;
    EXPECT_EQ(hostbynamecopy("no-such-host.invalid", &record, nullptr, 0, &error), nullptr);
    EXPECT_NE(error, 0);
    error = 0;
    EXPECT_EQ(hostbynamecopy(nullptr, &record, nullptr, 0, &error), nullptr);
    EXPECT_NE(error, 0);

    in_addr loopback;
    inet_pton(AF_INET, "127.0.0.1", &loopback);
    utlhostrecord* reverse = hostbyaddr(reinterpret_cast<const char*>(&loopback), 4, AF_INET);
    ASSERT_NE(reverse, nullptr);
    EXPECT_NE(reverse->h_name, nullptr);
    EXPECT_EQ(hostbyaddr(nullptr, 4, AF_INET), nullptr);
}

// Two threads fill their own records. Distinct h_name pointers show that the name is not kept in
// one buffer shared between threads.
TEST(frame, host_records_of_threads_do_not_share_storage) {
    utlhostrecord mine;
    ASSERT_NE(hostbynamecopy("localhost", &mine, nullptr, 0, nullptr), nullptr);
    utlhostrecord theirs;
    std::thread other([&] { hostbynamecopy("localhost", &theirs, nullptr, 0, nullptr); });
    other.join();
    EXPECT_NE(mine.h_name, theirs.h_name);
}

// 86400 × 365 = 31536000 seconds, which is 365 days after the epoch. The record is filled with
// 0x7F first, so any of the nine fields left unwritten would differ from localtime_r's result.
TEST(frame, local_time_copies_nine_fields) {
    time_t moment = 86400 * 365;
    struct tm expected;
    localtime_r(&moment, &expected);
    utlbrokentime result;
    std::memset(&result, 0x7F, sizeof result);
    localtimecopy(&moment, &result);
    EXPECT_EQ(result.tm_sec, expected.tm_sec);
    EXPECT_EQ(result.tm_min, expected.tm_min);
    EXPECT_EQ(result.tm_hour, expected.tm_hour);
    EXPECT_EQ(result.tm_mday, expected.tm_mday);
    EXPECT_EQ(result.tm_mon, expected.tm_mon);
    EXPECT_EQ(result.tm_year, expected.tm_year);
    EXPECT_EQ(result.tm_wday, expected.tm_wday);
    EXPECT_EQ(result.tm_yday, expected.tm_yday);
    EXPECT_EQ(result.tm_isdst, expected.tm_isdst);
    // A time the C library cannot convert leaves the record untouched.
    time_t far = static_cast<time_t>(1) << 62;
    utlbrokentime untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    localtimecopy(&far, &untouched);
    utlbrokentime pattern;
    std::memset(&pattern, 0x5A, sizeof pattern);
    EXPECT_EQ(std::memcmp(&untouched, &pattern, sizeof pattern), 0);
}

// Fifty samples are taken. The microseconds must be a whole number of milliseconds within range,
// and the seconds must lie within one of time(), which allows for a second boundary between the
// two reads.
TEST(frame, time_of_day_has_millisecond_microseconds) {
    for (int i = 0; i < 50; ++i) {
        utltimeofday now;
        currenttimeofday(&now);
        EXPECT_EQ(now.tv_usec % 1000, 0);
        EXPECT_GE(now.tv_usec, 0);
        EXPECT_LT(now.tv_usec, 1000000);
        EXPECT_LE(std::abs(static_cast<long>(now.tv_sec) - static_cast<long>(std::time(nullptr))),
                  1);
    }
}

}  // namespace
