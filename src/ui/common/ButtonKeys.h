#pragma once

class QWidget;

namespace quorral {

// Gives every button of a window the keyboard habits the operator knows from Windows: a click
// takes the focus (glyph-only buttons included), and Enter or Space presses the focused button.
// Enter pressed anywhere else presses no button, as none of the program's buttons is a default one.
void ApplyButtonKeys(QWidget& form);

} // namespace quorral
