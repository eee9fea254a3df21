#pragma once

#include "drawing.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The drawing file "Sketchmind.drawing", format version 3: a journal of the drawing's changes,
// so that saving a change costs its own record, not the whole drawing.
//
//   header    8-byte magic 89 53 4B 4D 44 52 57 0A ("\x89SKMDRW\n"), u16 version = 3,
//             u16 reserved = 0                                               12 bytes
//   records   each: u8 type, 3 reserved zero bytes, u32 payload length, the payload,
//             u32 CRC-32 (ISO 3309) of everything from the type to the payload's end
//
//   type 1  Document          the whole drawing: f32 document side, u32 picture length,
//                             the picture's own bytes (JPEG or PNG; none when 0), u32 stroke
//                             count, the strokes. Always the first record.
//   type 2  AddStroke         one stroke
//   type 3  RemoveLastStroke  empty
//   type 4  Clear             empty: no strokes, no picture
//   type 5  SetPicture        the picture's own bytes; empty to remove it
//
//   a stroke  u8 ink (0 pen, 1 pencil, 2 marker, 3 eraser), 3 zero bytes, u32 colour
//             (0xAARRGGBB), f32 width, i64 start time (ms since the epoch), u32 point count
//             (at least 1), then per point f32 x, f32 y, f32 pressure (0..1), u32 time offset
//             (ms since the stroke's start)
//
// Little-endian throughout; coordinates and widths in document units (records after a
// Document use its side). Replaying the records from the first gives the drawing. A change is
// saved by appending its record (DrawingJournal); once the records after the first outgrow
// it, the journal is rewritten as one Document record. A record cut off or damaged at the end
// (a crash while appending) is dropped on reading and nothing before it is lost; damage
// anywhere else makes the file unreadable.
//
// Versions 1 and 2 (one whole drawing: u32 stroke count, in version 2 a f32 document side, the
// strokes, then a CRC-32 of everything before it) are still read.
namespace DrawingFile {

inline constexpr quint16 currentVersion = 3;
inline constexpr qsizetype headerSize = 12;
// Type, reserved bytes, length and checksum around a record's payload.
inline constexpr qsizetype recordOverhead = 12;

enum class RecordType : quint8 {
    Document = 1,
    AddStroke = 2,
    RemoveLastStroke = 3,
    Clear = 4,
    SetPicture = 5,
};

struct Contents
{
    Drawing drawing;
    quint16 version = currentVersion;
    // Bytes from the start to the end of the last whole record (the whole file for the
    // earlier versions).
    qint64 validLength = 0;
    // Version 3: the first record's size, overhead included; 0 for the earlier versions.
    qint64 firstRecordLength = 0;
    // Why the bytes after validLength were dropped; empty when nothing was.
    QString dropped;
};

// Reads a drawing file of any version this build reads; the drawing's picture is decoded.
// Nothing, with a one-line reason in *error, for anything that is not a readable drawing.
// Cost: O(bytes) and one picture decode. Any thread.
std::optional<Contents> read(QByteArrayView bytes, QString *error = nullptr);

QByteArray header();
// The Document record of `drawing`, and its size without making it.
QByteArray documentRecord(const Drawing &drawing);
qsizetype documentRecordSize(const Drawing &drawing);
// The record of one change; a Replace is a Document record.
QByteArray changeRecord(const DrawingChange &change);
qsizetype changeRecordSize(const DrawingChange &change);

} // namespace DrawingFile
