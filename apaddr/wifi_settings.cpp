#include "apaddr/GetWiFiAPMacAddress.h"
#include "apaddr/apaddr_paths.h"
#include "apaddr/latin1_log.h"
#include "apaddr/settings_lock.h"
#include "apaddr/settings_store.h"
#include "apaddr/store_files.h"

#include <QSettings>
#include <QVariant>
#include <QtGlobal>

#include <unistd.h>

QString GetWiFiAPMacAddress::GetWIFIssid()
{
    QString ssid;
    // Anything but a regular file counts as no settings file: QSettings
    // would wait for ever on a FIFO at the path, or read a link to a device
    // without end. Read under the lock the box's Qt 4 writers take: one of
    // them truncates the file before it writes it anew, and QSettings would
    // read an empty file meanwhile.
    int fd = LockSettingsForReading(SETTINGS_FILE);
    if (fd >= 0) {
        // No codec: bytes above 127 are read as Latin-1 characters, one
        // each, as the device's Qt reads them, and so are Qt's \x escapes
        // up to 0xFF.
        QSettings settings(SETTINGS_FILE, QSettings::NativeFormat, nullptr);
        settings.beginGroup(WIFI_CONFIG_GROUP);
        ssid = settings.value(SSID_KEY, QVariant()).toString();
        settings.endGroup();
        close(fd);
    }
    qDebug("Veltor >>> ssid = %s", LogArg(ssid.toLatin1()).constData());
    return ssid;
}

void GetWiFiAPMacAddress::SaveApMacAddress(QString address)
{
    StoreApMacAddress(StoreFilesInUse(), address);
}
