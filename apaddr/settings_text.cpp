#include "apaddr/settings_text.h"

#include "apaddr/apaddr_paths.h"

#include <vector>

// The lines are found the way QSettings' INI reader finds them, so that the
// line changed is the one QSettings reads and no look-alike inside a quoted
// value or a comment is touched.

namespace {

bool IsIniSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsIniSpecial(char c) { return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\'; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One line as the INI reader sees it: it ends at a line end outside double
// quotes or at a ';' that starts a comment; a backslash takes the next
// character with it (a line end too); comment lines are passed over.
struct IniLine {
    int start = 0;
    int len = 0;
    int equals = -1; // the first '=' outside quotes
};

bool ReadIniLine(const QByteArray &data, int &pos, IniLine &line)
{
    const int size = data.size();
    bool inQuotes = false;
    line.equals = -1;
    int start = pos;
    while (start < size && IsIniSpace(data[start]))
        ++start;
    int i = start;
    while (i < size) {
        char ch = data[i++];
        if (!IsIniSpecial(ch))
            continue;
        if (ch == '=') {
            if (!inQuotes && line.equals == -1)
                line.equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (ch == '\\') {
            if (i < size) {
                char next = data[i++];
                if (i < size) {
                    char after = data[i];
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == start + 1) {
                while (i < size && data[i] != '\n' && data[i] != '\r')
                    ++i;
                while (i < size && IsIniSpace(data[i]))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    pos = i;
    line.start = start;
    line.len = i - start;
    return line.len > 0;
}

// A key or group name as written in the file: '\' stands for '/', %XX and
// %UXXXX for one character, any other byte for its Latin-1 character.
QString UnescapedKey(const QByteArray &data, int from, int to)
{
    QString result;
    int i = from;
    while (i < to) {
        int ch = (uchar)data[i];
        if (ch == '\\') {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != '%' || i == to - 1) {
            result += QLatin1Char((char)ch);
            ++i;
            continue;
        }
        int digits = 2;
        int first = i + 1;
        if (data[i + 1] == 'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        if (first + digits <= to)
            ch = data.mid(first, digits).toInt(&ok, 16);
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(ch);
        i = first + digits;
    }
    return result;
}

// Group name of a line that begins with '[': up to the first ']' of the
// line (or all of it), blanks around it dropped; "General" in any letter
// case is the top level, "%General" the group named "General".
QString GroupName(const QByteArray &data, const IniLine &line)
{
    int close = data.indexOf(']', line.start);
    int end = close == -1 || close >= line.start + line.len ? line.start + line.len : close;
    QByteArray name = data.mid(line.start + 1, end - line.start - 1).trimmed();
    if (name.compare("general", Qt::CaseInsensitive) == 0)
        return QString();
    if (name.compare("%general", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(name.constData() + 1);
    return UnescapedKey(name, 0, name.size());
}

// The line end that starts at i ("\r\n", "\n" or "\r"); empty at the end.
QByteArray LineEndAt(const QByteArray &data, int i)
{
    if (i >= data.size())
        return QByteArray();
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
        return QByteArray("\r\n");
    return QByteArray(1, data[i]);
}

int NextLineEnd(const QByteArray &data, int from)
{
    for (int i = from; i < data.size(); ++i)
        if (data[i] == '\n' || data[i] == '\r')
            return i;
    return data.size();
}

struct Span {
    int from;
    int to;
};

} // namespace

QByteArray IniValueText(const QString &value)
{
    QString text = value;
    if (text.contains(QChar::Null))
        text = QLatin1String("@String(") + text + QLatin1Char(')');
    else if (text.startsWith(QLatin1Char('@')))
        text.prepend(QLatin1Char('@'));

    QByteArray out;
    bool needsQuotes = false;
    bool escapeNextIfHexDigit = false;
    for (QChar qc : text) {
        uint ch = qc.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // A plain hex digit after a \x escape would be read as part of it.
        if (escapeNextIfHexDigit &&
            ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) {
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfHexDigit = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escapeNextIfHexDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += (char)ch;
            break;
        default:
            if (ch <= 0x1F || ch >= 0x7F) {
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfHexDigit = true;
            } else {
                out += (char)ch;
            }
        }
    }
    if (needsQuotes || (!out.isEmpty() && (out.startsWith(' ') || out.endsWith(' '))))
        out = '"' + out + '"';
    return out;
}

QByteArray WithApMacAddress(const QByteArray &file, const QString &address)
{
    const QByteArray value = IniValueText(address);
    const QLatin1String group(WIFI_CONFIG_GROUP);
    const QLatin1String key(AP_MAC_ADDRESS_KEY);

    std::vector<Span> values; // the value text of each line of the key
    int anchor = -1;          // end of the group's last key line (or header)
    bool inGroup = false;
    int pos = file.startsWith("\xef\xbb\xbf") ? 3 : 0;
    IniLine line;
    while (ReadIniLine(file, pos, line)) {
        const int end = line.start + line.len;
        if (file[line.start] == '[') {
            inGroup = GroupName(file, line) == group;
            if (inGroup)
                anchor = end;
            continue;
        }
        if (!inGroup || line.equals < 0)
            continue;
        anchor = end;
        int keyEnd = line.equals;
        while (keyEnd > line.start && IsBlank(file[keyEnd - 1]))
            --keyEnd;
        if (UnescapedKey(file, line.start, keyEnd) != key)
            continue;
        Span span{line.equals + 1, end};
        while (span.from < span.to && IsBlank(file[span.from]))
            ++span.from;
        while (span.to > span.from && IsBlank(file[span.to - 1]))
            --span.to;
        values.push_back(span);
    }

    if (!values.empty()) {
        QByteArray out;
        int copied = 0;
        for (const Span &span : values) {
            out += file.mid(copied, span.from - copied);
            out += value;
            copied = span.to;
        }
        return out + file.mid(copied);
    }

    QByteArray eol = LineEndAt(file, NextLineEnd(file, 0));
    if (eol.isEmpty())
        eol = "\n";
    const QByteArray keyLine = QByteArray(AP_MAC_ADDRESS_KEY) + '=' + value;

    if (anchor >= 0) {
        int at = NextLineEnd(file, anchor);
        QByteArray end = LineEndAt(file, at);
        if (end.isEmpty()) // the group ends the file without a line end
            return file + eol + keyLine;
        at += end.size();
        return file.left(at) + keyLine + eol + file.mid(at);
    }

    // QSettings' own form: a blank line before the group, one line end after
    // each line.
    QByteArray out = file;
    bool finalLineEnd = true;
    if (!out.isEmpty()) {
        if (!out.endsWith('\n') && !out.endsWith('\r')) {
            out += eol;
            finalLineEnd = false;
        }
        int last = out.endsWith("\r\n") ? out.size() - 2 : out.size() - 1;
        if (last > 0 && out[last - 1] != '\n' && out[last - 1] != '\r')
            out += eol;
    }
    out += '[' + QByteArray(WIFI_CONFIG_GROUP) + ']' + eol + keyLine;
    if (finalLineEnd)
        out += eol;
    return out;
}
