// A data file imported as it is read: records text of any size, in pieces, never held whole. The
// file is read twice: once to check its text and learn its records' IDs, which an import needs
// before it stores the first record, and once to store the records while their bytes are hashed.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "DefinitionKeys.h"
#include "Progress.h"
#include "Sha256.h"
#include "Sql.h"
#include "Storage.h"
#include "qzcatalog.h"

namespace qz::rpc {
namespace {

constexpr size_t kPieceBytes = size_t{1} << 20;

struct ReadFailure {
    int32_t number;
    std::string appended;
};

// Reads a file from its start, a piece at a time, and hands out its lines without their line
// feed. A line may span pieces; the room grows to the longest line and no further.
class LineSource {
  public:
    explicit LineSource(int fd) : fd_(fd), room_(kPieceBytes) {}

    // `line` returns false to stop reading lines; the bytes are still read to the end when a
    // hash is taken. Nothing when every byte was read.
    template <typename Handler>
    std::optional<ReadFailure> Run(Handler line, qz::Sha256* hash) {
        uint64_t offset = 0;
        size_t start = 0, filled = 0;
        bool reading = true;
        for (;;) {
            if (start > 0) {
                std::memmove(room_.data(), room_.data() + start, filled - start);
                filled -= start;
                start = 0;
            }
            if (filled == room_.size()) room_.resize(room_.size() * 2);
            const ssize_t got = pread(fd_, room_.data() + filled, room_.size() - filled,
                                      static_cast<off_t>(offset));
            if (got < 0) {
                if (errno == EINTR) continue;
                return ReadFailure{QZ_MSG_DATA_FILE_READ,
                                   std::string("cannot be read (") + std::strerror(errno) + ")"};
            }
            if (got == 0) break;
            const char* piece = room_.data() + filled;
            const size_t size = static_cast<size_t>(got);
            if (const void* nul = std::memchr(piece, '\0', size)) {
                return ReadFailure{
                    QZ_MSG_DATA_FILE_READ,
                    "holds a NUL byte at offset " +
                        std::to_string(offset +
                                       static_cast<size_t>(static_cast<const char*>(nul) - piece)) +
                        "; a data file is text"};
            }
            if (hash) hash->Update(piece, size);
            offset += size;
            filled += size;
            bytes_ = offset;
            if (!reading) {
                start = filled = 0;
                if (!hash) break;
                continue;
            }
            const char* data = room_.data();
            while (reading) {
                const void* feed = std::memchr(data + start, '\n', filled - start);
                if (!feed) break;
                const size_t end = static_cast<size_t>(static_cast<const char*>(feed) - data);
                reading = line(std::string_view(data + start, end - start));
                start = end + 1;
            }
            if (start == filled) start = filled = 0;
        }
        if (reading && filled > start) line(std::string_view(room_.data() + start, filled - start));
        return std::nullopt;
    }
    uint64_t Bytes() const { return bytes_; }

  private:
    int fd_;
    std::vector<char> room_;
    uint64_t bytes_ = 0;
};

// What the first reading learns of one records object.
struct ObjectFacts {
    RecordIds ids;
    size_t idIndex = std::string_view::npos;
    int firstRecordLine = 0;
    std::vector<std::pair<int, int>> recordLines;  // runs of record lines, first and last
};

std::string Label(const def::Object& object) {
    return object.word + " \"" + def::TextValue(object, "form") + "\" (line " +
           std::to_string(object.line) + ")";
}

}  // namespace

void ImportDataFile(Database& db, int fd, const DataFileExpectation& expected,
                    const std::string* form, uint32_t options, Status& status,
                    std::vector<RejectedRecord>* rejected, ProgressSink progress) {
    auto differs = [&](uint64_t bytes, const unsigned char* digest) {
        if (expected.size && bytes != *expected.size) {
            throw EngineError{QZ_MSG_DATA_FILE_CHANGED,
                              "has " + std::to_string(bytes) + " bytes where " +
                                  std::to_string(*expected.size) + " were expected"};
        }
        if (digest && qz::HexText(digest, qz::kSha256Bytes) != expected.sha256) {
            throw EngineError{QZ_MSG_DATA_FILE_CHANGED, "has another SHA-256 than expected"};
        }
    };
    auto hashWhole = [&](qz::Sha256Digest& digest) {
        qz::Sha256 hash;
        LineSource source(fd);
        if (auto failure = source.Run([](std::string_view) { return false; }, &hash)) {
            throw EngineError{failure->number, failure->appended};
        }
        digest = hash.Finish();
        return source.Bytes();
    };
    const bool hashed = !expected.sha256.empty();
    qz::Sha256Digest digest{};

    // The first reading: the text as a whole import checks it, and the records' IDs.
    std::vector<def::Object> objects;
    std::vector<ObjectFacts> facts;
    std::string parseError, invalid;
    bool tooLong = false;
    {
        def::LineReader reader(objects);
        reader.OnRecord([&](def::Object& object, const def::RecordLine& record, std::string&) {
            if (facts.size() < objects.size()) {
                facts.emplace_back();
                facts.back().idIndex = RecordIdIndex(object);
                facts.back().firstRecordLine = record.line;
            }
            ObjectFacts& found = facts.back();
            found.ids.Note(found.idIndex == std::string_view::npos
                               ? std::string_view()
                               : RequestIdValue(record.values, found.idIndex));
            if (!found.recordLines.empty() && found.recordLines.back().second == record.line - 1) {
                found.recordLines.back().second = record.line;
            } else {
                found.recordLines.emplace_back(record.line, record.line);
            }
            return true;
        });
        reader.OnEnd([&](def::Object& object, std::string& error) {
            if (object.word != def::kWordRecords) {
                error = def::LineError(object.line,
                                       "a data file holds records only, not a " + object.word);
                return false;
            }
            if (facts.size() < objects.size()) facts.emplace_back();
            const int firstRecord = facts.back().firstRecordLine;
            for (const def::Property& property : object.properties) {
                if (firstRecord != 0 && property.line > firstRecord) {
                    error = def::LineError(property.line, "\"" + property.key +
                                                              "\" follows the first record; in a "
                                                              "data file it comes before them");
                    return false;
                }
            }
            std::string why;
            bool nameTooLong = false;
            if (invalid.empty() && !def::Validate(object, why, nameTooLong)) {
                invalid =
                    object.word + " begun at line " + std::to_string(object.line) + ": " + why;
                tooLong = nameTooLong;
            }
            return true;
        });
        LineSource source(fd);
        std::optional<ReadFailure> failure = source.Run(
            [&](std::string_view line) { return reader.Line(line, parseError); }, nullptr);
        if (failure) throw EngineError{failure->number, failure->appended};
        if (parseError.empty()) {
            differs(source.Bytes(), nullptr);
            reader.End(parseError);
        }
    }
    // When nothing is stored, every record line is named, each one not named yet with the reason
    // that stopped the import.
    auto rejectAll = [&](int32_t number, const std::string& why) {
        if (!rejected) return;
        std::set<int> named;
        for (const RejectedRecord& record : *rejected) named.insert(record.line);
        const char* text = qzcatalog_text(QZ_MSG_RECORD_NOT_STORED);
        const char* cause = qzcatalog_text(number);
        const std::string reason =
            std::string(text ? text : "") + " (" + (cause ? cause : "") + ": " + why + ")";
        for (const ObjectFacts& object : facts) {
            for (const auto& [first, last] : object.recordLines) {
                for (int line = first; line <= last; ++line) {
                    if (!named.count(line))
                        rejected->push_back({line, QZ_MSG_RECORD_NOT_STORED, reason});
                }
            }
        }
        std::sort(rejected->begin(), rejected->end(),
                  [](const RejectedRecord& a, const RejectedRecord& b) { return a.line < b.line; });
    };
    auto refuse = [&](int32_t number, const std::string& why, bool listRecords) {
        // A file that is not the one expected is refused for that, whatever else it holds.
        if (hashed || expected.size) differs(hashWhole(digest), hashed ? digest.data() : nullptr);
        if (listRecords) rejectAll(number, why);
        status.Error(number, why);
    };
    if (!parseError.empty()) return refuse(QZ_MSG_DEF_SYNTAX, parseError, false);
    if (objects.empty()) return refuse(QZ_MSG_DEF_EMPTY, {}, false);
    if (!invalid.empty()) {
        return refuse(tooLong ? QZ_MSG_NAME_TOO_LONG : QZ_MSG_DEF_SYNTAX, invalid, true);
    }
    if (form && form->size() > kMaxObjectName) {
        return refuse(QZ_MSG_NAME_TOO_LONG, form->substr(0, 40) + "...", true);
    }

    // The second reading stores the records; its bytes are the ones hashed.
    qz::Sha256 hash;
    Status stored;
    std::vector<RejectedRecord> refused;
    std::optional<EngineError> stopped;
    int recordLine = 0;
    // The first reading counted every record: the count is known before the first is stored.
    uint64_t records = 0;
    for (const auto& fact : facts) records += fact.ids.count;
    std::optional<Progress> told;
    if (progress.func) {
        told.emplace(progress, records);
        told->Start();
    }
    {
        Transaction transaction(db);
        std::vector<def::Object> again;
        std::unique_ptr<RecordImport> import;
        size_t index = 0;
        const def::Object* current = nullptr;
        auto begin = [&](const def::Object& object) {
            if (index >= facts.size()) {
                throw EngineError{QZ_MSG_DEF_SYNTAX, "the file changed while it was read"};
            }
            current = &object;
            const std::string target = form ? *form : def::TextValue(object, "form");
            import = std::make_unique<RecordImport>(db, object, target, options, facts[index].ids,
                                                    stored, &refused, &recordLine,
                                                    told ? &*told : nullptr);
        };
        def::LineReader reader(again);
        reader.OnRecord([&](def::Object& object, const def::RecordLine& record, std::string&) {
            if (!import) begin(object);
            import->Add(record);
            return true;
        });
        reader.OnEnd([&](def::Object& object, std::string&) {
            if (!import) begin(object);
            import->Finish();
            import.reset();
            current = nullptr;
            ++index;
            return true;
        });
        std::string error;
        LineSource source(fd);
        std::optional<ReadFailure> failure = source.Run(
            [&](std::string_view line) {
                try {
                    return reader.Line(line, error);
                } catch (EngineError& failure) {
                    if (failure.appended.find("(line ") == std::string::npos && current) {
                        failure.appended = Label(*current) + ": " + failure.appended;
                    }
                    stopped = failure;
                    import.reset();
                    return false;
                }
            },
            hashed ? &hash : nullptr);
        if (failure) throw EngineError{failure->number, failure->appended};
        if (!stopped && error.empty() && !reader.End(error))
            stopped = EngineError{QZ_MSG_DEF_SYNTAX, error};
        if (!stopped && !error.empty()) stopped = EngineError{QZ_MSG_DEF_SYNTAX, error};
        if (!stopped && index != facts.size()) {
            stopped = EngineError{QZ_MSG_DEF_SYNTAX, "the file changed while it was read"};
        }
        // Whatever else went wrong, a file that is not the one expected is refused for that, and
        // before anything of it is committed.
        if (hashed) digest = hash.Finish();
        if (hashed || !stopped) differs(source.Bytes(), hashed ? digest.data() : nullptr);
        if (!stopped) transaction.Commit();
    }
    // What earlier records objects reported stands beside the failure, as in a text import; a file
    // that is not the one expected has thrown above and reports that alone.
    for (const StatusEntry& entry : stored.Entries())
        status.Add(entry.type, entry.number, entry.appended);
    if (stopped) {
        if (rejected) {
            // Nothing is stored: the record that stopped the import names its own reason, every
            // other record line the failure.
            rejected->clear();
            if (recordLine != 0) {
                const char* text = qzcatalog_text(stopped->number);
                rejected->push_back(
                    {recordLine, stopped->number,
                     std::string(text ? text : "") + " (" + stopped->appended + ")"});
            }
            rejectAll(stopped->number, stopped->appended);
        }
        throw *stopped;
    }
    if (rejected) *rejected = std::move(refused);
    if (told) told->Finish();
}

}  // namespace qz::rpc
