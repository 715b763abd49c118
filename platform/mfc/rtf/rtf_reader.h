// Reader of Rich Text Format for the rich-edit control: the subset our documents use (groups,
// \par, \pard, \plain, \b, \i, \ul, \strike, \fs, the font table and \f, the colour table and
// \cf, \qc/\qr/\qj, indents and spacing, \tab, \line, \'hh in the document's code page (1250 or
// 1252), \uN with its fallback, special characters, ignorable destinations \*).
#pragma once

#include <QByteArray>

class QTextCursor;
class QTextDocument;

namespace rtf {

// Replaces the document's content with the RTF text. Returns false, leaving the document
// unchanged, when the data does not start with "{\rtf" (the control then reads nothing).
bool readRtf(const QByteArray &rtf, QTextDocument &document);

// Inserts the RTF text at the cursor (the selection replaced), as a stream-in of the selection.
bool insertRtf(const QByteArray &rtf, QTextCursor &cursor);

}  // namespace rtf
