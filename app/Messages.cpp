#include "Messages.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

#include "TextForms.h"
#include "metastock/platform/SysUtils.h"

namespace {

bool IsDelimiter(QChar C) {
    return C == u'/' || C == QChar(metastock::PathDelim);
}

// A word too wide for a line, in pieces that end after a delimiter and are
// at most Width wide where the delimiters allow.
template <class TAdvance>
QStringList PiecesOf(const QString& Word, const TAdvance& Advance, int Width) {
    QStringList Pieces;
    QString Line;
    qsizetype Start = 0;
    for (qsizetype I = 0; I <= Word.size(); ++I) {
        if (I < Word.size() && !IsDelimiter(Word[I])) continue;
        const QString Part = Word.mid(Start, I + 1 - Start);
        if (!Line.isEmpty() && Advance(Line + Part) > Width) {
            Pieces << Line;
            Line.clear();
        }
        Line += Part;
        Start = I + 1;
    }
    if (!Line.isEmpty()) Pieces << Line;
    return Pieces;
}

// The box's text, laid out in lines that fit half the screen, as a message
// box sizes itself: Qt's label would let a long path run past the screen.
QMessageBox::StandardButton Show(QMessageBox::Icon Icon, const QString& Title, const QString& Text,
                                 QMessageBox::StandardButtons Buttons, QWidget* Parent,
                                 const QString& Keep = QString()) {
    QMessageBox Box(Icon, Title.isEmpty() ? QGuiApplication::applicationDisplayName() : Title, QString(),
                    Buttons, Parent);
    Box.setTextFormat(Qt::PlainText);
    const QScreen* Screen = Parent ? Parent->screen() : QGuiApplication::primaryScreen();
    const int Width = std::min(Screen ? Screen->availableGeometry().width() / 2 : 500, 500) - 20;
    const auto* Label = Box.findChild<QLabel*>("qt_msgbox_label");
    Box.setText(FitLines(Text, Label ? Label->fontMetrics() : Box.fontMetrics(), Width, Keep));
    if (Buttons & QMessageBox::No) {
        Box.setDefaultButton(QMessageBox::No);
        Box.setEscapeButton(QMessageBox::No);
    }
    return static_cast<QMessageBox::StandardButton>(Box.exec());
}

}  // namespace

QString FitLines(const QString& Text, const QFontMetrics& Metrics, int Width, const QString& Keep) {
    // A break of ours is a line separator: the space before it stays, so
    // that taking the separators out gives Text again.
    const QChar Break(QChar::LineSeparator);
    // The spaces of Keep stand in for themselves as a character of no text
    // while the lines are laid out, so that no line breaks at them.
    const QChar Held(0xE000);
    QString Marked = Text;
    if (Keep.contains(u' ')) Marked.replace(Keep, QString(Keep).replace(u' ', Held));
    const auto Advance = [&Metrics, Held](const QString& Part) {
        return Metrics.horizontalAdvance(QString(Part).replace(Held, u' '));
    };
    QStringList Paragraphs;
    for (const QString& Paragraph : Marked.split(u'\n')) {
        QString Laid, Line;
        const auto EndLine = [&] {
            Laid += Line + Break;
            Line.clear();
        };
        const QStringList Words = Paragraph.split(u' ');
        for (qsizetype I = 0; I < Words.size(); ++I) {
            const QString Word = Words[I] + (I + 1 < Words.size() ? " " : "");
            if (!Line.isEmpty() && Advance((Line + Word).trimmed()) > Width) EndLine();
            if (Advance(Word.trimmed()) <= Width) {
                Line += Word;
                continue;
            }
            // Only a path alone wider than a line is broken, after a delimiter.
            const QStringList Pieces = PiecesOf(Word, Advance, Width);
            for (qsizetype P = 0; P + 1 < Pieces.size(); ++P) {
                Line = Pieces[P];
                EndLine();
            }
            Line = Pieces.constLast();
        }
        Paragraphs << Laid + Line;
    }
    return Paragraphs.join(u'\n').replace(Held, u' ');
}

void ShowException(const std::exception& E) {
    Show(QMessageBox::Critical, QString(), FromLibraryText(metastock::MessageWithReason(E)), QMessageBox::Ok,
         QApplication::activeWindow());
}

void ShowError(QWidget* Parent, const QString& Text, const QString& Title) {
    Show(QMessageBox::Critical, Title, Text, QMessageBox::Ok, Parent);
}

void ShowWarning(QWidget* Parent, const QString& Text, const QString& Folder) {
    Show(QMessageBox::Warning, QString(), Text, QMessageBox::Ok, Parent, Folder);
}

void ShowInformation(QWidget* Parent, const QString& Text, const QString& Folder) {
    Show(QMessageBox::Information, QString(), Text, QMessageBox::Ok, Parent, Folder);
}

bool Confirm(QWidget* Parent, const QString& Text, const QString& Folder) {
    return Show(QMessageBox::Question, QString(), Text, QMessageBox::Yes | QMessageBox::No, Parent, Folder) ==
           QMessageBox::Yes;
}
