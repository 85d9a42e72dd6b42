// The words of a progress report, the same on the command line, in both windows and in a run's
// log: counts with their thousands grouped, times, and the line that ends a run of records.
#ifndef QZ_SHARED_PROGRESSTEXT_H
#define QZ_SHARED_PROGRESSTEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

// "1,000,400"
std::string GroupedCount(uint64_t count);
// "0:08", "12:34", "1:02:03"; under a minute "4.0 s"
std::string ClockTime(double seconds);
// "HD:Ticket: 412,000 of 1,000,400 records (41%)"; without a total "HD:Ticket: 412,000 records".
std::string RecordsCountText(std::string_view name, uint64_t done, uint64_t total);
// "HD:Ticket: 1,000,400 records in 4.0 s (247,358/s)": the line that stays when a file is through.
std::string RecordsDoneText(std::string_view name, uint64_t records, double seconds);
// The name with every control byte shown as "?": a name comes from outside (a file, a form of
// the server) and must not move a terminal's cursor or break a line of a log.
std::string PrintableName(std::string_view name);

}  // namespace qz

#endif
