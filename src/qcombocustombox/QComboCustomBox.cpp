/*
 * Hands the catalogue to the base class's build with fixed sizes.
 */
#include "qcombocustombox/QComboCustomBox.h"

QComboCustomBox::QComboCustomBox(QWidget* parent) : TypeCheckComboBox(parent) {}

void QComboCustomBox::InitComboBox(const qutils::TypeCatalogue& catalogue) {
    build(catalogue, 22, 12);
}
