#include "qreadonlyeditor/QReadOnlyEditor.h"

#include <QResizeEvent>

#include "qreadonlyeditor/NumberBar.h"

QReadOnlyEditor::QReadOnlyEditor(QWidget* parent) : QPlainTextEdit(parent), number_bar(new NumberBar(this)) {
    number_bar->updateWidth();
}

void QReadOnlyEditor::Init(const QFont& font) {
    setFont(font);
}

void QReadOnlyEditor::wrap() {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void QReadOnlyEditor::nowrap() {
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

void QReadOnlyEditor::number_bar_show() {
    number_bar->setShown(true);
    number_bar->updateWidth();
}

void QReadOnlyEditor::number_bar_hide() {
    number_bar->setShown(false);
    number_bar->updateWidth();
}

void QReadOnlyEditor::resizeEvent(QResizeEvent* event) {
    const QRect cr = contentsRect();
    number_bar->setGeometry(QRect(cr.left(), cr.top(), number_bar->getWidth(), cr.height()));
    QPlainTextEdit::resizeEvent(event);
}
