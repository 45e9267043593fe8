// The custom types window ("自定义类型"): which suffixes the plain-text group and the image-metadata
// group of the main catalogue stand for. The user ticks entries of the fixed catalogues and may type
// suffixes of their own; saving rewrites the stored catalogues and lists, and every close has the
// owner rebuild its type selector from the store.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>

#include "qutils/settingstore.h"
#include "qutils/types.h"

class QCloseEvent;
class Ui_CustomTypeWindow;

class CustomTypeWindow : public QMainWindow {
    Q_OBJECT
  public:
    // The owner's InitComboBox: rebuilds its type selector from the store.
    using Rebuild = std::function<void(const qutils::SettingStorePtr&)>;

    CustomTypeWindow(const qutils::SettingStorePtr& mysetting_dict, Rebuild InitComboBox,
                     QWidget* parent = nullptr);
    ~CustomTypeWindow() override;

    std::unique_ptr<Ui_CustomTypeWindow> child;

    // What the two custom fields accept while typing: "." followed by ASCII letters, digits, "." and
    // ";"; an empty field is allowed.
    static const QString kInputRule;

  public slots:
    void save();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    qutils::SettingStorePtr store_;
    Rebuild rebuild_;
    qutils::TypeCatalogue types_;
    qutils::TypeCatalogue textTypes_;
    qutils::TypeCatalogue imageTypes_;
};
