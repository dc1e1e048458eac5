// The settings file's text with one value changed in place: the rest of the
// file is shared with programs that are not Qt and keeps every byte.
#pragma once

#include <QByteArray>
#include <QString>

// The value as QSettings writes a string: backslash escapes, \x escapes for
// control characters and everything from 0x7F up, double quotes around a
// value holding ';', ',' or '=' or beginning or ending with a blank, and an
// '@' doubled at the start. QSettings reads it back as the same string.
QByteArray IniValueText(const QString &value);

// file with "ap_MacAddress" of group "WiFi_Config" set to address, read the
// way QSettings reads the file. Every line that QSettings takes for that key
// gets the new value in place of its old one (key spelling, blanks around
// '=' and a comment after the value stay); without one, the key is added
// after the last key of the group's last section, or a new group is added at
// the end of the file. New lines use the file's first line end; a file that
// does not end with a line end still does not after the change.
QByteArray WithApMacAddress(const QByteArray &file, const QString &address);
