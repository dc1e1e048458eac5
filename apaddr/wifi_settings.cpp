#include "apaddr/GetWiFiAPMacAddress.h"
#include "apaddr/apaddr_paths.h"

#include <QSettings>
#include <QTextCodec>
#include <QVariant>
#include <QtGlobal>

namespace {

// Settings read and written one byte per character: other programs of the
// device write the file as plain bytes and read it back by substring.
void UseLatin1(QSettings &settings) { settings.setIniCodec(QTextCodec::codecForName(SETTINGS_CODEC)); }

} // namespace

QString GetWiFiAPMacAddress::GetWIFIssid()
{
    QSettings settings(SETTINGS_FILE, QSettings::NativeFormat, nullptr);
    UseLatin1(settings);
    settings.beginGroup(WIFI_CONFIG_GROUP);
    QString ssid = settings.value(SSID_KEY, QVariant()).toString();
    settings.endGroup();
    qDebug("Veltor >>> ssid = %s", ssid.toLatin1().constData());
    return ssid;
}

void GetWiFiAPMacAddress::SaveApMacAddress(QString address)
{
    QSettings settings(SETTINGS_FILE, QSettings::NativeFormat, nullptr);
    UseLatin1(settings);
    settings.beginGroup(WIFI_CONFIG_GROUP);
    settings.setValue(AP_MAC_ADDRESS_KEY, QVariant(address));
    settings.endGroup();
    settings.sync();
}
