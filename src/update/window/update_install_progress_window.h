#pragma once

#include <QDialog>
#include <QIcon>

#include <memory>
#include <string>

namespace quillora {

class BusyIndicator;
class ForegroundWindowPresentation;

// "正在安裝 Quillora 更新": shown while a downloaded package is unpacked and checked, which takes seconds for a
// large one. It cannot be closed by hand; the installer closes it when the unpacking has ended.
class UpdateInstallProgressWindow final : public QDialog {
    Q_OBJECT
public:
    UpdateInstallProgressWindow(const std::string& version, const QIcon& icon);
    ~UpdateInstallProgressWindow() override;
    // Shows the window in front with its indicator turning.
    void present();
    // Stops the indicator and closes the window.
    void finish();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    BusyIndicator* indicator_ = nullptr;
    std::shared_ptr<ForegroundWindowPresentation> presentation_;
    bool finishing_ = false;
};

} // namespace quillora
