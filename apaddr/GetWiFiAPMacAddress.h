// Finds the MAC address of the access point that announces the configured
// Wi-Fi network and keeps it in the device settings file.
#pragma once

#include <QString>

class GetWiFiAPMacAddress {
public:
    GetWiFiAPMacAddress() {}

    // Name of the configured network ("ssid" in "WiFi_Config"); null when
    // the key is absent. Logs it.
    QString GetWIFIssid();

    // Scans for the network and returns its access point's address as the
    // scan prints it: empty when the network is not heard (or the name
    // cannot be scanned for), null when the scan output cannot be opened.
    QString GetAddressBySsid(QString ssid);

    // Stores address as "ap_MacAddress" in "WiFi_Config", changing only that
    // value of the file, in place or by a new file renamed over it; with a
    // message on standard output where it could not be made durable.
    void SaveApMacAddress(QString address);

    // The shared line-splitting helper; dst must hold strlen(src) + 1 bytes.
    void extract_data(char *src, char *dst, int type);
};
