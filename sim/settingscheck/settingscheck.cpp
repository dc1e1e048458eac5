// settingscheck FILE EXPECTED
//
// Reads the settings file FILE through QSettings, as the device's programs
// do, and compares it with EXPECTED: every key but WiFi_Config/ap_MacAddress
// must be there with the same value and no other key may be, and the
// address must be a string. Prints one line, "whole ap_MacAddress=VALUE"
// (exit status 0) or "damaged: WHY" (status 1); status 2 when EXPECTED
// cannot serve as the reference. Which addresses may stand in the file is
// for the caller to judge.
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdio>

namespace {

const char kAddressKey[] = "WiFi_Config/ap_MacAddress";

int Damaged(const QString &why)
{
    std::printf("damaged: %s\n", why.toUtf8().constData());
    return 1;
}

QString Shown(const QVariant &value)
{
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(",");
    return value.toString();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: settingscheck FILE EXPECTED\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString expectedPath = QString::fromLocal8Bit(argv[2]);
    QSettings expected(expectedPath, QSettings::NativeFormat);
    if (!QFileInfo(expectedPath).isFile() || expected.status() != QSettings::NoError ||
        expected.allKeys().isEmpty()) {
        std::fprintf(stderr, "settingscheck: %s is no readable settings file\n", argv[2]);
        return 2;
    }
    // QSettings takes a missing file for an empty one.
    const QFileInfo info(path);
    if (!info.exists())
        return Damaged("the file is missing");
    if (!info.isFile())
        return Damaged("not a regular file");
    QSettings settings(path, QSettings::NativeFormat);
    if (settings.status() != QSettings::NoError)
        return Damaged(settings.status() == QSettings::FormatError ? "QSettings: format error"
                                                                   : "QSettings: cannot read it");
    const QStringList keys = settings.allKeys();
    for (const QString &key : expected.allKeys()) {
        if (key == kAddressKey)
            continue;
        if (!keys.contains(key))
            return Damaged(QString("%1 missing (%2 keys read, %3 bytes)")
                               .arg(key)
                               .arg(keys.size())
                               .arg(info.size()));
        if (settings.value(key) != expected.value(key))
            return Damaged(QString("%1 is '%2', expected '%3'")
                               .arg(key, Shown(settings.value(key)), Shown(expected.value(key))));
    }
    for (const QString &key : keys) {
        if (key != kAddressKey && !expected.contains(key))
            return Damaged(QString("unexpected key %1").arg(key));
    }
    const QVariant address = settings.value(kAddressKey);
    if (address.type() != QVariant::String)
        return Damaged(address.isValid() ? "ap_MacAddress is no single value" : "ap_MacAddress missing");
    std::printf("whole ap_MacAddress=%s\n", address.toString().toUtf8().constData());
    return 0;
}
