#include "files/FolderRow.h"

namespace quorral {
namespace {

char FoldCase(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameCaption(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

int FindRowByCaption(const CFolderRows& rows, std::string_view caption)
{
    // The list view's search from index 0 with wrap-around: it begins after row 0 and comes back
    // to row 0 last, so of two rows that match, the later one wins over row 0.
    const std::size_t count = rows.size();
    for (std::size_t step = 1; step <= count; ++step) {
        const std::size_t i = step % count;
        if (SameCaption(rows[i].Caption, caption)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace quorral
