#include "ApplicationIdentity.h"

QIcon ApplicationIcon() {
    // The images live in this static library: registering them here keeps the linker from
    // dropping the resource object.
    Q_INIT_RESOURCE(icons);
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/quenlo-client-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/quenlo-client-32.png"), QSize(32, 32));
    return icon;
}
