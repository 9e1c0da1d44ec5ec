// The application entry: the main window and the message loop.
#include "main/Main.h"
#include "common/Dialogs.h"
#include "common/Style.h"
#include "gzip/NativeFile.h"
#include "link/Transfer.h"
#include "vistafuncs/VistaFuncs.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

constexpr const char* Usage =
    "Usage: quorral [--help | --version]\n"
    "\n"
    "Moves files to and from point-of-sale terminals (tills) over TCP: a local folder on the left,\n"
    "the till's folder on the right, and a double click on a file copies it to the other side.\n"
    "The till's host and port are typed in the window, or found on the local networks with the\n"
    "Detect Hosts button, each time the program runs; nothing is stored.\n"
    "\n"
    "Options:\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "The options of the Qt toolkit (-platform, -style, -display, ...) are accepted as well.\n";

// --help and --version answer on a terminal without a display, so they are looked at before
// the application object exists.
bool AnswerInformationOption(int argc, char** argv)
{
    for (int at = 1; at < argc; ++at) {
        if (std::strcmp(argv[at], "--help") == 0 || std::strcmp(argv[at], "-h") == 0) {
            std::fputs(Usage, stdout);
            return true;
        }
        if (std::strcmp(argv[at], "--version") == 0) {
            std::puts("quorral " QUORRAL_VERSION);
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerInformationOption(argc, argv)) {
        return 0;
    }
    QApplication application(argc, argv);
    // Lets the desktop match the window with its menu entry and icon (Wayland needs it).
    QGuiApplication::setDesktopFileName(QStringLiteral(QUORRAL_APP_ID));
    try {
        // What an earlier run left when it was killed during a transfer.
        quorral::RemoveAbandonedTemporaryFiles(quorral::TransferTemporaryFolder());
        quorral::ApplyOfficeLook(application);
        // Measured once, before the first window asks for it.
        quorral::VistaFuncs();
        quorral::TfmMain fmMain;
        fmMain.show();
        return QApplication::exec();
    } catch (...) {
        QString text;
        try {
            throw;
        } catch (const std::exception& error) {
            text = QString::fromLocal8Bit(error.what());
        } catch (...) {
        }
        quorral::CMessageBoxDialogs(nullptr).ShowException(text);
    }
    return 1;
}
