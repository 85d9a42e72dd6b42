// Definition text: the "begin <kind>" ... "end" blocks in which a server's objects and records
// travel, their keyword lines with 20-character prefixes, and the server references inside them.
#ifndef QZ_PLATFORM_ENGINE_DEFINITIONTEXT_H
#define QZ_PLATFORM_ENGINE_DEFINITIONTEXT_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "EscapedText.h"

namespace qz::rpc::def {

// How a keyword's value is built; the shapes that can name a server say where it stands.
enum class Shape {
    kText,            // free text, escaped (EncodeText)
    kNumber,          // a signed decimal number
    kServerName,      // a server name alone ("@" is the server that holds the object)
    kServerPrefixed,  // "\L\server\L\name\": length-prefixed server, then object name
    kSetField,        // fieldId\assignment
    kPushField,       // fieldId\L\server\L\form\assignment
    kOpenMapping,     // count\ then count times fieldId\assignment
    kDirectSql,       // L\server\escaped SQL
    kCommand,         // escaped command, "@server:" in front when it runs on a server
    kMacroText,       // one line of macro text, raw bytes; 0x04 server 0x01 names a server
    kMacroParms,      // count\name\value..., raw
    kCharMenu,        // refresh\type\..., types 2 and 4 name a server
    kReference,       // referenceType\escaped name
    kFieldIds,        // fieldId\fieldId\...
    kRecord           // escaped values separated by tabs
};

// How lines of one keyword combine.
enum class Join {
    kSingle,    // at most once
    kRepeat,    // any number of times, each its own value
    kNumbered,  // consecutive lines with the same leading number form one value
    kPlain      // consecutive lines form one value
};

struct KeyRule {
    std::string_view key;
    int indent;  // blanks before the keyword: 0, 3 or 6
    Shape shape;
    Join join;
};

struct Property {
    std::string key;
    std::string value;
    int line = 0;
};

// A "   word {" ... "   }" block inside an object: a form's field, a workflow action.
struct Block {
    std::string word;
    int line = 0;
    std::vector<Property> properties;

    const Property* Find(std::string_view key) const;
    std::string Get(std::string_view key) const;  // the raw value, "" when absent
};

// One "record" line of a records object: a view into the parsed text, which must outlive it.
struct RecordLine {
    int line;
    std::string_view values;
};

struct Object {
    std::string word;  // "schema", "filter", "active link", "escalation", "char menu", ...
    int line = 0;      // of the "begin" line
    std::vector<Property> properties;
    std::vector<Block> blocks;
    std::vector<RecordLine> records;  // records objects only

    const Property* Find(std::string_view key) const;
    std::string Get(std::string_view key) const;
    Property* FindMutable(std::string_view key);
};

// The object words of the text, in the order an import takes care of them.
inline constexpr std::string_view kWordForm = "schema";
inline constexpr std::string_view kWordFilter = "filter";
inline constexpr std::string_view kWordActiveLink = "active link";
inline constexpr std::string_view kWordEscalation = "escalation";
inline constexpr std::string_view kWordMenu = "char menu";
inline constexpr std::string_view kWordMapping = "distributed mapping";
inline constexpr std::string_view kWordContainer = "container";
inline constexpr std::string_view kWordRecords = "records";

// Splits text into objects and checks every line against the keyword tables. Records objects
// keep their "record" lines unparsed, as views into `text`. On failure `error` says which line
// and what is wrong.
bool Parse(std::string_view text, std::vector<Object>& objects, std::string& error);

struct KindRules;

// Parse a line at a time, for texts read in pieces. A record line goes to `record` when one is
// set, instead of into its object, and is valid only during the call; `ended` hears of each object
// at its "end" line. A callback that returns false stops the reading with its `error`.
class LineReader {
  public:
    using RecordHandler = std::function<bool(Object&, const RecordLine&, std::string& error)>;
    using EndHandler = std::function<bool(Object&, std::string& error)>;

    // `objects` receives the objects read, as Parse fills it.
    explicit LineReader(std::vector<Object>& objects);
    void OnRecord(RecordHandler record) { record_ = std::move(record); }
    void OnEnd(EndHandler ended) { ended_ = std::move(ended); }
    // One line without its line feed; false, with `error`, when the text is wrong there.
    bool Line(std::string_view line, std::string& error);
    // After the last line: false when an object is left open.
    bool End(std::string& error);
    int LineNumber() const { return lineNumber_; }

  private:
    std::vector<Object>& objects_;
    Object* object_ = nullptr;
    const KindRules* kind_ = nullptr;
    Block* block_ = nullptr;
    Property* last_ = nullptr;  // the property the previous line wrote, for joining
    int lastLine_ = 0;
    int lineNumber_ = 0;
    RecordHandler record_;
    EndHandler ended_;
};

// Appends an object as text, long joined values split into continuation lines.
void Write(const Object& object, std::string& out);

// Appends one block, or the object-level properties, of an object of kind `word`.
void WriteBlock(std::string_view word, const Block& block, std::string& out);
void WriteProperties(std::string_view word, const std::vector<Property>& properties,
                     std::string& out);

// Checks the value of every property against its shape; the first problem goes to `error` with
// its line. Values of kind kText must decode; names must have at most 255 characters.
bool Validate(const Object& object, std::string& error, bool& nameTooLong);

// Rewrites the server references of an object: to its stored form, where the server that holds
// it (own name, any case, or "@") is "@"; or, for export, "@" back to the own name.
void ToStored(Object& object, std::string_view ownServer);
void ToExported(Object& object, std::string_view ownServer);

// Free text on one line (EscapedText.h).
using qz::AppendEncoded;
using qz::DecodeText;
using qz::EncodeText;

// The decoded value of a text property ("" when absent or not decodable).
std::string TextValue(const Object& object, std::string_view key);
std::string TextValue(const Block& block, std::string_view key);
bool NumberValue(std::string_view raw, int64_t& number);

// "L\text\" for a length-prefixed element.
void AppendCounted(std::string& out, std::string_view text);

}  // namespace qz::rpc::def

#endif
