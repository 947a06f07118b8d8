// Installing a downloaded package as the user sees it: the progress window while tar reads the package, then
// the alert that refuses it, on a real X display with the application's own message boxes.
#include "app/qt_alert_presenter.h"
#include "support/eventually.h"
#include "support/qt_x_app.h"
#include "support/temp_dir.h"
#include "ui/busy_indicator.h"
#include "update/linux_update_install.h"
#include "update/window/update_install_progress_window.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace quillora {
namespace {

namespace fs = std::filesystem;
using test::QtXApp;

template <typename Predicate> bool settles(Predicate predicate) {
    return test::eventually(
        [&] {
            QtXApp::pump(20);
            return predicate();
        },
        std::chrono::seconds(20));
}

QMessageBox* visibleMessageBox() {
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

TEST(UpdateInstallWindows, ProgressWhileUnpackingThenTheRefusalWithTarsOwnLines) {
    // Creates the shared application on the X display before any widget is built, so the windows
    // below have a display to paint on.
    QtXApp::instance();
    test::TempDir dir;
    // A managed install of 1.2.0, and the downloaded package: a FIFO, so tar waits until the test feeds it.
    const fs::path root = dir / "opt" / "quillora";
    fs::create_directories(root / "versions" / "1.2.0" / "bin");
    std::ofstream(root / "versions" / "1.2.0" / "bin" / "quillora") << "#!/bin/sh\n";
    fs::permissions(root / "versions" / "1.2.0" / "bin" / "quillora", fs::perms::owner_all);
    // current is a relative directory link to versions/1.2.0, the layout of a managed install that
    // the installer expects to find around the executable.
    fs::create_directory_symlink("versions/1.2.0", root / "current");
    const fs::path package = dir / "updates" / "1.3.0" / "quillora-1.3.0-linux-x86_64.tar.gz";
    fs::create_directories(package.parent_path());
    // A FIFO in the package's place: tar's open for reading blocks until the feeder thread below
    // opens it for writing, which keeps the install running for as long as the test needs.
    ASSERT_EQ(::mkfifo(package.c_str(), 0600), 0);

    PathsEnvironment environment;
    environment.configBase = dir / "config";
    const QuilloraPaths paths = QuilloraPaths::discover(environment);
    QtAlertPresenter alerts;
    QPointer<UpdateInstallProgressWindow> progress;
    int launches = 0;
    LinuxUpdateInstallerServices services;
    services.updatesDir = dir / "updates";
    services.logFile = paths.logFile;
    services.logger = std::make_shared<QuilloraLogger>(paths, std::string("1.2.0"));
    services.executable = root / "versions" / "1.2.0" / "bin" / "quillora";
    services.scriptText = [] { return std::string("#!/bin/sh\n"); };
    // Counts launch requests; a refused package must leave this at 0.
    services.launch = [&](const fs::path&, const std::vector<std::string>&) { ++launches; };
    services.reveal = [](const fs::path&) {};
    services.alert = [&](const std::string& title, const std::string& text) { alerts.show({title, text}); };
    services.noteTerminationReason = [](const std::string&) {};
    services.requestQuit = [] {};
    // Work posted from the installer's background thread is queued on the application object and
    // runs on the GUI thread only when the loop is pumped, which settles does.
    services.postToMain = [](std::function<void()> work) {
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    };
    // The window deletes itself on close, so the QPointer turns null then; later checks accept
    // either a null pointer or a hidden window.
    services.showUnpackProgress = [&](const std::string& version) {
        progress = new UpdateInstallProgressWindow(version, QIcon(QString(QUILLORA_TEST_RESOURCES) + "/icons/quillora.svg"));
        progress->setAttribute(Qt::WA_DeleteOnClose);
        progress->present();
    };
    services.closeUnpackProgress = [&] {
        if (progress)
            progress->finish();
    };
    LinuxUpdateInstaller installer(std::move(services));
    AvailableUpdate update;
    update.version = "1.3.0";
    update.packageKind = "linux-tar-gz";
    // Returns while tar still waits on the FIFO; the checks below rely on that to see the window
    // before any byte arrives.
    installer.openOrInstallUpdatePackage(package, update);

    // tar is blocked on the package, yet the window paints and its indicator turns: the GUI thread is free.
    ASSERT_TRUE(settles([&] { return progress && progress->isVisible(); }));
    auto* title = progress->findChild<QLabel*>("updateInstallProgressTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "正在安裝 Quillora 更新");
    EXPECT_NE(progress->findChild<QLabel*>("updateInstallProgressDetail")->text().indexOf("Quillora 1.3.0"), -1);
    EXPECT_TRUE(progress->findChild<BusyIndicator*>("updateInstallProgressIndicator")->isAnimating());
    progress->close(); // closing by hand does not hide an install that is still running
    QtXApp::pump();
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(installer.isInstalling());
    QtXApp::instance().screenshot(*progress, "update-install-progress");

    // What arrives is no gzip stream: tar says so in several lines.
    std::jthread feeder([&] {
        // Opening for writing pairs with tar's blocked read; 18 is the length of the text, and
        // closing gives tar end of input. If the open fails, nothing is written and the thread
        // just ends.
        const int fd = ::open(package.c_str(), O_WRONLY);
        if (fd >= 0) {
            (void)!::write(fd, "not a gzip stream\n", 18);
            ::close(fd);
        }
    });
    QMessageBox* box = nullptr;
    ASSERT_TRUE(settles([&] { return (box = visibleMessageBox()) != nullptr; }));
    // The progress window may already be deleted or only hidden; either counts as closed.
    EXPECT_TRUE(settles([&] { return progress.isNull() || !progress->isVisible(); }));
    EXPECT_FALSE(installer.isInstalling());
    EXPECT_EQ(box->text(), "Quillora 更新失敗");
    const QString text = box->informativeText();
    EXPECT_TRUE(text.startsWith("無法安裝 Quillora 更新檔。\n\n錯誤：The update package could not be read: tar ended "
                                "with status 2: gzip: stdin: not in gzip format\n"))
        << text.toStdString();
    // The informative text must hold real line breaks from tar's output, not a backslash followed
    // by n.
    EXPECT_EQ(text.indexOf("\\n"), -1) << text.toStdString();
    EXPECT_EQ(launches, 0);
    QtXApp::instance().screenshot(*box, "update-install-refused-alert");
    // Dismisses the box with its first button so no modal box stays open when the test ends.
    box->buttons().front()->click();
}

} // namespace
} // namespace quillora
