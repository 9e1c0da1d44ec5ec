#include "link/TillCommands.h"

#include "xml/XMLParser.h"

#include <algorithm>

namespace quorral {
namespace {

std::string Quoted(std::string_view value)
{
    return "\"" + std::string(value) + "\"";
}

std::string UpperCase(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return upper;
}

bool ContainsUpperCased(std::string_view reply, std::string_view fragment)
{
    return UpperCase(reply).find(fragment) != std::string::npos;
}

std::string RootText(std::string_view reply)
{
    const CXMLParser parser(reply);
    return parser.Root() != nullptr ? parser.Root()->Text : std::string();
}

// Each child of `root` with the given name, in document order, as a row named by its NAME child.
void AppendRows(const CXMLNode* root, std::string_view elementName, bool folders, CFolderRows& rows)
{
    for (const CXMLNode* entry = FindChild(root, elementName); entry != nullptr;
         entry = NextSibling(*entry, true)) {
        const CXMLNode* name = FindChild(entry, "NAME");
        std::string caption = name != nullptr ? name->Text : std::string();
        if (folders && (caption == "." || caption == "..")) {
            continue;
        }
        rows.push_back({std::move(caption), folders});
    }
}

bool IsUpperCased(std::string_view text, std::string_view upper)
{
    return text.size() == upper.size() && UpperCase(text) == upper;
}

// False when the reply's root element plainly has a name other than FILE: the reader takes the first
// "<" not followed by "!" for it, stepping over declarations. Where a comment or processing
// instruction (which the reader blanks first) or a reference in the name leaves doubt, true.
bool MayHaveFileRoot(std::string_view reply)
{
    std::size_t open = reply.find('<');
    while (open != std::string_view::npos && reply.substr(open + 1, 1) == "!") {
        if (reply.substr(open, 4) == "<!--") {
            return true;
        }
        open = reply.find('<', open + 1);
    }
    if (open == std::string_view::npos) {
        return false;
    }
    if (reply.substr(open + 1, 1) == "?") {
        return true;
    }
    const std::size_t nameEnd = reply.find_first_of(std::string_view(" \t\r\n>=</&\0", 10), open + 1);
    const std::string_view name = reply.substr(open + 1, nameEnd - open - 1);
    if (nameEnd != std::string_view::npos && reply[nameEnd] == '&') {
        return true;
    }
    return IsUpperCased(name, "FILE");
}

} // namespace

std::string GetCurDirCommand()
{
    return "<GETCURDIR/>\r\n";
}
std::string GetDirListCommand()
{
    return "<GETDIRLIST/>\r\n";
}
std::string ChangeDirCommand(std::string_view path)
{
    return "<CHANGEDIR PATH=" + Quoted(path) + "/>\r\n";
}
std::string ChangeDirUpCommand()
{
    return ChangeDirCommand("..");
}

std::string GetFileCommand(std::string_view name)
{
    return "<GETFILE FILENAME=" + Quoted(name) + " compression=\"gz\"/>\r\n";
}

std::string SendFileCommand(std::string_view name, std::int64_t size)
{
    return "<SENDFILE filename=" + Quoted(name) + " size=\"" + std::to_string(size) +
           "\" compression=\"gz\"/>\r\n";
}

std::string DeleteFileCommand(std::string_view name)
{
    return "<DELETEFILE filename=" + Quoted(name) + "/>\r\n";
}
std::string DeleteFolderCommand(std::string_view name)
{
    return "<DELETEFOLDER path=" + Quoted(name) + "/>\r\n";
}

std::string MoveFileCommand(std::string_view from, std::string_view to)
{
    return "<MOVEFILE from=" + Quoted(from) + " to=" + Quoted(to) + "/>\r\n";
}

std::string NewFolderCommand(std::string_view name)
{
    return "<NEWFOLDER path=" + Quoted(name) + "/>\r\n";
}

bool IsSafeCommandValue(std::string_view value)
{
    return value.find_first_of(std::string_view("\"\r\n\0", 4)) == std::string_view::npos;
}

bool IsFailedReply(std::string_view reply)
{
    constexpr std::string_view Marker = "<FAILEDERROR";
    return reply.size() >= Marker.size() && ContainsUpperCased(reply, Marker);
}

std::string FailedReplyText(std::string_view reply)
{
    return RootText(reply);
}

bool IsOkReply(std::string_view reply)
{
    return ContainsUpperCased(reply, "<RESPONSE>OK</RESPONSE>");
}

std::string ReadCurrentFolder(std::string_view reply)
{
    return RootText(reply);
}

CFolderRows ReadListing(std::string_view reply)
{
    const CXMLParser parser(reply);
    CFolderRows rows;
    AppendRows(parser.Root(), "FOLDER", true, rows);
    AppendRows(parser.Root(), "FILE", false, rows);
    return rows;
}

std::optional<std::int32_t> ReadFileReplySize(std::string_view reply)
{
    if (!MayHaveFileRoot(reply)) {
        return std::nullopt;
    }
    const CXMLParser parser(reply);
    const CXMLNode* root = parser.Root();
    if (root == nullptr || UpperCase(root->Name) != "FILE") {
        return std::nullopt;
    }
    const std::int32_t size = CXMLParser::GetAttributeInt(root, "size", 0);
    if (size <= 0) {
        return std::nullopt;
    }
    return size;
}

} // namespace quorral

namespace quorral {

std::uint64_t ReplyReadingCost(std::string_view reply)
{
    std::uint64_t tags = 1;   // start tags, each a node (the root at least)
    std::uint64_t rows = 0;   // start tags that may be a FILE or FOLDER
    std::uint64_t quotes = 0; // two for every attribute
    bool wideInUtf8 = false;  // a byte above 127, or a character reference that makes one
    for (std::size_t at = 0; at < reply.size(); ++at) {
        const auto c = static_cast<unsigned char>(reply[at]);
        if (c == '<' && at + 1 < reply.size()) {
            const char next = reply[at + 1];
            tags += next != '/';
            // Only names that start so, or are made by a reference, can be FILE or FOLDER.
            rows += next == 'F' || next == 'f' || next == '&';
        } else if (c == '"' || c == '\'') {
            ++quotes;
        } else if (c >= 0x80 || (c == '&' && at + 1 < reply.size() && reply[at + 1] == '#')) {
            wideInUtf8 = true;
        }
    }
    const std::uint64_t size = reply.size();
    const std::uint64_t attributes = quotes / 2;
    // What references to declared entities may add: four times the text and 1 MiB, the reader's rule.
    constexpr std::string_view Declaration = "<!ENTITY";
    const bool entities =
        std::search(reply.begin(), reply.end(), Declaration.begin(), Declaration.end(), [](char a, char b) {
            return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
        }) != reply.end();
    const std::uint64_t text = size + (entities ? 4 * size + (std::uint64_t{1} << 20) : 0);
    // The reader's copy, every string once more with its NUL, the nodes with their places in their
    // parent's list and the reader's, the attribute records with the reader's list of them.
    const std::uint64_t tree = size + text + 2 * (tags + attributes) +
                               tags * (sizeof(CXMLNode) + 3 * sizeof(void*)) +
                               attributes * 3 * sizeof(CXMLAttribute);
    // The store's last blocks may stand half empty: up to twice the tree, or a few blocks of 4 MiB.
    const std::uint64_t slack = std::min<std::uint64_t>(tree, std::uint64_t{10} << 20);
    // A failure check reads an upper-cased copy first.
    const std::uint64_t upperCased = size;
    // The rows, their list growing by doubling, their names, and those names in UTF-8 (up to three
    // bytes for a byte, the old name still there while the new one is made).
    const std::uint64_t listing = rows * (2 * sizeof(CFolderRow) + 32) + text * (wideInUtf8 ? 4 : 1);
    return upperCased + tree + slack + listing;
}

} // namespace quorral
