// apaddr_qt5_writer: another program writing the settings file through our
// Qt 5's QSettings, a new QSettings object each round.
//
//   apaddr_qt5_writer FILE KEY STOPFILE
//
// Round after round, until STOPFILE exists, reads KEY (a "group/key" path),
// which must still hold the number it stored the round before (else the
// round counts as gone back), stores the round's number and syncs, with a
// millisecond's pause between rounds. Prints
// "rounds=R back=B failed=F" (F: syncs QSettings reported as failed).
#include <QSettings>
#include <QString>
#include <QVariant>

#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: apaddr_qt5_writer FILE KEY STOPFILE\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QString key = QString::fromLatin1(argv[2]);
    long rounds = 0, back = 0, failed = 0;
    while (access(argv[3], F_OK) != 0) {
        QSettings settings(file, QSettings::NativeFormat);
        if (settings.value(key, 0).toLongLong() != rounds)
            ++back;
        ++rounds;
        settings.setValue(key, (qlonglong)rounds);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            ++failed;
        // A program stores a setting now and then, not without pause; and a
        // QLockFile waiting for the lock looks only every 100 ms or more.
        usleep(1000);
    }
    printf("rounds=%ld back=%ld failed=%ld\n", rounds, back, failed);
    return 0;
}
