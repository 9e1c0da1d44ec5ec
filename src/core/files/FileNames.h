#pragma once

#include <string_view>

namespace quorral {

// Which platform's idea of a name applies. Windows drops trailing dots and spaces and opens devices
// by name in every folder, so its rule refuses more; both rules are available everywhere, so that
// a name a till or a PC of the other kind will meet can be judged on any machine.
enum class CNameRules { Posix, Windows };

#ifdef _WIN32
inline constexpr CNameRules NativeNameRules = CNameRules::Windows;
#else
inline constexpr CNameRules NativeNameRules = CNameRules::Posix;
#endif

// True for a name that can only ever mean one entry of the folder it is joined to: not empty, not
// spaces alone, not "." or "..", no separator of either platform, no NUL. The Windows rule also
// refuses a drive or stream colon, a trailing dot or space, and the device names (CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM0 to COM9 and LPT0 to LPT9, with the superscript digits 1 to 3 as well)
// whatever extension follows them. The window, quorral-cli and quorral-till all use this one rule.
bool IsPlainFileName(std::string_view name, CNameRules rules = NativeNameRules);

// The hidden names of the temporary files that transfers and the codec keep while they work
// (".quorral-" ... ".tmp"). No panel lists them and no command may name them: a transfer under way,
// or one whose program was killed, may be holding one.
bool IsReservedName(std::string_view name);

} // namespace quorral
