#include "xml/XMLNode.h"

#include "xml/XMLText.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <type_traits>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace quorral {

namespace {

// Small replies take small blocks from the heap; a large listing grows to blocks of a few MiB, mapped
// from the system (see NewBlock) and some of them kept for the next parse (see CBlockCache).
constexpr std::size_t FirstBlockSize = 256;
constexpr std::size_t LargestBlockSize = std::size_t{4} << 20;
constexpr std::size_t FirstNodeBlockSize = 4;
constexpr std::size_t LargestNodeBlockSize = LargestBlockSize / sizeof(CXMLNode);
#ifdef __linux__
constexpr std::size_t HugePage = std::size_t{2} << 20;
#endif

} // namespace

void CXMLNodeStore::CFreeBytes::operator()(std::byte* bytes) const noexcept
{
#ifdef __linux__
    if (Mapped) {
        ::munmap(bytes, Size);
        return;
    }
#endif
    std::free(bytes);
}

namespace {

// A block of `size` bytes. Blocks of 2 MiB or more are mapped in the system's huge pages where it
// offers them: the tree of a listing of a million entries is half a GB, and mapping that in 4 KiB
// pages costs about as much as its whole parse.
CXMLNodeStore::CBytes NewBlock(std::size_t size)
{
#ifdef __linux__
    if (size >= HugePage) {
        // Aligned by mapping a huge page more than needed and giving back what lies outside.
        const std::size_t mapped = (size + HugePage - 1) / HugePage * HugePage;
        void* area =
            ::mmap(nullptr, mapped + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) {
            throw std::bad_alloc();
        }
        auto* start = static_cast<std::byte*>(area);
        const std::size_t lead = (HugePage - reinterpret_cast<std::uintptr_t>(start) % HugePage) % HugePage;
        if (lead > 0) {
            ::munmap(start, lead);
        }
        ::munmap(start + lead + mapped, HugePage - lead);
        // Only advice: where the kernel has no huge pages, the block is mapped in small ones.
        ::madvise(start + lead, mapped, MADV_HUGEPAGE);
        return CXMLNodeStore::CBytes(start + lead, {.Size = mapped, .Mapped = true});
    }
#endif
    void* bytes = std::malloc(size);
    if (bytes == nullptr) {
        throw std::bad_alloc();
    }
    return CXMLNodeStore::CBytes(static_cast<std::byte*>(bytes), {});
}

// Large blocks that stores have finished with, kept for the next parse up to a bound: a reply that
// fits is then parsed in memory that is already mapped, with no page faults and no system calls,
// however the heap would have handed its blocks back to the system.
class CBlockCache
{
public:
    static constexpr std::size_t SmallestBlock = std::size_t{1} << 20;
    static constexpr std::size_t Bound = std::size_t{64} << 20;

    // The smallest kept block of at least size bytes, with its size; or a new block of size bytes.
    CXMLNodeStore::CBytes Take(std::size_t& size)
    {
        if (size >= SmallestBlock) {
            const std::lock_guard lock(FMutex);
            auto best = FBlocks.end();
            for (auto at = FBlocks.begin(); at != FBlocks.end(); ++at) {
                if (at->second >= size && (best == FBlocks.end() || at->second < best->second)) {
                    best = at;
                }
            }
            if (best != FBlocks.end()) {
                auto bytes = std::move(best->first);
                size = best->second;
                FKept -= size;
                FBlocks.erase(best);
                return bytes;
            }
        }
        return NewBlock(size);
    }

    void Give(CXMLNodeStore::CBytes bytes, std::size_t size)
    {
        if (size >= SmallestBlock) {
            const std::lock_guard lock(FMutex);
            if (FKept + size <= Bound) {
                FKept += size;
                FBlocks.emplace_back(std::move(bytes), size);
            }
        }
    }

private:
    std::mutex FMutex;
    std::vector<std::pair<CXMLNodeStore::CBytes, std::size_t>> FBlocks;
    std::size_t FKept = 0;
};

CBlockCache& BlockCache()
{
    static CBlockCache cache;
    return cache;
}

// A store frees its nodes' memory without visiting every node of a large tree.
static_assert(std::is_trivially_destructible_v<CXMLNode>);

} // namespace

std::ostream& operator<<(std::ostream& out, const CXMLString& text)
{
    return out << std::string_view(text);
}

CXMLNode::CXMLNode(CXMLNode* parent) : Parent(parent)
{}

CXMLNodeStore::CXMLNodeStore(std::size_t sizeHint)
    : FNextBlockSize(std::clamp(sizeHint + sizeHint / 4, FirstBlockSize, LargestBlockSize))
{}

CXMLNodeStore::~CXMLNodeStore()
{
    for (auto* blocks : {&FBlocks, &FNodeBlocks}) {
        for (auto& block : *blocks) {
            const std::size_t bytes = blocks == &FNodeBlocks ? block.Size * sizeof(CXMLNode) : block.Size;
            BlockCache().Give(std::move(block.Bytes), bytes);
        }
    }
}

template <typename T>
T* CXMLNodeStore::Allocate(std::size_t count)
{
    const std::size_t size = count * sizeof(T);
    std::size_t at = (FUsed + alignof(T) - 1) / alignof(T) * alignof(T);
    if (FBlocks.empty() || at + size > FBlocks.back().Size) {
        std::size_t blockSize = std::max(FNextBlockSize, size);
        auto bytes = BlockCache().Take(blockSize);
        FBlocks.push_back({std::move(bytes), blockSize});
        FNextBlockSize = std::min(2 * FNextBlockSize, LargestBlockSize);
        at = 0;
    }
    FUsed = at + size;
    return reinterpret_cast<T*>(FBlocks.back().Bytes.get() + at);
}

CXMLNode& CXMLNodeStore::NewNode(CXMLNode* parent)
{
    if (FNodeBlocks.empty() || FNodesUsed == FNodeBlocks.back().Size) {
        std::size_t bytes = sizeof(CXMLNode) * (FNodeBlocks.empty() ? FirstNodeBlockSize
                                                                    : std::min(2 * FNodeBlocks.back().Size,
                                                                               LargestNodeBlockSize));
        auto block = BlockCache().Take(bytes);
        FNodeBlocks.push_back({std::move(block), bytes / sizeof(CXMLNode)});
        FNodesUsed = 0;
    }
    auto* node = reinterpret_cast<CXMLNode*>(FNodeBlocks.back().Bytes.get()) + FNodesUsed++;
    return *new (node) CXMLNode(parent);
}

char* CXMLNodeStore::CopyWithNul(std::string_view text)
{
    char* copy = Allocate<char>(text.size() + 1);
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

CXMLString CXMLNodeStore::Keep(std::string_view text)
{
    return text.empty() ? CXMLString() : CXMLString(CopyWithNul(text), text.size());
}

std::span<char> CXMLNodeStore::KeepDocument(std::string_view text)
{
    return {CopyWithNul(text), text.size()};
}

void CXMLNodeStore::SetChildren(CXMLNode& parent, std::span<CXMLNode* const> children)
{
    if (children.empty()) {
        parent.Children = {};
        return;
    }
    CXMLNode** copy = Allocate<CXMLNode*>(children.size());
    std::copy(children.begin(), children.end(), copy);
    for (std::size_t i = 0; i < children.size(); ++i) {
        children[i]->FIndex = i;
    }
    parent.Children = {copy, children.size()};
}

void CXMLNodeStore::SetAttributes(CXMLNode& node, std::span<const CXMLAttribute> attributes)
{
    if (attributes.empty()) {
        node.Attributes = {};
        return;
    }
    CXMLAttribute* copy = Allocate<CXMLAttribute>(attributes.size());
    std::uninitialized_copy(attributes.begin(), attributes.end(), copy);
    node.Attributes = {copy, attributes.size()};
}

const CXMLNode* FindChild(const CXMLNode* node, std::string_view name)
{
    if (node == nullptr) {
        return nullptr;
    }
    for (const CXMLNode* child : node->Children) {
        if (xmltext::EqualsNoCase(child->Name, name)) {
            return child;
        }
    }
    return nullptr;
}

const CXMLNode* NextSibling(const CXMLNode& node, bool sameName)
{
    const CXMLNode* parent = node.Parent;
    if (parent == nullptr) {
        return nullptr;
    }
    const auto siblings = parent->Children;
    std::size_t at = node.FIndex;
    if (at >= siblings.size() || siblings[at] != &node) {
        const auto found = std::find(siblings.begin(), siblings.end(), &node);
        if (found == siblings.end()) {
            return nullptr;
        }
        at = static_cast<std::size_t>(found - siblings.begin());
    }
    for (++at; at < siblings.size(); ++at) {
        if (!sameName || xmltext::EqualsNoCase(siblings[at]->Name, node.Name)) {
            return siblings[at];
        }
    }
    return nullptr;
}

} // namespace quorral
