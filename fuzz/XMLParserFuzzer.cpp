// Parses arbitrary bytes as a reply and walks the tree through every query, checking what callers
// rely on: the limits hold, the links between nodes agree, and each query answers like a plain scan.
#include "xml/XMLParser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quorral::CXMLNode;
using quorral::CXMLParser;

// Traps on failure, so libFuzzer records the input as a crash.
void Check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

// Compares names with ASCII case folded: only 'a' to 'z' are raised by 32, so "Data" and "DATA"
// match, while bytes outside ASCII must be identical.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

// Brute-force cross-checks cost O(children^2); wider elements get the cheap checks only.
constexpr std::size_t CrossCheckedChildren = 256;

// Walks depth-first with its own stack rather than recursion, so a deeply nested input cannot
// exhaust the native stack; children are pushed in order and so are popped last first.
void Walk(const CXMLNode* root)
{
    std::vector<const CXMLNode*> pending{root};
    while (!pending.empty()) {
        const CXMLNode* node = pending.back();
        pending.pop_back();

        Check(node->Name.size() <= 40 && node->Name.find('\0') == std::string::npos);
        Check(node->Text.size() <= 100000 && node->Text.find('\0') == std::string::npos);
        for (const auto& attribute : node->Attributes) {
            Check(attribute.Name.size() <= 30 && attribute.Value.size() <= 100);
            // With repeated names the lookup may return another attribute's value, so only its
            // presence and length are checked.
            const char* found = CXMLParser::GetAttribute(node, attribute.Name, nullptr);
            Check(found != nullptr && std::strlen(found) <= 100);
            (void)CXMLParser::GetAttributeInt(node, attribute.Name, -1);
        }
        // A lookup that finds nothing must hand back the given default.
        Check(CXMLParser::GetAttribute(node, "\x01never", "d")[0] == 'd');

        const auto& children = node->Children;
        for (std::size_t i = 0; i < children.size(); ++i) {
            const CXMLNode& child = *children[i];
            Check(child.Parent == node);
            // Unfiltered, NextSibling must give exactly the next child in order and null after the
            // last.
            Check(NextSibling(child, false) == (i + 1 < children.size() ? children[i + 1] : nullptr));
            if (children.size() <= CrossCheckedChildren) {
                const CXMLNode* nextSame = nullptr;
                // The plain scan for the next child with the same name (case folded), to compare
                // with the filtered NextSibling.
                for (std::size_t j = i + 1; j < children.size() && nextSame == nullptr; ++j) {
                    if (SameName(children[j]->Name, child.Name)) {
                        nextSame = children[j];
                    }
                }
                Check(NextSibling(child, true) == nextSame);
                // FindChild must give the first child of that name: no earlier child matches, and
                // it lies at or before i. A null result runs the scan to the end and fails.
                const CXMLNode* first = FindChild(node, child.Name);
                std::size_t at = 0;
                for (; at < children.size() && children[at] != first; ++at) {
                    Check(!SameName(children[at]->Name, child.Name));
                }
                Check(at <= i);
            }
            pending.push_back(&child);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const CXMLParser parser(std::string_view(reinterpret_cast<const char*>(data), size));
    // Even bytes that are not XML must give a root, with no parent and no sibling.
    Check(parser.Root() != nullptr && parser.Root()->Parent == nullptr);
    Check(NextSibling(*parser.Root(), false) == nullptr);
    Walk(parser.Root());
    return 0;
}
