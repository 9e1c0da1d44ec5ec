// The application entry: the main window and the message loop.
#include "main/Main.h"
#include "common/Dialogs.h"
#include "common/Style.h"
#include "files/NativeFile.h"
#include "link/Transfer.h"
#include "text/CodePage.h"
#include "vistafuncs/VistaFuncs.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

std::string Usage()
{
    return "Usage: quorral [--codepage N] [--help | --version]\n"
           "\n"
           "Moves files to and from point-of-sale terminals (tills) over TCP: a local folder on the left,\n"
           "the till's folder on the right, and a double click on a file copies it to the other side.\n"
           "The till's host and port are typed in the window, or found on the local networks with the\n"
           "Detect Hosts button, each time the program runs; nothing is stored.\n"
           "\n"
           "Options:\n"
           "  --codepage N  the till's code page: " +
           quorral::CodePageChoices() + " (default " + std::to_string(quorral::DefaultCodePage) +
           ")\n"
           "  --help        show this text\n"
           "  --version     show the version\n"
           "\n"
           "The options of the Qt toolkit (-platform, -style, -display, ...) are accepted as well.\n";
}

// --help and --version answer on a terminal without a display, so they are looked at before
// the application object exists.
bool AnswerInformationOption(int argc, char** argv)
{
    for (int at = 1; at < argc; ++at) {
        if (std::strcmp(argv[at], "--help") == 0 || std::strcmp(argv[at], "-h") == 0) {
            std::fputs(Usage().c_str(), stdout);
            return true;
        }
        if (std::strcmp(argv[at], "--version") == 0) {
            std::puts("quorral " QUORRAL_VERSION);
            return true;
        }
    }
    return false;
}

// The one option: the till's code page, spelt as quorral-cli and quorral-till spell it.
std::optional<quorral::CCodePage> ChosenCodePage(const QApplication& application)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Moves files between this PC and a till."));
    const QCommandLineOption codePage(QStringLiteral("codepage"),
                                      QStringLiteral("The till's code page: %1 (default %2).")
                                          .arg(QString::fromStdString(quorral::CodePageChoices()))
                                          .arg(quorral::DefaultCodePage),
                                      QStringLiteral("N"), QString::number(quorral::DefaultCodePage));
    parser.addOption(codePage);
    // Unknown options end the program here; --help and --version were answered before.
    parser.process(application);
    const std::string text = parser.value(codePage).toStdString();
    std::optional<quorral::CCodePage> chosen = quorral::ParseCodePage(text);
    if (!chosen) {
        const std::string problem = "--codepage: " + quorral::CodePageProblem(text);
        std::fprintf(stderr, "quorral: %s\n", problem.c_str());
#ifdef _WIN32
        // A window program has no console to read the line in.
        quorral::CMessageBoxDialogs(nullptr).ShowMessage(QString::fromStdString(problem));
#endif
    }
    return chosen;
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerInformationOption(argc, argv)) {
        return 0;
    }
    QApplication application(argc, argv);
    const std::optional<quorral::CCodePage> codePage = ChosenCodePage(application);
    if (!codePage) {
        return 2;
    }
    // Lets the desktop match the window with its menu entry and icon (Wayland needs it).
    QGuiApplication::setDesktopFileName(QStringLiteral(QUORRAL_APP_ID));
    try {
        // What an earlier run left when it was killed during a transfer.
        quorral::RemoveAbandonedTemporaryFiles(quorral::TransferTemporaryFolder());
        quorral::ApplyOfficeLook(application);
        // Measured once, before the first window asks for it.
        quorral::VistaFuncs();
        quorral::CMainOptions options;
        options.CodePage = *codePage;
        quorral::TfmMain fmMain(nullptr, options);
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
