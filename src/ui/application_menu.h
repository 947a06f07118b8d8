#pragma once

#include <QList>

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QMenuBar;
class QObject;
class QWidget;

namespace quillora {

// The application's main menu: "Quillora" (歷史記錄, 結束 Quillora), "檔案" (關閉視窗) and "編輯" (復原, 重做,
// 剪下, 複製, 貼上, 全選), with Control where the design says Command. This desktop has no menu bar of the
// application's own, so each of Quillora's windows shows a bar holding these same three menus; they are built
// once and never rebuilt. The editing items act on the widget that has the keyboard focus.
struct ApplicationMenuItem {
    std::string menu;  // "Quillora", "檔案", "編輯"
    std::string title; // empty for a separator
    std::string keys;  // as QKeySequence reads it
};
std::vector<ApplicationMenuItem> applicationMenuItems();

struct ApplicationMenuHooks {
    std::function<void()> openHistory;
    // The system's quit: records no reason of its own.
    std::function<void()> quit;
};

// Builds the three menus once; later calls do nothing. They live until `owner` is destroyed (whose hooks they
// call), or for the process without one; after that the next call builds them again.
void installApplicationMenu(ApplicationMenuHooks hooks, QObject* owner = nullptr);
// The three menus, empty before installApplicationMenu.
QList<QMenu*> applicationMenus();
// Gives a window its menu bar with the three menus. Does nothing before installApplicationMenu, for a window
// without a layout, or for one that has its bar already. Returns the window's bar, or none.
QMenuBar* attachApplicationMenuBar(QWidget* window);
// Whether the window shows the application's menu bar.
bool carriesApplicationMenuBar(const QWidget* window);

} // namespace quillora
