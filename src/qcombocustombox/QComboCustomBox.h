// The type selector of the custom types dialog and of the index builder: filled from a catalogue value
// it is handed, and writes nothing back.
#pragma once

#include "qcombocustombox/TypeCheckComboBox.h"

class QComboCustomBox : public TypeCheckComboBox {
    Q_OBJECT
  public:
    explicit QComboCustomBox(QWidget* parent = nullptr);

    // Fills the selector from `catalogue` (at most 12 visible rows, 22 × 22 icons).
    void InitComboBox(const qutils::TypeCatalogue& catalogue);
    // The type text (the same as text()).
    QString get_text() const { return text(); }
};
