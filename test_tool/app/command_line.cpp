/*
 * Handles the command line before the GUI starts. The parser learns help, version and every Qt
 * option, so Qt's own options are accepted rather than reported as unknown. Help and version print
 * and end the program. Unknown options, other parse errors and positional arguments end it with a
 * usage error. A missing display is reported on stderr. std::nullopt tells the caller to go on and
 * build the application; any number is the exit status to return at once.
 */
#include "test_tool/app/command_line.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <string>

#include "platform/program_conventions.h"
#include "platform/std_streams.h"
#include "test_tool/app/display_check.h"

namespace {

// The exit-status part comes from the shared platform helper, so its wording matches the other
// programs.
const std::string kHelp = std::string(
    "Usage: kelvanore-test-tool [OPTION]...\n"
    "Kelvanore CAN Radar Test Tool: reads the radar sensors on the first CAN channel and shows the\n"
    "selected sensor's objects live in a radar plot and a detection table, and the objects of all nine\n"
    "sensors in the network summary table. The channels come from the file KELVANORE_CAN_CONFIG names,\n"
    "else every SocketCAN interface, then virtual-1 on the virtual bus \"default\". Its log and its\n"
    "recordings go to ./log when the folder exists, else to $XDG_STATE_HOME/kelvanore\n"
    "(~/.local/state/kelvanore).\n"
    "\n"
    "Options:\n"
    "  -h, --help        show this text and exit\n"
    "      --version     show the version and the Qt version and exit\n"
    "  -platform NAME    Qt's platform plugin, as QT_QPA_PLATFORM (offscreen: no screen needed)\n"
    "  Qt's other options (-style NAME, -geometry WxH+X+Y, -display NAME, ...) are passed to Qt.\n"
    "\n")
    + platform::exitStatusHelp("the window was closed",
                               "no display, or the start-up failed (log.txt says how far it got)", "")
    + "\n"
      "Examples:\n"
      "  KELVANORE_CAN_CONFIG=bench.conf kelvanore-test-tool\n";

// Shows the Qt version loaded at run time next to the version the program was built against, which
// can differ.
const std::string kVersionDetails = std::string("Qt ") + qVersion() + " (built with Qt " QT_VERSION_STR ")\n";

const platform::ProgramDescription kProgram{"kelvanore-test-tool", kHelp, kVersionDetails};

// Qt's own command-line options that take a value, and those that do not; QApplication reads them.
const char* const kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                       "qwindowicon", "qwindowtitle", "display", "geometry", "name", "title", "style",
                                       "stylesheet", "session", "visual", "fontengine"};
// These are registered only so that the parser accepts them; their values are never read here.
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "qwindowopengl"};

int print(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    // The status reports whether standard output took the text, not just whether fwrite was
    // called.
    return platform::standardOutputWritten(kProgram.name) ? platform::kExitAllDone : platform::kExitNothingDone;
}

} // namespace

std::optional<int> answerTestToolCommandLine(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // Qt's options are single-dash words ("-platform offscreen"), so every option is read as a word.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version("version");
    parser.addOption(help);
    parser.addOption(version);
    for (const char* name : kQtValueOptions)
        parser.addOption(QCommandLineOption(name, {}, "value"));
    for (const char* name : kQtFlagOptions)
        parser.addOption(QCommandLineOption(name));

    // The result is kept rather than acted on at once, so that help and version still win on a
    // line that also fails to parse.
    const bool parsed = parser.parse(arguments);
    // --help and --version win over anything else on the line, as in the other programs.
    if (parser.isSet(help))
        return print(kHelp);
    if (parser.isSet(version))
        return print(platform::versionText(kProgram));
    // Unknown options are reported before the parser's general error text. With "--foo=1" the name
    // is "foo"; the argument loop strips "=1" and the dashes, matches, and reports "--foo". If no
    // argument matches, "-foo" is reported.
    if (!parsed && !parser.unknownOptionNames().isEmpty()) {
        // Worded as every program words it, with the option as it was given.
        const QString name = parser.unknownOptionNames().first();
        std::string given = "-" + name.toStdString();
        for (const QString& argument : arguments.mid(1)) {
            if (argument.startsWith('-') && argument.section('=', 0, 0).remove(QRegularExpression("^-+")) == name) {
                given = argument.section('=', 0, 0).toStdString();
                break;
            }
        }
        return platform::usageError(kProgram, platform::unknownOption(given));
    }
    // Other failures, such as "-platform" given without a value, use Qt's own error text.
    if (!parsed)
        return platform::usageError(kProgram, parser.errorText().toStdString());
    if (!parser.positionalArguments().isEmpty())
        return platform::usageError(kProgram,
                                    "takes no arguments: '" + parser.positionalArguments().first().toStdString() + "'");

    // Only the platform and display values are passed on; an empty result means a display is
    // available.
    const std::string missing = missingDisplay(displaySettingsFromEnvironment(
        parser.value("platform").toStdString(), parser.value("display").toStdString()));
    if (!missing.empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram.name, missing.c_str());
        // Nothing is printed to stdout here, so the status is the nothing-done one rather than a
        // usage error.
        return platform::kExitNothingDone;
    }
    return std::nullopt;
}
