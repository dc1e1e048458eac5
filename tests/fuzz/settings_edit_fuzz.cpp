// The store's line edit on any settings file and any address, against the
// device's own reader, QSettings, and against a model of the edit's rules.
//
// QSettings reads the file before and after the edit. Where it reads the
// new address from the result, it must read every other key exactly as it
// read it from the input; where the result leaves the file unchanged, the
// input must already hold the address. Where QSettings does not read the
// address, the store falls back to writing the whole file through
// QSettings; that is right only where the edit's new line is hidden (inside
// a quote left open to the end, after a backslash that takes its line end):
// so wherever the model, reading the result as QSettings does, finds the
// new line, QSettings must read the address from it.
//
// The model reads lines as QSettings' INI reader does and applies the
// edit's rules: every line of the key in the group gets the new value text
// in place of its old one; without one, a key line goes after the last key
// line of the group's last section (or its header), and without the group,
// the group goes at the end after a blank line; new lines end with the
// file's first line end, and a file that does not end with a line end still
// does not. The edit's result must be the model's byte for byte.
//
// Input: an address byte (bit 7: the address is the next (byte & 0x3F)
// bytes, as Latin-1; otherwise one of the addresses below), then the file.
#include "apaddr/apaddr_paths.h"
#include "apaddr/settings_text.h"

#include "fuzz_check.h"

#include <QByteArray>
#include <QDataStream>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The one call of the edit.
QByteArray Edited(const QByteArray &file, const QString &address) { return WithApMacAddress(file, address); }

const char kGroup[] = "WiFi_Config";
const char kKey[] = "ap_MacAddress";
const char kFullKey[] = "WiFi_Config/ap_MacAddress";

// ---- The model: lines as QSettings' INI reader takes them ----

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

struct Line {
    int start;
    int end;
    int equals; // first '=' outside quotes, -1 when none
};

// The next line from pos: it ends at a line end or a ';' outside double
// quotes; a backslash takes the character after it (and the second half of
// a CR LF or LF CR pair); a line that starts with ';' is a comment and is
// passed over with the blanks after it.
bool NextLine(const QByteArray &d, int &pos, Line &line)
{
    const int n = d.size();
    int start = pos;
    while (start < n && IsSpace(d[start]))
        ++start;
    bool quoted = false;
    int equals = -1;
    int i = start;
    for (; i < n; ++i) {
        const char c = d[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '=') {
            if (!quoted && equals < 0)
                equals = i;
        } else if (c == '\\') {
            if (i + 1 < n) {
                const char next = d[i + 1];
                ++i;
                if (i + 1 < n && ((next == '\n' && d[i + 1] == '\r') || (next == '\r' && d[i + 1] == '\n')))
                    ++i;
            }
        } else if (IsLineEnd(c)) {
            if (i == start)
                ++start;
            else if (!quoted)
                break;
        } else if (c == ';') {
            if (i == start) {
                while (i < n && !IsLineEnd(d[i]))
                    ++i;
                while (i < n && IsSpace(d[i]))
                    ++i;
                start = i;
                --i;
            } else if (!quoted) {
                break;
            }
        }
    }
    pos = i;
    line = {start, i, equals};
    return i > start;
}

// A key or group name as QSettings unescapes it: '\' is '/', %XX and
// %UXXXX are one character each, every other byte its Latin-1 character.
QString Unescaped(const QByteArray &d, int from, int to)
{
    QString s;
    for (int i = from; i < to;) {
        const uchar c = (uchar)d[i];
        if (c == '\\') {
            s += QLatin1Char('/');
            ++i;
        } else if (c == '%' && i + 1 < to) {
            const int digits = d[i + 1] == 'U' ? 4 : 2;
            const int first = i + 1 + (digits == 4);
            bool ok = false;
            int code = first + digits <= to ? d.mid(first, digits).toInt(&ok, 16) : 0;
            if (ok) {
                s += QChar(code);
                i = first + digits;
            } else {
                s += QLatin1Char('%');
                ++i;
            }
        } else {
            s += QLatin1Char((char)c);
            ++i;
        }
    }
    return s;
}

// The group a header line opens ("" for the top level).
QString HeaderGroup(const QByteArray &d, const Line &line)
{
    int close = d.indexOf(']', line.start);
    int end = close < 0 || close >= line.end ? line.end : close;
    QByteArray name = d.mid(line.start + 1, end - line.start - 1).trimmed();
    if (name.toLower() == "general")
        return QString();
    if (name.toLower() == "%general")
        return QString::fromLatin1(name.mid(1));
    return Unescaped(name, 0, name.size());
}

struct Reading {
    std::vector<std::pair<int, int>> values; // value text of each key line of the key in the group
    int lastInGroup = -1;                   // end of the group's last key line or header
};

Reading Read(const QByteArray &d)
{
    Reading r;
    bool inGroup = false;
    int pos = d.startsWith("\xef\xbb\xbf") ? 3 : 0;
    Line line;
    while (NextLine(d, pos, line)) {
        if (d[line.start] == '[') {
            inGroup = HeaderGroup(d, line) == QLatin1String(kGroup);
            if (inGroup)
                r.lastInGroup = line.end;
            continue;
        }
        if (!inGroup || line.equals < 0)
            continue;
        r.lastInGroup = line.end;
        int keyEnd = line.equals;
        while (keyEnd > line.start && (d[keyEnd - 1] == ' ' || d[keyEnd - 1] == '\t'))
            --keyEnd;
        if (Unescaped(d, line.start, keyEnd) != QLatin1String(kKey))
            continue;
        int from = line.equals + 1, to = line.end;
        while (from < to && (d[from] == ' ' || d[from] == '\t'))
            ++from;
        while (to > from && (d[to - 1] == ' ' || d[to - 1] == '\t'))
            --to;
        r.values.push_back({from, to});
    }
    return r;
}

// The line end at i ("" at the end of the file).
QByteArray LineEndAt(const QByteArray &d, int i)
{
    if (i >= d.size())
        return QByteArray();
    return d.mid(i, d[i] == '\r' && i + 1 < d.size() && d[i + 1] == '\n' ? 2 : 1);
}

int LineEndFrom(const QByteArray &d, int i)
{
    while (i < d.size() && !IsLineEnd(d[i]))
        ++i;
    return i;
}

QByteArray ModelEdit(const QByteArray &file, const QByteArray &value)
{
    const Reading r = Read(file);
    if (!r.values.empty()) {
        QByteArray out;
        int at = 0;
        for (const auto &v : r.values) {
            out += file.mid(at, v.first - at) + value;
            at = v.second;
        }
        return out + file.mid(at);
    }
    QByteArray eol = LineEndAt(file, LineEndFrom(file, 0));
    if (eol.isEmpty())
        eol = "\n";
    const QByteArray keyLine = QByteArray(kKey) + "=" + value;
    if (r.lastInGroup >= 0) {
        const int at = LineEndFrom(file, r.lastInGroup);
        if (at == file.size())
            return file + eol + keyLine;
        const int after = at + LineEndAt(file, at).size();
        return file.left(after) + keyLine + eol + file.mid(after);
    }
    if (file.isEmpty())
        return "[" + QByteArray(kGroup) + "]" + eol + keyLine + eol;
    const bool ended = IsLineEnd(file[file.size() - 1]);
    QByteArray body = ended ? file : file + eol;
    // A blank line before the group, unless the last line is blank already.
    QByteArray last = body.left(body.size() - (body.endsWith("\r\n") ? 2 : 1));
    if (!last.isEmpty() && !IsLineEnd(last[last.size() - 1]))
        body += eol;
    return body + "[" + QByteArray(kGroup) + "]" + eol + keyLine + (ended ? eol : QByteArray());
}

// ---- QSettings' reading ----

std::string g_path;
time_t g_time = 1000000000;

// A key as a reader asks for it: QSettings drops a leading or trailing
// '/' and makes several in a row one, so a key line such as
// "ap_MacAddress\ = x" in the group is read by the name of the address.
QString AsAsked(const QString &key) { return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/')); }

// Every key by the name a reader asks for, with the value it gets,
// serialised (so that any two values compare).
std::map<QString, QByteArray> AsRead(const QByteArray &bytes)
{
    // QSettings keeps what it read of a file and reads it again only when
    // the file's size or time changed: every file gets a later second.
    FILE *f = fopen(g_path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "cannot write %s", g_path.c_str());
    fwrite(bytes.constData(), 1, (size_t)bytes.size(), f);
    fflush(f); // the time is set after the last write
    struct timespec times[2] = {{++g_time, 0}, {g_time, 0}};
    FUZZ_CHECK(futimens(fileno(f), times) == 0, "cannot set the time of %s", g_path.c_str());
    fclose(f);
    std::map<QString, QByteArray> keys;
    {
        QSettings settings(QString::fromLocal8Bit(g_path.c_str()), QSettings::NativeFormat, nullptr);
        for (const QString &key : settings.allKeys()) {
            QByteArray value;
            QDataStream stream(&value, QIODevice::WriteOnly);
            stream << settings.value(key);
            keys[AsAsked(key)] = value;
        }
    }
    return keys;
}

QByteArray Serialised(const QString &text)
{
    QByteArray value;
    QDataStream stream(&value, QIODevice::WriteOnly);
    stream << QVariant(text);
    return value;
}

std::string Show(const QByteArray &s) { return FuzzShow(s.constData(), (size_t)s.size()); }

std::string ShowKeys(const std::map<QString, QByteArray> &keys)
{
    std::string out;
    for (const auto &k : keys)
        out += "[" + Show(k.first.toUtf8()) + "] ";
    return out;
}

QString AddressFrom(FuzzInput &in)
{
    static const char *const kAddresses[] = {
        "00:11:22:33:44:55", "", "AA:BB:CC:DD:EE:FF", "a;b", "x=y", " lead", "trail ", "@at", "q\"uote",
        "back\\slash", "tab\there", "line\nend", "\xe9t\xe9", "semi;colon,comma", "\x01\x7f", "=",
    };
    uint8_t b = 0;
    in.Byte(&b);
    if (!(b & 0x80))
        return QString::fromLatin1(kAddresses[b % (sizeof kAddresses / sizeof kAddresses[0])]);
    size_t got;
    const uint8_t *bytes = in.Take(b & 0x3F, &got);
    return QString::fromLatin1((const char *)bytes, (int)got);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_path = FuzzPrivateFolder("settings-edit") + "/rv27.conf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const QString address = AddressFrom(in);
    size_t len;
    const uint8_t *bytes = in.Rest(&len);
    const QByteArray before((const char *)bytes, (int)len);
    const QByteArray value = IniValueText(address);

    const QByteArray after = Edited(before, address);
    const QByteArray model = ModelEdit(before, value);
    FUZZ_CHECK(after == model, "the edit of\n[%s]\nwith [%s] gave\n[%s]\nmodel\n[%s]", Show(before).c_str(),
               Show(address.toLatin1()).c_str(), Show(after).c_str(), Show(model).c_str());

    const std::map<QString, QByteArray> was = AsRead(before), now = AsRead(after);
    const QByteArray want = Serialised(address);
    const QString key = QLatin1String(kFullKey);
    if (after == before) {
        FUZZ_CHECK(was.count(key) && was.at(key) == want, "the edit left\n[%s]\nalone, which does not hold [%s]",
                   Show(before).c_str(), Show(address.toLatin1()).c_str());
        return 0;
    }
    auto found = now.find(key);
    if (found != now.end() && found->second == want) {
        std::map<QString, QByteArray> expected = was;
        expected[key] = want;
        FUZZ_CHECK(now == expected, "the edit of\n[%s]\ngave\n[%s]\nwhere other keys differ: before %s, after %s",
                   Show(before).c_str(), Show(after).c_str(), ShowKeys(was).c_str(), ShowKeys(now).c_str());
        return 0;
    }
    // Not read: the new line must be hidden where QSettings reads it.
    const Reading r = Read(after);
    const bool visible = !r.values.empty() && after.mid(r.values.back().first, r.values.back().second -
                                                                                     r.values.back().first) == value;
    FUZZ_CHECK(!visible, "QSettings does not read [%s] from the line the edit wrote in\n[%s]\n(before:\n[%s])",
               Show(address.toLatin1()).c_str(), Show(after).c_str(), Show(before).c_str());
    return 0;
}
