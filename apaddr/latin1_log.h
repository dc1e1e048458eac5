// Log lines of the tool carry Latin-1 text byte for byte.
#pragma once

#include <QByteArray>
#include <QString>

// qDebug reads a %s argument as UTF-8, which would turn a lone Latin-1 byte
// such as 0xE9 into U+FFFD. Handing it the UTF-8 form of the Latin-1 text
// makes each byte one character of the message, and the Latin-1 output
// codec that the program sets writes each of them back as that byte.
inline QByteArray LogArg(const QByteArray &latin1) { return QString::fromLatin1(latin1).toUtf8(); }
