/*
 * Turns S3's XML replies into a listing page or an error code with one expat walker. The walker
 * keeps the names of the open elements and the text read since the last tag, and hands both to a
 * callback at an end tag, just before the element is popped, so that the callback sees the full
 * path from the root. The two public functions differ in the paths their callbacks match. Failures
 * come back as data: ParseS3ListPage fills Error and drops the objects, S3ErrorCode returns an
 * empty string.
 */
#include "S3Xml.h"

#include <expat.h>

#include <charconv>
#include <limits>

namespace {

// A page names at most 1,000 keys of at most 1,024 bytes each; far longer texts are no page.
constexpr std::size_t kTextMost = 1u << 16;

std::string_view LocalName(const XML_Char* name) {
    // Namespaced documents are parsed without namespace processing: drop a prefix if any.
    std::string_view text(name);
    const std::size_t colon = text.rfind(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

// The path of open elements, as far as a page's fields need it, and the text of the innermost.
struct TXmlWalk {
    std::vector<std::string> Open;
    std::string Text;
    bool TextTooLong = false;
    XML_Parser Parser = nullptr;
};

// XML_FALSE makes the stop final: XML_Parse then returns an error status, so a stopped document
// cannot pass for a whole one.
void StopParse(TXmlWalk& walk) {
    XML_StopParser(walk.Parser, XML_FALSE);
}

template <typename TOnEnd>
struct TXmlReader {
    TXmlWalk Walk;
    TOnEnd OnEnd;

    static void XMLCALL Start(void* user, const XML_Char* name, const XML_Char**) {
        auto& self = *static_cast<TXmlReader*>(user);
        // The paths matched below are at most three deep; the cap of 16 bounds the memory that
        // nested elements can take.
        if (self.Walk.Open.size() >= 16) return StopParse(self.Walk);
        self.Walk.Open.emplace_back(LocalName(name));
        // Drops the white space before a child, so that a leaf's text is its own.
        self.Walk.Text.clear();
    }
    static void XMLCALL End(void* user, const XML_Char*) {
        auto& self = *static_cast<TXmlReader*>(user);
        if (self.Walk.Open.empty()) return;
        self.OnEnd(self.Walk.Open, self.Walk.Text);
        self.Walk.Open.pop_back();
        self.Walk.Text.clear();
    }
    static void XMLCALL Characters(void* user, const XML_Char* text, int size) {
        auto& self = *static_cast<TXmlReader*>(user);
        // Expat may deliver one text in several calls, so the sum is tested before the piece is
        // added.
        if (self.Walk.Text.size() + static_cast<std::size_t>(size) > kTextMost) {
            self.Walk.TextTooLong = true;
            return StopParse(self.Walk);
        }
        self.Walk.Text.append(text, static_cast<std::size_t>(size));
    }

    // Empty when the document parsed whole.
    std::string Parse(std::string_view xml) {
        if (xml.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return "the reply is too large";
        Walk.Parser = XML_ParserCreate("UTF-8");
        if (Walk.Parser == nullptr) return "out of memory";
        XML_SetUserData(Walk.Parser, this);
        XML_SetElementHandler(Walk.Parser, Start, End);
        XML_SetCharacterDataHandler(Walk.Parser, Characters);
        // XML_TRUE marks this as the last piece, so a document cut short is an error.
        const XML_Status status =
            XML_Parse(Walk.Parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
        std::string error;
        // Tested before the status, since the stop after too long a text also gives an error
        // status.
        if (Walk.TextTooLong)
            error = "a text in the reply is too long";
        else if (status != XML_STATUS_OK)
            error = std::string("the reply is not well-formed XML (") +
                    XML_ErrorString(XML_GetErrorCode(Walk.Parser)) + " at line " +
                    std::to_string(XML_GetCurrentLineNumber(Walk.Parser)) + ")";
        XML_ParserFree(Walk.Parser);
        return error;
    }
};

template <typename TOnEnd>
std::string ParseXml(std::string_view xml, TOnEnd onEnd) {
    TXmlReader<TOnEnd> reader{{}, std::move(onEnd)};
    return reader.Parse(xml);
}

bool IsPath(const std::vector<std::string>& open, std::initializer_list<std::string_view> path) {
    if (open.size() != path.size()) return false;
    std::size_t i = 0;
    for (const std::string_view part : path)
        if (open[i++] != part) return false;
    return true;
}

}  // namespace

TS3ListPage ParseS3ListPage(std::string_view xml) {
    TS3ListPage page;
    TS3Object object;
    bool sawRoot = false;
    std::string fault;
    page.Error = ParseXml(xml, [&](const std::vector<std::string>& open, const std::string& text) {
        if (IsPath(open, {"ListBucketResult"})) sawRoot = true;
        if (IsPath(open, {"ListBucketResult", "IsTruncated"})) page.Truncated = text == "true";
        if (IsPath(open, {"ListBucketResult", "NextContinuationToken"}))
            page.ContinuationToken = text;
        if (IsPath(open, {"ListBucketResult", "Contents", "Key"})) object.Key = text;
        if (IsPath(open, {"ListBucketResult", "Contents", "Size"})) {
            // The whole text has to be digits: "12a" stops early, and an empty or overflowing
            // number sets error.
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), object.Size);
            if (error != std::errc() || end != text.data() + text.size())
                fault = "a size in the listing is not a number";
        }
        // Key and Size close before their Contents does, so the object is complete here; the reset
        // keeps the next object from inheriting a field it lacks.
        if (IsPath(open, {"ListBucketResult", "Contents"})) {
            page.Objects.push_back(std::move(object));
            object = {};
        }
    });
    if (page.Error.empty() && !fault.empty()) page.Error = fault;
    if (page.Error.empty() && !sawRoot) page.Error = "the reply is no ListBucketResult";
    if (page.Error.empty() && page.Truncated && page.ContinuationToken.empty())
        page.Error = "the listing is cut without a continuation token";
    if (!page.Error.empty()) page.Objects.clear();
    return page;
}

std::string S3ErrorCode(std::string_view xml) {
    std::string code;
    const std::string error =
        ParseXml(xml, [&](const std::vector<std::string>& open, const std::string& text) {
            if (IsPath(open, {"Error", "Code"})) code = text;
        });
    // A reply that breaks off after its Code still gives an empty result.
    return error.empty() ? code : std::string();
}
