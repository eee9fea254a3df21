#pragma once

#include <QString>

// The console: failures and progress of the credentials layer are single lines on standard
// output. Safe from any thread; each line is written whole and flushed at once.
void printConsoleLine(const QString &line);

// Makes server- or library-supplied text fit on one console line: control characters become
// spaces and the text is cut to maxLength characters.
QString oneLine(const QString &text, qsizetype maxLength = 200);
