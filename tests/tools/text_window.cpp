// A plain X11 text window for the desktop tests: it shows an editable text and writes what it holds to a file
// after every change, so a test can read back exactly what was typed or pasted into it; "<file>.active" appears
// when it first has the keyboard focus.
#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QSaveFile>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString title = QString::fromLocal8Bit(argv[1]);
    const QString file = QString::fromLocal8Bit(argv[2]);
    QPlainTextEdit editor;
    editor.setWindowTitle(title);
    editor.resize(480, 240);
    QObject::connect(&editor, &QPlainTextEdit::textChanged, &editor, [&] {
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return;
        out.write(editor.toPlainText().toUtf8());
        out.commit();
    });
    // Keys reach the editor only once the window holds the focus; a marker file tells the test when that is.
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &editor, [&](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            return;
        QSaveFile marker(file + ".active");
        if (marker.open(QIODevice::WriteOnly))
            marker.commit();
    });
    editor.show();
    return app.exec();
}
