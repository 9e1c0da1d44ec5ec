// The application entry: the main window and the message loop.
#include "main/Main.h"
#include "common/Dialogs.h"
#include "common/Style.h"
#include "gzip/NativeFile.h"
#include "link/Transfer.h"
#include "text/CodePage.h"
#include "vistafuncs/VistaFuncs.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <exception>

namespace {

// The one option: the till's code page, spelt as quorral-cli and quorral-till spell it.
std::optional<quorral::CCodePage> ChosenCodePage(const QApplication& application)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Moves files between this PC and a till."));
    parser.addHelpOption();
    const QCommandLineOption codePage(QStringLiteral("codepage"),
                                      QStringLiteral("The till's code page: %1 (default %2).")
                                          .arg(QString::fromStdString(quorral::CodePageChoices()))
                                          .arg(quorral::DefaultCodePage),
                                      QStringLiteral("N"), QString::number(quorral::DefaultCodePage));
    parser.addOption(codePage);
    // Unknown options and --help end the program here.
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
    QApplication application(argc, argv);
    const std::optional<quorral::CCodePage> codePage = ChosenCodePage(application);
    if (!codePage) {
        return 2;
    }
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
