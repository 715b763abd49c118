// What the start-up benchmark compares the program with: a Qt program that shows a dialog with
// one label, the size of the program's main dialog, and waits.
#include <QApplication>
#include <QDialog>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Trelvik digitalnega potrdila"));
    QLabel label(QStringLiteral("Referenčna številka:"), &dialog);
    label.move(12, 12);
    dialog.resize(600, 153);
    dialog.show();
    return app.exec();
}
