/*
 * Scans the content of one extension as JSON or as CIFTI-2 XML and gives back a small result
 * instead of a document tree. Both scans are event driven: the parser calls a handler, which holds
 * a reference to the result on the caller's stack and updates it as the events pass. For JSON that
 * is the nesting depth and the first error. For XML, the state collects what one index map says
 * between its start and end tags and writes it to the result only at the end tag, for the
 * dimensions to which the map applies.
 */
#include "ExtensionContent.h"

#include <expat.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

// Takes every event and keeps only the depth and the first error: nlohmann's SAX parser keeps
// its own state on the heap, whatever the nesting.
class TJsonScanner final : public nlohmann::json_sax<nlohmann::json> {
public:
    // Keeps a reference, so the scan must outlive the scanner.
    explicit TJsonScanner(TJsonScan& scan) : scan_(scan) {}

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return Enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return Leave(); }
    bool start_array(std::size_t) override { return Enter(); }
    bool end_array() override { return Leave(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        // "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error ...":
        // from its place on.
        const std::string what = error.what();
        const std::size_t at = what.find(" at line ");
        scan_.Error = at == std::string::npos ? what : what.substr(at + 4);
        // False ends the parse and becomes the result of sax_parse, so no later error can replace
        // this one.
        return false;
    }

private:
    bool Enter() {
        // Counted before the comparison, so the container being opened is included: "[]" gives 1
        // and "[[1]]" gives 2.
        scan_.Depth = std::max(scan_.Depth, ++depth_);
        return true;
    }
    bool Leave() {
        --depth_;
        return true;
    }

    TJsonScan& scan_;
    std::size_t depth_ = 0;
};

constexpr std::string_view kIndexMap = "MatrixIndicesMap";

// CIFTI-2's index types, by what each dimension then counts.
struct TCiftiMapKind {
    std::string_view Type;
    std::string_view Kind;
};

constexpr std::array<TCiftiMapKind, 5> kMapKinds{{
    {"CIFTI_INDEX_TYPE_BRAIN_MODELS", "brain models"},
    {"CIFTI_INDEX_TYPE_PARCELS", "parcels"},
    {"CIFTI_INDEX_TYPE_SERIES", "series"},
    {"CIFTI_INDEX_TYPE_SCALARS", "scalars"},
    {"CIFTI_INDEX_TYPE_LABELS", "labels"},
}};

// Takes the text only when all of it is a number from 0 up. "12a", "+3", an empty text, a negative
// number and one too large for 64 bits all give nothing.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

const char* Attribute(const XML_Char** attributes, std::string_view name) {
    // Expat passes names and values in turn, ended by a null: the names are at the even places,
    // each value right after its name.
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2)
        if (name == attributes[i]) return attributes[i + 1];
    return nullptr;
}

// Counts, for the index map open at the moment, what its dimensions hold.
struct TCiftiState {
    TCiftiScan& Scan;
    std::size_t Depth = 0;
    bool InMap = false;
    // Points into kMapKinds, not into the parser's memory; empty while the map's type is not one
    // of the table's.
    std::string_view MapType{};
    std::vector<std::size_t> MapDimensions{};
    std::int64_t Count = 0;
    // Turns false once a number needed for the count is missing or bad; the map then reports no
    // length at all, not a partial one.
    bool Countable = false;

    void Open(const XML_Char* name, const XML_Char** attributes) {
        const std::string_view element = name;
        // Only the root element is opened at depth 1, so a Version attribute further down is not
        // looked at.
        if (++Depth == 1) {
            const char* version = Attribute(attributes, "Version");
            Scan.Version2 = version != nullptr && version[0] == '2';
        }
        if (element == kIndexMap) {
            OpenMap(attributes);
        } else if (InMap && element == "BrainModel" && MapType == "CIFTI_INDEX_TYPE_BRAIN_MODELS") {
            const char* offset = Attribute(attributes, "IndexOffset");
            const char* count = Attribute(attributes, "IndexCount");
            const auto first = offset ? WholeNumber(offset) : std::nullopt;
            const auto many = count ? WholeNumber(count) : std::nullopt;
            // Compared by subtraction because the sum itself could overflow. The count is the
            // farthest end, not a total: models at 0 with 100 indices and at 100 with 50 give 150,
            // in whichever order they come.
            if (first && many && *first <= std::numeric_limits<std::int64_t>::max() - *many)
                Count = std::max(Count, *first + *many);
            else
                Countable = false;
        } else if (InMap && ((element == "Parcel" && MapType == "CIFTI_INDEX_TYPE_PARCELS") ||
                             (element == "NamedMap" && (MapType == "CIFTI_INDEX_TYPE_SCALARS" ||
                                                        MapType == "CIFTI_INDEX_TYPE_LABELS")))) {
            ++Count;
        }
    }

    void OpenMap(const XML_Char** attributes) {
        InMap = true;
        Count = 0;
        Countable = true;
        MapDimensions.clear();
        const char* type = Attribute(attributes, "IndicesMapToDataType");
        // The attribute lives only as long as the start tag: the table's own name is kept.
        MapType = {};
        for (const TCiftiMapKind& kind : kMapKinds)
            if (type != nullptr && kind.Type == type) MapType = kind.Type;
        // A series has no child elements to count: its length stands in the map's own attribute.
        if (MapType == "CIFTI_INDEX_TYPE_SERIES") {
            const char* points = Attribute(attributes, "NumberOfSeriesPoints");
            const auto count = points ? WholeNumber(points) : std::nullopt;
            Countable = count.has_value();
            Count = count.value_or(0);
        }
        std::string_view list;
        if (const char* applies = Attribute(attributes, "AppliesToMatrixDimension")) list = applies;
        // One map may serve several dimensions: "0, 1" gives 0 and 1. An item that is no number,
        // or is above 2, is dropped, which keeps the index into Lengths in range.
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            std::string_view item = list.substr(0, comma);
            while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
            while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
            if (const auto dimension = WholeNumber(item); dimension && *dimension < 3)
                MapDimensions.push_back(static_cast<std::size_t>(*dimension));
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
    }

    void Close(const XML_Char* name) {
        --Depth;
        if (std::string_view(name) != kIndexMap || !InMap) return;
        InMap = false;
        // Leaves the dimension's length unset, so that it is not compared with the header.
        if (MapType.empty() || !Countable) return;
        for (const std::size_t dimension : MapDimensions) {
            Scan.Lengths[dimension] = Count;
            for (const TCiftiMapKind& kind : kMapKinds)
                if (kind.Type == MapType) Scan.Kinds[dimension] = std::string(kind.Kind);
        }
    }
};

void XMLCALL OpenElement(void* state, const XML_Char* name, const XML_Char** attributes) {
    static_cast<TCiftiState*>(state)->Open(name, attributes);
}

void XMLCALL CloseElement(void* state, const XML_Char* name) {
    static_cast<TCiftiState*>(state)->Close(name);
}

struct TXmlParser {
    XML_Parser Parser = XML_ParserCreate(nullptr);
    // Creating the parser can fail and leave null, which ScanCiftiXml tests before any use.
    ~TXmlParser() {
        if (Parser != nullptr) XML_ParserFree(Parser);
    }
};

}  // namespace

TJsonScan ScanJson(std::string_view text) {
    TJsonScan scan;
    TJsonScanner scanner(scan);
    scan.Parses = nlohmann::json::sax_parse(text.begin(), text.end(), &scanner);
    if (scan.Parses) scan.Error.clear();
    return scan;
}

TCiftiScan ScanCiftiXml(std::string_view text) {
    TCiftiScan scan;
    TXmlParser xml;
    if (xml.Parser == nullptr) throw std::bad_alloc();
    TCiftiState state{scan};
    XML_SetUserData(xml.Parser, &state);
    XML_SetElementHandler(xml.Parser, OpenElement, CloseElement);
    // The area is bounded far below INT_MAX (NiftiExtensionAreaLimit), but a content is given in
    // pieces anyway.
    constexpr std::size_t kPiece = 1 << 20;
    bool good = true;
    // The body runs once even for an empty text, so that expat gets its final call and reports the
    // missing root element. A text of 2.5 MiB goes in as 1, 1 and 0.5 MiB, and only the last piece
    // is marked final.
    do {
        const std::size_t size = std::min(text.size(), kPiece);
        good = XML_Parse(xml.Parser, text.data(), static_cast<int>(size), size == text.size()) ==
               XML_STATUS_OK;
        text.remove_prefix(size);
    } while (good && !text.empty());
    scan.WellFormed = good;
    if (!good) {
        // Drops the lengths gathered before the error. Expat counts columns from 0, hence the 1
        // added for the message.
        scan = TCiftiScan{};
        scan.Error = "line " + std::to_string(XML_GetCurrentLineNumber(xml.Parser)) + ", column " +
                     std::to_string(XML_GetCurrentColumnNumber(xml.Parser) + 1) + ": " +
                     XML_ErrorString(XML_GetErrorCode(xml.Parser));
    }
    return scan;
}
