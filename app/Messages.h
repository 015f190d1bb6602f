// The message boxes that the window and its charts show. Every box is titled
// with the application's name, but the one error that keeps its own title.
#pragma once

#include <QString>
#include <exception>

class QFontMetrics;
class QWidget;

// The application's handler for an exception that left a command: its
// message, with the system's reason for an open or create error, in a box over
// the active window.
void ShowException(const std::exception& E);

// An error that stops a command before it starts: Text in a box with the
// error icon and one OK button, titled Title, or the application's name.
void ShowError(QWidget* Parent, const QString& Text, const QString& Title = QString());

// A warning about a command that went through: Text with the warning icon.
// Folder, when given, is a path that Text names, kept on one line also where
// it holds spaces.
void ShowWarning(QWidget* Parent, const QString& Text, const QString& Folder = QString());

// What a command did: Text with the information icon.
void ShowInformation(QWidget* Parent, const QString& Text, const QString& Folder = QString());

// Asks Text with Yes and No; No is the default, so that Enter does not
// destroy anything. True for Yes.
bool Confirm(QWidget* Parent, const QString& Text, const QString& Folder = QString());

// Text broken into lines of at most Width pixels in Metrics (by line
// separators, U+2028, after the space where a line breaks at one), for a box whose
// label wraps only at spaces: a line breaks at a space, never inside a path
// (a word that holds a path delimiter), unless the path alone is wider than
// Width; such a path breaks after a delimiter. Keep is a path that Text
// names, taken as one word although it may hold spaces. The line breaks of
// Text stay.
QString FitLines(const QString& Text, const QFontMetrics& Metrics, int Width,
                 const QString& Keep = QString());
