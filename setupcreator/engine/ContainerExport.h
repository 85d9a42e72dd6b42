// Exports under the packing-list builder: referenced objects, forms with the source server's name
// taken out, and one form's records into a data file.
#ifndef QZ_CREATOR_CONTAINEREXPORT_H
#define QZ_CREATOR_CONTAINEREXPORT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "BuildSurroundings.h"
#include "SetupRequest.h"
#include "qzapi.h"

namespace qz {

// What became of one export. When ok is false, error says what failed and messages holds the
// server's messages (one per line), if the server gave any.
struct ExportOutcome {
    bool ok = true;
    std::string error;
    std::string messages;
};

// Exports every referenced object, as items of the given kind, in one call on the connection, and
// writes the text unchanged (CR LF line ends) to the file.
ExportOutcome ExportReferencedObjects(SourceConnection& connection,
                                      const ApiReferenceList& references, const std::string& path,
                                      std::uint32_t itemKind);

// Exports the forms named in column 0 of the result as items of kind 1, in one call, rewrites the
// source server's name in the text (RewriteServerName) and writes it to the file. With no row,
// nothing is exported and no file is written.
ExportOutcome ExportForms(SourceConnection& connection, const ApiQueryResult& forms,
                          const std::string& path);

// Exports one object (the packing list itself, or an application) in one call on the connection and
// writes the text unchanged to the file.
ExportOutcome ExportObject(SourceConnection& connection, std::uint32_t itemKind,
                           std::string_view name, const std::string& path);

// Records done of total during a record export, as the client API reports them.
using RecordProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Exports the records of one form (item kind 30) on copies of the connection, into
// dataFolder + DataFileName(formName, row) + ".qzx"; baseName receives the data file's base name.
// progress, when given, hears how far the export is while it runs.
ExportOutcome ExportFormData(SourceConnection& connection, const std::string& formName,
                             const std::string& dataFolder, std::size_t row, std::string& baseName,
                             const RecordProgress& progress = {});

// "Exporting records of HD:Work Log: 412,000 of 1,000,400", the counts grouped by thousands.
std::string RecordProgressText(const std::string& formName, std::uint64_t done,
                               std::uint64_t total);

// Takes the source server's name out of form definitions where a server name stands, and
// nowhere else: the counted server at the start of a join form's member-a and member-b and of a
// field's menu, "\L\name\", becomes "\1\@\"; a tablefield-server value that is exactly the name
// becomes "@". The comparison is exact and case-sensitive. Names, labels, counts and every other
// value stay as they are, even where they hold the server's name. An empty name changes nothing.
std::string RewriteServerName(std::string_view text, std::string_view serverName);

// The same, handing the rewritten text to the sink piece by piece, so that a large definition is
// written out without a second copy of it in memory.
using TextSink = std::function<void(std::string_view)>;
void RewriteServerName(std::string_view text, std::string_view serverName, const TextSink& sink);

}  // namespace qz

#endif
