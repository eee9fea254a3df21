#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <optional>

// The console: every line the programs print about their work goes through one logging
// category per layer, so QT_LOGGING_RULES can pick what shows ("sketchmind.drawing.debug=true"
// adds a line for every save of the drawing; "sketchmind.*.info=false" leaves only errors).
// An error is a warning-level message, an event worth a line an info message, chatter on
// every change a debug message (off unless a rule turns it on).
//
// The console handler prints the lines of these categories as they are, one line each on
// standard output, and hands every other message (Qt's own) to the handler that was there
// before. It is installed by the first line printed here, or earlier by
// installConsoleHandler(). Safe from any thread; each line is written whole and flushed.
Q_DECLARE_LOGGING_CATEGORY(lcCommon)      // "sketchmind.common": settings
Q_DECLARE_LOGGING_CATEGORY(lcCredentials) // "sketchmind.credentials": key record, keychain
Q_DECLARE_LOGGING_CATEGORY(lcGeneration)  // "sketchmind.generation": live session, socket
Q_DECLARE_LOGGING_CATEGORY(lcDrawing)     // "sketchmind.drawing": the drawing and its file
Q_DECLARE_LOGGING_CATEGORY(lcHistory)     // "sketchmind.history": kept pictures on disk
Q_DECLARE_LOGGING_CATEGORY(lcService)     // "sketchmind.service": the local service, engines
Q_DECLARE_LOGGING_CATEGORY(lcSymbols)     // "sketchmind.symbols": icons
Q_DECLARE_LOGGING_CATEGORY(lcOnboarding)  // "sketchmind.onboarding": first run, assets
Q_DECLARE_LOGGING_CATEGORY(lcUi)          // "sketchmind.ui": the screen, saving pictures
Q_DECLARE_LOGGING_CATEGORY(lcApp)         // "sketchmind.app": the programs themselves

enum class ConsoleLevel { Debug, Info, Error };

using ConsoleCategory = const QLoggingCategory &(*)();

// One line through `category` at `level`; nothing when a logging rule turned it off.
void printConsoleLine(ConsoleCategory category, ConsoleLevel level, const QString &line);

// A printer for the classes that take one (tests swap in their own): each line through
// `category` at `level`.
std::function<void(const QString &)> consolePrinter(ConsoleCategory category,
                                                    ConsoleLevel level = ConsoleLevel::Error);

// Idempotent; any thread.
void installConsoleHandler();

// What the console handler prints for a message: the message on one line for a category of
// ours, nothing (the message goes to the previous handler) for any other.
std::optional<QString> consoleLineFor(const QMessageLogContext &context, const QString &message);

// Makes server- or library-supplied text fit on one console line: control characters become
// spaces and the text is cut to maxLength characters.
QString oneLine(const QString &text, qsizetype maxLength = 200);
