#include "xml/XMLParser.h"

#include "xml/XMLText.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace quorral {
namespace {

// What the reader keeps of each piece; whatever stands beyond is read and dropped.
constexpr std::size_t ElementNameLimit = 40;
constexpr std::size_t AttributeNameLimit = 30;
constexpr std::size_t AttributeValueLimit = 100;
constexpr std::size_t TextRunLimit = 100000;
constexpr std::size_t ReferenceNameLimit = 100;
constexpr std::size_t DeclarationLimit = 999;
constexpr std::size_t EntityNameLimit = 31;

// What references to declared entities may add to a parse, in all: a few times the document plus a
// small allowance. Each name and run is cut, but their number is not, so without it a reply of a few
// megabytes that names one long entity in every row would expand into gigabytes.
constexpr std::size_t ExpansionFactor = 4;
constexpr std::size_t ExpansionAllowance = 1024 * 1024;

// An element with more attributes than this gets a name index while its start tag is read, so
// that a start tag with thousands of attributes still parses in linear time.
constexpr std::size_t IndexedAttributeCount = 16;

using xmltext::IsWhite;
using xmltext::ToUpper;

// Where a name, an end-tag name or a reference name stops.
constexpr bool EndsName(char c)
{
    return IsWhite(c) || c == '>' || c == '=' || c == '<' || c == '/';
}

using ByteTable = std::array<bool, 256>;

// The bytes that interrupt a stretch of plain bytes in a name and in character data.
constexpr ByteTable NameStops = [] {
    ByteTable stops{};
    for (int c = 0; c < 256; ++c) {
        stops[static_cast<std::size_t>(c)] = c == '\0' || c == '&' || EndsName(static_cast<char>(c));
    }
    return stops;
}();
constexpr ByteTable TextStops = [] {
    ByteTable stops{};
    for (const char c : {'\0', '&', '<', '\t', '\r', '\n'}) {
        stops[static_cast<unsigned char>(c)] = true;
    }
    return stops;
}();

std::string UpperCopy(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), ToUpper);
    return upper;
}

// The document is a C string: whatever follows a NUL byte is not part of it.
std::string_view UpToNul(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

// The first occurrence of marker at or after from. "<" is the commonest byte of a reply, so the search
// keys on the byte after it (or on the marker's first byte when that is not "<").
std::size_t FindMarker(std::string_view text, std::size_t from, std::string_view marker)
{
    const std::size_t anchor = marker.front() == '<' ? 1 : 0;
    for (std::size_t at = from + anchor; (at = text.find(marker[anchor], at)) != std::string_view::npos;
         ++at) {
        if (text.substr(at - anchor, marker.size()) == marker) {
            return at - anchor;
        }
    }
    return std::string_view::npos;
}

// Overwrites processing instructions (the XML declaration among them), then comments, with spaces of
// the same length, wherever they stand, before anything else reads the document. The closing marker
// is searched from the opening one itself, so "<?>" and "<!-->" are closed.
void BlankSections(std::span<char> document)
{
    const std::string_view text(document.data(), document.size());
    constexpr std::pair<std::string_view, std::string_view> Sections[] = {{"<?", "?>"}, {"<!--", "-->"}};
    for (const auto& [open, close] : Sections) {
        // A blanked section holds no marker, so each search can go on where the last section ended.
        std::size_t from = 0;
        for (;;) {
            const std::size_t start = FindMarker(text, from, open);
            if (start == std::string::npos) {
                break;
            }
            const std::size_t closeAt = FindMarker(text, start, close);
            if (closeAt == std::string::npos) {
                break;
            }
            from = closeAt + close.size();
            std::fill(document.begin() + static_cast<std::ptrdiff_t>(start),
                      document.begin() + static_cast<std::ptrdiff_t>(from), ' ');
        }
    }
}

// Hexadecimal digits only, read modulo 2^32; an empty text or any other byte gives 0.
std::uint32_t ReadHex(std::string_view digits)
{
    std::uint32_t value = 0;
    for (const char c : digits) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else {
            return 0;
        }
        value = value * 16 + digit;
    }
    return value;
}

// The byte that "&#...;" stands for (its number's low 8 bits); 0 when it stands for none.
char CharacterReference(std::string_view name)
{
    std::uint32_t number = 0;
    if (name.size() >= 2 && (name[1] == 'x' || name[1] == 'X')) {
        number = ReadHex(name.substr(2));
    } else {
        number = static_cast<std::uint32_t>(xmltext::ReadDecimal(name.substr(1)));
    }
    return static_cast<char>(number & 0xFF);
}

std::string_view PredefinedEntity(std::string_view name)
{
    constexpr std::pair<std::string_view, std::string_view> Predefined[] = {
        {"amp", "&"}, {"apos", "'"}, {"quot", "\""}, {"lt", "<"}, {"gt", ">"}};
    for (const auto& [entity, replacement] : Predefined) {
        if (xmltext::EqualsNoCase(name, entity)) {
            return replacement;
        }
    }
    return {};
}

} // namespace

// One forward pass over a prepared document (sections blanked, entities collected) that fills a
// root node. Elements are parsed with an explicit stack of open elements rather than by recursion,
// so no nesting depth can exhaust the call stack. Names, texts, values and lists go to the node
// store; the reader's own buffers are reused from one to the next.
class CXMLParser::CDocumentReader
{
public:
    CDocumentReader(std::span<const char> document, const CXMLParser& entityOwner, CXMLNodeStore& nodes)
        : FCursor(document.data()), FEnd(document.data() + document.size()), FEntityOwner(entityOwner),
          FNodes(nodes), FExpansionLeft(document.size() * ExpansionFactor + ExpansionAllowance)
    {}

    // True when the entity expansions went past their budget; the parse stopped there.
    bool Exhausted() const { return FExhausted; }

    void ParseTree(CXMLNode& root)
    {
        // The open elements, each with where its children begin in FChildren: an element's children
        // are gathered there and get their own list in the store once the element has ended.
        std::vector<std::pair<CXMLNode*, std::size_t>> open;
        CXMLNode* element = &root;
        for (;;) {
            if (ParseStartTag(*element)) {
                open.emplace_back(element, FChildren.size());
            }
            element = nullptr;
            while (!open.empty() && element == nullptr) {
                auto& [parent, firstChild] = open.back();
                if (ParseContent(*parent)) {
                    element = &FNodes.NewNode(parent);
                    FChildren.push_back(element);
                } else {
                    FNodes.SetChildren(*parent, std::span(FChildren).subspan(firstChild));
                    FChildren.resize(firstChild);
                    open.pop_back();
                }
            }
            if (element == nullptr) {
                return;
            }
        }
    }

private:
    enum class Mode { Name, Text };

    bool AtEnd() const { return *FCursor == '\0'; }

    void SkipWhite()
    {
        while (IsWhite(*FCursor)) {
            ++FCursor;
        }
    }

    // Reads an element or attribute name (upper-cased) or a run of character data and keeps it in
    // the store. Names repeat throughout a reply, so each is kept once and shared.
    CXMLString KeepToken(std::size_t limit, Mode mode)
    {
        // Most tokens are one stretch of plain bytes, read straight from the document.
        const char* stretch = FCursor;
        const auto& stops = mode == Mode::Name ? NameStops : TextStops;
        while (!stops[static_cast<unsigned char>(*FCursor)]) {
            ++FCursor;
        }
        const char c = *FCursor;
        if (c != '&' && !(mode == Mode::Text && (c == '\t' || c == '\r' || c == '\n'))) {
            const std::string_view token(stretch,
                                         std::min(static_cast<std::size_t>(FCursor - stretch), limit));
            return mode == Mode::Name ? KeepName(token) : FNodes.Keep(token);
        }
        // Entity text stands in a name as written, so such a name is not shared.
        FCursor = stretch;
        ReadToken(FToken, limit, mode);
        return FNodes.Keep(FToken);
    }

    // The stored upper-cased form of name, kept once for the names met lately.
    CXMLString KeepName(std::string_view name)
    {
        for (const CXMLString& known : FNames) {
            if (xmltext::EqualsNoCase(known, name)) {
                return known;
            }
        }
        FToken.assign(name);
        std::transform(FToken.begin(), FToken.end(), FToken.begin(), ToUpper);
        CXMLString& slot = FNames[FNextName++ % FNames.size()];
        slot = FNodes.Keep(FToken);
        return slot;
    }

    // Reads an element or attribute name (upper-cased) or a run of character data into destination.
    // Plain bytes are taken a stretch at a time; the loop stops for references, for the bytes that
    // text turns into spaces, and for what ends the token.
    void ReadToken(std::string& destination, std::size_t limit, Mode mode)
    {
        const auto& stops = mode == Mode::Name ? NameStops : TextStops;
        destination.clear();
        for (;;) {
            const char* stretch = FCursor;
            while (!stops[static_cast<unsigned char>(*FCursor)]) {
                ++FCursor;
            }
            const std::size_t kept =
                std::min(static_cast<std::size_t>(FCursor - stretch), limit - destination.size());
            if (mode == Mode::Name) {
                const std::size_t at = destination.size();
                destination.resize(at + kept);
                std::transform(stretch, stretch + kept, destination.begin() + static_cast<std::ptrdiff_t>(at),
                               ToUpper);
            } else {
                destination.append(stretch, kept);
            }

            const char c = *FCursor;
            if (c == '&') {
                ResolveEntity(destination, limit - destination.size());
            } else if (mode == Mode::Text && (c == '\t' || c == '\r' || c == '\n')) {
                if (destination.size() < limit) {
                    destination.push_back(' ');
                }
                ++FCursor;
            } else {
                return;
            }
        }
    }

    // Resolves the reference whose "&" is under the cursor and appends what it stands for, cut to
    // room. An undeclared name, a system entity or an empty reference give nothing, and a delimiter
    // that ends the name early is passed over with it: "a & b" reads as "a b".
    void ResolveEntity(std::string& destination, std::size_t room)
    {
        ++FCursor;
        std::string name;
        while (!AtEnd() && *FCursor != ';' && name.size() < ReferenceNameLimit) {
            if (EndsName(*FCursor)) {
                ++FCursor;
                break;
            }
            name.push_back(*FCursor++);
        }
        if (*FCursor == ';') {
            ++FCursor;
        }
        if (name.empty()) {
            return;
        }

        std::string_view replacement = PredefinedEntity(name);
        char single = '\0';
        if (replacement.empty() && name.front() == '#') {
            single = CharacterReference(name);
            if (single != '\0') {
                replacement = std::string_view(&single, 1);
            }
        }
        if (replacement.empty()) {
            if (const CXMLEntity* entity = FEntityOwner.FindEntity(name)) {
                replacement = entity->Expand(room);
                if (replacement.size() > FExpansionLeft) {
                    // Read no further: every loop of the reader stops at the end of the document.
                    FExhausted = true;
                    FCursor = FEnd;
                    return;
                }
                FExpansionLeft -= replacement.size();
            }
        }
        destination.append(replacement.substr(0, room));
    }

    // Reads the start tag at or after the cursor into element. True when content follows it; false
    // for an empty element, and when the document ends before or inside the tag.
    bool ParseStartTag(CXMLNode& element)
    {
        FAttributes.clear();
        if (!FAttributeIndex.empty()) {
            FAttributeIndex.clear();
        }
        const bool content = ReadStartTag(element);
        FNodes.SetAttributes(element, FAttributes);
        return content;
    }

    bool ReadStartTag(CXMLNode& element)
    {
        // Declarations ("<!DOCTYPE", "<!ENTITY", CDATA) are stepped over byte by byte.
        while (!AtEnd() && !(*FCursor == '<' && FCursor[1] != '!')) {
            ++FCursor;
        }
        if (AtEnd()) {
            return false;
        }
        ++FCursor;
        element.Name = KeepToken(ElementNameLimit, Mode::Name);
        SkipWhite();

        if (*FCursor == '/') {
            ++FCursor;
            if (*FCursor == '>') {
                ++FCursor;
                return false;
            }
        }
        if (*FCursor == '>') {
            return true;
        }

        SkipWhite();
        while (!AtEnd()) {
            const CXMLString name = KeepToken(AttributeNameLimit, Mode::Name);
            // Whatever stands before the opening quote, "=" and white space or not, is dropped.
            while (!AtEnd() && *FCursor != '"' && *FCursor != '\'') {
                ++FCursor;
            }
            if (AtEnd()) {
                return false;
            }
            const char quote = *FCursor++;
            FAttributeValue.clear();
            while (!AtEnd() && *FCursor != quote) {
                if (*FCursor == '&') {
                    ResolveEntity(FAttributeValue, AttributeValueLimit - FAttributeValue.size());
                } else {
                    if (FAttributeValue.size() < AttributeValueLimit) {
                        FAttributeValue.push_back(*FCursor);
                    }
                    ++FCursor;
                }
            }
            if (AtEnd()) {
                return false;
            }
            ++FCursor;
            StoreAttribute(name, FNodes.Keep(FAttributeValue));

            SkipWhite();
            if (*FCursor == '/') {
                while (!AtEnd() && *FCursor != '>') {
                    ++FCursor;
                }
                if (!AtEnd()) {
                    ++FCursor;
                }
                return false;
            }
            if (*FCursor == '>') {
                return true;
            }
        }
        return false;
    }

    // Reads element's content from the cursor. True when a child element starts at the cursor; false
    // when element has ended: at its end tag, whatever name that carries, or at the end of the
    // document. Every run of character data replaces element's Text.
    bool ParseContent(CXMLNode& element)
    {
        while (!AtEnd()) {
            if (*FCursor == '>') {
                ++FCursor;
            }
            SkipWhite();
            if (*FCursor != '<') {
                element.Text = KeepToken(TextRunLimit, Mode::Text);
            }
            SkipWhite();
            if (AtEnd()) {
                return false;
            }
            if (FCursor[1] == '/') {
                FCursor += 2;
                PassEndTagName();
                // The cursor stays on what ended the name, as a rule the ">" that the enclosing
                // element's content loop passes over.
                return false;
            }
            return true;
        }
        return false;
    }

    // Passes over the name of an end tag. Whatever it names, it ends the open element, so it is never
    // kept; but its references are resolved as in any name, which moves the cursor past them and
    // spends the expansion budget.
    void PassEndTagName()
    {
        const char* stretch = FCursor;
        while (!NameStops[static_cast<unsigned char>(*FCursor)]) {
            ++FCursor;
        }
        if (*FCursor == '&') {
            FCursor = stretch;
            ReadToken(FToken, ElementNameLimit, Mode::Name);
        }
    }

    // Adds an attribute of the start tag being read; a later attribute of the same (upper-cased)
    // name replaces the value of the earlier one.
    void StoreAttribute(CXMLString name, CXMLString value)
    {
        if (FAttributes.size() < IndexedAttributeCount) {
            for (auto& attribute : FAttributes) {
                if (attribute.Name == name) {
                    attribute.Value = value;
                    return;
                }
            }
            FAttributes.push_back({name, value});
            return;
        }
        if (FAttributeIndex.empty()) {
            for (std::size_t i = 0; i < FAttributes.size(); ++i) {
                FAttributeIndex.emplace(FAttributes[i].Name, i);
            }
        }
        const auto [at, added] = FAttributeIndex.try_emplace(name, FAttributes.size());
        if (added) {
            FAttributes.push_back({name, value});
        } else {
            FAttributes[at->second].Value = value;
        }
    }

    const char* FCursor;
    const char* FEnd;
    const CXMLParser& FEntityOwner;
    CXMLNodeStore& FNodes;
    std::size_t FExpansionLeft;
    bool FExhausted = false;
    std::string FToken;
    std::string FAttributeValue;
    std::vector<CXMLNode*> FChildren;       // the children of the open elements, outermost first
    std::vector<CXMLAttribute> FAttributes; // of the start tag being read
    // The names of the start tag being read, once it has many.
    std::unordered_map<std::string_view, std::size_t> FAttributeIndex;
    std::array<CXMLString, 8> FNames; // names kept lately
    std::size_t FNextName = 0;        // the slot of FNames that the next new name takes
};

CXMLParser::CXMLParser(std::string_view text)
{
    text = UpToNul(text);
    FNodes = std::make_unique<CXMLNodeStore>(text.size());
    // The parser's own copy, which the parse overwrites in places, lives in the store with the tree.
    const std::span<char> document = FNodes->KeepDocument(text);
    BlankSections(document);
    CollectEntities(std::string_view(document.data(), document.size()));
    FRoot = &FNodes->NewNode(nullptr);
    CDocumentReader reader(document, *this, *FNodes);
    reader.ParseTree(*FRoot);
    if (reader.Exhausted()) {
        // An amplifying document fails like one without any element: no part of it is trusted.
        FRoot->Name = {};
        FRoot->Text = {};
        FRoot->Attributes = {};
        FRoot->Children = {};
    }
}

CXMLParser::~CXMLParser() = default;

// Every declaration anywhere in the document is collected before the parse, so a reference resolves
// wherever its declaration stands. A ">" inside a quoted value ends the declaration early.
void CXMLParser::CollectEntities(std::string_view document)
{
    constexpr std::string_view Keyword = "<!ENTITY";
    std::size_t from = 0;
    for (;;) {
        const std::size_t start = FindMarker(document, from, Keyword);
        if (start == std::string_view::npos) {
            return;
        }
        const std::size_t end = document.find('>', start);
        if (end == std::string_view::npos) {
            return;
        }
        FEntities.emplace_back(document.substr(start, std::min(end - start + 1, DeclarationLimit)));
        FEntityIndex.try_emplace(UpperCopy(FEntities.back().Name), FEntities.size() - 1);
        from = end;
    }
}

const CXMLEntity* CXMLParser::FindEntity(std::string_view name) const
{
    if (name.size() > EntityNameLimit) {
        return nullptr;
    }
    const auto found = FEntityIndex.find(UpperCopy(name));
    return found == FEntityIndex.end() ? nullptr : &FEntities[found->second];
}

const char* CXMLParser::GetAttribute(const CXMLNode* node, std::string_view name, const char* defaultValue)
{
    if (node == nullptr) {
        return defaultValue;
    }
    for (const auto& attribute : node->Attributes) {
        if (xmltext::EqualsNoCase(attribute.Name, name)) {
            return attribute.Value.c_str();
        }
    }
    return defaultValue;
}

std::int32_t CXMLParser::GetAttributeInt(const CXMLNode* node, std::string_view name,
                                         std::int32_t defaultValue)
{
    const char* value = GetAttribute(node, name, nullptr);
    return value == nullptr ? defaultValue : xmltext::ReadDecimal(value);
}

} // namespace quorral
