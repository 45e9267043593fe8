// The settings window ("设置"): every control writes its setting the moment it changes; there is no
// OK or Cancel. The start-at-log-on and file-manager-entry groups also change the system at once and
// go back to their former state when that fails.
#pragma once

#include <QMainWindow>
#include <QPair>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

#include "qutils/settingstore.h"

class QCheckBox;
class Ui_SettingWindow;

namespace qutils {
class UiQueue;
}

class SettingWindow : public QMainWindow {
    Q_OBJECT
  public:
    // What the window takes from the main window.
    struct Inputs {
        qutils::SettingStorePtr mysetting_dict;
        qutils::UiQueue* queue = nullptr;  // receives `_show_all`
        QString Name;                      // program name: autostart and folder entries
        QString Name_;                     // display name: shortcut and entry caption
        QString LogoPath;
        QString ExePath;
        QString LnkPath;   // the user's desktop shortcut
        QString LnkPath2;  // the shortcut every user gets
        // Called after the window changed the stored type catalogues (turning recognition on ticks
        // the pictures it reads), so that the owner's type selector shows them.
        std::function<void()> typesChanged;
    };

    // The picture entries of the image catalogue that recognition reads; turning recognition on ticks
    // them. Returns whether anything changed.
    static bool tickRecognisedImages(qutils::SettingStore& store);

    explicit SettingWindow(const Inputs& inputs, QWidget* parent = nullptr);
    ~SettingWindow() override;

    std::unique_ptr<Ui_SettingWindow> child;

    // The system operations; each shows a box on failure and reports success.
    bool fix_auto();
    bool del_auto();
    bool fix_right();
    bool del_right();

  public slots:
    void checkBox_desktop();
    void checkBox_show_all();
    void checkBox_remind();
    void checkBox_last_dir();
    void checkBox_ocr();
    void spinBox_limit_file_size();
    void spinBox_limit_office_time();
    void groupBox_auto_run(bool checked);
    void groupBox_right_menu(bool checked);

  private:
    void Init();
    void makeScrollable();
    void store(const QString& key, const QVariant& value);
    // The check boxes of the search modes with their settings keys.
    QVector<QPair<QCheckBox*, QString>> searchModeBoxes() const;

    Inputs in_;
};
