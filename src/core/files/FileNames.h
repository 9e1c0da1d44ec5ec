#pragma once

#include <string>
#include <string_view>

namespace quorral {

class CCodePage;

// Which platform's idea of a name applies. Windows drops trailing dots and spaces and opens devices
// by name in every folder, so its rule refuses more; both rules are available everywhere, so that
// a name a till or a PC of the other kind will meet can be judged on any machine.
enum class CNameRules { Posix, Windows };

#ifdef _WIN32
inline constexpr CNameRules NativeNameRules = CNameRules::Windows;
#else
inline constexpr CNameRules NativeNameRules = CNameRules::Posix;
#endif

// Why a name cannot be one entry of a folder, or None.
enum class CNameFault {
    None,
    NoEntry,            // empty, spaces alone, "." or ".."
    Separator,          // a separator of either platform, or NUL
    ReservedCharacter,  // Windows: one of : * ? " < > |
    ControlCharacter,   // Windows: a character below U+0020
    TrailingDotOrSpace, // Windows drops it, and the name reaches another entry
    DeviceName,         // Windows: a device, whatever extension follows
};

// Judges a name in UTF-8. Under both rules a name must name one entry of the folder it is joined
// to: not empty, not spaces alone, not "." or "..", no separator of either platform, no NUL. The
// Windows rule also refuses : * ? " < > | (a colon names a drive or a stream, the others are
// wildcards and redirections), control characters, a trailing dot or space, and the device names
// (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9 and LPT0 to LPT9, with the superscript digits
// 1 to 3 as well) whatever extension follows them.
CNameFault NameFault(std::string_view name, CNameRules rules = NativeNameRules);

// True for a name without a fault under `rules`. The window, quorral-cli and quorral-till all use
// this one rule.
bool IsPlainFileName(std::string_view name, CNameRules rules = NativeNameRules);

// A till is a Windows machine: a name it is asked to create (a file sent to it, a new folder, the
// new name of a rename) is judged by the Windows rule, on every PC, in what its bytes mean in the
// till's code page (0xB9 is a superscript one in 1252, and no digit in 1251). Names the till listed
// itself are not judged: an entry that exists can still be fetched, renamed and deleted.
CNameFault TillNameFault(std::string_view bytes, const CCodePage& codePage);

// The refusal of a name with `fault` for a till, up to the colon that the name follows: the same
// words whether the PC or the till refuses it.
std::string TillNameRefusal(CNameFault fault);

// The hidden names of the temporary files that transfers and the codec keep while they work
// (".quorral-" ... ".tmp"). No panel lists them and no command may name them: a transfer under way,
// or one whose program was killed, may be holding one.
bool IsReservedName(std::string_view name);

} // namespace quorral
