#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorral {

class CXMLNodeStore;

// A name, text or value in a parsed tree. The bytes belong to the store of the tree's document (or
// are a literal given by hand), are always followed by a NUL byte and live as long as the tree. It
// reads like a const std::string and converts to one.
class CXMLString
{
public:
    constexpr CXMLString() = default;
    // A NUL-terminated text that outlives the node, such as a literal.
    constexpr CXMLString(const char* text) : FData(text), FSize(std::char_traits<char>::length(text)) {}

    const char* data() const { return FData; }
    const char* c_str() const { return FData; }
    std::size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    char operator[](std::size_t at) const { return FData[at]; }
    std::size_t find(char c, std::size_t from = 0) const { return std::string_view(*this).find(c, from); }

    operator std::string_view() const { return {FData, FSize}; }
    operator std::string() const { return {FData, FSize}; }

    friend bool operator==(const CXMLString& a, const CXMLString& b)
    {
        return std::string_view(a) == std::string_view(b);
    }
    friend bool operator==(const CXMLString& a, std::string_view b) { return std::string_view(a) == b; }
    friend bool operator==(const CXMLString& a, const char* b) { return std::string_view(a) == b; }

private:
    friend class CXMLNodeStore;
    constexpr CXMLString(const char* data, std::size_t size) : FData(data), FSize(size) {}

    const char* FData = "";
    std::size_t FSize = 0;
};

std::ostream& operator<<(std::ostream& out, const CXMLString& text);

// One attribute of an element: the name as the parser stored it (upper-cased, at most 30 bytes) and
// its value (at most 100 bytes, stored as written).
struct CXMLAttribute
{
    CXMLString Name;
    CXMLString Value;
};

// One element of a parsed reply. The tree holds elements only: character data is the element's
// Text and attributes are records on it. Nodes, their strings and their lists belong to the
// CXMLNodeStore of their document, which the CXMLParser that built them owns.
class CXMLNode
{
public:
    explicit CXMLNode(CXMLNode* parent = nullptr);
    CXMLNode(const CXMLNode&) = delete;
    CXMLNode& operator=(const CXMLNode&) = delete;

    CXMLNode* Parent;
    CXMLString Name; // upper-cased by the parser, at most 40 bytes; empty when the text had no element
    CXMLString Text; // the last run of character data; empty when there is none
    std::span<const CXMLAttribute> Attributes; // in the order of their first occurrence
    std::span<CXMLNode* const> Children;       // in document order

private:
    friend class CXMLNodeStore;
    friend const CXMLNode* NextSibling(const CXMLNode& node, bool sameName);

    // Where this node stands in Parent->Children, so that walking siblings costs O(1) a step. Only a
    // hint: a node placed into Children some other way is still found by a search.
    std::size_t FIndex = 0;
};

// Owns the nodes of one document with their strings and lists. Everything is carved out of a few
// large blocks and freed together: a large reply costs no allocation per element, name or text, and
// a tree of any depth is freed without recursion.
class CXMLNodeStore
{
public:
    // sizeHint: the length of the document, which bounds the strings of most documents.
    explicit CXMLNodeStore(std::size_t sizeHint = 0);
    ~CXMLNodeStore();
    CXMLNodeStore(const CXMLNodeStore&) = delete;
    CXMLNodeStore& operator=(const CXMLNodeStore&) = delete;

    // A new empty element whose Parent is parent; it is not yet one of parent's Children.
    CXMLNode& NewNode(CXMLNode* parent);

    // A copy of text, followed by a NUL byte, that lives as long as the store.
    CXMLString Keep(std::string_view text);
    // The same for a whole document, to be overwritten in places by its parse.
    std::span<char> KeepDocument(std::string_view text);

    // Makes a copy of children parent's Children.
    void SetChildren(CXMLNode& parent, std::span<CXMLNode* const> children);
    // Makes a copy of attributes node's Attributes.
    void SetAttributes(CXMLNode& node, std::span<const CXMLAttribute> attributes);

    // The memory of one block.
    struct CFreeBytes
    {
        std::size_t Size = 0; // of a mapped block
        bool Mapped = false;  // mapped from the system rather than taken from the heap
        void operator()(std::byte* bytes) const noexcept;
    };
    using CBytes = std::unique_ptr<std::byte, CFreeBytes>;

private:
    // Room for count records of type T, aligned for it, out of the store's blocks.
    template <typename T>
    T* Allocate(std::size_t count);
    char* CopyWithNul(std::string_view text);

    struct CBlock
    {
        CBytes Bytes;
        std::size_t Size; // in bytes, or in nodes for a block of nodes
    };
    std::vector<CBlock> FBlocks; // strings and lists
    std::size_t FUsed = 0;       // bytes handed out from the last block
    std::size_t FNextBlockSize;
    std::vector<CBlock> FNodeBlocks; // nodes, packed: a block is a whole number of them
    std::size_t FNodesUsed = 0;      // nodes made in the last block
};

// The first child of node, in document order, whose Name equals name without regard to case; null
// when node is null or no child matches. Whole names only.
const CXMLNode* FindChild(const CXMLNode* node, std::string_view name);

// The child of node's Parent that follows node; with sameName, the first later child whose Name
// equals node's Name without regard to case. Null for a root and past the last child.
const CXMLNode* NextSibling(const CXMLNode& node, bool sameName);

} // namespace quorral
