#pragma once

#include "xml/XMLEntity.h"
#include "xml/XMLNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorral {

// Reads one reply text into a tree of CXMLNode elements, in one forward pass run by the constructor.
// The reader takes a small subset of XML: one root element with nested elements, attributes in
// double or single quotes, character data, the five predefined entities, character references and
// internal text entities. Processing instructions and comments are blanked out first. It never
// reports an error: malformed text gives whatever tree the rules make, and the constructor always
// completes. Element and attribute names are stored upper-cased, and every query ignores case.
// References to declared entities may add at most a few times the document's own size to it: a
// document that expands further gives the tree of a text without any element.
//
// The tree lives exactly as long as the parser: copy out what you need before destroying it.
class CXMLParser
{
public:
    // The document is the text up to its first NUL byte.
    explicit CXMLParser(std::string_view text);

    virtual ~CXMLParser();
    CXMLParser(const CXMLParser&) = delete;
    CXMLParser& operator=(const CXMLParser&) = delete;

    // The document element, never null: named "" when the text held no element.
    const CXMLNode* Root() const { return FRoot; }

    // The value of node's first attribute whose name equals name without regard to case, or
    // defaultValue when node is null or has no such attribute. A found value lives as long as the tree.
    static const char* GetAttribute(const CXMLNode* node, std::string_view name, const char* defaultValue);

    // The attribute's value read as a decimal number the way strtol does with a 32-bit long (white
    // space, sign, digits up to the first other byte, 0 without digits, clamped to the int32 range);
    // defaultValue only when node is null or has no such attribute.
    static std::int32_t GetAttributeInt(const CXMLNode* node, std::string_view name,
                                        std::int32_t defaultValue);

private:
    class CDocumentReader;

    void CollectEntities(std::string_view document);
    const CXMLEntity* FindEntity(std::string_view name) const;

    CXMLNode* FRoot = nullptr;
    std::unique_ptr<CXMLNodeStore> FNodes;
    std::vector<CXMLEntity> FEntities; // in document order
    // Upper-cased name -> the first entity of that name, so that a reference costs O(1).
    std::unordered_map<std::string, std::size_t> FEntityIndex;
};

} // namespace quorral
