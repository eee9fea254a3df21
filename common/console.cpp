#include "console.h"

#include <cstdio>
#include <cstring>
#include <mutex>

// Debug lines are off unless a rule turns them on.
Q_LOGGING_CATEGORY(lcCommon, "sketchmind.common", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCredentials, "sketchmind.credentials", QtInfoMsg)
Q_LOGGING_CATEGORY(lcGeneration, "sketchmind.generation", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDrawing, "sketchmind.drawing", QtInfoMsg)
Q_LOGGING_CATEGORY(lcHistory, "sketchmind.history", QtInfoMsg)
Q_LOGGING_CATEGORY(lcService, "sketchmind.service", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSymbols, "sketchmind.symbols", QtInfoMsg)
Q_LOGGING_CATEGORY(lcOnboarding, "sketchmind.onboarding", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "sketchmind.ui", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApp, "sketchmind.app", QtInfoMsg)

namespace {

constexpr char kPrefix[] = "sketchmind.";

QtMessageHandler g_previous = nullptr;

void consoleHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const std::optional<QString> line =
        type == QtFatalMsg ? std::nullopt : consoleLineFor(context, message);
    if (!line) {
        if (g_previous)
            g_previous(type, context, message);
        return;
    }
    static std::mutex mutex;
    const QByteArray bytes = line->toUtf8() + '\n';
    std::lock_guard lock(mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

void installConsoleHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { g_previous = qInstallMessageHandler(consoleHandler); });
}

std::optional<QString> consoleLineFor(const QMessageLogContext &context, const QString &message)
{
    if (!context.category || std::strncmp(context.category, kPrefix, sizeof kPrefix - 1) != 0)
        return std::nullopt;
    return oneLine(message, message.size());
}

void printConsoleLine(ConsoleCategory category, ConsoleLevel level, const QString &line)
{
    const QLoggingCategory &c = category();
    const bool enabled = level == ConsoleLevel::Debug  ? c.isDebugEnabled()
                         : level == ConsoleLevel::Info ? c.isInfoEnabled()
                                                       : c.isWarningEnabled();
    if (!enabled)
        return;
    installConsoleHandler();
    const QMessageLogger logger(nullptr, 0, nullptr, c.categoryName());
    switch (level) {
    case ConsoleLevel::Debug:
        logger.debug().noquote() << line;
        break;
    case ConsoleLevel::Info:
        logger.info().noquote() << line;
        break;
    case ConsoleLevel::Error:
        logger.warning().noquote() << line;
        break;
    }
}

std::function<void(const QString &)> consolePrinter(ConsoleCategory category, ConsoleLevel level)
{
    return [category, level](const QString &line) {
        printConsoleLine(category, level, line);
    };
}

QString oneLine(const QString &text, qsizetype maxLength)
{
    QString result = text.left(maxLength);
    for (QChar &c : result) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return result;
}
