// metastock-gui: lists the securities of a Metastock database, shows their
// prices and copies the database.
#include "Main.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication Application(argc, argv);
    Form1 = new TForm1;
    Form1->setAttribute(Qt::WA_DeleteOnClose);
    Form1->show();
    return QApplication::exec();
}
