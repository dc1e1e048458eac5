#include "apaddr/run_apaddr.h"

#include "apaddr/GetWiFiAPMacAddress.h"
#include "apaddr/apaddr_paths.h"
#include "apaddr/latin1_log.h"

#include <QTextCodec>
#include <QtGlobal>

int RunApaddr()
{
    // qDebug writes its lines in the locale's encoding; names and addresses
    // are Latin-1 bytes and must reach the log as those bytes.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName(LOG_CODEC));
    GetWiFiAPMacAddress finder;
    QString ssid = finder.GetWIFIssid();
    QString address = finder.GetAddressBySsid(ssid);
    qDebug("Veltor >>> WiFi AP Mac Address = %s", LogArg(address.toLatin1()).constData());
    finder.SaveApMacAddress(address);
    return 0;
}
