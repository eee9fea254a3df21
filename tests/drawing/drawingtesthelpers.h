#pragma once

#include "drawing.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtGlobal>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

// Redirects this process's standard output into a file while alive; lines() reads what
// was written so far. Checks the exact console lines the code prints.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        m_file.open();
        m_saved = dup(fileno(stdout));
        dup2(m_file.handle(), fileno(stdout));
    }
    // QtTest reports a failure while the capture is still active: pass it on to stderr.
    ~StdoutCapture()
    {
        const QStringList captured = lines();
        restore();
        if (QTest::currentTestFailed())
            std::fprintf(stderr, "%s\n", qPrintable(captured.join(QLatin1Char('\n'))));
    }

    QStringList lines()
    {
        std::fflush(stdout);
        QFile in(m_file.fileName());
        in.open(QIODevice::ReadOnly);
        QString text = QString::fromUtf8(in.readAll());
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        QStringList lines = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
        // QtTest's own report of a library's warning is not a line of ours.
        lines.removeIf(
            [](const QString &line) { return line.startsWith(QLatin1String("QWARN ")); });
        return lines;
    }
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        dup2(m_saved, fileno(stdout));
        close(m_saved);
        m_saved = -1;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

// A private home: the documents folder, the application's data and anything else resolve
// inside it.
class TemporaryHome
{
public:
    TemporaryHome()
    {
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            m_old.append(qgetenv(name));
        qputenv("HOME", m_dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_DATA_HOME", (m_dir.path() + QStringLiteral("/.local/share")).toUtf8());
    }
    ~TemporaryHome()
    {
        qputenv("HOME", m_old[0]);
        qputenv("XDG_CONFIG_HOME", m_old[1]);
        qputenv("XDG_DATA_HOME", m_old[2]);
    }
    QString path() const { return m_dir.path(); }
    QString documents() const { return m_dir.path() + QStringLiteral("/Documents"); }
    // The application's data folder, where the drawing file lives.
    QString data() const
    {
        return m_dir.path() + QStringLiteral("/.local/share/") +
               QCoreApplication::applicationName();
    }
    QString drawingFile() const { return data() + QStringLiteral("/Sketchmind.drawing"); }

private:
    QTemporaryDir m_dir;
    QList<QByteArray> m_old;
};

inline Stroke makeStroke(QList<QPointF> points, Tool tool = {}, float pressure = 1.0f)
{
    Stroke stroke;
    stroke.tool = tool;
    stroke.startTime = 1700000000000;
    quint32 t = 0;
    for (const QPointF &p : points)
        stroke.points.append({float(p.x()), float(p.y()), pressure, t += 8});
    return stroke;
}

// `count` short diagonal strokes spread over a side x side square.
inline Drawing makeDrawing(int count, int side = 768, int pointsPerStroke = 20)
{
    Drawing drawing;
    for (int i = 0; i < count; ++i) {
        QList<QPointF> points;
        const qreal x0 = (i * 37) % (side - 60) + 10;
        const qreal y0 = (i * 91) % (side - 60) + 10;
        for (int k = 0; k < pointsPerStroke; ++k)
            points.append(QPointF(x0 + k * 2.0, y0 + k * 1.5 + (k % 3)));
        Tool tool;
        tool.inkType = InkType(i % 3);
        tool.color = QColor::fromHsv((i * 29) % 360, 200, 200);
        tool.width = float(2 + i % 12);
        drawing.strokes.append(makeStroke(points, tool, float((i % 10) + 1) / 10.0f));
    }
    return drawing;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A small picture of `size` with a colour of its own in each quadrant, in the format asked
// for ("JPG" or "PNG").
inline QByteArray pictureBytes(const char *format, QSize size = QSize(64, 32))
{
    QImage image(size, QImage::Format_RGB32);
    const int w = size.width() / 2, h = size.height() / 2;
    QPainter painter(&image);
    painter.fillRect(0, 0, w, h, QColor(200, 30, 30));
    painter.fillRect(w, 0, size.width() - w, h, QColor(30, 200, 30));
    painter.fillRect(0, h, w, size.height() - h, QColor(30, 30, 200));
    painter.fillRect(w, h, size.width() - w, size.height() - h, QColor(200, 200, 30));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

inline DrawingPicture makePicture(const char *format = "PNG", QSize size = QSize(64, 32))
{
    return *DrawingPicture::fromBytes(pictureBytes(format, size));
}

// Whether two colours are within `tolerance` in every channel.
inline bool near(QRgb a, QRgb b, int tolerance = 24)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
           qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}
