/*
 * Turns a left press into a signal and returns early, so the press neither moves the cursor nor
 * starts a selection.
 */
#include "qcombodirbox/ClickableLineEdit.h"

#include <QMouseEvent>

ClickableLineEdit::ClickableLineEdit(QWidget* parent) : QLineEdit(parent) {}

void ClickableLineEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit clicked();
        return;
    }
    QLineEdit::mousePressEvent(event);
}
