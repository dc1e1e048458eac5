#include "apaddr/run_apaddr.h"

#include "apaddr/GetWiFiAPMacAddress.h"

#include <QtGlobal>

int RunApaddr()
{
    GetWiFiAPMacAddress finder;
    QString ssid = finder.GetWIFIssid();
    QString address = finder.GetAddressBySsid(ssid);
    qDebug("Veltor >>> WiFi AP Mac Address = %s", address.toLatin1().constData());
    finder.SaveApMacAddress(address);
    return 0;
}
