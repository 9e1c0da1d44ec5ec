#pragma once

#include "files/FolderRow.h"

#include <string>
#include <system_error>

namespace quorral {

// "New Folder", or the first of "New Folder 2", "New Folder 3", ... that no row is called (whole
// captions, any case). "New Folder 1" is never chosen.
std::string NewFolderName(const CFolderRows& rows);

// Deletes a local folder with everything in it, depth first, dot-named entries included. The walk
// goes from open folder to open folder (descriptors, or handles on Windows), never by path, so a
// folder swapped for a link while it runs cannot lead outside: a symbolic link (or junction) is
// removed as a link and never followed. Every spelling of a path names the same entry: "link/." is
// the link, and when the entry is a link only the link goes; a path ending in ".." is refused. The
// root of a drive or mounted file system and the home folder are refused, however they are reached,
// and no other mount inside is entered: not another file system, and not a folder bind-mounted
// there from the same one either. However deep the tree, it holds a bounded number of descriptors
// and no buffer per level. Entries that cannot be removed stay and the rest is still deleted; where
// the walk cannot go on (a folder on the way was moved meanwhile) it stops. True when the folder
// itself is gone; otherwise `reason` says why not and `stayed` names the entry that stayed first, or
// where the walk stopped (empty when the folder was refused whole).
bool DeleteLocalFolderTree(const std::string& path, std::error_code* reason = nullptr,
                           std::string* stayed = nullptr);

// Renames a local entry. Unlike a plain rename it never replaces an entry that already has the new
// name; renaming an entry to its own name changes nothing. True on success; `reason`, when given,
// says why not.
bool RenameLocalEntry(const std::string& from, const std::string& to, std::error_code* reason = nullptr);

} // namespace quorral
