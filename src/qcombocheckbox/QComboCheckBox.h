// The main window's type selector, bound to the stored main catalogue (_types_dict): its ticks are
// saved to the store when a search starts, and its last row "自定义文件类型" asks for the custom
// types dialog.
#pragma once

#include "qcombocustombox/TypeCheckComboBox.h"
#include "qutils/settingstore.h"

class QComboCheckBox : public TypeCheckComboBox {
    Q_OBJECT
  public:
    static const QString kCustomTypes;  // "自定义文件类型"

    explicit QComboCheckBox(QWidget* parent = nullptr);

    // (Re)builds the selector from _types_dict of `store` and keeps the store for saveState. Returns
    // false (after a console log line) when the store cannot be read; the selector is then empty.
    bool InitComboBox(const qutils::SettingStorePtr& store);
    // Writes the ticks into _types_dict (a partly ticked "all" box counts as ticked); entries the
    // selector does not show keep their stored state. Returns false when there is no store or the
    // write fails (logged to the console).
    bool saveState();

  signals:
    // "自定义文件类型" was chosen: the ticks are saved and cleared. The receiver opens the custom types
    // dialog (not modal) with this selector as its owner; the dialog calls InitComboBox when it closes.
    void customTypesRequested();

  public slots:
    // On textActivated: "自定义文件类型" saves, clears and asks for the dialog; any other row puts the
    // type text back into the field.
    void change(const QString& text);

  private:
    qutils::SettingStorePtr store_;
};
