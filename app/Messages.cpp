#include "Messages.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/SysUtils.h"

void ShowException(const std::exception& E) {
    QMessageBox Box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                    QString::fromLocal8Bit(metastock::MessageWithReason(E)), QMessageBox::Ok,
                    QApplication::activeWindow());
    Box.exec();
}

void ShowError(QWidget* Parent, const QString& Text) {
    QMessageBox Box(QMessageBox::Critical, "Error", Text, QMessageBox::Ok, Parent);
    Box.exec();
}

void ShowWarning(QWidget* Parent, const QString& Title, const QString& Text) {
    QMessageBox Box(QMessageBox::Warning, Title, Text, QMessageBox::Ok, Parent);
    Box.exec();
}

void ShowInformation(QWidget* Parent, const QString& Title, const QString& Text) {
    QMessageBox Box(QMessageBox::Information, Title, Text, QMessageBox::Ok, Parent);
    Box.exec();
}

bool Confirm(QWidget* Parent, const QString& Title, const QString& Text) {
    QMessageBox Box(QMessageBox::Question, Title, Text, QMessageBox::Yes | QMessageBox::No, Parent);
    Box.setDefaultButton(QMessageBox::No);
    Box.setEscapeButton(QMessageBox::No);
    return Box.exec() == QMessageBox::Yes;
}
