// The store of the access point's address in the settings file, beside the
// box's other programs, which write the same file through Qt 4's QSettings:
// open it, lock it with fcntl, read it again only when its size or second
// changed, truncate it and write it whole in place. Such a program keeps a
// descriptor of the file it opened, so a store changes that same file where
// it can, and otherwise leaves its bytes in the file it replaced too.
// Single-threaded.
#pragma once

#include <QString>

class StoreFiles;

// Stores address as "ap_MacAddress" of "WiFi_Config" in the settings file,
// changing only that value, under the locks the other writers take, through
// files. Where the file keeps its length and the change lies within one
// sector, the changed bytes are written in place; otherwise a new file is
// renamed over it. True when the store is made and durable (or nothing
// needed to change); false with a line on standard output otherwise.
bool StoreApMacAddress(StoreFiles &files, const QString &address);
