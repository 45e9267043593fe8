/*
 * Turns a left-button press into clicked() and stops there; other buttons go on to QLabel's own
 * handler.
 */
#include "qclickablelabel/QClickableLabel.h"

#include <QMouseEvent>

QClickableLabel::QClickableLabel(QWidget* parent) : QLabel(parent) {}

QClickableLabel::QClickableLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void QClickableLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit clicked();
        return;
    }
    QLabel::mousePressEvent(event);
}
