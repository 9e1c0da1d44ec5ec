#pragma once

class QApplication;
class QIcon;

namespace quorral {

// A light, Office-like blue look and the program's icon for every window of the program.
void ApplyOfficeLook(QApplication& application);

// The program's icon (till and arrows) in every size a desktop uses.
QIcon ApplicationIcon();

} // namespace quorral
