#include "MessageBox.h"

#include "Windows1252.h"

#include <QDialogButtonBox>
#include <QPushButton>

void ShowMessageBox(QMessageBox::Icon icon, const std::string& text, const QString& caption) {
    QString shown = ShownText(text);
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QMessageBox box(icon, caption, shown);
    // Replies from the module are shown as received, never as markup.
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    // Styles put the buttons at the right; the one OK belongs under the middle of the text.
    if (auto* buttons = box.findChild<QDialogButtonBox*>())
        buttons->setCenterButtons(true);
    box.exec();
}
