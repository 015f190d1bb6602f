// The message boxes that the window and its charts show.
#pragma once

#include <QString>
#include <exception>

class QWidget;

// The application's handler for an exception that left a command: its
// message, with the system's reason for an open or create error, in a box over
// the active window.
void ShowException(const std::exception& E);

// An error that stops a command before it starts: Text in a box titled
// "Error" with the error icon and one OK button.
void ShowError(QWidget* Parent, const QString& Text);

// A warning about a command that went through: Text with the warning icon.
void ShowWarning(QWidget* Parent, const QString& Title, const QString& Text);

// What a command did: Text with the information icon.
void ShowInformation(QWidget* Parent, const QString& Title, const QString& Text);

// Asks Text with Yes and No; No is the default, so that Enter does not
// destroy anything. True for Yes.
bool Confirm(QWidget* Parent, const QString& Title, const QString& Text);
