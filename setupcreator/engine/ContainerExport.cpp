// Exports of referenced objects, forms and form records, each into exactly one file.
#include "ContainerExport.h"
#include "FileNaming.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Fields.h"
#include "Query.h"
#include "TextStream.h"

namespace qz {

namespace {

// The item list of one export, owned here.
class ItemList {
  public:
    void Add(std::uint32_t kind, std::string_view name) {
        ApiExportItem item{};
        item.itemType = kind;
        CopyField(item.itemName, name);
        items_.push_back(item);
    }
    const ApiExportItemList* get() {
        list_.numItems = static_cast<std::uint32_t>(items_.size());
        list_.exportItem = items_.data();
        return &list_;
    }

  private:
    std::vector<ApiExportItem> items_;
    ApiExportItemList list_{};
};

// The text an export call hands out, released with the call's library.
class ExportedText {
  public:
    ~ExportedText() {
        if (text_ != nullptr) {
            ApiFreeText(text_);
        }
    }
    char** out() { return &text_; }
    bool received() const { return text_ != nullptr; }
    std::string_view view() const { return text_ == nullptr ? std::string_view() : text_; }

  private:
    char* text_ = nullptr;
};

// One ApiExportDefinitions call; an ERROR or FATAL entry, or no text at all, is a failure.
ExportOutcome Export(ApiControl& control, ApiStatusList& status, ItemList& items,
                     ExportedText& text) {
    ExportOutcome outcome;
    ApiExportDefinitions(&control, items.get(), nullptr, 0, nullptr, text.out(), &status);
    outcome.messages = StatusText(status);
    if (StatusHasFailure(status)) {
        outcome.ok = false;
        outcome.error = "The server reported an error while exporting.";
    } else if (!text.received()) {
        outcome.ok = false;
        outcome.error = "The server returned no text for the export.";
    }
    return outcome;
}

void WriteFile(const std::string& path, std::string_view text, ExportOutcome& outcome) {
    std::string error;
    if (!WriteTextFile(path, text, &error)) {
        outcome.ok = false;
        outcome.error = error;
    }
}

}  // namespace

ExportOutcome ExportReferencedObjects(SourceConnection& connection,
                                      const ApiReferenceList& references, const std::string& path,
                                      std::uint32_t itemKind) {
    ItemList items;
    for (std::uint32_t i = 0; i < references.numItems && references.referenceList != nullptr; ++i) {
        items.Add(itemKind, references.referenceList[i].objectName);
    }
    ExportedText text;
    ExportOutcome outcome = Export(connection.control, connection.status, items, text);
    if (outcome.ok) {
        WriteFile(path, text.view(), outcome);
    }
    return outcome;
}

ExportOutcome ExportObject(SourceConnection& connection, std::uint32_t itemKind,
                           std::string_view name, const std::string& path) {
    ItemList items;
    items.Add(itemKind, name);
    ExportedText text;
    ExportOutcome outcome = Export(connection.control, connection.status, items, text);
    if (outcome.ok) {
        WriteFile(path, text.view(), outcome);
    }
    return outcome;
}

ExportOutcome ExportForms(SourceConnection& connection, const ApiQueryResult& forms,
                          const std::string& path) {
    if (forms.numItems == 0) {
        return {};
    }
    ItemList items;
    for (std::uint32_t row = 0; row < forms.numItems; ++row) {
        items.Add(API_ITEM_FORM, ValueText(forms, row, 0));
    }
    ExportedText text;
    ExportOutcome outcome = Export(connection.control, connection.status, items, text);
    if (outcome.ok) {
        const std::string_view server(connection.control.server,
                                      strnlen(connection.control.server, API_MAX_SERVER));
        TextFileWriter file;
        if (file.Open(path)) {
            RewriteServerName(text.view(), server,
                              [&file](std::string_view piece) { file.Write(piece); });
            file.Close();
        }
        if (!file.Error().empty()) {
            outcome.ok = false;
            outcome.error = file.Error();
        }
    }
    return outcome;
}

namespace {

// The client API's progress function: the context is the caller's RecordProgress.
void ForwardProgress(void* context, std::uint64_t done, std::uint64_t total) {
    // Nothing may be thrown through the client library: a count that cannot be shown is left out
    // and the export goes on.
    try {
        (*static_cast<const RecordProgress*>(context))(done, total);
    } catch (...) {
    }
}

// Digits in groups of three, "1,000,400".
std::string GroupedNumber(std::uint64_t number) {
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

}  // namespace

std::string RecordProgressText(const std::string& formName, std::uint64_t done,
                               std::uint64_t total) {
    return "Exporting records of " + formName + ": " + GroupedNumber(done) + " of " +
           GroupedNumber(total);
}

ExportOutcome ExportFormData(SourceConnection& connection, const std::string& formName,
                             const std::string& dataFolder, std::size_t row, std::string& baseName,
                             const RecordProgress& progress) {
    // Copies of the connection: the record export's messages stay out of its status list.
    ApiControl control = connection.control;
    ApiStatusList status{};
    ExportOutcome outcome;
    baseName = DataFileName(formName, row);
    // The server writes the records straight into the file, a piece at a time, as a text stream
    // would (CR LF): a form of millions of records is never held whole.
    const std::string path = dataFolder + baseName + ".qzx";
    errno = 0;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        outcome.ok = false;
        outcome.error = "Cannot create the file " + path + ": " + std::strerror(errno);
        return outcome;
    }
    // The library keeps the function against this copy's address; it is taken off before the copy
    // goes. Should the library refuse it, the records are exported all the same, only uncounted.
    if (progress) {
        ApiSetProgress(&control, ForwardProgress,
                       const_cast<void*>(static_cast<const void*>(&progress)), &status);
        ApiFreeStatusList(&status, 0);
    }
    ApiExportRecordsToFile(&control, formName.c_str(), fd, API_EXPORT_CRLF, &status);
    if (progress) {
        ApiStatusList offStatus{};
        ApiSetProgress(&control, nullptr, nullptr, &offStatus);
        ApiFreeStatusList(&offStatus, 0);
    }
    outcome.messages = StatusText(status);
    const bool failed = StatusHasFailure(status);
    ApiFreeStatusList(&status, 0);
    const bool closed = close(fd) == 0;
    if (failed) {
        outcome.ok = false;
        outcome.error = "The server reported an error while exporting.";
    } else if (!closed) {
        outcome.ok = false;
        outcome.error = "Cannot write the file " + path + ": " + std::strerror(errno);
    }
    // A file of part of the records is no data file.
    if (!outcome.ok) unlink(path.c_str());
    return outcome;
}

}  // namespace qz
