// The client library qzapi60.dll: the client API of shared/qzapi.h over the server engine. Each
// call starts a session on the named server, which checks the login and port, does its work and
// ends it; the engine keeps the session's connection for the next call of the process.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "QzEngine.h"
#include "UtilityLibrary.h"
#include "qzapi.h"
#include "qzcatalog.h"

namespace {

using qz::rpc::Session;
using qz::rpc::Status;

// Where the databases of the servers lie. The one place that decides it: $QZ_SERVER_DIR (for
// tests), else the value "ServerFolder" of the server key in the registry, read through
// qzutl60.dll, else the engine's default folder.
std::string ServerFolder() {
    // A variable that is set but empty is treated as unset and falls through to the next source.
    const char* configured = std::getenv("QZ_SERVER_DIR");
    if (configured && *configured) return configured;
    const qz::client::UtilityLibrary& utilities = qz::client::Utilities();
    char folder[512];  // regreadstring's destination size
    // The function pointer is tested before the call, so a utility library that does not supply it
    // is skipped. A call that fails or yields an empty string falls back to the engine's default
    // folder.
    if (utilities.regreadstring &&
        utilities.regreadstring(nullptr, qz::client::kServerFolderValue, folder) && folder[0]) {
        return folder;
    }
    return qz::rpc::DefaultServerDirectory();
}

// Reads a fixed-size field that need not end in a null byte. strnlen stops at the first null or at
// size, so a 64-byte field filled to its end yields a 64-character string instead of running into
// the next field.
std::string FieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// Allocates with malloc so that the free functions below can release the copy with std::free. A
// failed allocation throws, so the caller's cleanup path runs instead of storing a null text.
char* CopyText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// Frees a status list this library filled earlier and leaves the record empty. The caller's record
// must therefore start zeroed or hold a list from a previous call, since its pointers go to free.
// The loop condition also copes with a count paired with a null array.
void ReleaseEntries(ApiStatusList* status) {
    if (!status) return;
    for (uint32_t i = 0; i < status->numItems && status->statusList; ++i) {
        std::free(status->statusList[i].messageText);
        std::free(status->statusList[i].appendedText);
    }
    std::free(status->statusList);
    status->numItems = 0;
    status->statusList = nullptr;
}

// Hands the engine's messages to the caller's list; the result is the worst message type.
int32_t Report(const Status& from, ApiStatusList* to) {
    // Without a list to fill, the messages are dropped and only their worst type is returned.
    if (!to) return static_cast<int32_t>(from.Worst());
    const auto& entries = from.Entries();
    // No messages means success (0), and the list stays as ReleaseEntries left it: empty.
    if (entries.empty()) return 0;
    // calloc zeroes the entries, so text pointers not yet assigned are null, and freeing them does
    // nothing.
    auto* list = static_cast<ApiStatusEntry*>(std::calloc(entries.size(), sizeof(ApiStatusEntry)));
    // When the array cannot be allocated, the messages cannot be handed over; the call reports
    // FATAL with an empty list.
    if (!list) return API_MESSAGE_FATAL;
    uint32_t filled = 0;
    try {
        for (const auto& entry : entries) {
            list[filled].messageType = entry.type;
            list[filled].messageNum = entry.number;
            list[filled].messageText = CopyText(entry.text);
            list[filled].appendedText = entry.appended.empty() ? nullptr : CopyText(entry.appended);
            ++filled;
        }
    } catch (const std::bad_alloc&) {
        // The loop runs up to and including index filled, because the entry being filled when
        // CopyText threw may already hold its messageText. Its other pointer is still null from
        // calloc. Example: a failure on the appendedText of the third entry frees indexes 0 to 2.
        for (uint32_t i = 0; i <= filled && i < entries.size(); ++i) {
            std::free(list[i].messageText);
            std::free(list[i].appendedText);
        }
        std::free(list);
        return API_MESSAGE_FATAL;
    }
    // The list is attached only after every copy succeeded, so the caller never sees a half-filled
    // list.
    to->numItems = filled;
    to->statusList = list;
    return static_cast<int32_t>(from.Worst());
}

// Opens the server that the control record names, with its user, password and port.
std::unique_ptr<Session> Connect(const ApiControl* control, Status& status) {
    // Every field is bounded by its array size, so an unterminated server, user or password field
    // in the caller's record is read no further than its end.
    return Session::Open(ServerFolder(), FieldText(control->server, sizeof control->server),
                         control->port, FieldText(control->user, sizeof control->user),
                         FieldText(control->password, sizeof control->password), status);
}

// Runs a call body; whatever it throws becomes a FATAL entry, never an exception in C.
template <typename Body>
int32_t Call(ApiControl* control, ApiStatusList* status, Body body) {
    // The previous call's messages are freed first, so a list passed in again is not leaked. This
    // requires the status record to be zeroed before the first call.
    ReleaseEntries(status);
    Status messages;
    try {
        // A null control record is reported before the body runs, so bodies may dereference
        // control without checking it.
        if (!control) {
            messages.Error(QZ_MSG_ARGUMENT, "control record");
        } else {
            body(messages);
        }
    } catch (const std::exception& error) {
        // Exceptions never cross into C callers. bad_alloc from CopyText or from the bodies'
        // allocations also ends here, with its what() text as the message.
        messages.Add(qz::rpc::kFatal, QZ_MSG_INTERNAL, error.what());
    } catch (...) {
        messages.Add(qz::rpc::kFatal, QZ_MSG_INTERNAL);
    }
    // Messages recorded before an exception are kept, so the caller sees them followed by the
    // internal error.
    return Report(messages, status);
}

// Exported texts run to tens of megabytes; the caller gets the engine's own buffer instead of a
// copy, and ApiFreeText finds it again by its address.
class ExportedTexts {
  public:
    // The pointer into the string's buffer is taken before the unique_ptr moves into the map.
    // Moving the unique_ptr does not move the string, so the pointer stays valid until Release.
    // While the string lives its address is unique, so it serves as the key.
    char* Adopt(std::string&& text) {
        auto owned = std::make_unique<std::string>(std::move(text));
        char* data = owned->data();
        std::lock_guard<std::mutex> lock(mutex_);
        texts_[data] = std::move(owned);
        return data;
    }
    // A pointer that was never adopted, or was already released, is ignored.
    void Release(char* text) {
        // Declared before the lock guard, so it is destroyed after the mutex is unlocked and a
        // large text is freed outside the lock.
        std::unique_ptr<std::string> owned;
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = texts_.find(text);
        if (found == texts_.end()) return;
        owned = std::move(found->second);
        texts_.erase(found);
    }

  private:
    std::mutex mutex_;
    std::map<char*, std::unique_ptr<std::string>> texts_;
};

ExportedTexts& Texts() {
    // Never deleted, so a call made while static objects are destroyed at exit still finds a live
    // object. C++ runs this initialization once even with concurrent first callers.
    static ExportedTexts* texts = new ExportedTexts();  // used until the process ends
    return *texts;
}

// Progress functions by control record: the contract's record has no room for them. The lock is
// held only to look one up, never while the function runs, so that the function may call the
// library with another control record.
class ProgressSettings {
  public:
    void Set(const ApiControl* control, qz::rpc::ProgressSink sink) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A null function removes the setting, so ApiSetProgress with a null func turns progress
        // off for that record.
        if (sink.func) {
            // The key is the record's address. A record copied to another address loses its
            // setting, and a new record at a freed address inherits the old one until it is set
            // again.
            sinks_[control] = sink;
        } else {
            sinks_.erase(control);
        }
    }
    qz::rpc::ProgressSink Of(const ApiControl* control) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = sinks_.find(control);
        // A record with no setting gets a value-initialized sink, whose function pointer is null.
        return found == sinks_.end() ? qz::rpc::ProgressSink{} : found->second;
    }

  private:
    std::mutex mutex_;
    std::map<const ApiControl*, qz::rpc::ProgressSink> sinks_;
};

ProgressSettings& Progress() {
    // Never deleted, like the registry of exported texts, so it outlives every call.
    static ProgressSettings* settings = new ProgressSettings();  // used until the process ends
    return *settings;
}

// Converts the caller's item list. A null list yields an empty vector, and each name is bounded by
// its field size. Callers check that exportItem is not null when numItems is nonzero.
std::vector<qz::rpc::Item> ItemsOf(const ApiExportItemList* items) {
    std::vector<qz::rpc::Item> result;
    if (!items) return result;
    for (uint32_t i = 0; i < items->numItems; ++i) {
        const ApiExportItem& item = items->exportItem[i];
        result.push_back({item.itemType, FieldText(item.itemName, sizeof item.itemName)});
    }
    return result;
}

void FillRejected(const std::vector<qz::rpc::RejectedRecord>& found,
                  ApiRejectedRecordList* rejected) {
    // With no rejected records the caller's list is left as ApiFreeRejectedRecordList cleared it.
    if (found.empty()) return;
    auto* records =
        static_cast<ApiRejectedRecord*>(std::calloc(found.size(), sizeof(ApiRejectedRecord)));
    if (!records) throw std::bad_alloc();
    // The array is attached before it is filled, and the count grows one entry at a time. If
    // CopyText throws, the caller can still free the entries already filled. Writing at index
    // numItems relies on the list having been cleared to zero beforehand.
    rejected->rejectedList = records;
    for (const qz::rpc::RejectedRecord& record : found) {
        ApiRejectedRecord& out = records[rejected->numItems];
        out.line = static_cast<uint32_t>(record.line);
        out.messageNum = record.number;
        out.reason = CopyText(record.reason);
        ++rejected->numItems;
    }
}

}  // namespace

namespace {

template <size_t N>
void CopyInto(char (&field)[N], const std::string& text) {
    // Keeps one byte for the terminator and zeroes the rest of the field. Example: with N = 8,
    // "abcdefghij" stores "abcdefg" and a null byte, while "ab" stores "ab" and six null bytes.
    size_t size = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), size);
    std::memset(field + size, 0, N - size);
}

qz::rpc::LeaseHolder HolderOf(const ApiLease& lease, const ApiControl& control) {
    qz::rpc::LeaseHolder holder;
    holder.token = FieldText(lease.token, sizeof lease.token);
    // The user comes from the control record, not from the lease, so the lease is taken in the
    // name the session was opened with.
    holder.user = FieldText(control.user, sizeof control.user);
    holder.host = FieldText(lease.host, sizeof lease.host);
    holder.operation = FieldText(lease.operation, sizeof lease.operation);
    holder.process = lease.process;
    holder.started = lease.started;
    return holder;
}

void FillLease(ApiLease& lease, const qz::rpc::LeaseHolder& holder) {
    CopyInto(lease.token, holder.token);
    CopyInto(lease.user, holder.user);
    CopyInto(lease.host, holder.host);
    CopyInto(lease.operation, holder.operation);
    lease.process = holder.process;
    lease.started = holder.started;
    // HolderOf never reads the renewed, expiry and server-time fields; they only carry the
    // engine's values back to the caller.
    lease.renewed = holder.renewed;
    lease.expires = holder.expires;
    lease.serverTime = holder.serverTime;
}

}  // namespace

extern "C" {

QZAPI_EXPORT int32_t ApiInitialize(ApiControl* control, ApiStatusList* status) {
    // Only checks the control record and clears the status list. No session is opened, so a wrong
    // server or password is not reported here.
    return Call(control, status, [](Status&) {});
}

QZAPI_EXPORT int32_t ApiSetServerPort(ApiControl* control, const char* server, int32_t port,
                                      int32_t rpcProgram, ApiStatusList* status) {
    return Call(control, status, [&](Status& messages) {
        // The server argument must equal the record's own server name, so this call can change the
        // port of that server only and never switch to another.
        if (!server || !*server) {
            messages.Error(QZ_MSG_ARGUMENT, "server name");
        } else if (FieldText(server, API_MAX_SERVER) !=
                   FieldText(control->server, sizeof control->server)) {
            messages.Error(QZ_MSG_ARGUMENT, std::string("server \"") + server +
                                                "\" is not the control record's server \"" +
                                                FieldText(control->server, sizeof control->server) +
                                                "\"");
        } else if (port < 0 || port > 65535) {
            // Port 0 lies within the accepted range.
            messages.Error(QZ_MSG_PORT, std::to_string(port));
        } else if (rpcProgram != 0) {
            messages.Error(QZ_MSG_ARGUMENT,
                           "rpc program " + std::to_string(rpcProgram) + ", not 0");
        } else {
            // Only the record changes; the next call's Connect uses the new port.
            control->port = port;
        }
    });
}

QZAPI_EXPORT int32_t ApiQuerySql(ApiControl* control, const char* sql, uint32_t maxRetrieve,
                                 ApiQueryResult* result, uint32_t* numMatches,
                                 ApiStatusList* status) {
    // The outputs are reset before Call, so they are empty even when control is null or the call
    // fails early.
    if (result) {
        result->numItems = 0;
        result->valueListList = nullptr;
    }
    if (numMatches) *numMatches = 0;
    return Call(control, status, [&](Status& messages) {
        if (!sql || !result) {
            messages.Error(QZ_MSG_ARGUMENT, sql ? "result record" : "SQL statement");
            return;
        }
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        std::vector<qz::rpc::QueryRow> rows;
        uint32_t matches = 0;
        // A failed query leaves the result empty, and the engine's messages explain why.
        if (!session->QuerySql(sql, maxRetrieve, rows, matches, messages)) return;
        auto* lists =
            static_cast<ApiValueList*>(std::calloc(rows.size() + 1, sizeof(ApiValueList)));
        if (!lists) throw std::bad_alloc();
        // Attached before filling, so ApiFreeQueryResult can release whatever was built when a
        // later allocation fails.
        result->valueListList = lists;
        for (const auto& row : rows) {
            ApiValueList& list = lists[result->numItems];
            list.valueList = static_cast<ApiValue*>(std::calloc(row.size() + 1, sizeof(ApiValue)));
            if (!list.valueList) {
                ApiFreeQueryResult(result);
                throw std::bad_alloc();
            }
            // The row count rises only after its value array exists, so the free function never
            // walks a row without one.
            ++result->numItems;
            for (const auto& value : row) {
                ApiValue& out = list.valueList[list.numItems];
                out.dataType = value.type;
                if (value.type == qz::rpc::kInteger) {
                    out.u.intVal = static_cast<int32_t>(value.integer);
                } else if (value.type == qz::rpc::kUnsigned) {
                    out.u.ulongVal = static_cast<uint32_t>(value.integer);
                } else if (value.type == qz::rpc::kText) {
                    char* text = static_cast<char*>(std::malloc(value.text.size() + 1));
                    // When this allocation fails, the value's type is already set but its text
                    // pointer is still null from calloc, so freeing the result frees nothing for
                    // it.
                    if (!text) {
                        ApiFreeQueryResult(result);
                        throw std::bad_alloc();
                    }
                    std::memcpy(text, value.text.data(), value.text.size());
                    text[value.text.size()] = '\0';
                    out.u.charVal = text;
                }
                ++list.numItems;
            }
        }
        // Set only after every row was copied, so any failure leaves the match count at 0.
        if (numMatches) *numMatches = matches;
    });
}

QZAPI_EXPORT int32_t ApiGetContainer(ApiControl* control, const char* name,
                                     const ApiReferenceTypeList* refTypes, void*, void*, void*,
                                     void*, void*, void*, ApiReferenceList* references, void*,
                                     void*, void*, void*, void*, void*, ApiStatusList* status) {
    if (references) {
        references->numItems = 0;
        references->referenceList = nullptr;
    }
    return Call(control, status, [&](Status& messages) {
        if (!name || !references) {
            messages.Error(QZ_MSG_ARGUMENT, name ? "reference list" : "container name");
            return;
        }
        std::vector<int32_t> types;
        if (refTypes) {
            // A null type list passes an empty vector to the engine.
            for (uint32_t i = 0; i < refTypes->numItems; ++i) types.push_back(refTypes->refType[i]);
        }
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        std::vector<qz::rpc::Reference> found;
        if (!session->GetContainer(FieldText(name, API_MAX_NAME), types, found, messages)) return;
        auto* list =
            static_cast<ApiReference*>(std::calloc(found.size() + 1, sizeof(ApiReference)));
        if (!list) throw std::bad_alloc();
        for (size_t i = 0; i < found.size(); ++i) {
            list[i].referenceType = found[i].type;
            // At most API_MAX_NAME - 1 bytes are copied into an entry zeroed by calloc, so a
            // longer name is cut.
            std::strncpy(list[i].objectName, found[i].name.c_str(), API_MAX_NAME - 1);
            list[i].objectId = found[i].objectId;
        }
        // List and count are set together after filling, so a bad_alloc thrown earlier leaves the
        // caller's record empty.
        references->referenceList = list;
        references->numItems = static_cast<uint32_t>(found.size());
    });
}

QZAPI_EXPORT int32_t ApiExportDefinitions(ApiControl* control, const ApiExportItemList* items,
                                          const char*, uint32_t, void*, char** text,
                                          ApiStatusList* status) {
    // Cleared first, so a failed call leaves null, which ApiFreeText accepts.
    if (text) *text = nullptr;
    return Call(control, status, [&](Status& messages) {
        // An empty item list may have a null array; a nonzero count needs one.
        if (!items || !text || (items->numItems > 0 && !items->exportItem)) {
            messages.Error(QZ_MSG_ARGUMENT, text ? "item list" : "text");
            return;
        }
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        // The progress function is looked up once per call, so a change made while the call runs
        // takes effect with the next call.
        session->SetProgress(Progress().Of(control));
        std::string exported;
        // On success the exported string is adopted, not copied. The caller must give it back
        // through ApiFreeText, never through free.
        if (!session->ExportDefinitions(ItemsOf(items), exported, messages)) return;
        *text = Texts().Adopt(std::move(exported));
    });
}

QZAPI_EXPORT int32_t ApiImportDefinitions(ApiControl* control, const ApiExportItemList* items,
                                          const char* text, uint32_t options,
                                          ApiStatusList* status) {
    return Call(control, status, [&](Status& messages) {
        // Unlike export, items may be null. The engine then gets a null pointer instead of an
        // empty list, so the two cases stay distinct.
        if (!text || (items && items->numItems > 0 && !items->exportItem)) {
            messages.Error(QZ_MSG_ARGUMENT, text ? "item list" : "text");
            return;
        }
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        session->SetProgress(Progress().Of(control));
        std::vector<qz::rpc::Item> list = ItemsOf(items);
        session->ImportDefinitions(items ? &list : nullptr, text, options, messages);
    });
}

QZAPI_EXPORT int32_t ApiSetFilter(ApiControl* control, const char* name, void*, void*, void*, void*,
                                  const uint32_t* enable, void*, void*, void*, void*, void*, void*,
                                  void*, ApiStatusList* status) {
    return Call(control, status, [&](Status& messages) {
        if (!name || !enable) {
            messages.Error(QZ_MSG_ARGUMENT, name ? "enable flag" : "filter name");
            return;
        }
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        // The flag is read once through the pointer and passed on as it is.
        session->SetFilter(FieldText(name, API_MAX_NAME), *enable, messages);
    });
}

QZAPI_EXPORT int32_t ApiImportDefinitionsReport(ApiControl* control, const ApiExportItemList* items,
                                                const char* text, uint32_t options,
                                                ApiRejectedRecordList* rejected,
                                                ApiStatusList* status) {
    // The previous list is freed before Call, so even a call refused for a null control record
    // leaves the list empty. The record must therefore be zeroed or hold an earlier result.
    ApiFreeRejectedRecordList(rejected);
    return Call(control, status, [&](Status& messages) {
        if (!text || !rejected || (items && items->numItems > 0 && !items->exportItem)) {
            messages.Error(QZ_MSG_ARGUMENT,
                           !text ? "text" : (!rejected ? "rejected record list" : "item list"));
            return;
        }
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        session->SetProgress(Progress().Of(control));
        std::vector<qz::rpc::Item> list = ItemsOf(items);
        std::vector<qz::rpc::RejectedRecord> found;
        session->ImportDefinitions(items ? &list : nullptr, text, options, found, messages);
        // Rejected records are handed over whenever the engine listed some, even when the import
        // as a whole failed.
        FillRejected(found, rejected);
    });
}

QZAPI_EXPORT int32_t ApiImportDataFile(ApiControl* control, const char* form, int fd,
                                       uint64_t expectedSize, const char* expectedSha256Hex,
                                       uint32_t options, ApiRejectedRecordList* rejected,
                                       ApiStatusList* status) {
    ApiFreeRejectedRecordList(rejected);
    return Call(control, status, [&](Status& messages) {
        if (fd < 0 || !rejected) {
            messages.Error(QZ_MSG_ARGUMENT, fd < 0 ? "file descriptor" : "rejected record list");
            return;
        }
        std::string sha256;
        if (expectedSha256Hex) {
            // Reading up to 65 characters lets a string one character too long show up as length
            // 65 and fail the check, instead of being cut to 64.
            sha256 = FieldText(expectedSha256Hex, 65);
            // Upper-case hex digits are accepted by folding them to lower case before the check.
            for (char& c : sha256)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (sha256.size() != 64 ||
                sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
                messages.Error(QZ_MSG_ARGUMENT,
                               "expected SHA-256 \"" + sha256 + "\" is not 64 hex digits");
                return;
            }
        }
        std::optional<uint64_t> size;
        // API_SIZE_UNCHECKED turns the size check off; any other value, 0 included, must match.
        if (expectedSize != API_SIZE_UNCHECKED) size = expectedSize;
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        session->SetProgress(Progress().Of(control));
        std::string target;
        // A null form name passes a null target to the engine, which keeps it distinct from a
        // named form.
        if (form) target = FieldText(form, API_MAX_NAME);
        std::vector<qz::rpc::RejectedRecord> found;
        session->ImportDataFile(fd, size, sha256, form ? &target : nullptr, options, found,
                                messages);
        FillRejected(found, rejected);
    });
}

QZAPI_EXPORT int32_t ApiExportRecordsToFile(ApiControl* control, const char* form, int fd,
                                            uint32_t flags, ApiStatusList* status) {
    return Call(control, status, [&](Status& messages) {
        // Any flag bit other than API_EXPORT_CRLF is refused, so no unknown bit is passed over
        // silently.
        if (!form || fd < 0 || (flags & ~static_cast<uint32_t>(API_EXPORT_CRLF)) != 0) {
            messages.Error(QZ_MSG_ARGUMENT,
                           !form ? "form name" : (fd < 0 ? "file descriptor" : "flags"));
            return;
        }
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        session->SetProgress(Progress().Of(control));
        session->ExportRecordsTo(FieldText(form, API_MAX_NAME), fd, (flags & API_EXPORT_CRLF) != 0,
                                 messages);
    });
}

QZAPI_EXPORT int32_t ApiDeleteObject(ApiControl* control, uint32_t itemType, const char* name,
                                     ApiStatusList* status) {
    return Call(control, status, [&](Status& messages) {
        // An empty name is refused like a null one, before connecting.
        if (!name || !*name) {
            messages.Error(QZ_MSG_ARGUMENT, "object name");
            return;
        }
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        session->DeleteObject(itemType, FieldText(name, API_MAX_NAME), messages);
    });
}

QZAPI_EXPORT int32_t ApiDeleteObjects(ApiControl* control, const ApiExportItemList* items,
                                      ApiStatusList* status) {
    return Call(control, status, [&](Status& messages) {
        if (!items || (items->numItems > 0 && !items->exportItem)) {
            messages.Error(QZ_MSG_ARGUMENT, "item list");
            return;
        }
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        session->DeleteObjects(ItemsOf(items), messages);
    });
}

QZAPI_EXPORT int32_t ApiDeleteRecords(ApiControl* control, const char* form,
                                      const ApiRequestIdList* requestIds, ApiStatusList* status) {
    return Call(control, status, [&](Status& messages) {
        if (!form || !requestIds || (requestIds->numItems > 0 && !requestIds->requestId)) {
            messages.Error(QZ_MSG_ARGUMENT, form ? "request ID list" : "form name");
            return;
        }
        std::vector<std::string> ids;
        // Every ID is checked before connecting, so one null pointer refuses the whole list and
        // nothing is deleted. The message counts from 1: a null third entry reports "request ID
        // 3".
        for (uint32_t i = 0; i < requestIds->numItems; ++i) {
            const char* id = requestIds->requestId[i];
            if (!id) {
                messages.Error(QZ_MSG_ARGUMENT, "request ID " + std::to_string(i + 1));
                return;
            }
            ids.emplace_back(id);
        }
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        session->DeleteRecords(FieldText(form, API_MAX_NAME), ids, messages);
    });
}

QZAPI_EXPORT int32_t ApiGetServerId(ApiControl* control, char serverId[API_MAX_SERVER_ID],
                                    ApiStatusList* status) {
    return Call(control, status, [&](Status& messages) {
        if (!serverId) {
            messages.Error(QZ_MSG_ARGUMENT, "server id");
            return;
        }
        // Cleared before connecting, so any failure leaves an empty string.
        serverId[0] = '\0';
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        std::string id;
        if (session->ServerId(id, messages)) {
            // snprintf cuts an ID longer than API_MAX_SERVER_ID - 1 characters and always ends it
            // with a null byte.
            std::snprintf(serverId, API_MAX_SERVER_ID, "%s", id.c_str());
        }
    });
}

QZAPI_EXPORT int32_t ApiGetLoginRights(ApiControl* control, int32_t* administrator,
                                       ApiStatusList* status) {
    return Call(control, status, [&](Status& messages) {
        if (!administrator) {
            messages.Error(QZ_MSG_ARGUMENT, "administrator");
            return;
        }
        *administrator = 0;
        // Returning here after a failed connection leaves administrator at the 0 written just
        // before.
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        *administrator = session->Administrator() ? 1 : 0;
    });
}

QZAPI_EXPORT int32_t ApiTakeLease(ApiControl* control, ApiLease* taker, uint32_t seconds,
                                  const char* replaceToken, int32_t* taken, ApiLease* holder,
                                  ApiStatusList* status) {
    return Call(control, status, [&](Status& messages) {
        if (!taker || !taken) {
            messages.Error(QZ_MSG_ARGUMENT, taker ? "taken" : "lease");
            return;
        }
        *taken = 0;
        // A failed connection leaves taken at 0.
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        qz::rpc::LeaseHolder mine = HolderOf(*taker, *control), found;
        bool got = false;
        // A null replaceToken gives an empty view, the same as an empty string.
        if (!session->TakeLease(mine, seconds,
                                replaceToken ? std::string_view(replaceToken) : std::string_view(),
                                got, found, messages)) {
            return;
        }
        *taken = got ? 1 : 0;
        // The taker's record is rewritten only when the lease was taken. The holder, when given,
        // is filled whenever the engine call succeeded, whether or not this caller got the lease.
        if (got) FillLease(*taker, mine);
        if (holder) FillLease(*holder, found);
    });
}

QZAPI_EXPORT int32_t ApiReleaseLease(ApiControl* control, const char* token,
                                     ApiStatusList* status) {
    return Call(control, status, [&](Status& messages) {
        if (!token || !*token) {
            messages.Error(QZ_MSG_ARGUMENT, "lease token");
            return;
        }
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        // The token is read for at most API_MAX_LEASE_TOKEN bytes.
        session->ReleaseLease(FieldText(token, API_MAX_LEASE_TOKEN), messages);
    });
}

QZAPI_EXPORT int32_t ApiWriteInstallJournal(ApiControl* control, const char* name, const char* text,
                                            ApiStatusList* status) {
    return Call(control, status, [&](Status& messages) {
        if (!name || !*name) {
            messages.Error(QZ_MSG_ARGUMENT, "journal name");
            return;
        }
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        // A null text is passed as empty; the journal name is passed whole.
        session->WriteJournal(name, text ? std::string_view(text) : std::string_view(), messages);
    });
}

QZAPI_EXPORT int32_t ApiWriteHistoryEntry(ApiControl* control, ApiHistoryEntry* entry,
                                          ApiStatusList* status) {
    return Call(control, status, [&](Status& messages) {
        if (!entry) {
            messages.Error(QZ_MSG_ARGUMENT, "history entry");
            return;
        }
        // Pointers to the ten text members, so one loop can check that each is set before anything
        // is sent.
        const char* const* texts[] = {
            &entry->operation,    &entry->setupTitle,    &entry->container, &entry->setupDigest,
            &entry->setupFolder,  &entry->signer,        &entry->host,      &entry->outcome,
            &entry->backupFolder, &entry->rejectedFolder};
        for (const char* const* text : texts) {
            if (!*text) {
                messages.Error(QZ_MSG_ARGUMENT, "a text of the history entry");
                return;
            }
        }
        std::unique_ptr<Session> session = Connect(control, messages);
        if (!session) return;
        qz::rpc::HistoryEntry line;
        line.entryId = entry->entryId;
        line.operation = entry->operation;
        line.setupTitle = entry->setupTitle;
        line.container = entry->container;
        line.setupDigest = entry->setupDigest;
        line.setupFolder = entry->setupFolder;
        line.signer = entry->signer;
        // The user is taken from the control record; the entry has no user field.
        line.user = FieldText(control->user, sizeof control->user);
        line.host = entry->host;
        line.outcome = entry->outcome;
        line.backupFolder = entry->backupFolder;
        line.rejectedFolder = entry->rejectedFolder;
        line.started = entry->started;
        line.ended = entry->ended;
        line.objects = entry->objects;
        line.records = entry->records;
        // The entry's ID is written back only when the engine stored the line.
        if (session->WriteHistory(line, messages)) entry->entryId = line.entryId;
    });
}

QZAPI_EXPORT int32_t ApiSetProgress(ApiControl* control, ApiProgressFunc func, void* context,
                                    ApiStatusList* status) {
    // Stores the function for this control record alone; no session is opened.
    return Call(control, status, [&](Status&) { Progress().Set(control, {func, context}); });
}

QZAPI_EXPORT void ApiFreeRejectedRecordList(ApiRejectedRecordList* rejected) {
    if (!rejected) return;
    for (uint32_t i = 0; i < rejected->numItems && rejected->rejectedList; ++i) {
        std::free(rejected->rejectedList[i].reason);
    }
    std::free(rejected->rejectedList);
    rejected->numItems = 0;
    rejected->rejectedList = nullptr;
}

// Releases the list the same way as the start of every call, so the record can be passed to
// another call afterwards.
QZAPI_EXPORT void ApiFreeStatusList(ApiStatusList* status, int32_t) {
    ReleaseEntries(status);
}

QZAPI_EXPORT void ApiFreeQueryResult(ApiQueryResult* result) {
    if (!result) return;
    for (uint32_t i = 0; i < result->numItems && result->valueListList; ++i) {
        ApiValueList& list = result->valueListList[i];
        for (uint32_t j = 0; j < list.numItems && list.valueList; ++j) {
            // Only entries typed API_VALUE_CHAR own a buffer; numeric values live in the union
            // itself.
            if (list.valueList[j].dataType == API_VALUE_CHAR)
                std::free(list.valueList[j].u.charVal);
        }
        std::free(list.valueList);
    }
    std::free(result->valueListList);
    result->numItems = 0;
    result->valueListList = nullptr;
}

QZAPI_EXPORT void ApiFreeReferenceList(ApiReferenceList* references) {
    if (!references) return;
    // Entries hold their names in arrays, so one free releases the whole list.
    std::free(references->referenceList);
    references->numItems = 0;
    references->referenceList = nullptr;
}

QZAPI_EXPORT void ApiFreeText(char* text) {
    // Null is ignored. Any other pointer must be one that ApiExportDefinitions returned.
    if (text) Texts().Release(text);
}

}  // extern "C"
