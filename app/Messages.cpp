#include "Messages.h"

#include <QApplication>
#include <QMessageBox>

void ShowException(const std::exception& E) {
    QMessageBox Box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                    QString::fromLocal8Bit(E.what()), QMessageBox::Ok, QApplication::activeWindow());
    Box.exec();
}
